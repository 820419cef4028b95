#include <windows.h>

#include <io.h>

#include "term/console.h"
#include "term/line_writer.h"

namespace vantle::term {
namespace {

HANDLE handleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

class WindowsConsole : public ConsoleApi {
 public:
  bool GetMode(int fd, uint32_t& mode) override {
    DWORD current = 0;
    if (!::GetConsoleMode(handleOf(fd), &current)) return false;
    mode = current;
    return true;
  }
  bool SetMode(int fd, uint32_t mode) override { return ::SetConsoleMode(handleOf(fd), mode) != 0; }
  int Columns(int fd) override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handleOf(fd), &info)) return 0;
    // Lines wrap at the buffer's width, which a window narrower than it
    // scrolls sideways to show.
    return info.dwSize.X;
  }
};

bool isConsole(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(handleOf(fd), &mode) != 0;
}

}  // namespace

ConsoleApi& HostConsole() {
  static WindowsConsole console;
  return console;
}

// A program has one console at most: two writers on consoles share it.
bool SameConsole(const io::Writer& a, const io::Writer& b) { return isConsole(a.Fd()) && isConsole(b.Fd()); }

}  // namespace vantle::term
