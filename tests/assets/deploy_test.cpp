// morvale-deploy, the fallback image's deployments runner, run by bash in a
// temporary root.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "assets/tool.h"
#include "support/temp_dir.h"

namespace vantle::assets_test {
namespace {

using ::testing::MatchesRegex;

// An app folder (src) with deployment scripts that record their runs in
// trace, and the deployments log folder (logs).
class Deploy : public ::testing::Test {
 protected:
  // The src folder is left to the tests: it comes with the first Script, or is created by hand
  // where there are no scripts.
  void SetUp() override { std::filesystem::create_directories(dir_.path() / "logs"); }

  // Each script prints a line, which should reach its log, and adds its name to the trace, which
  // shows order and number of runs. The status comes last, so a failing script is traced too.
  void Script(const std::string& name, int status) {
    const auto path = dir_.Write("src/deploy/" + name, "#!/bin/sh\necho \"" + name + " ran\"\necho \"" + name +
                                                          "\" >>" + ShellQuote(Trace()) + "\nexit " +
                                                          std::to_string(status) + "\n");
    // The runner passes over files without the execute bit, as 03-notes below shows.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  }

  ToolRun Run() {
    // MORVALE_DEPLOYMENTS is a relative path, taken from the source folder named here.
    return RunShell("VANTLE_DEPLOY_SRC_DIR=" + ShellQuote((dir_.path() / "src").string()) +
                    " VANTLE_DEPLOY_LOG_DIR=" + ShellQuote((dir_.path() / "logs").string()) +
                    " MORVALE_DEPLOYMENTS=./deploy/ bash " +
                    ShellQuote(AssetPath("fallback/morvale-deploy").string()));
  }

  std::string Trace() const { return (dir_.path() / "trace").string(); }
  std::string ReadTrace() const { return vantle::testing::ReadFile(Trace()); }
  std::string Log(const std::string& name) const { return dir_.Read("logs/" + name); }
  bool HasLog(const std::string& name) const { return std::filesystem::exists(dir_.path() / "logs" / name); }

  vantle::testing::TempDir dir_;
};

TEST_F(Deploy, RunsExecutableScriptsInOrderOnceEach) {
  VANTLE_REQUIRE_TOOL("bash");
  // Written in the opposite order to their names, so the trace shows that names decide the order,
  // not creation.
  Script("02-seed", 0);
  Script("01-migrate", 0);
  dir_.Write("src/deploy/03-notes", "#!/bin/sh\necho notes >>" + ShellQuote(Trace()) + "\n");  // not executable
  // Folders normally carry the execute bit as well, so that bit alone must not make an entry a
  // script.
  std::filesystem::create_directories(dir_.path() / "src/deploy/04-folder");

  const ToolRun first = Run();

  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(ReadTrace(), "01-migrate\n02-seed\n");
  // The text in brackets differs from run to run, so the pattern accepts anything there; the
  // script's own output sits between the two lines.
  EXPECT_THAT(Log("01-migrate.log"),
              MatchesRegex(R"(\[[^]]+\] Starting deployment script 01-migrate
01-migrate ran
\[[^]]+\] finished deployment script 01-migrate
)"));
  EXPECT_FALSE(HasLog("03-notes.log"));

  // Nothing is reset in between: the logs of the first run are what keep the scripts from running
  // again.
  const ToolRun second = Run();

  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(ReadTrace(), "01-migrate\n02-seed\n") << "a script with a log runs only once";
}

TEST_F(Deploy, FailedScriptStopsTheRunAndRunsAgainNextTime) {
  VANTLE_REQUIRE_TOOL("bash");
  Script("01-migrate", 0);
  // Status 4 rather than 1, so the checks can tell that the runner passes on the script's own
  // status.
  Script("02-seed", 4);
  Script("03-cache", 0);

  const ToolRun first = Run();

  EXPECT_EQ(first.exit_code, 4);
  EXPECT_EQ(first.err, "deployment script ./deploy/02-seed finished with non-zero status\n");
  EXPECT_EQ(ReadTrace(), "01-migrate\n02-seed\n");
  // The output goes to 02-seed.failed.log instead. Without a plain 02-seed.log, the script stays
  // due for the next run.
  EXPECT_FALSE(HasLog("02-seed.log"));
  EXPECT_THAT(Log("02-seed.failed.log"), MatchesRegex(R"(\[[^]]+\] Starting deployment script 02-seed
02-seed ran
\[[^]]+\] finished deployment script 02-seed
)"));

  const ToolRun second = Run();

  EXPECT_EQ(second.exit_code, 4);
  // 01-migrate is skipped because of its log, and 03-cache is not reached in either run.
  EXPECT_EQ(ReadTrace(), "01-migrate\n02-seed\n02-seed\n") << "only the failed script runs again";
}

TEST_F(Deploy, NoScriptsIsSuccess) {
  VANTLE_REQUIRE_TOOL("bash");
  std::filesystem::create_directories(dir_.path() / "src/deploy");

  const ToolRun run = Run();

  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
}

}  // namespace
}  // namespace vantle::assets_test
