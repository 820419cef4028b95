/*
 * Checks how finished lines share a console with a live line that is redrawn in place. The tests
 * write through a Printer into in-memory writers and compare the exact bytes, carriage returns and
 * erase sequences included. They cover printing around a live line, holding back unfinished lines,
 * removing a spinner and fitting its frames to the width.
 */
#include "term/line_writer.h"

#include <gtest/gtest.h>

#include <thread>

#include "term/spinner.h"

namespace vantle::term {
namespace {

constexpr Style kLiveLine{false, false, true, true};
// The carriage return goes back to the start of the line and \x1b[K erases from the cursor to its
// end, so a short frame leaves nothing of a longer one before it.
constexpr std::string_view kFrame = "\r  | x 0s\x1b[K";

TEST(WriteLines, ErasesAndRedrawsTheLiveLineAroundWholeLines) {
  struct Case {
    std::string name;
    Style style;
    bool live_shown;
    std::string want_console, want_other;
  } cases[] = {
      {"live line shown", kLiveLine, true, "\r  | x 0s\x1b[K\r\x1b[Ka\nb\n\r  | x 0s\x1b[K", ""},
      {"nothing live", kLiveLine, false, "a\nb\n", ""},
      {"not a live style", Style{}, true, "a\nb\n", ""},
  };
  for (const auto& c : cases) {
    io::StringWriter console;
    Printer p(console, c.style);
    if (c.live_shown) p.ShowLive(kFrame);
    p.WriteLines("a\nb\n");
    EXPECT_EQ(console.str(), c.want_console) << c.name;
  }

  // Another writer on the same console: the lines go there, the erase and
  // the redraw to the printer's writer, in that order.
  io::StringWriter console, other;
  Printer p(console, kLiveLine);
  p.ShowLive(kFrame);
  p.WriteLines(other, "err\n");
  EXPECT_EQ(console.str(), "\r  | x 0s\x1b[K\r\x1b[K\r  | x 0s\x1b[K");
  EXPECT_EQ(other.str(), "err\n");
  p.ClearLive();
  // After ClearLive there is no live line to restore, so the output has to end with this line and
  // not with another frame.
  p.Line(Kind::OK, "after");
  EXPECT_TRUE(console.str().ends_with("\r\x1b[K  \u221a after\n")) << console.str();
}

TEST(LineWriter, WritesWholeLinesOnly) {
  io::StringWriter console, other;
  Printer p(console, Style{});
  {
    LineWriter to_console(p);
    LineWriter to_other(p, &other);
    ASSERT_TRUE(to_console.Write("one"));
    EXPECT_EQ(console.str(), "");
    ASSERT_TRUE(to_console.Write(" two\nthree\nfo"));
    EXPECT_EQ(console.str(), "one two\nthree\n");
    ASSERT_TRUE(to_other.Write("err\npartial"));
    EXPECT_EQ(other.str(), "err\n");
  }
  // What was left is ended when the writers go.
  EXPECT_EQ(console.str(), "one two\nthree\nfo\n");
  EXPECT_EQ(other.str(), "err\npartial\n");

  // A line without end is not kept beyond 64 KiB.
  io::StringWriter big;
  Printer q(big, Style{});
  LineWriter endless(q);
  std::string chunk(32 * 1024, 'x');
  // Two chunks of 32 KiB make 65536 bytes, exactly the limit, so nothing is written yet. The one
  // byte after them passes it, and everything held goes out with a line end added.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(endless.Write(chunk));
  EXPECT_EQ(big.str(), "");
  ASSERT_TRUE(endless.Write("y"));
  EXPECT_EQ(big.str(), chunk + chunk + "y\n");
}

TEST(Spinner, DroppedWithoutEndErasesItsLine) {
  io::StringWriter w;
  Printer p(w, kLiveLine);
  // With an hour between frames no second one is drawn during the test, so the erase stays the
  // last thing written.
  p.spin_interval = std::chrono::hours(1);
  {
    auto s = p.Spin("working");
    while (w.str().empty()) std::this_thread::yield();
  }
  EXPECT_TRUE(w.str().ends_with("\r\x1b[K")) << w.str();
}

// Width 0 leaves the text uncut. At 20 columns the ASCII frame takes 4 for the sign and its
// blanks, 9 for the text, 3 for the dots and 3 for " 1s", which is 19 and leaves one column free;
// the one-character ellipsis makes room for 11 letters instead. At 5 columns the text is dropped,
// but sign and time stay.
TEST(Spinner, FramesAreCutToTheConsoleWidth) {
  io::StringWriter w;
  Printer ascii(w, kLiveLine);
  Printer unicode(w, Style{false, true, true, true});
  std::string text(60, 'a');
  struct Case {
    const Printer& p;
    std::string text;
    int columns;
    std::string want;
  } cases[] = {
      {ascii, text, 0, "\r  | " + text + " 1s\x1b[K"},
      {ascii, text, 80, "\r  | " + text + " 1s\x1b[K"},
      {ascii, text, 20, "\r  | " + std::string(9, 'a') + "... 1s\x1b[K"},
      {unicode, text, 20, "\r  \u280b " + std::string(11, 'a') + "\u2026 1s\x1b[K"},
      {ascii, text, 5, "\r  |  1s\x1b[K"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpinnerFrame(c.p, 0, c.text, std::chrono::seconds(1), c.columns), c.want) << c.columns;
  }
  // The same spare column is kept here: 4 for the sign and blanks, 22 letters and 3 dots make 29
  // of 30.
  std::string bar = BarLine(ascii, std::string(60, 'b'), 0, 100, std::chrono::seconds(0), 30);
  EXPECT_EQ(bar, "\r  > " + std::string(22, 'b') + "...\x1b[K");
}

}  // namespace
}  // namespace vantle::term
