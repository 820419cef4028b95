// The example app's rendered stack on a real engine: compose is driven the way
// `vantle up` drives it (build the app; start MySQL and wait until healthy;
// start the app and wait until healthy; start the proxy), then what the
// platform promises is checked from outside and inside the containers.
//
// Needs an engine (DOCKER_HOST from scripts/engine.sh) and the stand-in images
// of scripts/standins.sh; scripts/test.sh provides both. Each suite shares one
// stack, in mount or bake mode, and its tests run in the order written: the
// mount suite's last two restart the stack and take it down.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "engine/context.h"
#include "engine/runner.h"
#include "io/writer.h"
#include "stack/names.h"
#include "stack/render.h"
#include "support/temp_dir.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* kDocker = "/usr/bin/docker";
const fs::path kShop = fs::path(VANTLE_SOURCE_DIR) / "examples" / "shop";

std::string EnvOr(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// A port on the loopback address that nothing listens on right now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

int Count(const std::string& text, std::string_view part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

struct Page {
  int status = 0;  // 0: no answer
  std::string body;
};

// The example app copied into a temporary folder and its stack on the engine.
class ShopStack {
 public:
  explicit ShopStack(const fs::path& app) : app_(app) {}

  const fs::path& app() const { return app_; }
  config::Config& settings() { return settings_; }

  engine::Result Docker(const std::vector<std::string>& args, seconds limit = seconds(60)) {
    return runner_.Output(engine::Context::WithTimeout(limit), app_.string(), kDocker, args);
  }

  // docker compose -f .vantle/compose.yaml -p <project> <further>, from the app.
  engine::Result Compose(const std::vector<std::string>& further, seconds limit = seconds(120)) {
    std::vector<std::string> args = {"compose"};
    for (auto& a : stack::ComposeArgs(settings_, further)) args.push_back(a);
    return Docker(args, limit);
  }

  // What a run of the vantle program left: exit code and both outputs.
  struct Run {
    int code = -1;
    std::string out;
    std::string err;
  };

  // Runs the built vantle in the app folder, rendering with the stand-in
  // images. /usr/bin comes first on the path: this machine has an unrelated
  // docker client in /usr/local/bin.
  Run Vantle(const std::vector<std::string>& args) {
    io::StringWriter out, err;
    engine::Stream stream;
    stream.Dir = app_.string();
    stream.Env = {"PATH=/usr/bin:/usr/sbin:/bin:" + EnvOr("PATH", ""),
                  "VANTLE_PROXY_IMAGE=" + images_.Proxy, "VANTLE_MYSQL_IMAGE=" + images_.MySQL};
    stream.Stdout = &out;
    stream.Stderr = &err;
    auto code = runner_.Stream(engine::Context::WithTimeout(seconds(120)), stream, VANTLE_BINARY, args);
    return {code ? *code : -1, out.str(), err.str() + (code ? "" : code.error().message())};
  }

  stack::Images& images() { return images_; }

  // The services' own output, for failure messages.
  std::string Logs() {
    engine::Result r = Compose({"logs", "--no-color", "--tail", "60"});
    return "\n--- the services' logs ---\n" + r.Stdout + r.Stderr;
  }

  std::string Container(std::string_view service) {
    engine::Result r = Compose({"ps", "--all", "--quiet", std::string(service)});
    return r.Stdout.substr(0, r.Stdout.find('\n'));
  }

  // Waits until the service's health check passes; the problem otherwise.
  std::optional<std::string> WaitHealthy(std::string_view service, seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string id = Container(service);
      if (!id.empty()) {
        engine::Result r = Docker({"inspect", "--format",
                                   "{{.State.Status}} {{if .State.Health}}{{.State.Health.Status}}{{end}}", id});
        last = r.Stdout;
        if (last.find("running healthy") == 0) return std::nullopt;
        if (last.find("exited") == 0 || last.find("dead") == 0) break;
      }
      std::this_thread::sleep_for(seconds(1));
    }
    std::string health = Docker({"inspect", "--format", "{{json .State.Health}}", Container(service)}).Stdout;
    return fmt::format("{} is not healthy (state: {}); last health checks: {}{}", service, last, health, Logs());
  }

  Page Get(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", static_cast<int>(settings_.HTTPPort));
    client.set_connection_timeout(5);
    client.set_read_timeout(15);
    auto response = client.Get(path, headers);
    if (!response) return {};
    return {response->status, response->body};
  }

  // The page once the proxy answers it with 200, or the last answer.
  Page GetWhenUp(const std::string& path, seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    Page page;
    while (std::chrono::steady_clock::now() < deadline) {
      page = Get(path);
      if (page.status == 200) break;
      std::this_thread::sleep_for(seconds(1));
    }
    return page;
  }

  // A file inside the running app container.
  std::string ReadInApp(const std::string& path) {
    return Compose({"exec", "-T", "app", "cat", path}).Stdout;
  }

 private:
  fs::path app_;
  config::Config settings_;
  stack::Images images_;
  engine::ExecRunner runner_;
};

// One stack shared by the tests of a suite: brought up before the first, taken
// down with its volumes after the last.
struct SharedStack {
  std::unique_ptr<testing::TempDir> folder;
  std::unique_ptr<ShopStack> stack;
  std::string problem;
  // What vantle said before anything ran.
  ShopStack::Run status_before, status_json_before, down_before, check_before;

  void Start(std::string_view name, std::string_view mode) {
    folder = std::make_unique<testing::TempDir>();
    stack = std::make_unique<ShopStack>(folder->path() / "shop");
    try {
      problem = BringUp(*this, name, mode);
    } catch (const std::exception& e) {
      problem = std::string("bringing the stack up threw: ") + e.what();
    }
  }

  void Stop() {
    if (stack) stack->Compose({"down", "--volumes", "--remove-orphans"});
    stack.reset();
    folder.reset();
  }

  // Everything `vantle up` would do, by hand; the first problem, or "".
  static std::string BringUp(SharedStack& shared, std::string_view name, std::string_view mode);
};

// A suite on the example app named name (apart from a developer's own `vantle
// up` of the example) in the given mode.
template <const char* kName, const char* kMode>
class ShopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_.Start(kName, kMode); }
  static void TearDownTestSuite() { shared_.Stop(); }
  void SetUp() override { ASSERT_EQ(shared_.problem, "") << "the stack did not come up"; }

  ShopStack& stack() { return *shared_.stack; }

  static inline SharedStack shared_;
};

