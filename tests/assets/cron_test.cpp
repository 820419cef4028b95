// The cron loop (assets/stack/cron.php) run by the real PHP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "assets/tool.h"
#include "support/temp_dir.h"

namespace vantle::assets_test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

// A closing line feed adds no empty entry, but text after the last line feed still counts: "a\nb"
// and "a\nb\n" both give two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An account without a passwd entry, as a container may run under, becomes "uid 1000"; the tests
// expect the loop to name the user in the same way.
std::string EffectiveUser() {
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : "uid " + std::to_string(::geteuid());
}

// A temporary app with a cron table, a log folder and a working folder, and
// the loop run over it for one scheduling pass.
class CronRun : public ::testing::Test {
 protected:
  // RunAt hands these two folders to the loop through its environment, so they are made before any
  // test body runs.
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "logs");
    std::filesystem::create_directories(dir_.path() / "src");
  }

  // The name is fixed, so a test has one table at a time; the path returned is what RunAt takes.
  std::string Table(const std::string& json) { return dir_.Write("cron.json", json).string(); }

  // Runs cron.php over a table, as if the clock read `at`.
  ToolRun RunAt(const std::string& table, const std::string& at, const std::string& tz = "UTC") {
    // Should the loop not end by itself, timeout stops it after 60 seconds with status 124, so a
    // hang turns up as a wrong exit code instead of blocking the test run.
    return RunShell("VANTLE_CRON_LOG_DIR=" + ShellQuote((dir_.path() / "logs").string()) +
                    " VANTLE_CRON_WORK_DIR=" + ShellQuote((dir_.path() / "src").string()) +
                    " VANTLE_CRON_AT=" + ShellQuote(at) + " TZ=" + ShellQuote(tz) +
                    " timeout 60 php " + ShellQuote(AssetPath("stack/cron.php").string()) + " " +
                    ShellQuote(table));
  }

  std::string Logs() const { return (dir_.path() / "logs").string(); }

  // googletest builds a new fixture object for each test, so logs written by one test are not seen
  // by the next.
  vantle::testing::TempDir dir_;
};

TEST(CronScript, PhpLintAcceptsIt) {
  VANTLE_REQUIRE_TOOL("php");
  const ToolRun run = RunShell("php -l " + ShellQuote(AssetPath("stack/cron.php").string()));
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

// Steps, lists, day of month OR day of week, 7 as Sunday, the first run at
// the next whole minute: tables of cases in cron_schedule.php.
TEST(CronScript, ScheduleCases) {
  VANTLE_REQUIRE_TOOL("php");
  // The PHP script takes the path of cron.php as its argument. Its output is compared as well as
  // its status, so a script that ends early with status 0 still fails.
  const ToolRun run = RunShell("php " + ShellQuote(TestFile("cron_schedule.php").string()) + " " +
                               ShellQuote(AssetPath("stack/cron.php").string()));
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "all cases passed\n") << run.err;
}

TEST_F(CronRun, OneEntryShowsEveryLineFormAndFillsItsLogs) {
  VANTLE_REQUIRE_TOOL("php");
  // One command covers both streams, a last line without a line feed and a non-zero status.
  const std::string command = "pwd; echo oops >&2; printf 'no line feed'; exit 3";
  const std::string table = Table(R"([{"name": "nightly", "schedule": "0 2 * * *", "command": ")" + command +
                                  "\"}]\n");

  const ToolRun run = RunAt(table, "2024-05-06 02:00", "Europe/Berlin");

  // The command's own status 3 belongs in its closing line; the loop itself still ends with 0.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  // One start line, one line with the command, three lines of output and one closing line. The
  // assertion stops the test here because the indexes below need all six.
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_EQ(lines[0], "cron: | running nightly (" + command + ") as " + EffectiveUser() +
                          ", on Europe/Berlin time; output in " + Logs());
  EXPECT_EQ(lines[1], "cron:nightly > " + command);
  // Standard output and standard error come through two pipes, so only each
  // stream's own order is fixed.
  const std::string src = (std::filesystem::path(Logs()).parent_path() / "src").string();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5),
              UnorderedElementsAre("cron:nightly | " + src, "cron:nightly | no line feed", "cron:nightly ! oops"));
  // The check above takes the three lines in any order; this one adds that pwd's line comes before
  // printf's, both being standard output.
  EXPECT_LT(std::find(lines.begin(), lines.end(), "cron:nightly | " + src),
            std::find(lines.begin(), lines.end(), "cron:nightly | no line feed"));
  EXPECT_THAT(lines[5], MatchesRegex(R"(cron:nightly < exit 3 after [0-9]+\.[0-9]s)"));

  // The log holds the bytes as the command wrote them: no prefix, and no line feed added after the
  // last line.
  EXPECT_EQ(vantle::testing::ReadFile(Logs() + "/nightly.stdout.log"), src + "\nno line feed");
  EXPECT_EQ(vantle::testing::ReadFile(Logs() + "/nightly.stderr.log"), "oops\n");
}

