// The commands that render a missing .vantle (status, down, logs, test) make
// new database passwords on the way. When the project's database volume is
// still there, those are not the passwords it was made with: each command
// says so, naming the file, before anything else.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::Answer;
using testing::FakeRunner;
using testing::TempDir;

const std::string kCompose = "docker compose -f .vantle/compose.yaml -p vantle-shop ";
const std::string kVolume = "docker volume inspect --format {{.Name}} vantle-shop_mysql-data";
const std::string kMySQL = R"({"name": "shop", "database": {"mysql": true}})";
const std::string kWarning =
    "vantle: warning: .vantle/mysql.env is missing, but the database volume vantle-shop_mysql-data is still there, "
    "made with the passwords that file held. New passwords are written now, and that database will refuse them: put "
    "the old .vantle/mysql.env back (from a backup) before vantle up. Only vantle down --volumes starts over, and it "
    "empties the database.\n";

struct Fixture {
  TempDir dir;
  FakeRunner runner;
  testing::TestApp t;

  Fixture(const std::string& settings, bool volume_kept) : t(dir.str()) {
    dir.Write("vantle.json", settings);
    testing::ScriptDockerEngine(runner);
    t.app.Runner = &runner;
    runner.On(kCompose + "*", Answer(""));
    const std::string missing = "Error response from daemon: get vantle-shop_mysql-data: no such volume\n";
    runner.On(kVolume, volume_kept ? Answer("vantle-shop_mysql-data\n") : Answer("", missing, 1));
  }
};

TEST(KeptDatabase, EveryRenderingCommandWarnsBeforeItWritesNewPasswords) {
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"status", "--json"}, {"down"}, {"logs", "mysql"}, {"test"}, {"test", "--json"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Fixture f(kMySQL, true);
    f.t.Run(args);
    EXPECT_EQ(f.t.err.str().substr(0, kWarning.size()), kWarning);
    EXPECT_EQ(f.t.out.str().find("mysql.env"), std::string::npos) << "standard output keeps its contract";
    // Written anyway: compose needs the file, and the warning said what to do.
    EXPECT_THAT(f.dir.Read(".vantle/mysql.env"), HasSubstr("MYSQL_PASSWORD="));
  }
}

TEST(KeptDatabase, SilentWhenThereIsNothingToLose) {
  struct Case {
    std::string name;
    std::string settings;
    bool volume_kept;
    std::function<void(const TempDir&)> arrange;
    bool asks_engine;
  } cases[] = {
      {"no volume yet", kMySQL, false, [](const TempDir&) {}, true},
      {"passwords still there", kMySQL, true,
       [](const TempDir& d) { d.Write(".vantle/mysql.env", "MYSQL_ROOT_PASSWORD=r\nMYSQL_PASSWORD=p\n"); }, false},
      {"already rendered", kMySQL, true,
       [](const TempDir& d) { d.Write(".vantle/compose.yaml", "services: {}\n"); }, false},
      {"no MySQL", R"({"name": "shop"})", true, [](const TempDir&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.settings, c.volume_kept);
    c.arrange(f.dir);
    EXPECT_EQ(f.t.Run({"status"}), 1);
    EXPECT_EQ(f.t.err.str(), "");
    EXPECT_EQ(f.runner.Ran(kVolume), c.asks_engine);
  }
  // The passwords an earlier run made are kept, never replaced.
  Fixture kept(kMySQL, true);
  kept.dir.Write(".vantle/mysql.env", "MYSQL_ROOT_PASSWORD=r\nMYSQL_PASSWORD=p\n");
  EXPECT_EQ(kept.t.Run({"status"}), 1);
  EXPECT_THAT(kept.dir.Read(".vantle/mysql.env"), HasSubstr("\nMYSQL_PASSWORD=p\n"));
}

}  // namespace
}  // namespace vantle::cli
