// `vantle up` against a scripted engine and a scripted HTTP client. The real
// engine runs the same command in the end-to-end suite; the roads that need a
// registry or Podman (the fallback's base image, health checks by hand,
// rootless user namespaces) are covered here only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/engines.h"
#include "support/fake_http.h"
#include "support/fake_runner.h"
#include "support/listening_socket.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Answer;
using testing::FakeHTTP;
using testing::FakeRunner;
using testing::ListeningSocket;
using testing::RunFailure;
using testing::TempDir;

// Ends in a space so that a subcommand can be appended, and so that a test can cut this prefix off
// a recorded line and keep the bare subcommand. The project name vantle-shop follows the name in
// vantle.json, so settings used with these constants have to keep the name "shop".
const std::string kCompose = "docker compose -f .vantle/compose.yaml -p vantle-shop ";
// The status snapshot that the waits read over and over. How often it runs depends on the wait, so
// the step-by-step test leaves it out when it compares the order of the commands.
const std::string kPS = kCompose + "ps -a --format json";
const std::string kBuild = kCompose + "build app";
const std::string kUpMySQL = kCompose + "up -d --no-build mysql";
const std::string kUpApp = kCompose + "up -d --no-build --no-deps app";
const std::string kUpProxy = kCompose + "up -d --no-build --no-deps proxy";
// Empty output means that no container of this project is running; an id in the output means that
// a busy port may belong to the project itself, which the preflight then accepts.
const std::string kOwns = "docker ps -q --filter label=com.docker.compose.project=vantle-shop";
// The format joins the id and the architecture with a bar, so a scripted answer looks like
// "sha256:950d...|amd64". The image test also covers an answer without the bar.
const std::string kInspect = "docker image inspect --format {{.Id}}|{{.Architecture}} morvale/php-apache:8.5r3";
// The full id as the engine prints it. Messages to the user show the first 12 digits after
// "sha256:", here 950dcf67937a.
const std::string kMorvaleID = "sha256:950dcf67937ab1b305d9610e7cce4b7a7282829194c96e0476ecdbabfca71946";
const std::string kTitle = "\n  Vantle up  shop on morvale/php-apache:8.5r3\n\n";
const std::string kImageOK = "  [ OK ] Image  morvale/php-apache:8.5r3 matches Morvale (950dcf67937a)\n";
const std::string kHint =
    "\n  The whole story is in .vantle/up.log. Run vantle up again after a fix; vantle down stops what did start.\n\n";

// Builds one line of JSON for one container. The newline at the end lets a test join several calls
// into a snapshot of several containers. An empty health stands for a service that reports no
// health, such as the proxy here.
std::string Container(const std::string& service, const std::string& state, const std::string& health = "",
                      int exit_code = 0) {
  return R"({"Service":")" + service + R"(","State":")" + state + R"(","Health":")" + health +
         R"(","ExitCode":)" + std::to_string(exit_code) + "}\n";
}

// Names mysql even though the default settings have no database: an entry for a service the app
// did not ask for must not disturb the run.
const std::string kAllHealthy =
    Container("mysql", "running", "healthy") + Container("app", "running", "healthy") + Container("proxy", "running");

// An app folder and an engine on which every step of up succeeds, unless a
// test scripts otherwise before calling Up.
struct Fixture {
  // Has to stay above the test app, which is constructed from this folder's path: members are
  // initialised in the order they are declared, not in the order of the initialiser list.
  TempDir dir;
  FakeRunner runner;
  FakeHTTP web;
  testing::TestApp t;
  // Command pattern to the answers it gives, in order. A test replaces or adds entries before the
  // run. One entry can serve many calls: a single snapshot answers all the polls of a wait of 180
  // seconds.
  std::map<std::string, std::vector<engine::Result>> answers = {
      {kOwns, {Answer("")}},
      {kInspect, {Answer(kMorvaleID + "|amd64\n")}},
      {kBuild, {Answer("#7 [app 2/4] RUN ./build.sh\nbuilt\n")}},
      {kUpMySQL, {Answer("", " Container vantle-shop-mysql-1  Started\n")}},
      {kUpApp, {Answer("", " Container vantle-shop-app-1  Started\n")}},
      {kUpProxy, {Answer("", " Container vantle-shop-proxy-1  Started\n")}},
      {kPS, {Answer(kAllHealthy)}},
  };

  // Scripts the engine detection meets; Docker Engine 26 unless a test says.
  std::function<void(FakeRunner&)> engine = [](FakeRunner& r) { testing::ScriptDockerEngine(r); };
  // A test that scripts the web client itself sets this to true, so that Up does not queue a 200
  // behind the test's own answers and turn a lasting failure into a late success.
  bool webScripted = false;

  // The default settings leave out the ports, the database and the health check, so tests that use
  // them also check the program's defaults, such as port 8080.
  explicit Fixture(const std::string& settings = R"({"name": "shop"})") : t(dir.str()) {
    dir.Write("vantle.json", settings);
    t.app.Runner = &runner;
    t.app.HTTP = &web;
    // Keeps the preflight from depending on what happens to listen on the machine that runs the
    // tests. The preflight test puts in its own list of taken ports.
    t.app.PortFree = [](int) { return true; };
    // A step takes real seconds on a loaded machine; a clock that stands
    // still keeps the spinner's times out of the lines compared.
    t.app.SpinnerClock = [still = std::chrono::steady_clock::now()] { return still; };
  }