TEST_F(CronRun, LogsAreAppendedAndCarriageReturnsDropped) {
  VANTLE_REQUIRE_TOOL("php");
  // JSON turns each double backslash into one, so the shell's printf receives \r and \n as escapes
  // and writes the real carriage return and line feeds itself.
  const std::string table = Table(R"([{"name": "a", "schedule": "* * * * *", "command": "printf 'one\\r\\ntwo\\n'"}])");
  ASSERT_EQ(RunAt(table, "2024-05-06 02:00").exit_code, 0);
  const ToolRun run = RunAt(table, "2024-05-06 02:01");

  EXPECT_THAT(Lines(run.out), ::testing::Contains("cron:a | one"));
  EXPECT_THAT(Lines(run.out), ::testing::Contains("cron:a | two"));
  // Both runs are in the file, and the carriage return that the printed lines lose is kept here.
  EXPECT_EQ(vantle::testing::ReadFile(Logs() + "/a.stdout.log"), "one\r\ntwo\none\r\ntwo\n");
}

TEST_F(CronRun, EntriesNotDueOnlyGetTheirLogFilesTouched) {
  VANTLE_REQUIRE_TOOL("php");
  const std::string table = Table(R"([{"name": "noon", "schedule": "0 12 * * *", "command": "echo hi"}])");

  // One minute before the entry is due, so the start line is printed but the command does not run.
  const ToolRun run = RunAt(table, "2024-05-06 11:59");

  EXPECT_EQ(run.exit_code, 0);
  // ElementsAre allows exactly this one line. The bar and parentheses are escaped because
  // MatchesRegex reads them as operators.
  EXPECT_THAT(Lines(run.out), ElementsAre(MatchesRegex("cron: \\| running noon \\(echo hi\\) as .*")));
  EXPECT_TRUE(std::filesystem::exists(Logs() + "/noon.stdout.log"));
  EXPECT_TRUE(std::filesystem::exists(Logs() + "/noon.stderr.log"));
}

TEST_F(CronRun, KilledCommandIsReportedBySignal) {
  VANTLE_REQUIRE_TOOL("php");
  // $$ is the process id of the shell that runs the command, so the shell kills itself and leaves
  // a signal to report instead of an exit status.
  const std::string table = Table(R"([{"name": "k", "schedule": "* * * * *", "command": "kill -9 $$"}])");

  const ToolRun run = RunAt(table, "2024-05-06 02:00");

  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), MatchesRegex(R"(cron:k < stopped by signal 9 after [0-9]+\.[0-9]s)"));
}

// The command exits at once but leaves a child that holds its output open;
// the run must end with the command, not wait for the child.
TEST_F(CronRun, BackgroundChildDoesNotHoldTheRun) {
  VANTLE_REQUIRE_TOOL("php");
  const std::string pid_file = (dir_.path() / "child.pid").string();
  // The sleep inherits the command's output pipe and would hold it open for 300 seconds, well past
  // the 60 that RunAt allows. $! is its process id, saved so that the test can end it.
  const std::string table = Table(R"([{"name": "bg", "schedule": "* * * * *", "command": "sleep 300 & echo $! > )" +
                                  pid_file + R"(; echo started"}])");

  const ToolRun run = RunAt(table, "2024-05-06 02:00");
  const std::string pid = vantle::testing::ReadFile(pid_file);
  // The child is ended before the checks, so it does not outlive the test whatever they find.
  if (!pid.empty()) RunShell("kill " + pid);

  EXPECT_EQ(run.exit_code, 0) << "124 means the loop waited for the background child";
  EXPECT_THAT(Lines(run.out), ::testing::Contains("cron:bg | started"));
  EXPECT_THAT(Lines(run.out).back(), MatchesRegex(R"(cron:bg < exit 0 after [0-9]+\.[0-9]s)"));
}

TEST_F(CronRun, TableThatIsNotAListStopsTheLoop) {
  VANTLE_REQUIRE_TOOL("php");
  struct Case {
    std::string name;
    std::string content;  // empty: no file at all
  };
  // The three ways to have no list: valid JSON of another kind, JSON that does not parse, and a
  // path with no file behind it.
  for (const Case& c : {Case{"object", R"({"name": "a"})"}, Case{"broken", "[{"}, Case{"missing", ""}}) {
    const std::string path = (dir_.path() / (c.name + ".json")).string();
    if (!c.content.empty()) dir_.Write(c.name + ".json", c.content);

    const ToolRun run = RunAt(path, "2024-05-06 02:00");

    EXPECT_EQ(run.exit_code, 1) << c.name;
    // The whole output is compared, so the start line of a normal run must not appear either.
    EXPECT_EQ(run.out, "cron: ! cannot read " + path + ", so no cron entry will run\n") << c.name;
  }
}

TEST_F(CronRun, TimeZones) {
  VANTLE_REQUIRE_TOOL("php");
  // Due only at midnight on 1 January, so on 6 May nothing runs and the output is just the start
  // line and a possible warning.
  const std::string table = Table(R"([{"name": "a", "schedule": "0 0 1 1 *", "command": "true"}])");
  struct Case {
    std::string tz;
    std::string warning;
    std::string zone;
  };
  // An empty TZ means UTC without a warning, while an unknown name gets a warning first and then
  // UTC.
  for (const Case& c : {Case{"", "", "UTC"}, Case{"Asia/Tokyo", "", "Asia/Tokyo"},
                        Case{"Mars/Olympus", "cron: ! time zone Mars/Olympus is unknown here; using UTC\n", "UTC"}}) {
    const ToolRun run = RunAt(table, "2024-05-06 02:00", c.tz);

    EXPECT_EQ(run.exit_code, 0) << c.tz;
    EXPECT_EQ(run.out, c.warning + "cron: | running a (true) as " + EffectiveUser() + ", on " + c.zone +
                           " time; output in " + Logs() + "\n")
        << c.tz;
  }
}

}  // namespace
}  // namespace vantle::assets_test
