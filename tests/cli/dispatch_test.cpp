/*
 * Whole command lines go through TestApp::Run, and the exit code, both output streams, the app
 * folder and the plain setting are compared with a table. One TEST_P body serves the Case rows and
 * builds a new app for each, so no output or setting carries over. Further tests check the version
 * JSON, feed made-up build facts to version::Resolve, and call resolveDir without a command. Texts
 * are compared to the last byte, so a changed help line has to be changed here too.
 */
#include <gtest/gtest.h>

#include "support/test_app.h"
#include "version/version.h"

namespace vantle::cli {
namespace {

const char kUsage[] =
    "Vantle: run Morvale on your own computer.\n"
    "\n"
    "Usage: vantle [-C folder] <command> [options] [--plain]\n"
    "\n"
    "Commands:\n"
    "  check    tell you what to fix before Vantle can run Morvale here, one finding per line\n"
    "  init     write vantle.json, the app's Morvale settings (--from-drovik reads a Drovik kit)\n"
    "  up       run the app the way Morvale runs it, behind the proxy (--fallback: on the stand-in image)\n"
    "  status   show how the app, MySQL and the proxy are doing\n"
    "  image    list, get or verify Morvale's images (get downloads one and checks it is Morvale's)\n"
    "  logs     show the app's output (-f follows; --apache shows Apache's own logs)\n"
    "  test     smoke test the running app through the proxy (plus the requests in vantle.json)\n"
    "  shell    open a shell in the app container\n"
    "  down     stop the app (the database stays; --volumes empties it)\n"
    "  version  print Vantle's version\n"
    "\n"
    "Exit codes: 0 pass, 1 findings or a failed test, 2 cannot run.\n"
    "Run `vantle <command> --help` for a command's options.\n";

// Unlike the main usage, this text is expected on standard error, with exit code 0 when help was
// asked for and 2 when it follows a message about a bad option.
const char kVersionUsage[] =
    "Usage: vantle version [--json]\n"
    "\n"
    "Options:\n"
    "  -json\n"
    "    \tprint JSON (the stable contract)\n";

// Built from version::Get at run time, so the rows hold for whatever commit and compiler made the
// test program. Commit 0123456 with Modified true gives "commit 0123456-modified".
std::string VersionLine() {
  version::Info v = version::Get();
  return "vantle " + v.Version + " (commit " + v.Commit + (v.Modified ? "-modified" : "") + ", " +
         v.Toolchain + ", " + v.OS + "/" + v.Arch + ")\n";
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
  // This default and the next stand for a run that changes neither setting, so a row may leave
  // them out.
  std::string dir = "/work/app";
  bool plain = false;
};

class Dispatch : public ::testing::TestWithParam<Case> {};

TEST_P(Dispatch, Runs) {
  const Case& c = GetParam();
  testing::TestApp t("/work/app");
  EXPECT_EQ(t.Run(c.args), c.code);
  EXPECT_EQ(t.out.str(), c.out);
  EXPECT_EQ(t.err.str(), c.err);
  // Read after Run, because the global options are applied while the command line is handled.
  // Refused lines are checked too: a -C without a folder must leave /work/app in place.
  EXPECT_EQ(t.app.Dir, c.dir);
  EXPECT_EQ(t.app.Plain, c.plain);
}

// Folders add up from left to right: /work/app with -C a gives /work/app/a, and --dir b/../c then
// gives /work/app/a/c. An absolute folder replaces the starting one. After the command, -C is an
// undeclared option of that command, while --plain still works there, even behind --. A row's name
// becomes part of the test's name, so it must be unique and hold no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    ::testing::Values(
        Case{"NoArguments", {}, 0, kUsage, ""},
        Case{"Help", {"help"}, 0, kUsage, ""},
        Case{"DashH", {"-h"}, 0, kUsage, ""},
        Case{"DashDashHelp", {"--help"}, 0, kUsage, ""},
        Case{"PlainAlone", {"--plain"}, 0, kUsage, "", "/work/app", true},
        Case{"NoColorAfterCommand", {"version", "--no-color"}, 0, VersionLine(), "", "/work/app", true},
        Case{"PlainAfterDashDash", {"version", "--", "--plain"}, 0, VersionLine(), "", "/work/app", true},
        Case{"CWithoutFolder", {"-C"}, 2, "", "vantle: -C needs a folder\n"},
        Case{"DirWithoutFolder", {"--dir"}, 2, "", "vantle: --dir needs a folder\n"},
        Case{"AbsoluteFolder", {"-C", "/srv/site/", "version"}, 0, VersionLine(), "", "/srv/site"},
        Case{"TwoRelativeFolders", {"-C", "a", "--dir", "b/../c", "version"}, 0, VersionLine(), "",
             "/work/app/a/c"},
        Case{"DirEqualsEmpty", {"--dir=", "version"}, 0, VersionLine(), "", "/work/app"},
        Case{"DirEquals", {"--dir=sub", "version"}, 0, VersionLine(), "", "/work/app/sub"},
        Case{"CEqualsIsACommand", {"-C=x"}, 2, "", "vantle: unknown command \"-C=x\" (run `vantle help`)\n"},
        Case{"FolderAfterCommand", {"version", "-C", "x"}, 2, "",
             std::string("flag provided but not defined: -C\n") + kVersionUsage},
        Case{"CapitalisedCommand", {"Check"}, 2, "",
             "vantle: unknown command \"Check\" (run `vantle help`)\n"},
        Case{"UnknownWithEscapes", {"b\u00e4d\tcmd"}, 2, "",
             "vantle: unknown command \"b\u00e4d\\tcmd\" (run `vantle help`)\n"},
        Case{"HelpThenCommand", {"help", "version", "ignored"}, 0, "", kVersionUsage},
        Case{"HelpThenUnknown", {"help", "nope"}, 2, "", "vantle: unknown command \"nope\" (run `vantle help`)\n"},
        Case{"HelpHelp", {"help", "--help"}, 0, kUsage, ""},
        Case{"VersionFlagIgnoresJson", {"-v", "--json"}, 0, VersionLine(), ""},
        Case{"LongVersionFlag", {"--version"}, 0, VersionLine(), ""},
        Case{"VersionPositionalsIgnored", {"version", "extra", "words"}, 0, VersionLine(), ""},
        Case{"UndeclaredOption", {"version", "--bogus"}, 2, "",
             std::string("flag provided but not defined: -bogus\n") + kVersionUsage},
        Case{"BadBoolean", {"version", "--json=maybe"}, 2, "",
             std::string("invalid boolean value \"maybe\" for -json: parse error\n") + kVersionUsage},
        Case{"ThreeDashes", {"version", "---json"}, 2, "",
             std::string("bad flag syntax: ---json\n") + kVersionUsage},
        Case{"EqualsName", {"version", "-=x"}, 2, "", std::string("bad flag syntax: -=x\n") + kVersionUsage},
        Case{"CommandHelp", {"version", "-help"}, 0, "", kVersionUsage},
        Case{"LoneDash", {"version", "-"}, 0, VersionLine(), ""},
        Case{"DashDashEndsOptions", {"version", "--", "--json"}, 0, VersionLine(), ""},
        Case{"UpBadWait", {"up", "--wait", "soon"}, 2, "",
             "invalid value \"soon\" for flag -wait: parse error\n"
             "Usage: vantle up [--fallback] [--verbose] [--wait 5m]\n\nOptions:\n"
             "  -fallback\n    \tuse the stand-in PHP image instead of Morvale's (for when you cannot get Morvale's yet)\n"
             "  -verbose\n    \talso show the build and compose output (it is always in .vantle/up.log)\n"
             "  -wait duration\n    \thow long to wait for the app's health check (default 5m0s)\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The version and the system are written out here, so this test has to change with a new version
// number, while commit, compiler and architecture come from version::Get. Comparing text rather
// than parsed JSON is what fixes the order of the keys.
TEST(Version, JsonHasSixKeysInOrder) {
  testing::TestApp t;
  ASSERT_EQ(t.Run({"version", "--json"}), 0);
  version::Info v = version::Get();
  EXPECT_EQ(t.out.str(), "{\n  \"version\": \"0.1.0\",\n  \"commit\": \"" + v.Commit +
                             "\",\n  \"modified\": " + (v.Modified ? "true" : "false") +
                             ",\n  \"toolchain\": \"" + v.Toolchain + "\",\n  \"os\": \"linux\",\n" +
                             "  \"arch\": \"" + v.Arch + "\"\n}\n");
}

// A revision is cut to seven characters: 0123456789abcdef becomes 0123456, while the six in 012345
// are too few and give unknown. A commit set in the build, cafe42, wins over the revision and is
// not held to that length. Modified needs the exact word true, so TRUE counts as false.
TEST(Version, CommitRules) {
  struct Case {
    version::BuildInfo build;
    std::string commit;
    bool modified;
  } cases[] = {
      {{"0.1.0", "", "g++ 12", true, "0123456789abcdef", "false"}, "0123456", false},
      {{"0.1.0", "", "g++ 12", true, "0123456789abcdef", "true"}, "0123456", true},
      {{"0.1.0", "", "g++ 12", true, "012345", "true"}, "unknown", true},
      {{"0.1.0", "cafe42", "g++ 12", true, "0123456789abcdef", "false"}, "cafe42", false},
      {{"0.1.0", "", "g++ 12", false, "", ""}, "unknown", false},
      {{"0.1.0", "", "g++ 12", true, "0123456", "TRUE"}, "0123456", false},
  };
  for (const auto& c : cases) {
    version::Info info = version::Resolve(c.build);
    EXPECT_EQ(info.Commit, c.commit) << c.build.revision;
    EXPECT_EQ(info.Modified, c.modified) << c.build.modified;
    EXPECT_EQ(info.Version, "0.1.0");
  }
}

TEST(ResolveDir, AbsoluteAndRelative) {
  // A doubled slash and a dot vanish, and y is cancelled by the .. after it.
  EXPECT_EQ(resolveDir("/work/app", "/srv//x/./y/.."), "/srv/x");
  EXPECT_EQ(resolveDir("/work/app", ""), "/work/app");
  // The slash at the end of the base adds no level: .. leads to /work, not to /work/app.
  EXPECT_EQ(resolveDir("/work/app/", "../other"), "/work/other");
  // Climbing stops at the root instead of failing.
  EXPECT_EQ(resolveDir("/", "../.."), "/");
}

}  // namespace
}  // namespace vantle::cli
