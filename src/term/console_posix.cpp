/*
 * Answers console questions through isatty, the terminal's window size and its device number, and
 * keeps no state of its own.
 */
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "term/console.h"
#include "term/line_writer.h"

// The POSIX side; console_windows.cpp has GetConsoleMode and SetConsoleMode
// behind the same interface.
namespace vantle::term {
namespace {

class PosixConsole : public ConsoleApi {
 public:
  // The bit is reported as already set, so ConsoleTakesEscapes returns before it would call
  // SetMode.
  bool GetMode(int fd, uint32_t& mode) override {
    if (fd < 0 || !::isatty(fd)) return false;
    mode = kVirtualTerminalProcessing;
    return true;
  }
  bool SetMode(int fd, uint32_t) override { return fd >= 0 && ::isatty(fd); }
  int Columns(int fd) override {
    winsize size{};
    // A failed query gives 0, which Printer turns into 80 columns.
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }
};

}  // namespace

ConsoleApi& HostConsole() {
  static PosixConsole console;
  return console;
}

bool SameConsole(const io::Writer& a, const io::Writer& b) {
  struct stat sa {}, sb {};
  if (a.Fd() < 0 || b.Fd() < 0 || !::isatty(a.Fd()) || !::isatty(b.Fd())) return false;
  if (::fstat(a.Fd(), &sa) != 0 || ::fstat(b.Fd(), &sb) != 0) return false;
  // st_rdev identifies the terminal device itself, so two different descriptors on one terminal
  // compare equal.
  return sa.st_rdev == sb.st_rdev;
}

}  // namespace vantle::term
