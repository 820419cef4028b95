#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "term/line_writer.h"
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
  int master() const { return master_; }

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

// What a console of the given width shows after bytes: its rows, without
// trailing blanks. A line feed starts the next row at its first column (as
// a console's output processing makes it), a character past the last column
// goes to the next row, ESC [ K erases to the end of the row, other escape
// sequences (colours) take no room.
std::vector<std::string> Screen(std::string_view bytes, size_t width) {
  std::vector<std::vector<std::string>> rows(1);
  size_t row = 0, col = 0;
  for (size_t i = 0; i < bytes.size();) {
    char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      while (j < bytes.size() && !(bytes[j] >= '@' && bytes[j] <= '~')) ++j;
      if (j < bytes.size() && bytes[j] == 'K' && rows[row].size() > col) rows[row].resize(col);
      i = j + 1;
      continue;
    }
    if (c == '\r' || c == '\n') {
      col = 0;
      if (c == '\n' && ++row == rows.size()) rows.emplace_back();
      ++i;
      continue;
    }
    size_t length = 1;
    while (i + length < bytes.size() && (static_cast<unsigned char>(bytes[i + length]) & 0xC0) == 0x80) ++length;
    if (col == width) {
      col = 0;
      if (++row == rows.size()) rows.emplace_back();
    }
    if (rows[row].size() <= col) rows[row].resize(col + 1, " ");
    rows[row][col++] = std::string(bytes.substr(i, length));
    i += length;
  }
  std::vector<std::string> out;
  for (const auto& cells : rows) {
    std::string line;
    for (const auto& cell : cells) line += cell;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

TEST(Pty, StreamedLinesAndALiveSpinnerReadAsWholeLines) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  constexpr size_t kWidth = 40;
  winsize size{};
  size.ws_col = kWidth;
  size.ws_row = 24;
  ASSERT_EQ(::ioctl(pty.slave(), TIOCSWINSZ, &size), 0);

  // Everything the console receives, read as it comes so that no write
  // blocks on a full terminal buffer.
  std::string received;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      pollfd p{pty.master(), POLLIN, 0};
      int ready = ::poll(&p, 1, 20);
      if (ready <= 0) {
        if (done.load()) return;
        continue;
      }
      ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<size_t>(n));
    }
  });

  auto getenv = [](std::string_view name) { return name == "TERM" ? std::string("xterm") : std::string(); };
  io::FdWriter console(pty.slave());
  io::FdWriter error_console(pty.slave());  // standard error on the same console
  ASSERT_TRUE(SameConsole(console, error_console));
  auto p = New(console, getenv, "linux", false);
  ASSERT_TRUE(p->style().Live);
  p->spin_interval = std::chrono::milliseconds(1);
  auto fixed = std::chrono::steady_clock::now();
  p->now = [fixed] { return fixed; };

  std::vector<std::string> want;
  {
    LineWriter out(*p);
    LineWriter err(*p, &error_console);
    // Longer than the console is wide: a wrapped frame would leave rows.
    auto s = p->Spin("Building the application image " + std::string(40, '.'));
    for (int i = 0; i < 40; ++i) {
      LineWriter& to = i % 3 == 0 ? err : out;
      std::string line = (i % 3 == 0 ? "err " : "out ") + std::to_string(i);
      ASSERT_TRUE(to.Write(line.substr(0, 3)));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_TRUE(to.Write(line.substr(3) + "\n"));
      want.push_back(line);
    }
    s->End(Kind::OK, "built");
  }
  want.push_back("  \u2713 built");
  done.store(true);
  reader.join();

  EXPECT_EQ(Screen(received, kWidth), want) << received;
}

}  // namespace
}  // namespace vantle::term
