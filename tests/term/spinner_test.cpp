/*
 * Tests the spinner and the progress bar that Printer hands out, and the functions that build
 * their text from given state. Without a live style, each prints a starting line and a closing
 * line. With one, a frame begins with a carriage return and ends by erasing the rest of the row,
 * and End wipes the row before it prints the status line. The spinner's first frame comes from its
 * own thread, so the tests set the clock and the interval before they call Spin.
 */
#include "term/spinner.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vantle::term {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock that moves only when told to.
struct FakeClock {
  // Atomic because the spinner's thread may read the clock while the test moves it.
  std::atomic<int64_t> ms{1'000'000};
  // The returned function holds this, so the FakeClock must outlive the spinner or bar that reads
  // it.
  Clock fn() {
    return [this] { return TimePoint(milliseconds(ms.load())); };
  }
  void Advance(milliseconds d) { ms += d.count(); }
};

constexpr Style kPlain{};
constexpr Style kLivePlainText{false, false, true, true};
constexpr Style kLiveColour{true, true, true, true};

// Parts of a second are cut, not rounded, so 1999 ms is 1s. Minutes run on past the hour: 3725 =
// 62 * 60 + 5 gives 62m05s.
TEST(Elapsed, Forms) {
  EXPECT_EQ(elapsed(milliseconds(1999)), "1s");
  EXPECT_EQ(elapsed(seconds(59)), "59s");
  EXPECT_EQ(elapsed(seconds(60)), "1m00s");
  EXPECT_EQ(elapsed(seconds(65)), "1m05s");
  EXPECT_EQ(elapsed(seconds(3725)), "62m05s");
}

TEST(Spinner, NotLivePrintsStartAndEnd) {
  struct Case {
    milliseconds spent;
    std::string end;
  } cases[] = {
      {milliseconds(1900), "  [ OK ] built\n"},
      {milliseconds(2000), "  [ OK ] built 2s\n"},
      {seconds(65), "  [ OK ] built 1m05s\n"},
  };
  // The closing line carries no time after 1900 ms but does at 2000 ms. The Update in between must
  // leave no trace in the output.
  for (const auto& c : cases) {
    io::StringWriter w;
    Printer p(w, kPlain);
    FakeClock clock;
    p.now = clock.fn();
    auto s = p.Spin("Building the app image");
    s->Update("never shown");
    clock.Advance(c.spent);
    s->End(Kind::OK, "built");
    EXPECT_EQ(w.str(), "  [ .. ] Building the app image\n" + c.end);
  }
}

TEST(Spinner, LiveDrawsFramesThenErases) {
  io::StringWriter w;
  Printer p(w, kLivePlainText);
  FakeClock clock;
  p.now = clock.fn();
  p.spin_interval = hours(1);  // exactly the first frame, drawn at once
  auto s = p.Spin("Starting MySQL");
  // The first frame is drawn by the thread; wait for it without timing.
  while (w.str().empty()) std::this_thread::yield();
  // Has to follow the wait above, or the first frame could already carry this text. The next frame
  // is an hour away, so the new text is not drawn, and End must return without sitting that hour
  // out.
  s->Update("Waiting for MySQL");
  clock.Advance(seconds(3));
  s->End(Kind::OK, "MySQL is healthy");
  EXPECT_EQ(w.str(),
            "\r  | Starting MySQL 0s\x1b[K"
            "\r\x1b[K"
            "  \u221a MySQL is healthy 3s\n");
}

// The frame number keeps counting and the glyph wraps around: in the plain set 3 gives the
// backslash and 4 is back at the bar that frame 0 shows.
TEST(Spinner, FramesFromState) {
  io::StringWriter w;
  Printer unicode(w, kLiveColour);
  Printer ascii(w, kLivePlainText);
  EXPECT_EQ(SpinnerFrame(unicode, 0, "Build", seconds(0)),
            "\r  \x1b[36m\u280b\x1b[0m Build \x1b[2m0s\x1b[0m\x1b[K");
  EXPECT_EQ(SpinnerFrame(unicode, 11, "Build", seconds(75)),
            "\r  \x1b[36m\u2819\x1b[0m Build \x1b[2m1m15s\x1b[0m\x1b[K");
  EXPECT_EQ(SpinnerFrame(ascii, 3, "x", seconds(1)), "\r  \\ x 1s\x1b[K");
  EXPECT_EQ(SpinnerFrame(ascii, 4, "x", seconds(1)), "\r  | x 1s\x1b[K");
}

