// `vantle up` under faults a careless new user meets, on the real engine: a
// full disk, a front page that sends the browser to a sign-in elsewhere, an
// engine that goes away during the health wait. And the MySQL stand-in that
// these suites lean on, started slowly without the right to signal its server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "e2e/shop_stack.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vantle::e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// A small app in folder, with a name unique to this run; its stack and image
// go when the test ends.
class FaultApp {
 public:
  FaultApp(const fs::path& folder, std::string_view suffix) : stack_(folder) {
    if (!OnPodman()) ::setenv("DOCKER_BUILDKIT", "0", 0);
    stack_.images() = {EnvOr("VANTLE_E2E_PROXY_IMAGE", "vantle-test/haproxy:standin"),
                       EnvOr("VANTLE_E2E_MYSQL_IMAGE", "vantle-test/mysql:standin")};
    Write("public/index.php", "<?php echo \"fault: ok\\n\";\n");
    settings_["name"] = fmt::format("fault-{}-{}", suffix, ::getpid());
    settings_["image"] = "morvale/php-apache:8.5r3";
    settings_["public_dir"] = "public";
    settings_["http_port"] = FreePort();
    stack_.settings().Name = settings_["name"];
  }
  ~FaultApp() {
    stack_.Compose({"down", "--volumes", "--remove-orphans"});
    stack_.Engine({"image", "rm", "--force", "vantle-local/" + settings_["name"].get<std::string>() + ":app"});
  }
  FaultApp(const FaultApp&) = delete;
  FaultApp& operator=(const FaultApp&) = delete;

  const fs::path& app() const { return stack_.app(); }
  nlohmann::json& settings() { return settings_; }
  ShopStack& stack() { return stack_; }

  void Write(const std::string& relative, const std::string& content) {
    fs::create_directories((app() / relative).parent_path());
    std::ofstream(app() / relative, std::ios::trunc) << content;
  }

  ShopStack::Run Vantle(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    Write("vantle.json", settings_.dump(2));
    return stack_.Vantle(args, seconds(900), env);
  }

 private:
  ShopStack stack_;
  nlohmann::json settings_ = nlohmann::json::object();
};

