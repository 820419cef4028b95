/*
 * Looks a variable up with std::getenv, turning its null result into "".
 */
#include "io/env.h"

#include <cstdlib>

namespace vantle::io {

std::string HostGetenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

}  // namespace vantle::io