  // Hands the scripts to the fakes at the last moment, so a test may change the engine, the
  // answers or the web client until it calls this. A second call would script the engine and the
  // answers again; a test that needs a second run with the queues as they stand calls t.Run
  // directly.
  int Up(std::vector<std::string> args = {}) {
    engine(runner);
    // The map is walked in sorted order, not in the order a test wrote it. A pattern such as
    // "podman compose ... *" is therefore registered before the longer lines with the same prefix,
    // since '*' sorts before letters.
    for (auto& [pattern, queue] : answers) {
      for (auto& answer : queue) runner.On(pattern, answer);
    }
    if (!webScripted) web.Answer(200);
    webScripted = true;
    // Puts the command in front of its options: {"--wait", "30s"} becomes {"up", "--wait", "30s"}.
    args.insert(args.begin(), "up");
    return t.Run(args);
  }

  std::string Log() const { return dir.Read(".vantle/up.log"); }
};

// Follows one successful run through everything it leaves behind: the screen, the commands and
// their environment, the log, and the single request to the front page. The whole screen output is
// compared, so one extra or missing line fails the test.
TEST(Up, BringsTheStackUpStepByStep) {
  // Turns on each optional part that adds to the output: a build script, deployments, MySQL on a
  // port of its own and two cron jobs, the second of which shows how further jobs line up under
  // the first.
  Fixture f(R"({"name": "shop", "build_script": "build.sh", "deployments": "deployments/",
               "database": {"mysql": true, "port": 3307},
               "cron": [{"name": "schedule", "schedule": "* * * * *", "command": "php artisan schedule:run"},
                        {"name": "nightly", "schedule": "0 3 * * *", "command": "php artisan backup"}]})");
  ASSERT_EQ(f.Up(), 0) << f.t.err.str();
  EXPECT_EQ(f.t.out.str(),
            kTitle + kImageOK +
                "  [ .. ] Build  the app image, running build.sh as root the way Morvale does\n"
                "  [ OK ] Build  app image built; build.sh ran as root with /bin/sh\n"
                "  [ .. ] MySQL  starting MySQL 5.6.51\n"
                "  [ OK ] MySQL  5.6.51 is ready on 127.0.0.1:3307, database app\n"
                "  [ .. ] App    starting: deployments, then Apache, then the health check\n"
                "  [ OK ] App    deployments ran, and healthy: php -r \"exit(@file_get_contents('http://127.0.0.1/') "
                "=== false ? 1 : 0);\" said yes\n"
                "  [ .. ] Proxy  starting HAProxy\n"
                "  [ OK ] Proxy  HAProxy answers, adding X-Forwarded-For and X-Forwarded-Proto as Morvale's does\n"
                "\n"
                "  shop is up at http://localhost:8080\n"
                "  Morvale's twin is awake. Edits in this folder show on the next request.\n"
                "\n"
                "  MySQL   127.0.0.1:3307, database app, user app (password in .vantle/app.env)\n"
                "  Cron    schedule  * * * * *  php artisan schedule:run  (vantle logs cron:schedule)\n"
                "          nightly  0 3 * * *  php artisan backup  (vantle logs cron:nightly)\n"
                "  Logs    vantle logs -f\n"
                "  Stop    vantle down\n"
                "\n");
  // Without --verbose the output of the engine goes to the log alone, even what the compose
  // commands wrote to their own stderr.
  EXPECT_EQ(f.t.err.str(), "");

  std::vector<std::string> compose;
  // Keeps the compose commands without the status polls and cuts off their common prefix, which
  // leaves a short list whose order can be compared.
  for (const auto& call : f.runner.Calls()) {
    if (call.Line.rfind(kCompose, 0) == 0 && call.Line != kPS) compose.push_back(call.Line.substr(kCompose.size()));
  }
  // The order matters as much as the words. MySQL has to be ready before the app starts, and
  // --no-deps keeps compose from starting other services along with the app or the proxy, so each
  // step reports on its own service.
  EXPECT_THAT(compose, ElementsAre("build app", "up -d --no-build mysql", "up -d --no-build --no-deps app",
                                   "up -d --no-build --no-deps proxy"));
  for (const auto& call : f.runner.Calls()) {
    if (call.Line == kBuild) {
      // Plain progress makes BuildKit print lines one after the other, which suits a log file,
      // instead of redrawing a terminal display. The starts below get no extra environment.
      EXPECT_THAT(call.Env, ElementsAre("BUILDKIT_PROGRESS=plain"));
    }
    if (call.Line == kUpApp) {
      EXPECT_TRUE(call.Env.empty());
    }
  }
  // Each command gets a heading, then what it wrote: the build's text comes from stdout, the
  // starts' from stderr. The status polls are not logged, as they would bury the rest.
  EXPECT_EQ(f.Log(),
            "== vantle: compose build app\n#7 [app 2/4] RUN ./build.sh\nbuilt\n"
            "== vantle: compose up mysql\n Container vantle-shop-mysql-1  Started\n"
            "== vantle: compose up app\n Container vantle-shop-app-1  Started\n"
            "== vantle: compose up proxy\n Container vantle-shop-proxy-1  Started\n");
  // The mask picks out the owner's write bit, so the check does not depend on the rights given to
  // the group or to others.
  EXPECT_EQ((fs::status(f.dir.path() / ".vantle/up.log").permissions() & fs::perms::owner_write), fs::perms::owner_write);

  // The first answer is a 200, so the probe has no reason to try again. It follows redirects, so a
  // front page that sends visitors elsewhere is judged by the page they end up on.
  ASSERT_EQ(f.web.Requests().size(), 1u);
  EXPECT_EQ(f.web.Requests()[0].URL, "http://127.0.0.1:8080/");
  EXPECT_TRUE(f.web.Requests()[0].FollowRedirects);
  EXPECT_EQ(f.web.Requests()[0].Timeout, std::chrono::seconds(10));
}

