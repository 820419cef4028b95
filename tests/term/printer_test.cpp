/*
 * Checks how Detect settles a printer's style, how Size words a byte count, and which bytes
 * Printer writes for a given style. Detect gets its writer, environment lookup, platform name,
 * plain flag and console as arguments, so its tests need no real terminal: a table row fills the
 * fake console, and the four style flags are compared one by one. The printer tests bypass Detect,
 * hand Printer a fixed Style and compare the collected text as a whole, so a single changed blank
 * fails them.
 */
#include "term/printer.h"

#include <gtest/gtest.h>

#include <map>

namespace vantle::term {
namespace {

// A writer that claims a descriptor, so the fake console can answer for it.
class FdStringWriter : public io::StringWriter {
 public:
  int Fd() const override { return 7; }
};

// Ignores the descriptor it is asked about. GetMode fills in the mode even when it answers that
// there is no console.
class FakeConsole : public ConsoleApi {
 public:
  bool console = true;
  uint32_t mode = 0;
  bool set_ok = true;
  bool set_called = false;
  bool GetMode(int, uint32_t& m) override {
    m = mode;
    return console;
  }
  bool SetMode(int, uint32_t m) override {
    // Set before the outcome is decided, so a refused change still counts as a call while mode
    // keeps its old value.
    set_called = true;
    if (set_ok) mode = m;
    return set_ok;
  }
};

struct DetectCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold just
  // letters, digits or underscores.
  std::string name;
  std::map<std::string, std::string> env;
  std::string goos;
  bool plain;
  bool console;
  uint32_t mode;
  bool set_ok;
  Style want;
};

class DetectTable : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectTable, Decides) {
  const DetectCase& c = GetParam();
  FdStringWriter w;
  FakeConsole console;
  console.console = c.console;
  console.mode = c.mode;
  console.set_ok = c.set_ok;
  // An unset name reads as an empty string, so Detect cannot tell it from a variable set to
  // nothing.
  auto getenv = [&](std::string_view name) {
    auto it = c.env.find(std::string(name));
    return it == c.env.end() ? std::string() : it->second;
  };
  Style got = Detect(w, getenv, c.goos, c.plain, console);
  EXPECT_EQ(got.Color, c.want.Color);
  EXPECT_EQ(got.Unicode, c.want.Unicode);
  EXPECT_EQ(got.Live, c.want.Live);
  EXPECT_EQ(got.Fancy, c.want.Fancy);
}

constexpr Style kOff{false, false, false, false};
constexpr Style kFull{true, true, true, true};

// The rows pin which input wins. Plain, by flag or variable, beats a fancy style; fancy without a
// console gives all but Live; NO_COLOR and a dumb TERM take away colour alone. On Windows, mode 0
// with SetMode allowed still gives colour, but Unicode also needs a sign such as WT_SESSION or
// TERM_PROGRAM; a refused SetMode costs colour and leaves Live on.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectTable,
    ::testing::Values(
        DetectCase{"PlainFlag", {{"VANTLE_STYLE", "fancy"}}, "linux", true, true, 4, true, kOff},
        DetectCase{"VantlePlain", {{"VANTLE_PLAIN", "1"}, {"VANTLE_STYLE", "fancy"}}, "linux", false, true, 4, true, kOff},
        DetectCase{"FancyToFile", {{"VANTLE_STYLE", "fancy"}}, "linux", false, false, 0, false, {true, true, false, true}},
        DetectCase{"FancyNoColor", {{"VANTLE_STYLE", "fancy"}, {"NO_COLOR", "1"}}, "windows", false, false, 0, false,
                   {false, true, false, true}},
        DetectCase{"OtherStyleIgnored", {{"VANTLE_STYLE", "plain"}}, "linux", false, true, 4, true, kFull},
        DetectCase{"NotAConsole", {}, "linux", false, false, 0, false, kOff},
        DetectCase{"Console", {}, "linux", false, true, 4, true, kFull},
        DetectCase{"ConsoleNoColor", {{"NO_COLOR", "x"}}, "linux", false, true, 4, true, {false, true, true, true}},
        DetectCase{"DumbTerminal", {{"TERM", "dumb"}}, "darwin", false, true, 4, true, {false, true, true, true}},
        DetectCase{"WindowsConsoleOld", {}, "windows", false, true, 0, true, {true, false, true, true}},
        DetectCase{"WindowsTerminal", {{"WT_SESSION", "abc"}}, "windows", false, true, 4, true, kFull},
        DetectCase{"WindowsTermProgram", {{"TERM_PROGRAM", "vscode"}}, "windows", false, true, 0, true, kFull},
        DetectCase{"WindowsRefusesEscapes", {{"WT_SESSION", "abc"}}, "windows", false, true, 0, false,
                   {false, true, true, true}}),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return info.param.name; });