TEST(Spinner, ManyFramesNeverSplitLines) {
  io::StringWriter w;
  Printer p(w, kLivePlainText);
  p.spin_interval = milliseconds(1);
  auto s = p.Spin("busy");
  for (int i = 0; i < 50; ++i) {
    s->Update("busy " + std::to_string(i));
    p.Line(Kind::Info, "between frames");
  }
  s->End(Kind::OK, "done");
  std::string out = w.str();
  // Every status line is whole: it starts right after a frame or a newline.
  size_t pos = 0;
  int lines = 0;
  while ((pos = out.find("  \u00b7 between frames\n", pos)) != std::string::npos) {
    // K is the last byte of the erase sequence, which closes a frame and also wipes one.
    ASSERT_TRUE(pos == 0 || out[pos - 1] == '\n' || out[pos - 1] == 'K') << pos;
    ++lines;
    ++pos;
  }
  EXPECT_EQ(lines, 50);
  EXPECT_TRUE(out.ends_with("\r\x1b[K  \u221a done\n"));
}

TEST(Bar, NotLiveShowsExpectedSize) {
  io::StringWriter w;
  Printer p(w, kPlain);
  FakeClock clock;
  p.now = clock.fn();
  // 1572864 bytes are 1.5 MB, rounded to 2 MB. The 4096 bytes written later change nothing in the
  // output.
  auto b = p.Progress("morvale/php-apache:8.5r3", 1572864);
  ASSERT_TRUE(b->Write(std::string(4096, 'x')));
  clock.Advance(seconds(4));
  b->End(Kind::OK, "downloaded");
  EXPECT_EQ(w.str(), "  [ .. ] morvale/php-apache:8.5r3 (2 MB)\n  [ OK ] downloaded 4s\n");
}

TEST(Bar, LiveThrottlesAndShowsRateAfterHalfSecond) {
  io::StringWriter w;
  Printer p(w, kLivePlainText);
  FakeClock clock;
  p.now = clock.fn();
  auto b = p.Progress("img", 2048);
  EXPECT_EQ(w.str(), "");
  // The clock moves after each write, so the tenth write happens at 81 ms and the loop leaves it
  // at 90 ms.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(b->Write(std::string(51, 'x')));
    clock.Advance(milliseconds(9));
  }
  // Ten writes within 100 ms draw once: the first, with no rate yet.
  const std::string first = "\r  > img \u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591"
                            "\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591"
                            "\u2591\u2591\u2591   2%  51 B of 2 KB\x1b[K";
  // 51 of 2048 bytes is 2.49%, shown as 2%, and fills 0.6 of the 24 cells, shown as none.
  EXPECT_EQ(w.str(), first);
  clock.Advance(milliseconds(420));  // 510 ms since the start
  // The total is now 10 * 51 + 514 = 1024 bytes, half of 2048, so 12 of 24 cells are filled. Over
  // 0.51 s that is about 2008 B/s, shown as 2 KB/s.
  ASSERT_TRUE(b->Write(std::string(514, 'x')));
  std::string second = w.str().substr(first.size());
  EXPECT_EQ(second,
            "\r  > img \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
            "\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591  50%  1 KB of 2 KB"
            "  2 KB/s\x1b[K");
  b->End(Kind::Fail, "stopped");
  EXPECT_TRUE(w.str().ends_with("\r\x1b[K  \u00d7 stopped\n"));
}

// A part of the bar with no cells gets no colour codes either. In the second case 3072 bytes in 2
// s are 1.5 KB/s, rounded to 2.
TEST(Bar, LinesFromState) {
  io::StringWriter w;
  Printer p(w, kLiveColour);
  std::string full, empty;
  for (int i = 0; i < 24; ++i) full += "\u2588", empty += "\u2591";
  // No total: 0% and an empty bar whatever was written.
  EXPECT_EQ(BarLine(p, "x", 5000, 0, milliseconds(100)),
            "\r  \x1b[36m\u203a\x1b[0m x \x1b[2m" + empty + "\x1b[0m   0%  5 KB of 0 B\x1b[K");
  // Past the total: the bar stays 24 cells, the figure tells the truth.
  EXPECT_EQ(BarLine(p, "x", 3072, 2048, seconds(2)),
            "\r  \x1b[36m\u203a\x1b[0m x \x1b[36m" + full + "\x1b[0m 150%  3 KB of 2 KB\x1b[2m  2 KB/s\x1b[0m\x1b[K");
}

}  // namespace
}  // namespace vantle::term
