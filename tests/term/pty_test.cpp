#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "term/printer.h"
#include "term/spinner.h"

namespace vantle::term {
namespace {

// A pseudo-terminal in raw mode, so that what the printer writes arrives
// byte for byte on the other side.
class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }

  // Everything written to the slave so far.
  std::string Drain() const {
    std::string out;
    char buffer[4096];
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

void PrintSample(Printer& p) {
  p.Title("check", "sample");
  p.Line(Kind::OK, "fine");
  p.Fix({"Fix: nothing"});
  auto s = p.Spin("working");
  s->End(Kind::Warn, "done");
}

TEST(Pty, PlainOnAConsoleEqualsARedirect) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto getenv = [](std::string_view name) { return name == "TERM" ? std::string("xterm") : std::string(); };

  io::FdWriter console(pty.slave());
  ASSERT_TRUE(IsTerminal(console));
  auto plain = New(console, getenv, "linux", true);
  PrintSample(*plain);
  std::string on_console = pty.Drain();

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  io::FdWriter redirected(pipe_fds[1]);
  EXPECT_FALSE(IsTerminal(redirected));
  auto piped = New(redirected, getenv, "linux", false);
  PrintSample(*piped);
  ::close(pipe_fds[1]);
  std::string on_pipe;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) on_pipe.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);

  EXPECT_EQ(on_console, on_pipe);
  EXPECT_EQ(on_pipe.find('\x1b'), std::string::npos);

  // Without --plain the same console gets the fancy form.
  auto fancy = New(console, getenv, "linux", false);
  EXPECT_TRUE(fancy->style().Live);
  EXPECT_TRUE(fancy->style().Color);
  fancy->Line(Kind::OK, "fine");
  EXPECT_EQ(pty.Drain(), "  \x1b[32m\u2713\x1b[0m fine\n");
}

}  // namespace
}  // namespace vantle::term
