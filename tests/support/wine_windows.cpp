#include <windows.h>

#include "support/wine.h"

namespace vantle::testing {

// Wine's ntdll exports its version; Windows' has no such function.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vantle::testing