// A tmpfs of its own at a folder, taken away when the object goes.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::string_view size) : at_(at) {
    fs::create_directories(at);
    const std::string options = "size=" + std::string(size);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

  // Writes a file until no byte more fits.
  void Fill() {
    int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    for (size_t block : {size_t(1) << 16, size_t(1) << 12, size_t(1)}) {
      const std::string bytes(block, 'f');
      while (::write(fd, bytes.data(), bytes.size()) > 0) {
      }
    }
    ::close(fd);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// A listener on 127.0.0.2, another address of this computer, that counts the
// connections made to it and answers none.
class Elsewhere {
 public:
  Elsewhere() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        ::close(client);
      }
    });
  }
  ~Elsewhere() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  Elsewhere(const Elsewhere&) = delete;
  Elsewhere& operator=(const Elsewhere&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A Unix socket that passes every connection on to the engine's socket until
// it is stopped: then new connections find no socket and the open ones end,
// as when the engine itself goes away.
class EngineRelay {
 public:
  EngineRelay(std::string engine, fs::path path) : engine_(std::move(engine)), path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = addressOf(path_.string());
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 64) == 0;
    thread_ = std::thread([this] { relay(); });
  }
  ~EngineRelay() { Stop(); }
  EngineRelay(const EngineRelay&) = delete;
  EngineRelay& operator=(const EngineRelay&) = delete;

  bool ok() const { return ok_; }
  std::string host() const { return "unix://" + path_.string(); }

  void Stop() {
    if (stop_.exchange(true)) return;
    thread_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
  }

 private:
  static sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
  }

  // One poll loop for the listener and both ends of every connection;
  // writes block, which the engine's short answers allow.
  void relay() {
    std::vector<std::pair<int, int>> pairs;  // client, engine
    char buffer[1 << 16];
    while (!stop_) {
      std::vector<pollfd> polled{{listener_, POLLIN, 0}};
      for (auto [client, engine] : pairs) {
        polled.push_back({client, POLLIN, 0});
        polled.push_back({engine, POLLIN, 0});
      }
      if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
      std::vector<std::pair<int, int>> open;
      for (size_t i = 0; i < pairs.size(); ++i) {
        auto [client, engine] = pairs[i];
        bool alive = true;
        for (auto [from, to, at] : {std::tuple{client, engine, 1 + 2 * i}, std::tuple{engine, client, 2 + 2 * i}}) {
          if (!alive || polled[at].revents == 0) continue;
          ssize_t n = ::read(from, buffer, sizeof buffer);
          alive = n > 0 && ::send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
        }
        if (alive) {
          open.emplace_back(client, engine);
        } else {
          ::close(client);
          ::close(engine);
        }
      }
      if (polled[0].revents != 0) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int engine = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = addressOf(engine_);
        if (client >= 0 && ::connect(engine, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          open.emplace_back(client, engine);
        } else {
          ::close(client);
          ::close(engine);
        }
      }
      pairs = std::move(open);
    }
    for (auto [client, engine] : pairs) {
      ::close(client);
      ::close(engine);
    }
  }

  std::string engine_;
  fs::path path_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What vantle said, started in dir with its standard input closed (as by a
// shell's <&-) and env added to this process's environment.
ShopStack::Run VantleWithoutInput(const fs::path& dir, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env) {
  // A name given in env replaces the inherited entry: the first one counts.
  std::vector<std::string> env_texts = env;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_texts = {VANTLE_BINARY};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : argv_texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  testing::TempDir outputs;
  const std::string out_path = outputs.str() + "/out", err_path = outputs.str() + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  ShopStack::Run run;
  if (::posix_spawn(&pid, VANTLE_BINARY, &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = testing::ReadFile(out_path);
  run.err = testing::ReadFile(err_path);
  return run;
}

// The folder holding the app is full: up says which file it could not write
// and why, and how to mend it, instead of blaming the build.
TEST(FaultsE2E, AFullDiskIsNoBrokenBuild) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  // What fails is vantle's own write, before any engine runs; and Podman's
  // test root (scripts/podman.sh) does not see a disk mounted after it.
  if (OnPodman()) GTEST_SKIP() << "Docker only: Podman's test root cannot see the small disk";
  testing::TempDir temp;
  SmallDisk disk(temp.path() / "disk", "8m");
  ASSERT_TRUE(disk.mounted()) << "cannot mount a tmpfs: " << ErrnoText(errno);
  {
    FaultApp app(temp.path() / "disk" / "mini", "disk");
    // down writes .vantle as up would, so that only up's own writes are left.
    ShopStack::Run down = app.Vantle({"down", "--plain"});
    ASSERT_EQ(down.code, 0) << down.out << down.err;
    disk.Fill();
    ShopStack::Run up = app.Vantle({"up", "--plain"});
    EXPECT_EQ(up.code, 2) << up.out << up.err;
    EXPECT_THAT(up.out, HasSubstr("  [FAIL] Build  cannot write " + (app.app() / ".vantle/up.log").string() +
                                  ": No space left on device\n"));
    EXPECT_THAT(up.out, HasSubstr("         Fix: free some space on the disk that holds " + app.app().string() +
                                  ", then run vantle up again.\n"));
    EXPECT_EQ(up.out.find("the build failed"), std::string::npos) << up.out;
  }
}

// A front page that sends the browser to a sign-in page elsewhere answers, and
// that is all the probe needs to know: it sends nothing to the other address.
TEST(FaultsE2E, AFrontPageThatRedirectsElsewhereProvesTheProxy) {
  Elsewhere sso;
  ASSERT_NE(sso.port(), 0) << "no listener on 127.0.0.2";
  testing::TempDir temp;
  FaultApp app(temp.path() / "mini", "redirect");
  app.Write("public/index.php",
            fmt::format("<?php header('Location: http://127.0.0.2:{}/login', true, 302);\n", sso.port()));
  // The default health check asks for the front page and follows it too.
  app.settings()["health_check"] = "true";
  ShopStack::Run up = app.Vantle({"up", "--plain"});
  EXPECT_EQ(up.code, 0) << up.out << up.err << app.stack().Logs();
  EXPECT_THAT(up.out, HasSubstr("  [ OK ] Proxy  HAProxy answers"));
  EXPECT_EQ(sso.connections(), 0);

  // A shell whose input is closed reads an empty one, as the other commands
  // give their programs.
  ShopStack::Run shell =
      VantleWithoutInput(app.app(), {"shell", "sh", "-c", "cat; echo read all"}, app.stack().VantleEnv());
  EXPECT_EQ(shell.code, 0) << shell.err;
  EXPECT_EQ(shell.out, "read all\n");
  EXPECT_EQ(shell.err, "");
}

// The engine goes away while up waits for the health check: up says so a few
// seconds later, with the engine's error, instead of waiting out --wait and
// blaming the app.
TEST(FaultsE2E, AnEngineThatGoesAwayEndsTheHealthWait) {
  if (OnPodman()) GTEST_SKIP() << "Docker only: podman's own commands need no socket to go away";
  const std::string host = EnvOr("DOCKER_HOST", "unix:///var/run/docker.sock");
  if (!host.starts_with("unix://")) GTEST_SKIP() << "the engine is not on a Unix socket: " << host;
  testing::TempDir temp;
  EngineRelay relay(host.substr(7), temp.path() / "relay.sock");
  ASSERT_TRUE(relay.ok());
  FaultApp app(temp.path() / "mini", "gone");
  // Never passes: during the start period the health stays "starting".
  app.settings()["health_check"] = "false";
  auto running = std::async(std::launch::async, [&] {
    return app.Vantle({"up", "--plain", "--wait", "150s"}, {"DOCKER_HOST=" + relay.host()});
  });

  // The moment to pull the plug: the app container runs its health check.
  const auto limit = Clock::now() + std::chrono::minutes(15);
  std::string state;
  while (Clock::now() < limit && running.wait_for(seconds(1)) != std::future_status::ready) {
    const std::string id = app.stack().Container("app");
    if (id.empty()) continue;
    state = app.stack().Engine({"inspect", "--format", "{{.State.Status}} {{.State.Health.Status}}", id}).Stdout;
    if (state.starts_with("running starting")) break;
  }
  ASSERT_TRUE(state.starts_with("running starting")) << state;
  relay.Stop();
  const auto stopped = Clock::now();

  ShopStack::Run up = running.get();
  EXPECT_LT(Clock::now() - stopped, seconds(60)) << "up waited on after the engine went away";
  EXPECT_EQ(up.code, 2) << up.out << up.err;
  EXPECT_THAT(up.out, ::testing::ContainsRegex("  \\[FAIL\\] App    the engine stopped answering: compose ps failed: .*" +
                                               std::string("relay\\.sock")));
  EXPECT_THAT(up.out, HasSubstr("         Fix: start the container engine again"));
  EXPECT_EQ(up.out.find("health check has not passed"), std::string::npos) << up.out;
}

// The MySQL stand-in's container, started as the stack starts it: without
// CAP_KILL, so its entrypoint cannot signal the server once the server is the
// mysql user.
struct StandIn {
  std::string name;
  engine::ExecRunner runner;

  explicit StandIn(std::string suffix) : name(fmt::format("vantle-e2e-mysql-{}-{}", suffix, ::getpid())) {}
  ~StandIn() { docker({"rm", "--force", "--volumes", name}); }

  // From /tmp: Podman's command runs only in folders its root shares.
  engine::Result docker(const std::vector<std::string>& args) {
    return runner.Output(engine::Context::WithTimeout(seconds(120)), "/tmp", EngineProgram(), args);
  }

  engine::Result Start(const std::vector<std::string>& extra, const std::vector<std::string>& server_options) {
    // The capabilities the stack's compose file gives MySQL.
    std::vector<std::string> args = {"run", "--detach", "--name", name, "--cap-drop", "ALL"};
    for (const char* capability : {"CHOWN", "DAC_OVERRIDE", "FOWNER", "SETUID", "SETGID"}) {
      args.insert(args.end(), {"--cap-add", capability});
    }
    args.insert(args.end(), {"--env", "MYSQL_ROOT_PASSWORD=root", "--env", "MYSQL_DATABASE=app"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(EnvOr("VANTLE_E2E_MYSQL_IMAGE", "vantle-test/mysql:standin"));
    args.insert(args.end(), server_options.begin(), server_options.end());
    return docker(args);
  }

  // The container's log once it holds text or the container stopped.
  std::string LogWhen(std::string_view text, seconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string log;
    while (Clock::now() < deadline) {
      // Asked before the log is read, so that a stopped container's log is whole.
      const bool stopped = docker({"inspect", "--format", "{{.State.Running}}", name}).Stdout.starts_with("false");
      engine::Result r = docker({"logs", name});
      log = r.Stdout + r.Stderr;
      if (stopped || log.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(seconds(1));
    }
    return log;
  }
};

// On a slow machine the set-up server answers after the entrypoint's first
// looks, by which time it is the mysql user: the set-up still completes.
TEST(MySQLStandIn, ASlowStartCompletesItsSetUp) {
  StandIn mysql("slow");
  engine::Result started = mysql.Start({"--cpus", "0.1"}, {"--skip-host-cache", "--skip-name-resolve"});
  ASSERT_TRUE(started.OK()) << started.Stderr;
  const std::string log = mysql.LogWhen("mysql-entrypoint: set-up done", seconds(300));
  EXPECT_THAT(log, HasSubstr("mysql-entrypoint: set-up done"));
  EXPECT_EQ(log.find("did not start"), std::string::npos) << log;
}

// A server that dies during the set-up leaves its own words last in the log,
// where up's failure shows them.
TEST(MySQLStandIn, AServerThatDiesDuringItsSetUpSaysWhy) {
  StandIn mysql("dies");
  engine::Result started = mysql.Start({}, {"--no-such-option"});
  ASSERT_TRUE(started.OK()) << started.Stderr;
  const std::string log = mysql.LogWhen("unknown option '--no-such-option'", seconds(300));
  EXPECT_THAT(log, ::testing::ContainsRegex("mysql-entrypoint: the server stopped during its set-up \\(exit status "
                                            "[0-9]+\\); it said:\n"));
  EXPECT_THAT(log, HasSubstr("unknown option '--no-such-option'"));
}

}  // namespace
}  // namespace vantle::e2e
