#include <windows.h>

#include <io.h>

#include <atomic>

#include "term/erase_on_signal.h"

namespace vantle::term {
namespace {

std::atomic<int> console_fd{-1};

// Runs on a thread of its own, which Windows starts for the event; after
// it, the default handler ends Vantle as the key asks.
BOOL WINAPI eraseAndEnd(DWORD) {
  static constexpr char kErase[] = "\r\x1b[K";
  int fd = console_fd.load();
  if (fd >= 0) {
    DWORD written = 0;
    ::WriteFile(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), kErase, sizeof kErase - 1, &written, nullptr);
  }
  return FALSE;
}

}  // namespace

EraseOnSignal::EraseOnSignal(int fd) {
  if (fd < 0) return;
  console_fd = fd;
  installed_[0] = ::SetConsoleCtrlHandler(eraseAndEnd, TRUE) != 0;
}

EraseOnSignal::~EraseOnSignal() {
  if (installed_[0]) ::SetConsoleCtrlHandler(eraseAndEnd, FALSE);
  console_fd = -1;
}

}  // namespace vantle::term