TEST(Detect, WindowsSwitchesOnEscapesOnlyWhenOff) {
  FdStringWriter w;
  FakeConsole console;
  // Bit 4 is off in 3, so Detect has to add it and keep the others: 3 | 4 = 7.
  console.mode = 3;
  auto getenv = [](std::string_view) { return std::string(); };
  EXPECT_TRUE(Detect(w, getenv, "windows", false, console).Color);
  EXPECT_TRUE(console.set_called);
  EXPECT_EQ(console.mode, 7u);

  // Bit 4 is already on here, so colour comes without a call to SetMode.
  FakeConsole already;
  already.mode = 4;
  EXPECT_TRUE(Detect(w, getenv, "windows", false, already).Color);
  EXPECT_FALSE(already.set_called);
}

// Exact halves go to the even digit: 1536 is 1.5 KB and gives 2, 2560 is 2.5 KB and also gives 2,
// and 1.25 GB gives 1.2. The unit is picked before rounding, so 1048575 stays in KB and reads 1024
// KB.
TEST(Size, Forms) {
  struct Case {
    int64_t n;
    std::string want;
  } cases[] = {
      {-5, "-5 B"},           {0, "0 B"},
      {1023, "1023 B"},       {1024, "1 KB"},
      {1536, "2 KB"},         {2560, "2 KB"},
      {1048575, "1024 KB"},   {1048576, "1 MB"},
      {1572864, "2 MB"},      {1073741824, "1.0 GB"},
      {1073741824LL * 3 / 2, "1.5 GB"}, {1073741824LL * 5 / 4, "1.2 GB"},
      {5000000000LL, "4.7 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Size(c.n), c.want) << c.n;
}

TEST(Printer, PlainOutput) {
  io::StringWriter w;
  Printer p(w, Style{});
  p.Title("check", "is this computer ready?");
  p.Line(Kind::OK, "Docker Engine 26.1 is running");
  p.Line(Kind::Warn, "w");
  p.Line(Kind::Fail, "f");
  // Fix text is indented by nine blanks, the width of "  [ OK ] ", so it lines up with the message
  // above. An empty line keeps that indent, and a line's own leading blanks are added to it.
  p.Fix({"Fix: start it", "", "     then retry"});
  p.Line(Kind::Info, "i");
  p.Line(Kind::Step, "s");
  p.Println("done");
  p.Title("up", "");
  EXPECT_EQ(w.str(),
            "\n  Vantle check  is this computer ready?\n\n"
            "  [ OK ] Docker Engine 26.1 is running\n"
            "  [WARN] w\n"
            "  [FAIL] f\n"
            "         Fix: start it\n"
            "         \n"
            "              then retry\n"
            "  [INFO] i\n"
            "  [ .. ] s\n"
            "done\n"
            "\n  Vantle up\n\n");
}

TEST(Printer, FancyColourOutput) {
  io::StringWriter w;
  Printer p(w, Style{true, true, true, true});
  p.Title("check", "sub");
  p.Line(Kind::OK, "ok");
  p.Line(Kind::Warn, "warn");
  p.Line(Kind::Fail, "fail");
  p.Line(Kind::Info, "info");
  p.Line(Kind::Step, "step");
  // The fancy mark is one column wide, so the indent shrinks to four. The empty line gets no
  // colour codes.
  p.Fix({"Fix: x", ""});
  EXPECT_EQ(w.str(),
            "\n  \x1b[1m\x1b[36mVantle\x1b[0m\x1b[0m \x1b[1mcheck\x1b[0m  \x1b[2msub\x1b[0m\n\n"
            "  \x1b[32m\u2713\x1b[0m ok\n"
            "  \x1b[33m!\x1b[0m warn\n"
            "  \x1b[31m\u2717\x1b[0m fail\n"
            "  \x1b[36m\u2022\x1b[0m info\n"
            "  \x1b[36m\u203a\x1b[0m step\n"
            "    \x1b[2mFix: x\x1b[0m\n"
            "    \n");
}

TEST(Printer, FancyWithoutUnicodeOrColour) {
  io::StringWriter w;
  Printer p(w, Style{false, false, true, true});
  for (Kind k : {Kind::OK, Kind::Warn, Kind::Fail, Kind::Info, Kind::Step}) p.Line(k, "x");
  EXPECT_EQ(w.str(), "  \u221a x\n  ! x\n  \u00d7 x\n  \u00b7 x\n  > x\n");
}

}  // namespace
}  // namespace vantle::term
