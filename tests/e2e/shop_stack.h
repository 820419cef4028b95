// The end-to-end harness: the example app copied into a temporary folder, its
// stack on a real engine, and the vantle program run in it. Each suite shares
// one stack, brought up before its first test and taken down after its last.
//
// The engine is the run's parameter: Docker (DOCKER_HOST from
// scripts/engine.sh), or Podman when VANTLE_ENGINE is podman (the
// environment of scripts/podman.sh). Either needs the stand-in images of
// scripts/standins.sh, built on that engine; scripts/test.sh provides all.
#pragma once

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
#include <stdexcept>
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

namespace vantle::e2e {

namespace fs = std::filesystem;
using std::chrono::seconds;

inline constexpr const char* kDocker = "/usr/bin/docker";
inline const fs::path kShop = fs::path(VANTLE_SOURCE_DIR) / "examples" / "shop";

inline std::string EnvOr(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// Whether this run is on Podman: the suites ask the engine that vantle uses.
inline bool OnPodman() { return EnvOr("VANTLE_ENGINE", "") == "podman"; }

// The engine's own program: Podman's from the search path, Docker's from
// /usr/bin (this machine has an unrelated docker client in /usr/local/bin).
inline std::string EngineProgram() {
  if (!OnPodman()) return kDocker;
  engine::ExecRunner runner;
  auto found = runner.LookPath("podman");
  return found ? *found : "podman";
}

// The ids "uid:gid" that vantle runs with, or "" for the harness's own. For
// rootless Podman vantle runs as Podman's user, as a developer does
// (scripts/podman.sh start rootless says which).
inline std::string RunAs() { return EnvOr("VANTLE_E2E_RUN_AS", ""); }

// Gives a folder the tests made, with everything in it, to the user vantle
// runs as, and lets that user through the private folder that holds it.
inline void HandOver(const fs::path& folder) {
  const std::string ids = RunAs();
  if (ids.empty()) return;
  const uid_t uid = static_cast<uid_t>(std::stoul(ids.substr(0, ids.find(':'))));
  const gid_t gid = static_cast<gid_t>(std::stoul(ids.substr(ids.find(':') + 1)));
  auto give = [&](const fs::path& p) {
    if (::lchown(p.c_str(), uid, gid) != 0) throw std::runtime_error("cannot hand over " + p.string());
  };
  give(folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) give(entry.path());
  fs::permissions(folder.parent_path(), fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec,
                  fs::perm_options::add);
}

// The search path of vantle's runs: /usr/bin first for Docker; for Podman the
// caller's own, whose first folder holds the podman command.
inline std::string VantlePath() {
  if (OnPodman()) return "PATH=" + EnvOr("PATH", "");
  return "PATH=/usr/bin:/usr/sbin:/bin:" + EnvOr("PATH", "");
}

// A port on the loopback address that nothing listens on right now.
inline int FreePort() {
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

inline int Count(const std::string& text, std::string_view part) {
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

  // The engine's own command (docker or podman) in the app folder.
  engine::Result Engine(const std::vector<std::string>& args, seconds limit = seconds(60)) {
    return runner_.Output(engine::Context::WithTimeout(limit), app_.string(), program_, args);
  }

  // The engine's server version, as its own command reports it.
  engine::Result EngineVersion() {
    if (OnPodman()) return Engine({"info", "--format", "{{.Version.Version}}"});
    return Engine({"version", "--format", "{{.Server.Version}}"});
  }

  // <engine> compose -f .vantle/compose.yaml -p <project> <further>, from the app.
  engine::Result Compose(const std::vector<std::string>& further, seconds limit = seconds(120)) {
    std::vector<std::string> args = {"compose"};
    for (auto& a : stack::ComposeArgs(settings_, further)) args.push_back(a);
    return Engine(args, limit);
  }

  // What a run of the vantle program left: exit code and both outputs.
  struct Run {
    int code = -1;
    std::string out;
    std::string err;
  };

  // The environment every vantle run gets: the search path that finds the
  // engine's command, and the stand-in images.
  std::vector<std::string> VantleEnv() const {
    return {VantlePath(), "VANTLE_PROXY_IMAGE=" + images_.Proxy, "VANTLE_MYSQL_IMAGE=" + images_.MySQL};
  }

  // Runs the built vantle in the app folder, rendering with the stand-in
  // images; extra entries are added to its environment.
  Run Vantle(const std::vector<std::string>& args, seconds limit = seconds(120),
             const std::vector<std::string>& extra = {}) {
    io::StringWriter out, err;
    engine::Stream stream;
    stream.Dir = app_.string();
    stream.Env = VantleEnv();
    stream.Env.insert(stream.Env.end(), extra.begin(), extra.end());
    stream.Stdout = &out;
    stream.Stderr = &err;
    std::string program = VANTLE_BINARY;
    std::vector<std::string> with = args;
    if (const std::string ids = RunAs(); !ids.empty()) {
      const std::string uid = ids.substr(0, ids.find(':')), gid = ids.substr(ids.find(':') + 1);
      program = "/usr/bin/setpriv";
      with = {"--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--", VANTLE_BINARY};
      with.insert(with.end(), args.begin(), args.end());
      stream.Env.push_back("HOME=" + app_.parent_path().string());
    }
    auto code = runner_.Stream(engine::Context::WithTimeout(limit), stream, program, with);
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
  // Podman without systemd has no timer that runs health checks, so there
  // the check is run by hand while it is starting, as vantle up does.
  std::optional<std::string> WaitHealthy(std::string_view service, seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string id = Container(service);
      if (!id.empty()) {
        engine::Result r = Engine({"inspect", "--format",
                                   "{{.State.Status}} {{if .State.Health}}{{.State.Health.Status}}{{end}}", id});
        last = r.Stdout;
        if (last.find("running healthy") == 0) return std::nullopt;
        if (last.find("exited") == 0 || last.find("dead") == 0) break;
        if (OnPodman() && last.find("running starting") == 0) Engine({"healthcheck", "run", id});
      }
      std::this_thread::sleep_for(seconds(1));
    }
    std::string health = Engine({"inspect", "--format", "{{json .State.Health}}", Container(service)}).Stdout;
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
  std::string program_ = EngineProgram();
};

// One stack shared by the tests of a suite: brought up before the first, taken
// down with its volumes after the last.
struct SharedStack {
  std::unique_ptr<testing::TempDir> folder;
  std::unique_ptr<ShopStack> stack;
  std::string problem;
  // What vantle said before anything ran.
  ShopStack::Run status_before, status_json_before, down_before, check_before;
  // What `vantle up` said when it brought the stack up, and its log (a later
  // up rewrites the log).
  ShopStack::Run up;
  std::string up_log;
  std::chrono::steady_clock::time_point up_at;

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
    if (stack) {
      stack->Compose({"down", "--volumes", "--remove-orphans"});
      stack->Engine({"image", "rm", "--force", stack::AppImage(stack->settings())});
    }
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

inline constexpr char kMountedName[] = "shop-e2e";
inline constexpr char kBakedName[] = "shop-e2e-bake";
inline constexpr char kMount[] = "mount";
inline constexpr char kBake[] = "bake";
using MountedShopTest = ShopTest<kMountedName, kMount>;
using BakedShopTest = ShopTest<kBakedName, kBake>;

// Each line is on the page, whole.
inline void ExpectLines(const Page& page, std::initializer_list<std::string_view> lines) {
  EXPECT_EQ(page.status, 200);
  for (std::string_view line : lines) {
    EXPECT_NE(page.body.find("\n" + std::string(line) + "\n"), std::string::npos) << line << "\n" << page.body;
  }
}

// A fresh copy of the example app, as a developer has it after cloning and
// creating the configuration file from its example.
inline void CopyApp(const fs::path& app) {
  fs::copy(kShop, app, fs::copy_options::recursive);
  for (const char* generated : {".vantle", "config/app.ini", ".env"}) fs::remove_all(app / generated);
  fs::copy_file(app / "config/app.ini.example", app / "config/app.ini");
}

// The developer's next step: the local database's password from mysql.env
// goes into the configuration file, which the deployments read.
inline std::string FillPassword(const fs::path& app) {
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

inline std::string SharedStack::BringUp(SharedStack& shared, std::string_view name, std::string_view mode) {
  ShopStack& s = *shared.stack;
  // The test environment's choice, not the product's: Docker's BuildKit would
  // try to fetch the recipe's syntax frontend, and no registry is reachable.
  // (Under Podman vantle chooses the classic builder itself.)
  if (!OnPodman()) ::setenv("DOCKER_BUILDKIT", "0", 0);
  stack::Images& images = s.images();
  images = {EnvOr("VANTLE_E2E_PROXY_IMAGE", "vantle-test/haproxy:standin"),
            EnvOr("VANTLE_E2E_MYSQL_IMAGE", "vantle-test/mysql:standin")};

  CopyApp(s.app());
  HandOver(s.app());
  engine::Result version = s.EngineVersion();
  if (!version.OK()) {
    const std::string how = OnPodman() ? "(VANTLE_ENGINE=podman); run the tests through scripts/test.sh or "
                                         "scripts/podman.sh run"
                                       : "(DOCKER_HOST=" + EnvOr("DOCKER_HOST", "") +
                                             "); run the tests through scripts/test.sh or scripts/engine.sh run";
    return "no engine answers " + how + ": " + (version.Err ? version.Err->message() : version.Stderr);
  }
  config::Loaded loaded = config::Load(s.app());
  if (!loaded.config || loaded.error) return "the example's vantle.json: " + loaded.error->message();
  config::Config& c = s.settings();
  c = *loaded.config;
  // Unique to this run: a developer's own stacks on the engine are never touched.
  c.Name = std::string(name) + "-" + std::to_string(::getpid());
  c.Mode = mode;
  c.HTTPPort = FreePort();
  c.Database.Port = FreePort();
  if (c.Database.Port == c.HTTPPort) c.Database.Port = FreePort();
  if (c.HTTPPort == 0 || c.Database.Port == 0 || c.Database.Port == c.HTTPPort) {
    return "no two free ports on 127.0.0.1";
  }

  for (const std::string& image : {c.Image, images.Proxy, images.MySQL}) {
    if (!s.Engine({"image", "inspect", image}).OK()) {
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
  // Up to 600 s for a first build, 180 s for MySQL, 300 s for the app.
  shared.up = s.Vantle({"up", "--plain"}, seconds(1200));
  shared.up_log = testing::ReadFile(s.app() / ".vantle/up.log");
  shared.up_at = std::chrono::steady_clock::now();
  if (shared.up.code != 0) {
    return fmt::format("vantle up ended with {}:\n{}{}\n--- .vantle/up.log ---\n{}{}", shared.up.code, shared.up.out,
                       shared.up.err, testing::ReadFile(s.app() / ".vantle/up.log"), s.Logs());
  }
  Page front = s.GetWhenUp("/", seconds(30));
  if (front.status != 200) {
    return fmt::format("the proxy answered {} on 127.0.0.1:{}:\n{}{}", front.status, c.HTTPPort, front.body, s.Logs());
  }
  return "";
}

}  // namespace vantle::e2e