// Puts text of an earlier run in the log first: the new log has to begin with its own first
// heading. With --verbose, stderr must equal the log to the byte, while the step lines on stdout
// stay free of it.
TEST(Up, TheLogHoldsOnlyTheLastRunAndVerboseCopiesIt) {
  Fixture f;
  f.dir.Write(".vantle/up.log", "an older run\n");
  ASSERT_EQ(f.Up({"--verbose"}), 0) << f.t.err.str();
  EXPECT_THAT(f.Log(), ::testing::StartsWith("== vantle: compose build app\n"));
  EXPECT_EQ(f.t.err.str(), f.Log());
  EXPECT_EQ(f.t.out.str().find("== vantle"), std::string::npos);
}

// What each step prints when it fails, and the code up ends with.
TEST(Up, StepFailures) {
  // One way for a run to end. The cases with code 1 are faults of the app (its build, a
  // deployment, its health check); those with code 2 lie in what surrounds it (MySQL, the proxy);
  // a front page that answers with an error is a warning and leaves code 0.
  struct Case {
    std::string name;
    std::string settings;
    // Laid over the fixture's default answers by command: the same command gets the new queue,
    // other commands are added, and the steps before the failing one go on succeeding.
    std::map<std::string, std::vector<engine::Result>> answers;
    // Null leaves the default, a front page that answers 200.
    std::function<void(FakeHTTP&)> web;
    int code;
    // Quoted engine output is indented by nine spaces and loses its blank lines: "step one", an
    // empty line and "step two" come out as two lines.
    std::string last_lines;  // the output from the failing step's final line on
  } cases[] = {
      {"build fails",
       R"({"name": "shop"})",
       {{kBuild, {Answer("step one\n\nstep two\nERROR: build.sh exited with 3\n", "", 1)}}},
       nullptr,
       1,
       "  [FAIL] Build  the build failed, as it would on Morvale.\n"
       "         == vantle: compose build app\n         step one\n         step two\n"
       "         ERROR: build.sh exited with 3\n" + kHint},
      {"mysql does not start",
       R"({"name": "shop", "database": {"mysql": true}})",
       {{kUpMySQL, {Answer("", "Error response from daemon: port is already allocated\n", 1)}}},
       nullptr,
       2,
       "  [FAIL] MySQL  did not start.\n"
       "         == vantle: compose build app\n         #7 [app 2/4] RUN ./build.sh\n         built\n"
       "         == vantle: compose up mysql\n         Error response from daemon: port is already allocated\n" +
           kHint},
      {"mysql never reported",
       R"({"name": "shop", "database": {"mysql": true}})",
       {{kPS, {Answer("")}}, {kCompose + "logs --no-color --tail 10 mysql", {Answer("", "")}}},
       nullptr,
       2,
       "  [FAIL] MySQL  did not get ready (no container).\n" + kHint},
      {"mysql exited",
       R"({"name": "shop", "database": {"mysql": true}})",
       {{kPS, {Answer(Container("mysql", "exited", "", 1))}},
        {kCompose + "logs --no-color --tail 10 mysql", {Answer("mysql-1  | [ERROR] Aborting\n")}}},
       nullptr,
       2,
       "  [FAIL] MySQL  did not get ready (exited with 1).\n         mysql-1  | [ERROR] Aborting\n" + kHint},
      {"failed deployment",
       R"({"name": "shop", "deployments": "deployments/"})",
       {{kPS, {Answer(Container("app", "exited", "", 1))}},
        {kCompose + "logs --no-color --tail 12 app", {Answer("app-1  | 01-migrate.sh failed\n")}},
        {kCompose + "ps -a -q app", {Answer("abc123\n")}},
        {"docker inspect --format {{if .State.Health}}{{range .State.Health.Log}}{{.Output}}{{end}}{{end}} abc123",
         {Answer("")}}},
       nullptr,
       1,
       "  [FAIL] App    the app stopped before Apache started, which is what a failed deployment looks like.\n"
       "         app-1  | 01-migrate.sh failed\n" + kHint},
      {"app stopped",
       R"({"name": "shop"})",
       {{kPS, {Answer(Container("app", "exited", "", 0))}},
        {kCompose + "logs --no-color --tail 12 app", {Answer("")}},
        {kCompose + "ps -a -q app", {Answer("", "", 1)}}},
       nullptr,
       1,
       "  [FAIL] App    the app stopped.\n" + kHint},
      {"health check unhealthy, with its last output",
       R"({"name": "shop", "health_check": "curl -f http://127.0.0.1/health"})",
       {{kPS, {Answer(Container("app", "running", "unhealthy"))}},
        {kCompose + "logs --no-color --tail 12 app", {Answer("app-1  | GET /health 500\n")}},
        {kCompose + "ps -a -q app", {Answer("abc123\n")}},
        {"docker inspect --format {{if .State.Health}}{{range .State.Health.Log}}{{.Output}}{{end}}{{end}} abc123",
         {Answer("first try\ncurl: (22) 500\n\n")}}},
       nullptr,
       1,
       "  [FAIL] App    the health check did not pass.\n"
       "         app-1  | GET /health 500\n         Health check said: curl: (22) 500\n" + kHint},
      {"health check still starting when the wait is over",
       R"({"name": "shop"})",
       {{kPS, {Answer(Container("app", "running", "starting"))}},
        {kCompose + "logs --no-color --tail 12 app", {Answer("")}},
        {kCompose + "ps -a -q app", {Answer("", "", 1)}}},
       nullptr,
       1,
       "  [FAIL] App    the health check has not passed after 5m0s.\n" + kHint},
      {"proxy refuses for 30 seconds",
       R"({"name": "shop"})",
       {{kCompose + "logs --no-color --tail 8 proxy", {Answer("proxy-1  | backend app has no server available\n")}}},
       [](FakeHTTP& web) { web.Refuse("Failed to connect to 127.0.0.1 port 8080: Connection refused"); },
       2,
       "  [FAIL] Proxy  does not answer on port 8080: Failed to connect to 127.0.0.1 port 8080: Connection refused\n"
       "         proxy-1  | backend app has no server available\n" + kHint},
      {"proxy answers 503 until the deadline: a warning",
       R"({"name": "shop"})",
       {},
       [](FakeHTTP& web) { web.Answer(503); },
       0,
       "  [WARN] Proxy  answers, but the app's front page said 503. vantle logs app shows why.\n"},
      {"the front page fails: a warning",
       R"({"name": "shop"})",
       {},
       [](FakeHTTP& web) { web.Answer(500); },
       0,
       "  [WARN] Proxy  answers, but the app's front page said 500. vantle logs app shows why.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder, runner and web client for each case, so that no answer or log is carried
    // over from the case before.
    Fixture f(c.settings);
    for (const auto& [pattern, queue] : c.answers) f.answers[pattern] = queue;
    if (c.web) {
      c.web(f.web);
      f.webScripted = true;
    }
    EXPECT_EQ(f.Up(), c.code) << f.t.out.str() << f.t.err.str();
    const std::string out = f.t.out.str();
    // The first expected line serves as an anchor to find where the failing step's final line
    // begins; the "[ .. ]" lines before it are not compared.
    const std::string first = c.last_lines.substr(0, c.last_lines.find('\n'));
    auto at = out.find(first);
    // Has to stop the test here: with npos, the substr below would throw instead of showing the
    // output.
    ASSERT_NE(at, std::string::npos) << out;
    if (c.code != 0) {
      // Compares up to the end of the output, so a failed step must not be followed by further
      // steps or by the summary.
      EXPECT_EQ(out.substr(at), c.last_lines);
    } else {
      // After a warning the run goes on: a blank line and the summary with the address must
      // follow.
      EXPECT_THAT(out, HasSubstr(c.last_lines + "\n  shop is up at http://localhost:8080\n"));
    }
  }
}

// Reads the length of each wait from the pauses the program asked for. The upper limits leave two
// seconds of room, so a wait may overshoot by a poll but not by much.
TEST(Up, WaitsPollOnceASecondUntilTheirLimits) {
  Fixture mysql(R"({"name": "shop", "database": {"mysql": true}})");
  // An empty snapshot, on every poll: MySQL never shows up, and the wait runs to its limit of 180
  // seconds.
  mysql.answers[kPS] = {Answer("")};
  EXPECT_EQ(mysql.Up(), 2);
  EXPECT_GE(mysql.t.slept, std::chrono::seconds(180));
  EXPECT_LE(mysql.t.slept, std::chrono::seconds(182));

  Fixture app;
  app.answers[kPS] = {Answer(Container("app", "running", "starting"))};
  // The option replaces the app's default limit, which the failure cases show as 5m0s, and the
  // message must name the new limit.
  EXPECT_EQ(app.Up({"--wait", "30s"}), 1);
  EXPECT_THAT(app.t.out.str(), HasSubstr("the health check has not passed after 30s.\n"));
  EXPECT_LE(app.t.slept, std::chrono::seconds(32));

  // The longest wait the option takes is a wait without end, not a wrapped
  // deadline in the past.
  Fixture patient;
  patient.answers[kPS] = {Answer(Container("app", "running", "starting")),
                          Answer(Container("app", "running", "starting")),
                          Answer(Container("app", "running", "healthy") + Container("proxy", "running"))};
  // 2562047 hours are 9223369200 seconds, about 47 minutes less than a signed 64-bit count of
  // nanoseconds can hold. Added to a clock reading above that, the sum would overflow, so the
  // limit needs care of its own.
  EXPECT_EQ(patient.Up({"--wait", "2562047h"}), 0) << patient.t.out.str();
  // Three snapshots have two pauses of one second between them. A deadline already past would have
  // ended the wait before the third.
  EXPECT_EQ(patient.t.slept, std::chrono::seconds(2));

  // The first snapshot comes at once: a healthy app costs no pause.
  Fixture quick;
  EXPECT_EQ(quick.Up(), 0);
  EXPECT_EQ(quick.t.slept, std::chrono::seconds(0));

  // Unhealthy ends the wait at once, long before the limit.
  Fixture sick;
  // One pause lies between the two snapshots. An unhealthy report is final, unlike "starting", so
  // the remaining minutes are not waited out.
  sick.answers[kPS] = {Answer(Container("app", "running", "starting")), Answer(Container("app", "running", "unhealthy"))};
  EXPECT_EQ(sick.Up(), 1);
  EXPECT_EQ(sick.t.slept, std::chrono::seconds(1));
}

TEST(Up, ProbeRetriesA503AndAFailedConnection) {
  Fixture f;
  // Three answers that each call for another try, then the one that ends the probe. Putting a 503
  // on both sides of the refused connection shows that neither kind of failure ends the retries
  // for the other.
  f.web.Answer(503).Refuse("Connection refused").Answer(503).Answer(200);
  f.webScripted = true;
  EXPECT_EQ(f.Up(), 0);
  // One request for each scripted answer: nothing is skipped, and nothing is asked after the 200.
  EXPECT_EQ(f.web.Requests().size(), 4u);
  EXPECT_THAT(f.t.out.str(), HasSubstr("  [ OK ] Proxy  HAProxy answers"));
}

TEST(Up, Preflight) {
  struct Case {
    std::string name;
    std::string settings;
    // Ports that the port check reports as busy. The suggestion in the message is the next number
    // up: 8081 for 8080, 3308 for 3307. The latter is also the default database port, since those
    // settings name none.
    std::vector<int> taken;
    // Whether the engine lists a running container of this project. If so, a busy port does not
    // stop the run, which is what lets a second vantle up work while the stack is running.
    bool owns;
    int code;
    std::string out;  // after the title
  } cases[] = {
      {"missing configuration file", R"({"name": "shop", "config_files": [{"path": "config/app.ini"}]})", {}, false, 2,
       "  [FAIL] config/app.ini is missing, and Morvale would mount it into the app.\n"
       "         Fix: create it from its example with test values; vantle check lists every configuration file.\n"},
      {"http port taken", R"({"name": "shop"})", {8080}, false, 2,
       "  [FAIL] Port 8080 is taken by another program.\n"
       "         Fix: stop that program, or set http_port in vantle.json to a free port (8081, say).\n"},
      {"database port taken", R"({"name": "shop", "database": {"mysql": true}})", {3307}, false, 2,
       "  [FAIL] Port 3307 is taken by another program.\n"
       "         Fix: stop that program, or set database.port in vantle.json to a free port (3308, say).\n"},
      {"ports held by the project's own containers", R"({"name": "shop"})", {8080}, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.settings);
    // The lambda takes its own copy of the list, so it does not depend on the case staying alive.
    // It answers true for a port that is not in the list.
    f.t.app.PortFree = [taken = c.taken](int port) {
      return std::find(taken.begin(), taken.end(), port) == taken.end();
    };
    if (c.owns) f.answers[kOwns] = {Answer("4f2a\n")};
    EXPECT_EQ(f.Up(), c.code);
    if (c.code != 0) {
      // The title and the failure are the entire output. There is no pointer to the log, since no
      // log has been written at this stage.
      EXPECT_EQ(f.t.out.str(), kTitle + c.out);
      EXPECT_FALSE(fs::exists(f.dir.path() / ".vantle")) << "nothing is written before the preflight passed";
      // Rules out compose commands alone; the query for the project's own containers is a plain
      // docker ps and may have run.
      EXPECT_FALSE(f.runner.Ran(kCompose + "*"));
    }
  }
}

TEST(Up, ImageChoice) {
  struct Case {
    std::string name;
    // Docker names the computer's architecture x86_64 or aarch64, while an image says amd64 or
    // arm64. The first case holds that x86_64 and amd64 count as the same and need no emulation.
    std::string arch;  // the computer's, as docker info says it
    engine::Result inspect;
    int code;
    std::string lines;
    // Empty means that the file must not contain a platform at all. That also holds for the answer
    // without an architecture: with nothing to compare, up does not claim emulation, even on
    // aarch64.
    std::string platform;  // in the compose file
  } cases[] = {
      {"Morvale's own build", "x86_64", Answer(kMorvaleID + "|amd64\n"), 0, kImageOK, ""},
      {"another build under Morvale's tag", "x86_64", Answer("sha256:0123456789abcdef0123|amd64\n"), 0,
       "  [WARN] Image  morvale/php-apache:8.5r3 is here, but it is not the build Morvale runs (0123456789ab, "
       "Morvale's is 950dcf67937a).\n"
       "         Fix: vantle image get replaces it with Morvale's own.\n",
       ""},
      {"amd64 image on an arm64 computer", "aarch64", Answer(kMorvaleID + "|amd64\n"), 0,
       "  [ OK ] Image  morvale/php-apache:8.5r3 matches Morvale (950dcf67937a) It runs under emulation here, so give "
       "it a moment.\n",
       "linux/amd64"},
      {"no architecture in the answer", "aarch64", Answer(kMorvaleID + "\n"), 0, kImageOK, ""},
      {"not on this computer", "x86_64", Answer("", "Error: No such image\n", 1), 2,
       "  [FAIL] Image  morvale/php-apache:8.5r3 is not on this computer yet.\n"
       "         Get it:  vantle image get   (downloads it with your gitlab.example.org access and checks it)\n"
       "         Or try the stand-in now:  vantle up --fallback\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.answers[kInspect] = {c.inspect};
    // Replaces the usual Docker script, because the architecture has to be spliced into the answer
    // of docker info. The other answers are what detection asks for besides.
    f.engine = [arch = c.arch](FakeRunner& r) {
      r.Install("docker");
      r.On(testing::kDockerContext, Answer("default\n"));
      r.On(testing::kDockerInfo,
           Answer(R"({"ServerVersion":"26.1.5","OSType":"linux","Architecture":")" + arch + "\"}\n"));
      r.On(testing::kDockerComponents, Answer("Engine;containerd;runc;\n"));
      r.On(testing::kDockerCompose, Answer("2.26.1\n"));
    };
    EXPECT_EQ(f.Up(), c.code);
    const std::string out = f.t.out.str();
    // Compares the start of the output alone: where the image is accepted, the lines of the later
    // steps follow.
    EXPECT_EQ(out.substr(0, kTitle.size() + c.lines.size()), kTitle + c.lines);
    if (c.code == 0) {
      std::string compose = f.dir.Read(".vantle/compose.yaml");
      // Both sides are true or both false: the key appears exactly when the case expects a
      // platform.
      EXPECT_EQ(compose.find("platform:") != std::string::npos, !c.platform.empty()) << compose;
      if (!c.platform.empty()) {
        EXPECT_THAT(compose, HasSubstr(c.platform));
      }
    }
  }

  Fixture foreign(R"({"name": "shop", "image": "php:8.3-apache"})");
  // The inspect command contains the image's name, so the default answer does not fit and this
  // image needs its own. Of the 16 digits in this id, 12 are shown.
  foreign.answers["docker image inspect --format {{.Id}}|{{.Architecture}} php:8.3-apache"] = {
      Answer("sha256:1111222233334444|amd64\n")};
  EXPECT_EQ(foreign.Up(), 0);
  EXPECT_THAT(foreign.t.out.str(),
              HasSubstr("  [INFO] Image  php:8.3-apache (111122223333), not in Vantle's catalog, so Vantle cannot "
                        "vouch for it.\n"));
}

TEST(Up, Fallback) {
  // The star at the end stands for the remaining arguments of the build, which this test leaves
  // open. The base image is pinned by its digest, so a moved tag cannot change what is built.
  const std::string build =
      "docker build -t vantle-local/php-fallback:8.5 --build-arg PHP_IMAGE=docker.io/library/php:8.5.12-apache@sha256:"
      "08af36df144462d84c7f16190557eec06cb9f656882685610b712a15eec54d46 *";
  Fixture ok;
  ok.answers[build] = {Answer("#4 [2/6] RUN apt-get install\nok\n")};
  EXPECT_EQ(ok.Up({"--fallback"}), 0) << ok.t.out.str();
  EXPECT_THAT(ok.t.out.str(),
              HasSubstr("  [ .. ] Image  building the PHP 8.5 stand-in (the first time takes a few minutes)\n"
                        "  [ OK ] Image  the PHP 8.5 stand-in, built on docker.io/library/php:8.5.12-apache. Close to "
                        "Morvale, not the same: no oci8, imagick or ssmtp.\n"));
  EXPECT_THAT(ok.t.out.str(),
              HasSubstr("  Running on the stand-in image. Before a release, try Morvale's own: vantle image get, then "
                        "vantle up.\n"));
  // With --fallback, Morvale's image is not even looked for, so the option works on a computer
  // that has never had it.
  EXPECT_FALSE(ok.runner.Ran(kInspect));
  EXPECT_THAT(ok.Log(), ::testing::StartsWith("== vantle: building the fallback base vantle-local/php-fallback:8.5 "
                                              "from docker.io/library/php:8.5.12-apache@sha256:"));
  EXPECT_THAT(ok.dir.Read(".vantle/compose.yaml"), HasSubstr("lumeth.vantle.fallback"));
  for (const auto& call : ok.runner.Calls()) {
    // The recorded line is longer than the pattern, so it has to be matched with the runner's own
    // wildcard rule; a plain comparison would find nothing and skip the checks below.
    if (FakeRunner::Matches(build, call.Line)) {
      EXPECT_THAT(call.Env, ElementsAre("BUILDKIT_PROGRESS=plain"));
      EXPECT_EQ(call.Dir, ok.dir.str());
    }
  }

  Fixture broken;
  std::string log;
  for (int i = 1; i <= 14; ++i) log += "line " + std::to_string(i) + "\n";
  broken.answers[build] = {Answer(log, "", 1)};
  EXPECT_EQ(broken.Up({"--fallback"}), 2);
  std::string lines;
  for (int i = 3; i <= 14; ++i) lines += "         line " + std::to_string(i) + "\n";
  EXPECT_THAT(broken.t.out.str(), ::testing::EndsWith("  [FAIL] Image  the stand-in did not build.\n" + lines));

  Fixture unknown(R"({"name": "shop", "image": "php:5.6-apache"})");
  EXPECT_EQ(unknown.Up({"--fallback"}), 2);
  EXPECT_THAT(unknown.t.out.str(),
              HasSubstr("\n         Fix: set image in vantle.json to a line Vantle knows, or get Morvale's image with "
                        "vantle image get.\n"));
  EXPECT_FALSE(unknown.runner.Ran("docker build *"));
}

TEST(Up, BakeSummaryNamesTheRevision) {
  struct Case {
    std::string name;
    // The git commands a case answers. Any output from git status counts as a change and adds
    // "-modified" to the commit. The case without a repository scripts no status, since there is
    // no commit to qualify.
    std::vector<std::pair<std::string, engine::Result>> git;
    std::string note;
  } cases[] = {
      {"clean", {{"git rev-parse --short HEAD", Answer("4e1f2a9\n")}, {"git status --porcelain", Answer("")}},
       "Morvale's twin is awake, baked from commit 4e1f2a9. Run vantle up again after a change."},
      {"modified",
       {{"git rev-parse --short HEAD", Answer("4e1f2a9\n")}, {"git status --porcelain", Answer(" M index.php\n")}},
       "Morvale's twin is awake, baked from commit 4e1f2a9-modified. Run vantle up again after a change."},
      {"not a repository", {{"git rev-parse --short HEAD", Answer("", "fatal: not a git repository\n", 128)}},
       "Morvale's twin is awake. The code is baked in: run vantle up again after a change."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Baking is what makes the revision worth naming: the code is copied into the image, so edits
    // do not show until the next run. The sign-in setting adds the line that marks the end of the
    // note.
    Fixture f(R"({"name": "shop", "mode": "bake", "sign_in": "fake"})");
    for (const auto& [line, answer] : c.git) f.answers[line] = {answer};
    EXPECT_EQ(f.Up(), 0);
    EXPECT_THAT(f.t.out.str(), HasSubstr("\n  " + c.note + "\n\n  Sign-in "));
  }
}

// Podman does not run health checks by itself here, so up runs them while
// a service is starting; and rootless Podman maps morvale onto the user.
TEST(Up, UnderPodman) {
  const std::string compose = "podman compose -f .vantle/compose.yaml -p vantle-shop ";
  struct Case {
    std::string name;
    std::string settings;
    bool rootless;
    std::string ids;  // what the id command prints; "-" when it must not run
    // Empty means that the compose file must not set userns_mode. An id answer with one number
    // instead of two is not half used: both ids fall back to 1000.
    std::string userns;
  } cases[] = {
      {"rootful", R"({"name": "shop"})", false, "-", ""},
      {"rootless", R"({"name": "shop"})", true, "1001\n1002\n", "keep-id:uid=1001,gid=1002"},
      {"rootless, odd id answer", R"({"name": "shop"})", true, "1001\n", "keep-id:uid=1000,gid=1000"},
      {"rootless in bake mode", R"({"name": "shop", "mode": "bake"})", true, "-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sockets;
    // A real socket at the path that podman info reports. It and its folder are declared before
    // the fixture, so they are still there while the fixture runs and are removed after it.
    ListeningSocket socket(sockets.path() / "podman.sock");
    Fixture f(c.settings);
    const std::string path = (sockets.path() / "podman.sock").string();
    // Capturing by reference is fine here, since the function runs inside Up, while the case and
    // the path are still in scope.
    f.engine = [&](FakeRunner& r) {
      r.Install("podman");
      // Seven fields joined by bars; the fifth says whether Podman runs rootless, and the last is
      // the path of the socket.
      r.On(testing::kPodmanInfo, Answer(std::string("linux|amd64|6.9.7|5.2.1|") + (c.rootless ? "true" : "false") +
                                        "|false|" + path + "\n"));
      r.On("podman compose version", Answer("Docker Compose version v2.26.1\n"));
    };
    f.t.env["VANTLE_ENGINE"] = "podman";
    // Replaces the whole map, so no docker command has an answer left. The compose pattern with a
    // star lets the build and the starts succeed silently, while the longer lines below it give
    // the answers that matter.
    f.answers = {
        {"podman ps -q --filter label=com.docker.compose.project=vantle-shop", {Answer("")}},
        {"podman image inspect --format {{.Id}}|{{.Architecture}} morvale/php-apache:8.5r3",
         {Answer(kMorvaleID + "|amd64\n")}},
        {compose + "*", {Answer("")}},
        {compose + "ps -a --format json",
         {Answer(Container("app", "running", "starting") + Container("proxy", "running")),
          Answer(Container("app", "running", "starting") + Container("proxy", "running")), Answer(kAllHealthy)}},
        {compose + "ps -a -q app", {Answer("c0ffee\n")}},
        {"podman healthcheck run c0ffee", {Answer("", "unhealthy\n", 1)}},
        {"podman run --rm --entrypoint sh morvale/php-apache:8.5r3 -c id -u morvale; id -g morvale",
         {Answer(c.ids)}},
    };
    ASSERT_EQ(f.Up(), 0) << f.t.out.str() << f.t.err.str();

    auto lines = f.runner.Lines();
    // The container's id is looked up once and then used for each health check.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), compose + "ps -a -q app"), 1);
    // Two snapshots say "starting" before the healthy one, and each of the two leads to one check
    // by hand. The check fails both times, yet the run succeeds: the snapshot decides, not the
    // exit code of the check.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "podman healthcheck run c0ffee"), 2);
    EXPECT_THAT(f.Log(), HasSubstr("== vantle: podman healthcheck run app (c0ffee): exit 1 unhealthy\n"));
    EXPECT_EQ(f.runner.Ran("podman run --rm *"), c.ids != "-");
    const std::string file = f.dir.Read(".vantle/compose.yaml");
    if (c.userns.empty()) {
      EXPECT_EQ(file.find("userns_mode"), std::string::npos);
    } else {
      EXPECT_THAT(file, HasSubstr(c.userns));
      // The note comes before the heading of the build, so the reader of the log knows about the
      // mapping before anything else.
      EXPECT_THAT(f.Log(), ::testing::StartsWith("== vantle: rootless Podman, so the app runs with userns_mode " +
                                                 c.userns + " (you are morvale inside)\n"));
    }
  }

  // Docker runs its own health checks: nothing is run by hand.
  Fixture docker;
  // The same "starting" snapshot that makes Podman's run check by hand, so the absence of such
  // commands below is due to the engine and not to an app that was healthy at once.
  docker.answers[kPS] = {Answer(Container("app", "running", "starting")), Answer(kAllHealthy)};
  ASSERT_EQ(docker.Up(), 0);
  EXPECT_FALSE(docker.runner.Ran("podman *"));
  EXPECT_FALSE(docker.runner.Ran(kCompose + "ps -a -q app"));
}

// Podman builds with the classic builder, which ignores the recipe's filter:
// the build reads a staged context that holds no password, no configuration
// file and no .git in the first place.
TEST(Up, BuildsFromAStagedContextWithoutSecrets) {
  const std::string compose = "podman compose -f .vantle/compose.yaml -p vantle-shop ";
  TempDir sockets;
  ListeningSocket socket(sockets.path() / "podman.sock");
  // Each setting creates something that must stay out of the build: the database a file with
  // passwords, the configuration file its real values. Bake mode is what copies the app's code
  // into the image.
  Fixture f(R"({"name": "shop", "mode": "bake", "sign_in": "fake", "database": {"mysql": true},
               "config_files": [{"path": "config/app.ini"}]})");
  // The configuration file and its example lie side by side, so the test shows that the one named
  // in the settings is left out, not its whole folder.
  for (const char* file : {"public/index.php", "config/app.ini", "config/app.ini.example", ".git/HEAD"}) {
    f.dir.Write(file, "bytes");
  }
  const std::string path = (sockets.path() / "podman.sock").string();
  f.engine = [&](FakeRunner& r) {
    r.Install("podman");
    r.On(testing::kPodmanInfo, Answer("linux|amd64|6.9.7|5.2.1|false|false|" + path + "\n"));
    r.On("podman compose version", Answer("Docker Compose version v2.26.1\n"));
  };
  f.t.env["VANTLE_ENGINE"] = "podman";
  f.answers = {
      {"podman ps -q --filter label=com.docker.compose.project=vantle-shop", {Answer("")}},
      {"podman image inspect --format {{.Id}}|{{.Architecture}} morvale/php-apache:8.5r3",
       {Answer(kMorvaleID + "|amd64\n")}},
      {compose + "*", {Answer("")}},
      {compose + "ps -a --format json", {Answer(kAllHealthy)}},
  };
  ASSERT_EQ(f.Up(), 0) << f.t.out.str() << f.t.err.str();

  ASSERT_TRUE(f.runner.Ran(compose + "build app"));
  for (const auto& call : f.runner.Calls()) {
    if (call.Line == compose + "build app") {
      // Zero selects the classic builder. Other variables may be set beside it, so the check asks
      // for this one alone.
      EXPECT_THAT(call.Env, ::testing::Contains("DOCKER_BUILDKIT=0"));
    }
  }
  // A relative context is resolved from the compose file's own folder, so this is .vantle/context
  // and not a folder of the app.
  EXPECT_THAT(f.dir.Read(".vantle/compose.yaml"), HasSubstr("\n      context: context\n"));
  const fs::path stage = f.dir.path() / ".vantle/context";
  for (const char* present : {"public/index.php", "config/app.ini.example", ".vantle/app.Dockerfile",
                              ".vantle/morvale/vhost.conf"}) {
    EXPECT_TRUE(fs::exists(stage / present)) << present;
  }
  // Both password files must exist in the app's folder; otherwise their absence from the stage
  // would prove nothing.
  ASSERT_TRUE(fs::exists(f.dir.path() / ".vantle/app.env"));
  ASSERT_TRUE(fs::exists(f.dir.path() / ".vantle/mysql.env"));
  // The stage lies inside the folder it is copied from, so it must also leave itself out, or it
  // would hold a copy of itself.
  for (const char* absent : {".vantle/app.env", ".vantle/mysql.env", "config/app.ini", ".git", ".vantle/up.log",
                             ".vantle/context"}) {
    EXPECT_FALSE(fs::exists(stage / absent)) << absent;
  }
}

TEST(Up, AStagingFailureIsABuildFailure) {
  Fixture f(R"({"name": "shop", "mode": "bake"})");
  // A path the app can hold but the stage, deeper by .vantle/context, cannot.
  const std::string part(200, 'd');
  // A single name may have 255 bytes on common Linux file systems, so the long path is put
  // together from parts of 200. The loop stops once one last part of less than 250 can fill the
  // rest.
  std::string deep = part;
  while (f.dir.str().size() + deep.size() + 250 < 4088) deep += "/" + part;
  // Makes the full path 4088 bytes long, under Linux's limit of 4096. With a folder path of 20
  // bytes, the loop leaves 3818 bytes and the last part gets 248. The same file under
  // .vantle/context/ needs 16 bytes more, 4104, which is too long.
  deep += "/" + std::string(4088 - f.dir.str().size() - deep.size() - 2, 'e');
  fs::create_directories(f.dir.path() / deep);
  // Code 2, unlike the 1 of a build that ran and failed: here the builder was never started.
  EXPECT_EQ(f.Up(), 2);
  EXPECT_THAT(f.t.out.str(), ::testing::EndsWith("  [FAIL] Build  could not stage the build context: create .vantle/context/" +
                                                 deep + ": File name too long\n" + kHint));
  EXPECT_FALSE(f.runner.Ran(kBuild));
}

TEST(Up, RefusesAVantleLinkAndKeepsPasswordsOnFailure) {
  Fixture linked;
  TempDir elsewhere;
  // Anything written under .vantle would land in the other folder, so the run must refuse before
  // its first write. The check that the folder is still empty holds that.
  fs::create_directory_symlink(elsewhere.path(), linked.dir.path() / ".vantle");
  EXPECT_EQ(linked.Up(), 2);
  EXPECT_THAT(linked.t.err.str(), HasSubstr("vantle: cannot write .vantle: .vantle is a symbolic link"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  Fixture first(R"({"name": "shop", "database": {"mysql": true}})");
  // Two answers in one queue: the first run builds, the second fails.
  first.answers[kBuild] = {Answer("built\n"), Answer("", "boom\n", 1)};
  ASSERT_EQ(first.Up(), 0);
  const std::string passwords = first.dir.Read(".vantle/mysql.env");
  // Makes sure that there is a password to compare; two empty files would be equal as well.
  ASSERT_THAT(passwords, HasSubstr("MYSQL_PASSWORD="));
  // Runs the command directly, since Up would register the answers again. The failed build must
  // leave the passwords of the first run as they were, to the byte.
  EXPECT_EQ(first.t.Run({"up"}), 1);
  EXPECT_EQ(first.dir.Read(".vantle/mysql.env"), passwords);
  EXPECT_THAT(first.Log(), HasSubstr("boom"));
}

}  // namespace
}  // namespace vantle::cli
