// The example app brought up on a real engine by `vantle up` itself (build the
// app; start MySQL and wait until healthy; start the app and wait until
// healthy; start the proxy and probe it), then what the platform promises is
// checked from outside and inside the containers.
//
// Needs an engine (DOCKER_HOST from scripts/engine.sh) and the stand-in images
// of scripts/standins.sh; scripts/test.sh provides both. Each suite shares one
// stack, in mount or bake mode, and its tests run in the order written: the
// mount suite's last two restart the stack and take it down.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/shop_stack.h"
#include "stack/names.h"

namespace vantle::e2e {
namespace {

// Found by id; the empty object when the report has no such finding.
nlohmann::json FindingOf(const nlohmann::json& report, std::string_view id) {
  // The report is const, so operator[] cannot add a missing key: it must have a findings array,
  // and the findings must carry an id.
  for (const auto& finding : report["findings"]) {
    if (finding["id"] == id) return finding;
  }
  // An empty object rather than null lets callers ask contains("status") directly. A caller that
  // reads ["status"] from it gets null, which equals no expected text, so a missing finding shows
  // up as a failed comparison and not as an exception.
  return nlohmann::json::object();
}

// By the time a test body runs the stack is already up, so this one reads the outputs that BringUp
// recorded before it called up. That down rendered .vantle/compose.yaml is checked in BringUp
// itself, and a failure there stops the tests in SetUp.
TEST_F(MountedShopTest, BeforeUpNothingRunsAndDownRenders) {
  const std::string name = stack().settings().Name;
  EXPECT_EQ(shared_.status_before.code, 1) << shared_.status_before.err;
  EXPECT_EQ(shared_.status_before.out,
            "\n  Vantle status  " + name + "\n\n  [INFO] " + name + " is not running. Start it with vantle up.\n\n");

  EXPECT_EQ(shared_.status_json_before.code, 1);
  // With exceptions turned off, malformed output parses to a discarded value. That is not an
  // object, so the assertion below prints what vantle really said.
  auto doc = nlohmann::json::parse(shared_.status_json_before.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << shared_.status_json_before.out << shared_.status_json_before.err;
  EXPECT_EQ(doc["running"], false);
  EXPECT_EQ(doc["healthy"], false);
  std::vector<std::string> states;
  // Joining name and state into one string lets a single comparison check the services, their
  // states, their order and their number.
  for (const auto& service : doc["services"]) states.push_back(service["service"].get<std::string>() + " " +
                                                                 service["state"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"app absent", "mysql absent", "proxy absent"}));

  // Down must succeed with nothing to stop: BringUp relies on this run for .vantle/mysql.env, from
  // which FillPassword takes the password.
  EXPECT_EQ(shared_.down_before.code, 0) << shared_.down_before.out << shared_.down_before.err;
}

// The recorded check ran after FillPassword had completed config/app.ini and before up took the
// ports. Both matter: the findings on ports and configuration files below are expected to be ok
// for that moment.
TEST_F(MountedShopTest, CheckBeforeUpSeesTheEngineAndTheStandIn) {
  const ShopStack::Run& check = shared_.check_before;
  auto report = nlohmann::json::parse(check.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << check.out << check.err;
  EXPECT_EQ(check.code, 0) << check.out;

  const auto& engine = report["engine"];
  EXPECT_EQ(engine["running"], true);
  // The engine is asked directly, so vantle's answer is compared with an independent one. The
  // command ends its output with a newline, which is why one is added to vantle's version.
  std::string version = stack().EngineVersion().Stdout;
  EXPECT_EQ(engine["version"].get<std::string>() + "\n", version);
  EXPECT_EQ(engine["os_type"], "linux");
  const std::string compose = engine["compose"];
  EXPECT_EQ(compose.substr(0, 2), "2.");
  if (OnPodman()) {
    // Podman, rootful as root or rootless as its user, with Docker Compose
    // behind podman compose and its API service answering.
    const bool rootless = !RunAs().empty();
    EXPECT_EQ(engine["binary"], "podman");
    EXPECT_EQ(engine["kind"], "Podman");
    EXPECT_EQ(engine["compose_provider"], "docker-compose");
    // The test is whether the key is there, not its value: the report is expected to leave
    // rootless out altogether on a rootful engine.
    EXPECT_EQ(engine.contains("rootless"), rootless) << engine;
    EXPECT_FALSE(engine.contains("socket_missing")) << engine;
    EXPECT_EQ(FindingOf(report, "engine.running")["title"],
              fmt::format("Podman {} is running (linux/{}, {}).", engine["version"].get<std::string>(),
                          engine["arch"].get<std::string>(), rootless ? "rootless" : "rootful"));
    EXPECT_EQ(FindingOf(report, "engine.compose")["title"],
              "Docker Compose " + compose + " is here (podman compose runs it).");
    // FindingOf returns an empty object when there is no such finding, so this holds when the
    // report says nothing about the engine's version.
    EXPECT_FALSE(FindingOf(report, "engine.version").contains("status")) << check.out;
  } else {
    EXPECT_EQ(engine["binary"], "docker");
    EXPECT_EQ(engine["kind"], "Docker Engine");
  }

  // Warnings are counted apart from failures: the image finding below is a warning, yet fail is 0
  // and the exit code above is 0.
  EXPECT_EQ(report["summary"]["fail"], 0) << check.out;
  EXPECT_EQ(FindingOf(report, "engine.compose")["status"], "ok") << check.out;
  // The stand-in carries the catalog's first tag, but it is not Morvale's build.
  EXPECT_EQ(FindingOf(report, "image")["status"], "warn") << check.out;
  EXPECT_EQ(FindingOf(report, "ports")["status"], "ok") << check.out;
  EXPECT_EQ(FindingOf(report, "config.files")["status"], "ok") << check.out;
}

TEST_F(MountedShopTest, StatusOfTheRunningStack) {
  ShopStack::Run json = stack().Vantle({"status", "--json"});
  EXPECT_EQ(json.code, 0) << json.out << json.err;
  auto doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  EXPECT_EQ(doc["running"], true);
  EXPECT_EQ(doc["healthy"], true);
  EXPECT_EQ(doc["fallback"], false);

  ShopStack::Run text = stack().Vantle({"status", "--plain"});
  EXPECT_EQ(text.code, 0);
  // The three marks match the three services of the earlier status: app, mysql and proxy. The
  // match includes the spaces around the mark, so a change of layout fails here too.
  EXPECT_EQ(Count(text.out, "  [ OK ] "), 3) << text.out;
}

TEST_F(MountedShopTest, BuildScriptRanAsRootWhileTheImageWasBuilt) {
  // ExpectLines looks for the text with a newline on either side, so a longer line that merely
  // contains it does not count.
  ExpectLines(stack().Get("/"), {"build: built by root in /morvale/build"});
}

TEST_F(MountedShopTest, ProxyAddsForwardingHeadersAndStripsNone) {
  // The two expectations are matched differently: forwarded_for goes into a regular expression, so
  // its literal dots must be escaped, while forwarded_proto is searched for as plain text.
  struct Case {
    const char* name;
    httplib::Headers sent;
    std::string forwarded_for;  // a pattern
    std::string forwarded_proto;
  };
  // The engine hands out the address that the proxy sees, so its shape is all that can be checked.
  const std::string address = R"(\d+\.\d+\.\d+\.\d+)";
  const Case cases[] = {
      {"nothing sent", {}, address, "http"},
      {"client's own headers kept",
       {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-Proto", "https"}},
       R"(203\.0\.113\.7, )" + address,
       "https, http"},
  };
  for (const Case& c : cases) {
    Page front = stack().Get("/", c.sent);
    EXPECT_EQ(front.status, 200) << c.name;
    // The newlines at both ends tie the pattern to the whole line. Without them the first case
    // would also accept a header with further addresses after the first.
    EXPECT_TRUE(std::regex_search(front.body, std::regex("\nx-forwarded-for: " + c.forwarded_for + "\n")))
        << c.name << "\n" << front.body;
    EXPECT_NE(front.body.find("\nx-forwarded-proto: " + c.forwarded_proto + "\n"), std::string::npos)
        << c.name << "\n" << front.body;
  }
}

TEST_F(MountedShopTest, DeploymentRanOnceAsMorvaleAndFrontPageReadsItsRow) {
  // The script logs its start once per run, so counting that line tells how often it was deployed.
  std::string log = stack().ReadInApp("/morvale/logs/deployments/01-create-greetings.log");
  EXPECT_EQ(Count(log, "Starting deployment script 01-create-greetings"), 1) << log;
  EXPECT_NE(log.find("greetings: row 1 written as morvale (settings from config/app.ini)"), std::string::npos)
      << log;

  // The log above names config/app.ini as the source of the deployment's settings, while the page
  // names the environment. Together they show that both ways of configuring the database reach the
  // same row.
  ExpectLines(stack().Get("/"), {"database: connected with settings from environment",
                                 "greeting: Hello from the deployment (written by morvale)", "greetings: 1"});
}

TEST_F(MountedShopTest, ApacheRunsAsPrisonerAndWritesTheWritablePaths) {
  ExpectLines(stack().Get("/"), {"served by: prisoner", "storage/framework: writable", "bootstrap/cache: writable"});
}

TEST_F(MountedShopTest, HealthPageAnswersTheSettingsTestRequest) {
  // These two must stop the test: the lines below dereference Test and take the first request
  // without looking again.
  ASSERT_TRUE(stack().settings().Test);
  ASSERT_EQ(stack().settings().Test->Requests.size(), 1u);
  const config::Request& request = stack().settings().Test->Requests[0];
  Page page = stack().Get(request.Path);
  EXPECT_EQ(page.status, request.Status);
  EXPECT_NE(page.body.find(request.Contains), std::string::npos) << page.body;
}

// Cron starts its runs at whole minutes, so this waits for up to 80 seconds.
TEST_F(MountedShopTest, CronEntryRunsAsPrisonerIntoTheLogAndItsFiles) {
  const std::string started = "cron:schedule > php artisan schedule:run";
  // The text stops before the duration, which differs from run to run.
  const std::string finished = "cron:schedule < exit 0 after ";
  std::string logs;
  // The next whole minute is at most 60 seconds away, which leaves about 20 for the run itself.
  auto deadline = std::chrono::steady_clock::now() + seconds(80);
  while (std::chrono::steady_clock::now() < deadline) {
    logs = stack().Compose({"logs", "--no-color", "app"}).Stdout;
    // The loop waits for the line that ends a run, since the others come before it. When time runs
    // out it simply falls through, and the expectations below fail with the last logs read.
    if (logs.find(finished) != std::string::npos) break;
    std::this_thread::sleep_for(seconds(2));
  }
  EXPECT_NE(logs.find(started), std::string::npos) << logs;
  // The mark after the job's name tells the streams apart: "|" lines also land in
  // schedule.stdout.log and "!" lines in schedule.stderr.log, as the two file checks below
  // confirm.
  EXPECT_NE(logs.find("cron:schedule | shop:report ran as prisoner"), std::string::npos) << logs;
  EXPECT_NE(logs.find("cron:schedule ! shop:report wrote storage/logs/schedule.log"), std::string::npos) << logs;
  EXPECT_NE(logs.find(finished), std::string::npos) << logs;

  EXPECT_NE(stack().ReadInApp("/morvale/logs/cron-jobs/schedule.stdout.log").find("shop:report ran as prisoner\n"),
            std::string::npos);
  EXPECT_NE(stack().ReadInApp("/morvale/logs/cron-jobs/schedule.stderr.log")
                .find("shop:report wrote storage/logs/schedule.log\n"),
            std::string::npos);
}

// The proxy looks the app up again while it runs, through the engine's own
// name server (an answer holds for 10 seconds); half a minute after up it
// still has the app.
TEST_F(MountedShopTest, ProxyKeepsTheAppOnceItsLookupIsStale) {
  // The wait counts from the end of up, not from the start of this test. If earlier tests have
  // already used the 30 seconds, it returns at once.
  std::this_thread::sleep_until(shared_.up_at + seconds(30));
  const std::string logs = stack().Compose({"logs", "--no-color", "proxy"}).Stdout;
  EXPECT_EQ(logs.find("going DOWN"), std::string::npos) << logs;
  EXPECT_EQ(stack().Get("/").status, 200);
}

// This reads up.log from disk, so it must run before UpAgainOnTheRunningStackIsFine, whose up
// rewrites the file.
TEST_F(MountedShopTest, UpSummarisesAndLogsEveryGroup) {
  const config::Config& c = stack().settings();
  const ShopStack::Run& up = shared_.up;
  EXPECT_EQ(up.err, "");
  // Steps that took two seconds or more end with their time.
  const std::string out = std::regex_replace(up.out, std::regex(" [0-9]+(m[0-9]{2})?s\n"), "\n");
  // The lines are looked for in the copy without times, where endings such as " 12s" and " 1m05s"
  // are gone. Name and ports come from the settings because BringUp picks them anew for each run.
  for (const std::string& line : std::vector<std::string>{
           "  [ OK ] Build  app image built; build.sh ran as root with /bin/sh",
           fmt::format("  [ OK ] MySQL  5.6.51 is ready on 127.0.0.1:{}, database app", c.Database.Port),
           "  [ OK ] App    deployments ran, and healthy: " + stack::HealthCheck(c) + " said yes",
           "  [ OK ] Proxy  HAProxy answers, adding X-Forwarded-For and X-Forwarded-Proto as Morvale's does",
           fmt::format("  {} is up at http://localhost:{}", c.Name, c.HTTPPort),
           "  Morvale's twin is awake. Edits in this folder show on the next request.",
           fmt::format("  MySQL   127.0.0.1:{}, database app, user app (password in .vantle/app.env)", c.Database.Port),
           "  Cron    schedule  * * * * *  php artisan schedule:run  (vantle logs cron:schedule)",
           "  Logs    vantle logs -f", "  Stop    vantle down"}) {
    EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << up.out;
  }

  // Every group of the run, in order, each introduced by its own line.
  std::string log = testing::ReadFile(stack().app() / ".vantle/up.log");
  size_t at = 0;
  // The search resumes where the last group was found, so a group that appears too early counts as
  // missing. After a miss the position stays put, and the remaining groups are still checked.
  for (std::string_view group : {"== vantle: compose build app\n", "== vantle: compose up mysql\n",
                                 "== vantle: compose up app\n", "== vantle: compose up proxy\n"}) {
    size_t found = log.find(group, at);
    EXPECT_NE(found, std::string::npos) << group << " missing or out of order in\n" << log;
    if (found != std::string::npos) at = found;
  }
}

// Podman without systemd has no timer that runs health checks: a container
// with a check every second stays "starting" until someone runs the check.
// So MySQL and the app became healthy because up ran their checks itself.
TEST_F(MountedShopTest, UnderPodmanUpRunsTheHealthChecksItself) {
  if (!OnPodman()) GTEST_SKIP() << "Podman only: Docker runs health checks on its own";
  for (std::string_view service : {"mysql", "app"}) {
    // The saved up_log is used because it belongs to the first up. A line such as "podman
    // healthcheck run mysql (3fa9): exit 0 ..." matches; one with another exit code does not.
    EXPECT_TRUE(std::regex_search(shared_.up_log,
                                  std::regex(fmt::format("\n== vantle: podman healthcheck run {} \\([0-9a-f]+\\): "
                                                         "exit 0 [^\n]*\n",
                                                         service))))
        << service << " was never checked by hand with success:\n"
        << shared_.up_log;
  }
  EXPECT_EQ(stack().Compose({"ps", "--format", "{{.Service}} {{.Health}}", "app"}).Stdout, "app healthy\n");

  const std::string name = fmt::format("vantle-e2e-health-{}", ::getpid());
  // This container is a control: its check, true, cannot fail, so if anything ran checks on a
  // timer it would soon turn healthy. It uses the proxy's image because BringUp has already made
  // sure that image is present.
  engine::Result started = stack().Engine({"run", "-d", "--name", name, "--health-cmd", "true", "--health-interval",
                                           "1s", "--entrypoint", "sleep", stack().images().Proxy, "60"});
  ASSERT_TRUE(started.OK()) << started.Stderr;
  // The destructor removes the container however the test ends, also when an assertion returns
  // early. A time of 0 skips the grace period for sleep.
  struct Remove {
    ShopStack& s;
    std::string name;
    ~Remove() { s.Engine({"rm", "--force", "--time", "0", name}); }
  } remove{stack(), name};
  auto health = [&] { return stack().Engine({"inspect", "--format", "{{.State.Health.Status}}", name}).Stdout; };
  // Four seconds cover several of the one-second intervals, so a working timer would have had its
  // chance.
  std::this_thread::sleep_for(seconds(4));
  EXPECT_EQ(health(), "starting\n") << "something runs health checks on this Podman";
  engine::Result by_hand = stack().Engine({"healthcheck", "run", name});
  EXPECT_TRUE(by_hand.OK()) << by_hand.Stdout << by_hand.Stderr;
  EXPECT_EQ(health(), "healthy\n");
}

// Rootless Podman maps the image's morvale onto the developer: the code is
// morvale's inside, and what morvale writes is the developer's outside.
TEST_F(MountedShopTest, UnderRootlessPodmanMorvaleIsTheDeveloper) {
  if (RunAs().empty()) GTEST_SKIP() << "rootless Podman only (scripts/podman.sh start rootless)";
  // rfind from position 0 can match at the very start alone, so this asserts that the log begins
  // with the line.
  EXPECT_EQ(shared_.up_log.rfind("== vantle: rootless Podman, so the app runs with userns_mode "
                                 "keep-id:uid=1000,gid=1000 (you are morvale inside)\n",
                                 0),
            0u)
      << shared_.up_log;
  EXPECT_EQ(stack().Compose({"exec", "-T", "app", "stat", "-c", "%U", "/morvale/src/public/index.php"}).Stdout,
            "morvale\n");
  // In mount mode /morvale/src is the app folder, so a file touched there by the container's
  // morvale can be examined from the host below.
  engine::Result touched =
      stack().Compose({"exec", "-T", "--user", "morvale", "app", "touch", "/morvale/src/written-by-morvale"});
  ASSERT_TRUE(touched.OK()) << touched.Stderr;
  struct stat written {};
  ASSERT_EQ(::stat((stack().app() / "written-by-morvale").c_str(), &written), 0);
  // Both sides have the form "uid:gid". Inside, morvale is 1000:1000; outside, the file must
  // belong to the ids that vantle runs with, whatever their numbers.
  EXPECT_EQ(std::to_string(written.st_uid) + ":" + std::to_string(written.st_gid), RunAs());
}

TEST_F(MountedShopTest, UpAgainOnTheRunningStackIsFine) {
  ShopStack::Run again = stack().Vantle({"up", "--plain"}, seconds(600));
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  // The ports are in use now, but by this stack's own containers, and up must not mistake those
  // for another program.
  EXPECT_EQ(again.out.find("is taken by another program"), std::string::npos) << again.out;
  ExpectLines(stack().GetWhenUp("/", seconds(30)), {"greetings: 1"});
}

TEST_F(MountedShopTest, RestartOfTheAppDoesNotDeployAgain) {
  engine::Result restart = stack().Compose({"restart", "app"});
  ASSERT_TRUE(restart.OK()) << restart.Stderr;
  // The restart goes through compose and not through vantle up, so nothing else waits here.
  // WaitHealthy also runs the check by hand on Podman.
  auto problem = stack().WaitHealthy("app", seconds(300));
  ASSERT_FALSE(problem) << *problem;

  std::string log = stack().ReadInApp("/morvale/logs/deployments/01-create-greetings.log");
  // Still one start after the restart: the log has outlived it, and the script was not run a
  // second time.
  EXPECT_EQ(Count(log, "Starting deployment script"), 1) << log;
  ExpectLines(stack().GetWhenUp("/", seconds(30)), {"greetings: 1"});
}

// This has to stay last in the suite, since the tests before it need the running stack. Stop still
// runs its own down afterwards.
TEST_F(MountedShopTest, DownWithVolumesRemovesContainersNetworkAndVolumes) {
  ShopStack::Run down = stack().Vantle({"down", "--volumes", "--plain"});
  ASSERT_EQ(down.code, 0) << down.out << down.err;
  EXPECT_NE(down.out.find("[ OK ] " + stack().settings().Name + " is stopped, and its database and logs are emptied."),
            std::string::npos)
      << down.out;

  // Compose puts this label on what it creates, so the filter finds this project's leftovers and
  // ignores other stacks on the engine.
  const std::string filter = "label=com.docker.compose.project=" + stack::Project(stack().settings());
  struct Kind {
    const char* name;
    std::vector<std::string> list;
  };
  const Kind kinds[] = {
      {"containers", {"ps", "--all", "--quiet", "--filter", filter}},
      {"networks", {"network", "ls", "--quiet", "--filter", filter}},
      {"volumes", {"volume", "ls", "--quiet", "--filter", filter}},
  };
  for (const Kind& kind : kinds) {
    engine::Result left = stack().Engine(kind.list);
    // A failed listing would also leave the output empty, so success is checked before emptiness
    // can count as proof.
    EXPECT_TRUE(left.OK()) << kind.name << ": " << left.Stderr;
    EXPECT_EQ(left.Stdout, "") << kind.name << " left behind";
  }

  ShopStack::Run status = stack().Vantle({"status", "--json"});
  EXPECT_EQ(status.code, 1);
  auto doc = nlohmann::json::parse(status.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << status.out << status.err;
  for (const auto& service : doc["services"]) EXPECT_EQ(service["state"], "absent") << service;
}

// Bake mode: the code is in the image, the configuration file is mounted, and
// the writable paths are prepared while the image is built.
TEST_F(BakedShopTest, ImageCarriesTheCodeButNoConfigFileNorVantleFolder) {
  // A fresh container without mounts shows what the image itself holds; in the running app the
  // configuration file is mounted and would be listed. The last command fails when .vantle is
  // absent, as it should be, so the output is compared and not the exit code.
  engine::Result look = stack().Engine(
      {"run", "--rm", "--entrypoint", "/bin/sh", stack::AppImage(stack().settings()), "-c",
       "stat -c '%U %n' public/index.php storage bootstrap/cache; ls -A config; test -e .vantle && echo .vantle"});
  EXPECT_EQ(look.Stdout,
            "morvale public/index.php\nmorvale storage\nmorvale bootstrap/cache\n"
            "app.ini.example\n")
      << look.Stderr;
}

TEST_F(BakedShopTest, FrontPageShowsBuildDeploymentAndWritablePaths) {
  // These are facts that the mount suite checks in separate tests; here they must hold with the
  // code taken from the image.
  ExpectLines(stack().Get("/"), {"build: built by root in /morvale/build", "served by: prisoner",
                                 "storage/framework: writable", "bootstrap/cache: writable",
                                 "greeting: Hello from the deployment (written by morvale)", "greetings: 1"});
}

}  // namespace
}  // namespace vantle::e2e
