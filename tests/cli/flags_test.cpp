/*
 * Options are declared on a FlagSet, a command line is parsed against them, and the values, the
 * leftover positionals and the message are compared with what is expected. Declaring an option
 * hands back a reference to its value, which parse later fills, so declarations come first and
 * reads last. Each parse gets its own FlagSet and StringWriter, so no value or message carries
 * over. ParseInt is also tested alone.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include "cli/app.h"
#include "io/writer.h"

namespace vantle::cli {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The options are declared out of order, yet the listing must be sorted by name. A one-letter Bool
// fits on one line after a tab; the others put their text on the next line. Zero, empty and false
// defaults are left out, so -port shows none while -tail shows 100.
TEST(Flags, ListingSortedWithTypesAndDefaults) {
  io::StringWriter err;
  FlagSet flags("demo", "demo [options]", err);
  flags.Bool("json", false, "print JSON (the stable contract)");
  flags.Bool("f", false, "follow");
  flags.Bool("x", true, "on by default");
  flags.String("user", "morvale", "who runs it");
  flags.String("file", "", "a tar\nsecond line");
  flags.Int("tail", 100, "lines to show");
  flags.Int("port", 0, "the port");
  flags.Duration("wait", minutes(5), "how long");
  flags.Duration("n", text::Duration(0), "never");
  // A word in backquotes takes the place of the type, so the listing says "-mode how", and the
  // quotes vanish from the text.
  flags.String("mode", "", "mount or `how` to build");
  EXPECT_EQ(flags.Defaults(),
            "  -f\tfollow\n"
            "  -file string\n    \ta tar\n    \tsecond line\n"
            "  -json\n    \tprint JSON (the stable contract)\n"
            "  -mode how\n    \tmount or how to build\n"
            "  -n duration\n    \tnever\n"
            "  -port int\n    \tthe port\n"
            "  -tail int\n    \tlines to show (default 100)\n"
            "  -user string\n    \twho runs it (default \"morvale\")\n"
            "  -wait duration\n    \thow long (default 5m0s)\n"
            "  -x\ton by default (default true)\n");
}

struct ParseCase {
  std::string name;
  std::vector<std::string> args;
  // Code 0 with ok false is a request for help: the command must stop, yet nothing went wrong.
  int code;
  bool ok;
  std::vector<std::string> positionals;
  std::string err;  // first line of the message, "" for none
  // The option values after a successful parse.
  bool follow = false;
  // The option defaults in this struct match the ones declared in Parses, so a row that leaves an
  // option out also checks that it was not touched.
  int64_t tail = 100;
  std::string user = "";
  text::Duration wait = minutes(5);
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Parses) {
  const ParseCase& c = GetParam();
  io::StringWriter err;
  FlagSet flags("logs", "logs [app] [-f] [--tail 100]", err);
  // Kept as references, since a copy would still hold the default after parse.
  bool& follow = flags.Bool("f", false, "follow");
  int64_t& tail = flags.Int("tail", 100, "lines");
  std::string& user = flags.String("user", "", "who");
  text::Duration& wait = flags.Duration("wait", minutes(5), "how long");
  ParseOutcome out = parse(flags, c.args);
  EXPECT_EQ(out.code, c.code);
  EXPECT_EQ(out.ok, c.ok);
  EXPECT_EQ(out.positionals, c.positionals);
  // An empty message has no line break; find then gives npos and substr returns the empty text.
  // Only the first line counts, as a usage listing may follow it.
  std::string first_line = err.str().substr(0, err.str().find('\n'));
  EXPECT_EQ(first_line, c.err);
  if (c.ok) {
    EXPECT_EQ(follow, c.follow);
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(wait, c.wait);
  }
}

// An option with a value takes the next argument whatever it looks like, so --user -x sets user to
// -x. A Bool takes a value only behind =, so in -f false the second word is a positional. The last
// of repeated options wins: F, 1, false ends as false. The first -- is dropped and what follows is
// positional. -0b101 is -5, and 9223372036854775808 is one more than an int64_t holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTable,
    ::testing::Values(
        ParseCase{"Mixed", {"-f", "app", "--tail", "20"}, 0, true, {"app"}, "", true, 20},
        ParseCase{"DashDash", {"--", "ls", "-la"}, 0, true, {"ls", "-la"}, ""},
        ParseCase{"PositionalThenDashDash", {"app", "--", "-f"}, 0, true, {"app", "-f"}, ""},
        ParseCase{"LoneDash", {"-", "-f"}, 0, true, {"-"}, "", true},
        ParseCase{"ValueLooksLikeOption", {"--user", "-x"}, 0, true, {}, "", false, 100, "-x"},
        ParseCase{"DurationForms", {"--wait=1h30m30s"}, 0, true, {}, "", false, 100, "",
                  minutes(90) + seconds(30)},
        ParseCase{"HexInt", {"-tail=0xff"}, 0, true, {}, "", false, 255},
        ParseCase{"NegativeBinary", {"--tail", "-0b101"}, 0, true, {}, "", false, -5},
        ParseCase{"BoolFalseInline", {"-f=F", "-f=1", "--f=false"}, 0, true, {}, ""},
        ParseCase{"MissingValue", {"app", "--tail"}, 2, false, {}, "flag needs an argument: -tail"},
        ParseCase{"BadInt", {"--tail=ten"}, 2, false, {},
                  "invalid value \"ten\" for flag -tail: parse error"},
        ParseCase{"OutOfRange", {"--tail", "9223372036854775808"}, 2, false, {},
                  "invalid value \"9223372036854775808\" for flag -tail: value out of range"},
        ParseCase{"BadDuration", {"--wait", "5"}, 2, false, {},
                  "invalid value \"5\" for flag -wait: parse error"},
        ParseCase{"BadBool", {"--f=yes"}, 2, false, {}, "invalid boolean value \"yes\" for -f: parse error"},
        ParseCase{"BoolTakesNoNextValue", {"-f", "false"}, 0, true, {"false"}, "", true},
        ParseCase{"Undeclared", {"app", "--nope"}, 2, false, {}, "flag provided but not defined: -nope"},
        ParseCase{"HelpAfterPositional", {"app", "--help"}, 0, false, {}, "Usage: vantle logs [app] [-f] [--tail 100]"},
        ParseCase{"DoubleDashH", {"--h"}, 0, false, {}, "Usage: vantle logs [app] [-f] [--tail 100]"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// A bounded option refuses what lies outside its bound with the message of a
// number too large to hold; the bound does not change the parsing.
TEST(Flags, BoundedNumbers) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // first line, "" when accepted
  } cases[] = {
      {{"--lines", "-1"}, "invalid value \"-1\" for flag -lines: value out of range"},
      {{"--lines=-0x10"}, "invalid value \"-0x10\" for flag -lines: value out of range"},
      {{"--lines", "0"}, ""},
      {{"--lines", "0b11"}, ""},
      {{"--wait", "-5m"}, "invalid value \"-5m\" for flag -wait: value out of range"},
      {{"--wait", "0s"}, "invalid value \"0s\" for flag -wait: value out of range"},
      {{"--wait", "0"}, "invalid value \"0\" for flag -wait: value out of range"},
      {{"--wait", "1ms"}, ""},
      {{"--wait", "five"}, "invalid value \"five\" for flag -wait: parse error"},
  };
  for (const auto& c : cases) {
    io::StringWriter err;
    FlagSet flags("x", "x", err);
    // Zero and up is accepted; -0x10 is a well-formed -16, so it is refused for its range and not
    // its form.
    flags.Int("lines", 3, "lines", FlagSet::Bound::kNotNegative);
    // Zero is refused as well, with or without a unit, and 1ms is enough to pass.
    flags.Duration("wait", minutes(5), "how long", FlagSet::Bound::kPositive);
    ParseOutcome out = parse(flags, c.args);
    EXPECT_EQ(out.ok, c.err.empty()) << c.args[0];
    EXPECT_EQ(out.code, c.err.empty() ? 0 : 2) << c.args[0];
    EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.err);
  }
}

TEST(Flags, HelpDeclaredByCommandIsAnOption) {
  io::StringWriter err;
  FlagSet flags("x", "x", err);
  bool& help = flags.Bool("help", false, "a real option");
  // A command that declares help itself gets the value; no usage is printed and the outcome is ok.
  ParseOutcome out = parse(flags, {"--help"});
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(help);
  EXPECT_EQ(err.str(), "");
}

// A leading 0 means octal, so 017 is 8 + 7 = 15 and 08 fails for its digit 8. An underscore may
// stand between digits or after a prefix, but not first, last or doubled. The range flag tells a
// well-formed number that is too large from text that is no number.
TEST(Flags, ParseIntForms) {
  struct Case {
    std::string in;
    bool ok;
    int64_t want;
    bool range;
  } cases[] = {
      {"0", true, 0, false},          {"42", true, 42, false},     {"+7", true, 7, false},
      {"-9", true, -9, false},        {"0x1F", true, 31, false},   {"0o17", true, 15, false},
      {"017", true, 15, false},       {"0b11", true, 3, false},    {"1_000", true, 1000, false},
      {"0x_ff", true, 255, false},    {"_1", false, 0, false},     {"1_", false, 0, false},
      {"1__0", false, 0, false},      {"08", false, 0, false},     {"0x", false, 0, false},
      {"", false, 0, false},          {"-", false, 0, false},      {"1.5", false, 0, false},
      {"-9223372036854775808", true, INT64_MIN, false},
      {"9223372036854775807", true, INT64_MAX, false},
      {"-9223372036854775809", false, 0, true},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    bool range = false;
    EXPECT_EQ(ParseInt(c.in, got, range), c.ok) << c.in;
    EXPECT_EQ(range, c.range) << c.in;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace vantle::cli
