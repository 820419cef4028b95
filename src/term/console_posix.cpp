#include <sys/ioctl.h>
#include <unistd.h>

#include "term/console.h"

// The Windows build would put GetConsoleMode and SetConsoleMode behind the
// same interface in console_windows.cpp; this is the POSIX side.
namespace vantle::term {
namespace {

class PosixConsole : public ConsoleApi {
 public:
  bool GetMode(int fd, uint32_t& mode) override {
    if (fd < 0 || !::isatty(fd)) return false;
    mode = kVirtualTerminalProcessing;
    return true;
  }
  bool SetMode(int fd, uint32_t) override { return fd >= 0 && ::isatty(fd); }
  int Columns(int fd) override {
    winsize size{};
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }
};

}  // namespace

ConsoleApi& HostConsole() {
  static PosixConsole console;
  return console;
}

}  // namespace vantle::term