constexpr char kMountedName[] = "shop-e2e";
constexpr char kBakedName[] = "shop-e2e-bake";
constexpr char kMount[] = "mount";
constexpr char kBake[] = "bake";
using MountedShopTest = ShopTest<kMountedName, kMount>;
using BakedShopTest = ShopTest<kBakedName, kBake>;

// Each line is on the page, whole.
void ExpectLines(const Page& page, std::initializer_list<std::string_view> lines) {
  EXPECT_EQ(page.status, 200);
  for (std::string_view line : lines) {
    EXPECT_NE(page.body.find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n" << page.body;
  }
}

// A fresh copy of the example app, as a developer has it after cloning and
// creating the configuration file from its example.
void CopyApp(const fs::path& app) {
  fs::copy(kShop, app, fs::copy_options::recursive);
  for (const char* generated : {".vantle", "config/app.ini", ".env"}) fs::remove_all(app / generated);
  fs::copy_file(app / "config/app.ini.example", app / "config/app.ini");
}

// The developer's next step: the local database's password from mysql.env
// goes into the configuration file, which the deployments read.
std::string FillPassword(const fs::path& app) {
  std::string env = testing::ReadFile(app / ".vantle/mysql.env");
  std::smatch m;
  if (!std::regex_search(env, m, std::regex("\nMYSQL_PASSWORD=([0-9a-f]+)\n"))) {
    return "no MYSQL_PASSWORD in .vantle/mysql.env:\n" + env;
  }
  std::string ini = testing::ReadFile(app / "config/app.ini");
  std::string filled = std::regex_replace(ini, std::regex("\npassword =\n"), "\npassword = " + m[1].str() + "\n");
  if (filled == ini) return "config/app.ini has no blank password line:\n" + ini;
  std::ofstream(app / "config/app.ini", std::ios::trunc) << filled;
  return "";
}

std::string SharedStack::BringUp(SharedStack& shared, std::string_view name, std::string_view mode) {
  ShopStack& s = *shared.stack;
  // The test environment's choice, not the product's: BuildKit would try to
  // fetch the recipe's syntax frontend, and no registry is reachable.
  ::setenv("DOCKER_BUILDKIT", "0", 0);
  stack::Images& images = s.images();
  images = {EnvOr("VANTLE_E2E_PROXY_IMAGE", "vantle-test/haproxy:standin"),
            EnvOr("VANTLE_E2E_MYSQL_IMAGE", "vantle-test/mysql:standin")};

  CopyApp(s.app());
  engine::Result version = s.Docker({"version", "--format", "{{.Server.Version}}"});
  if (!version.OK()) {
    return "no engine answers (DOCKER_HOST=" + EnvOr("DOCKER_HOST", "") +
           "); run the tests through scripts/test.sh or scripts/engine.sh run: " +
           (version.Err ? version.Err->message() : version.Stderr);
  }
  config::Loaded loaded = config::Load(s.app());
  if (!loaded.config || loaded.error) return "the example's vantle.json: " + loaded.error->message();
  config::Config& c = s.settings();
  c = *loaded.config;
  c.Name = name;
  c.Mode = mode;
  c.HTTPPort = FreePort();
  c.Database.Port = FreePort();
  if (c.Database.Port == c.HTTPPort) c.Database.Port = FreePort();
  if (c.HTTPPort == 0 || c.Database.Port == 0 || c.Database.Port == c.HTTPPort) {
    return "no two free ports on 127.0.0.1";
  }

  for (const std::string& image : {c.Image, images.Proxy, images.MySQL}) {
    if (!s.Docker({"image", "inspect", image}).OK()) {
      return "the stand-in image " + image + " is missing; run scripts/standins.sh";
    }
  }
  // The copy's own settings name the suite's project and ports, so that the
  // vantle program sees them too.
  std::ofstream(s.app() / "vantle.json", std::ios::trunc) << c.Marshal();
  // Whatever an interrupted earlier run left behind.
  s.Compose({"down", "--volumes", "--remove-orphans"});

  // Before anything ran: nothing is running, and down writes .vantle.
  shared.status_before = s.Vantle({"status", "--plain"});
  shared.status_json_before = s.Vantle({"status", "--json"});
  shared.down_before = s.Vantle({"down", "--plain"});
  if (!fs::exists(s.app() / ".vantle/compose.yaml")) {
    return "vantle down did not render .vantle:\n" + shared.down_before.out + shared.down_before.err;
  }
  if (std::string p = FillPassword(s.app()); !p.empty()) return p;
  // With the configuration file complete, check has nothing to fail on.
  shared.check_before = s.Vantle({"check", "--json"});
  // BuildKit reads the recipe's own filter (app.Dockerfile.dockerignore); the
  // classic builder used here reads only the context's .dockerignore.
  fs::copy_file(s.app() / ".vantle/app.Dockerfile.dockerignore", s.app() / ".dockerignore");

  engine::Result build = s.Compose({"build", "app"}, seconds(600));
  if (!build.OK()) return "compose build app failed:\n" + build.Stdout + build.Stderr;

  engine::Result mysql = s.Compose({"up", "--detach", "mysql"});
  if (!mysql.OK()) return "compose up mysql failed:\n" + mysql.Stderr + s.Logs();
  if (auto p = s.WaitHealthy("mysql", seconds(180))) return *p;

  engine::Result app = s.Compose({"up", "--detach", "app"});
  if (!app.OK()) return "compose up app failed:\n" + app.Stderr + s.Logs();
  if (auto p = s.WaitHealthy("app", seconds(300))) return *p;

  engine::Result proxy = s.Compose({"up", "--detach", "proxy"});
  if (!proxy.OK()) return "compose up proxy failed:\n" + proxy.Stderr + s.Logs();
  Page front = s.GetWhenUp("/", seconds(30));
  if (front.status != 200) {
    return fmt::format("the proxy answered {} on 127.0.0.1:{}:\n{}{}", front.status, c.HTTPPort, front.body, s.Logs());
  }
  return "";
}

// Found by id; the empty object when the report has no such finding.
nlohmann::json FindingOf(const nlohmann::json& report, std::string_view id) {
  for (const auto& finding : report["findings"]) {
    if (finding["id"] == id) return finding;
  }
  return nlohmann::json::object();
}

TEST_F(MountedShopTest, BeforeUpNothingRunsAndDownRenders) {
  const std::string name = stack().settings().Name;
  EXPECT_EQ(shared_.status_before.code, 1) << shared_.status_before.err;
  EXPECT_EQ(shared_.status_before.out,
            "\n  Vantle status  " + name + "\n\n  [INFO] " + name + " is not running. Start it with vantle up.\n\n");

  EXPECT_EQ(shared_.status_json_before.code, 1);
  auto doc = nlohmann::json::parse(shared_.status_json_before.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << shared_.status_json_before.out << shared_.status_json_before.err;
  EXPECT_EQ(doc["running"], false);
  EXPECT_EQ(doc["healthy"], false);
  std::vector<std::string> states;
  for (const auto& service : doc["services"]) states.push_back(service["service"].get<std::string>() + " " +
                                                                 service["state"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"app absent", "mysql absent", "proxy absent"}));

  EXPECT_EQ(shared_.down_before.code, 0) << shared_.down_before.out << shared_.down_before.err;
}

TEST_F(MountedShopTest, CheckBeforeUpSeesTheEngineAndTheStandIn) {
  const ShopStack::Run& check = shared_.check_before;
  auto report = nlohmann::json::parse(check.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << check.out << check.err;
  EXPECT_EQ(check.code, 0) << check.out;

  const auto& engine = report["engine"];
  EXPECT_EQ(engine["binary"], "docker");
  EXPECT_EQ(engine["running"], true);
  EXPECT_EQ(engine["kind"], "Docker Engine");
  std::string version = stack().Docker({"version", "--format", "{{.Server.Version}}"}).Stdout;
  EXPECT_EQ(engine["version"].get<std::string>() + "\n", version);
  EXPECT_EQ(engine["os_type"], "linux");
  EXPECT_EQ(engine["compose"].get<std::string>().substr(0, 2), "2.");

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
  EXPECT_EQ(Count(text.out, "  [ OK ] "), 3) << text.out;
}

TEST_F(MountedShopTest, BuildScriptRanAsRootWhileTheImageWasBuilt) {
  ExpectLines(stack().Get("/"), {"build: built by root in /morvale/build"});
}

TEST_F(MountedShopTest, ProxyAddsForwardingHeadersAndStripsNone) {
  struct Case {
    const char* name;
    httplib::Headers sent;
    std::string forwarded_for;  // a pattern
    std::string forwarded_proto;
  };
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
    EXPECT_TRUE(std::regex_search(front.body, std::regex("\nx-forwarded-for: " + c.forwarded_for + "\n")))
        << c.name << "\n" << front.body;
    EXPECT_NE(front.body.find("\nx-forwarded-proto: " + c.forwarded_proto + "\n"), std::string::npos)
        << c.name << "\n" << front.body;
  }
}

TEST_F(MountedShopTest, DeploymentRanOnceAsMorvaleAndFrontPageReadsItsRow) {
  std::string log = stack().ReadInApp("/morvale/logs/deployments/01-create-greetings.log");
  EXPECT_EQ(Count(log, "Starting deployment script 01-create-greetings"), 1) << log;
  EXPECT_NE(log.find("greetings: row 1 written as morvale (settings from config/app.ini)"), std::string::npos)
      << log;

  ExpectLines(stack().Get("/"), {"database: connected with settings from environment",
                                 "greeting: Hello from the deployment (written by morvale)", "greetings: 1"});
}

TEST_F(MountedShopTest, ApacheRunsAsPrisonerAndWritesTheWritablePaths) {
  ExpectLines(stack().Get("/"), {"served by: prisoner", "storage/framework: writable", "bootstrap/cache: writable"});
}

TEST_F(MountedShopTest, HealthPageAnswersTheSettingsTestRequest) {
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
  const std::string finished = "cron:schedule < exit 0 after ";
  std::string logs;
  auto deadline = std::chrono::steady_clock::now() + seconds(80);
  while (std::chrono::steady_clock::now() < deadline) {
    logs = stack().Compose({"logs", "--no-color", "app"}).Stdout;
    if (logs.find(finished) != std::string::npos) break;
    std::this_thread::sleep_for(seconds(2));
  }
  EXPECT_NE(logs.find(started), std::string::npos) << logs;
  EXPECT_NE(logs.find("cron:schedule | shop:report ran as prisoner"), std::string::npos) << logs;
  EXPECT_NE(logs.find("cron:schedule ! shop:report wrote storage/logs/schedule.log"), std::string::npos) << logs;
  EXPECT_NE(logs.find(finished), std::string::npos) << logs;

  EXPECT_NE(stack().ReadInApp("/morvale/logs/cron-jobs/schedule.stdout.log").find("shop:report ran as prisoner\n"),
            std::string::npos);
  EXPECT_NE(stack().ReadInApp("/morvale/logs/cron-jobs/schedule.stderr.log")
                .find("shop:report wrote storage/logs/schedule.log\n"),
            std::string::npos);
}

TEST_F(MountedShopTest, RestartOfTheAppDoesNotDeployAgain) {
  engine::Result restart = stack().Compose({"restart", "app"});
  ASSERT_TRUE(restart.OK()) << restart.Stderr;
  auto problem = stack().WaitHealthy("app", seconds(300));
  ASSERT_FALSE(problem) << *problem;

  std::string log = stack().ReadInApp("/morvale/logs/deployments/01-create-greetings.log");
  EXPECT_EQ(Count(log, "Starting deployment script"), 1) << log;
  ExpectLines(stack().GetWhenUp("/", seconds(30)), {"greetings: 1"});
}

TEST_F(MountedShopTest, DownWithVolumesRemovesContainersNetworkAndVolumes) {
  ShopStack::Run down = stack().Vantle({"down", "--volumes", "--plain"});
  ASSERT_EQ(down.code, 0) << down.out << down.err;
  EXPECT_NE(down.out.find("[ OK ] " + stack().settings().Name + " is stopped, and its database and logs are emptied."),
            std::string::npos)
      << down.out;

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
    engine::Result left = stack().Docker(kind.list);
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
  engine::Result look = stack().Docker(
      {"run", "--rm", "--entrypoint", "/bin/sh", stack::AppImage(stack().settings()), "-c",
       "stat -c '%U %n' public/index.php storage bootstrap/cache; ls -A config; test -e .vantle && echo .vantle"});
  EXPECT_EQ(look.Stdout,
            "morvale public/index.php\nmorvale storage\nmorvale bootstrap/cache\n"
            "app.ini.example\n")
      << look.Stderr;
}

TEST_F(BakedShopTest, FrontPageShowsBuildDeploymentAndWritablePaths) {
  ExpectLines(stack().Get("/"), {"build: built by root in /morvale/build", "served by: prisoner",
                                 "storage/framework: writable", "bootstrap/cache: writable",
                                 "greeting: Hello from the deployment (written by morvale)", "greetings: 1"});
}

}  // namespace
}  // namespace vantle
