/*
 * Checks what the status and down commands print, which exit code they give and which docker
 * compose lines they run, with a fake runner in place of Docker. The fixture writes vantle.json
 * into a temporary folder and hands the runner to the test app; a test then scripts its compose
 * answers before it calls Run. Across these tests 0 means success, 1 a stack that is not fully up,
 * and 2 a command that could not do its work.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::FakeRunner;
using testing::TempDir;

// Answers are looked up by command line, so this text must match what the commands build word for
// word. The name shop gives the project vantle-shop.
const std::string kPS = "docker compose -f .vantle/compose.yaml -p vantle-shop ps -a --format json";
const std::string kDown = "docker compose -f .vantle/compose.yaml -p vantle-shop down --remove-orphans";

// An app folder with settings and a Docker engine that answers compose.
struct Fixture {
  // Declared before t, whose initialiser reads dir.str(). Members are destroyed in reverse order,
  // so the folder and the runner outlive the app that uses them.
  TempDir dir;
  FakeRunner runner;
  testing::TestApp t;

  explicit Fixture(const std::string& settings = R"({"name": "shop"})") : t(dir.str()) {
    dir.Write("vantle.json", settings);
    testing::ScriptDockerEngine(runner);
    t.app.Runner = &runner;
  }
};

// Builds one ps row ending in a newline, so rows joined with + give one object per line. The
// arguments go in unescaped: a quote or backslash in them would break the JSON.
std::string Container(const std::string& service, const std::string& state, const std::string& health = "",
                      const std::string& labels = "com.docker.compose.project=vantle-shop") {
  return R"({"Service":")" + service + R"(","State":")" + state + R"(","Health":")" + health +
         R"(","ExitCode":0,"Labels":")" + labels + "\"}\n";
}

TEST(Status, NeverStarted) {
  Fixture f;
  f.runner.On(kPS, Answer(""));
  EXPECT_EQ(f.t.Run({"status"}), 1);
  EXPECT_EQ(f.t.out.str(),
            "\n  Vantle status  shop\n\n"
            "  [INFO] shop is not running. Start it with vantle up.\n"
            "\n");
  EXPECT_TRUE(fs::exists(f.dir.path() / ".vantle/compose.yaml"));  // rendered on the way

  // An empty JSON array must read like empty output: no containers. The document still lists the
  // services as absent, with exit_code 0 and no health key.
  Fixture j;
  j.runner.On(kPS, Answer("[]"));
  EXPECT_EQ(j.t.Run({"status", "--json"}), 1);
  EXPECT_EQ(j.t.out.str(),
            "{\n"
            "  \"name\": \"shop\",\n"
            "  \"project\": \"vantle-shop\",\n"
            "  \"image\": \"morvale/php-apache:8.5r3\",\n"
            "  \"fallback\": false,\n"
            "  \"url\": \"http://localhost:8080\",\n"
            "  \"running\": false,\n"
            "  \"healthy\": false,\n"
            "  \"services\": [\n"
            "    {\n      \"service\": \"app\",\n      \"state\": \"absent\",\n      \"exit_code\": 0\n    },\n"
            "    {\n      \"service\": \"proxy\",\n      \"state\": \"absent\",\n      \"exit_code\": 0\n    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(j.t.err.str(), "");
}

// Rows come out as App, MySQL, Proxy whatever order ps gave; the first case lists the proxy first.
// The proxy reports no health, so running is enough for it, while an app that is still starting
// makes the exit code 1. MySQL shows port 3307 and database app unless the settings say otherwise,
// as with 3310 and store.
TEST(Status, ServiceStates) {
  struct Case {
    std::string name;
    std::string settings;
    std::string ps;
    int code;
    std::string lines;  // the status lines between the title and the final empty line
  } cases[] = {
      {"AllHealthyWithMySQL", R"({"name": "shop", "database": {"mysql": true}})",
       Container("proxy", "running") + Container("app", "running", "healthy") + Container("mysql", "running", "healthy"),
       0,
       "  [ OK ] App    healthy    morvale/php-apache:8.5r3\n"
       "  [ OK ] MySQL  healthy    127.0.0.1:3307, database app\n"
       "  [ OK ] Proxy  running    http://localhost:8080\n"},
      {"Starting", R"({"name": "shop"})", Container("app", "running", "starting") + Container("proxy", "running"), 1,
       "  [ .. ] App    starting   morvale/php-apache:8.5r3\n"
       "  [ OK ] Proxy  running    http://localhost:8080\n"},
      {"Fallback", R"({"name": "shop"})",
       Container("app", "running", "healthy", "lumeth.vantle.fallback=8.5,lumeth.vantle.image=x") +
           Container("proxy", "running"),
       0,
       "  [ OK ] App    healthy    the stand-in for morvale/php-apache:8.5r3\n"
       "  [ OK ] Proxy  running    http://localhost:8080\n"},
      {"ProxyStopped", R"({"name": "shop"})", Container("app", "running", "healthy") + Container("proxy", "exited"), 1,
       "  [ OK ] App    healthy    morvale/php-apache:8.5r3\n"
       "  [FAIL] Proxy  exited     http://localhost:8080\n"},
      {"UnhealthyAndAbsent", R"({"name": "shop", "database": {"mysql": true, "port": 3310, "name": "store"}})",
       Container("app", "running", "unhealthy"), 1,
       "  [FAIL] App    unhealthy  morvale/php-apache:8.5r3\n"
       "  [FAIL] MySQL  absent     127.0.0.1:3310, database store\n"
       "  [FAIL] Proxy  absent     http://localhost:8080\n"},
  };
  for (const auto& c : cases) {
    Fixture f(c.settings);
    f.runner.On(kPS, Answer(c.ps));
    EXPECT_EQ(f.t.Run({"status"}), c.code) << c.name;
    EXPECT_EQ(f.t.out.str(), "\n  Vantle status  shop\n\n" + c.lines + "\n") << c.name;
  }
}

TEST(Status, JSONOfARunningStack) {
  Fixture f(R"({"name": "shop", "database": {"mysql": true}})");
  // Rows wrapped in an array must parse like one object per line. With no proxy row, running is
  // false although app and mysql both run, and services still has three entries.
  f.runner.On(kPS, Answer("[" + Container("app", "running", "starting", "lumeth.vantle.fallback=8.5") + "," +
                          Container("mysql", "running", "healthy") + "]"));
  EXPECT_EQ(f.t.Run({"status", "--json"}), 1);
  auto doc = nlohmann::json::parse(f.t.out.str());
  EXPECT_EQ(doc["fallback"], true);
  EXPECT_EQ(doc["running"], false);
  EXPECT_EQ(doc["healthy"], false);
  ASSERT_EQ(doc["services"].size(), 3u);
  EXPECT_EQ(doc["services"][0]["health"], "starting");
  EXPECT_EQ(doc["services"][1]["service"], "mysql");
  EXPECT_EQ(doc["services"][2]["state"], "absent");
  EXPECT_FALSE(doc["services"][2].contains("health"));
}

TEST(Status, SnapshotFailureCannotRun) {
  Fixture f;
  // The message quotes this error text trimmed of its outer spaces and newline.
  f.runner.On(kPS, Answer("", "  permission denied while trying to connect\n", 1));
  EXPECT_EQ(f.t.Run({"status"}), 2);
  EXPECT_EQ(f.t.err.str(), "vantle: compose ps failed: permission denied while trying to connect\n");
  EXPECT_EQ(f.t.out.str(), "");
}

TEST(Down, MessagesByOption) {
  struct Case {
    std::string settings;
    std::vector<std::string> args;
    std::string line;
    std::string message;
  } cases[] = {
      {R"({"name": "shop"})", {"down"}, kDown, "shop is stopped."},
      {R"({"name": "shop", "database": {"mysql": true}})", {"down"}, kDown,
       "shop is stopped. Its database waits for the next vantle up (vantle down --volumes empties it)."},
      {R"({"name": "shop", "database": {"mysql": true}})", {"down", "--volumes"}, kDown + " --volumes",
       "shop is stopped, and its database and logs are emptied."},
  };
  for (const auto& c : cases) {
    Fixture f(c.settings);
    // One wildcard answers whatever compose line the command sends, so the exact line is checked
    // afterwards with Ran.
    f.runner.On("docker compose -f *", Answer(""));
    EXPECT_EQ(f.t.Run(c.args), 0);
    EXPECT_EQ(f.t.out.str(), "\n  Vantle down  shop\n\n  [ .. ] stopping shop\n  [ OK ] " + c.message + "\n\n");
    EXPECT_TRUE(f.runner.Ran(c.line)) << c.line;
    // Rendered first, because the folder had no .vantle yet.
    EXPECT_TRUE(fs::exists(f.dir.path() / ".vantle/compose.yaml"));
    EXPECT_FALSE(f.runner.Ran("docker rmi *"));
  }
}

TEST(Down, FailureShowsComposeErrors) {
  Fixture f;
  std::string errors;
  for (int i = 1; i <= 10; ++i) errors += "error line " + std::to_string(i) + "\n";
  f.runner.On(kDown, Answer("", errors, 1));
  EXPECT_EQ(f.t.Run({"down"}), 2);
  std::string fixes;
  for (int i = 3; i <= 10; ++i) fixes += "         error line " + std::to_string(i) + "\n";
  EXPECT_EQ(f.t.out.str(), "\n  Vantle down  shop\n\n  [ .. ] stopping shop\n  [FAIL] could not stop shop.\n" + fixes);
}

TEST(Down, RefusalBeforeTitle) {
  // Set up by hand because Fixture would write vantle.json, and its absence is what this test
  // needs.
  TempDir dir;
  testing::TestApp t(dir.str());
  FakeRunner runner;
  t.app.Runner = &runner;
  EXPECT_EQ(t.Run({"down"}), 2);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_THAT(t.err.str(), ::testing::StartsWith("vantle: no vantle.json in "));
}

TEST(Down, RenderFailureCannotRun) {
  Fixture f;
  // A plain file at .vantle keeps the folder from being made, so rendering fails and down must
  // stop before it runs compose.
  f.dir.Write(".vantle", "a file where the folder should be");
  EXPECT_EQ(f.t.Run({"down"}), 2);
  EXPECT_THAT(f.t.err.str(), ::testing::StartsWith("vantle: cannot write .vantle: "));
  EXPECT_FALSE(f.runner.Ran("docker compose -f *"));
}

}  // namespace
}  // namespace vantle::cli
