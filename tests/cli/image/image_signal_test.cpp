// Stop signals sent to a running vantle image get: the real binary, in a
// process group of its own as a shell starts it, against a real HTTPS
// server or real git and a remote that stall half-way. The engine is the
// session's real one (image get looks for it first). Needs DOCKER_HOST from
// scripts/engine.sh.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/image/image_world.h"
#include "cli/image/tls_server.h"
#include "digest/sha256.h"
#include "support/gate.h"
#include "support/local_server.h"
#include "support/shell.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Gate;
using testing::TempDir;
using testing::TlsServer;

// A catalog file with one image under a tag unique to the run, its tar of
// size bytes with digest sum on host.
fs::path writeCatalog(const TempDir& dir, const std::string& host, const std::string& sum, size_t size) {
  std::random_device random;
  const std::string tag = "vantle-test/signals:" + std::to_string(random());
  return dir.Write("catalog.json", fmt::format(R"({{"version": 1, "images": [{{"tag": "{}", "line": "8.5",
      "image_id": "sha256:{}", "tar": {{"host": "{}", "project": "platform/images", "ref": "main",
      "path": "morvale/test-image.tar", "sha256": "{}", "size": {}}}}}]}})",
                                               tag, std::string(64, 'e'), host, sum, size));
}

// vantle, started with args and extra environment entries in a process
// group of its own, its output read through a pipe.
class Vantle {
 public:
  Vantle(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir) {
    // The test's entries replace the inherited ones of the same name.
    auto named = [&env](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('='));
      for (const auto& own : env) {
        if (own.starts_with(std::string(name) + "=")) return true;
      }
      return false;
    };
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!named(*e)) env_texts.emplace_back(*e);
    }
    env_texts.insert(env_texts.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& t : env_texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_texts = {VANTLE_BINARY, "-C", dir.string()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& t : argv_texts) argv.push_back(t.data());
    argv.push_back(nullptr);

    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Whatever this test program ignores (SIGHUP under nohup), vantle
    // starts with the stop signals live, as from a shell.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    out_ = fds[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Vantle() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);  // only when a test failed before the end
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Sends signal to vantle alone, or to its whole group as the terminal's
  // keys reach it.
  void Signal(int signal, bool to_group) const { ::kill(to_group ? -pid_ : pid_, signal); }

  // Waits for the end, up to a minute, and gives how it ended.
  std::string Wait() {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (std::chrono::steady_clock::now() < limit) {
      drain();
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        drain();
        output = testing::WithoutTimes(output);
        if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
        return fmt::format("exit {}", WEXITSTATUS(status));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "still running";
  }

  // Whether it still runs; an ended one is left for Wait to collect.
  bool Running() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    return info.si_pid == 0;
  }

  std::string output;  // once it ended, without the times steps took

 private:
  void drain() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1;
};

// Waits, up to a minute, until found says yes or vantle has ended.
template <class Found>
bool waitFor(const Vantle& vantle, Found found) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit && vantle.Running()) {
    if (found()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The files and folders in a folder whose names end in suffix, or start
// with prefix.
std::vector<std::string> namesIn(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if ((!prefix.empty() && name.starts_with(prefix)) || (!suffix.empty() && name.ends_with(suffix))) {
      names.push_back(name);
    }
  }
  return names;
}

TEST(ImageGetSignals, ADownloadStoppedBySignalLeavesNothing) {
  const std::string tar(24 * 1024, 't');
  const std::string sum = digest::HexSha256(tar);
  // The case's own, set while the server runs: an atomic, since the server's
  // threads learn of the request through another process, which the
  // thread sanitizer cannot see.
  std::atomic<Gate*> gate{nullptr};
  struct Case {
    std::string name;
    int signal;
    bool to_group;
  } cases[] = {
      {"Ctrl+C", SIGINT, true},
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
  };
  for (const auto& c : cases) {
    // Half the tar, then nothing until the test ends.
    TlsServer server([&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(tar.size(), "application/octet-stream",
                               [&](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(tar.data(), tar.size() / 2);
                                 gate.load()->Wait();
                                 return false;
                               });
    });
    Gate held;
    gate.store(&held);
    TempDir dir;
    const fs::path cache = dir.path() / "cache/vantle/images";
    Vantle vantle({"image", "get"},
                  {"VANTLE_CATALOG=" + writeCatalog(dir, server.host(), sum, tar.size()).string(),
                   "VANTLE_GITLAB_TOKEN=glpat-vantle-test", "SSL_CERT_FILE=" + TlsServer::TrustFile(),
                   "XDG_CACHE_HOME=" + (dir.path() / "cache").string()},
                  dir.path());
    const bool half_here = waitFor(vantle, [&] {
      for (const auto& name : namesIn(cache, "", ".partial")) {
        std::error_code ec;
        if (fs::file_size(cache / name, ec) == tar.size() / 2) return true;
      }
      return false;
    });
    ASSERT_TRUE(half_here) << c.name << ": " << vantle.Wait() << "\n" << vantle.output;
    vantle.Signal(c.signal, c.to_group);
    EXPECT_EQ(vantle.Wait(), fmt::format("signal {}", c.signal)) << c.name << "\n" << vantle.output;
    EXPECT_THAT(namesIn(cache, "", ".partial"), ::testing::IsEmpty()) << c.name;
    EXPECT_THAT(vantle.output, HasSubstr("  [FAIL] Fetch  interrupted after 12 KB.\n")) << c.name;
    EXPECT_THAT(vantle.output, Not(HasSubstr("Three ways in"))) << c.name;
    EXPECT_THAT(vantle.output, Not(HasSubstr("try again later"))) << c.name;
  }
}

// SIGTERM while git clones from a remote that stalls: the clone folder goes,
// and there is no advice about getting in.
TEST(ImageGetSignals, TheGitRoadStoppedBySignalLeavesNothing) {
  VANTLE_REQUIRE_TOOL("git-lfs");
  testing::LocalServer remote;
  std::atomic<bool> asked{false};
  Gate gate;
  remote.http.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    asked = true;
    res.set_content_provider(1000, "application/x-git-upload-pack-advertisement",
                             [&](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("001e# service=git-upload-pack\n", 30);
                               gate.Wait();
                               return false;
                             });
  });
  remote.Start();
  TempDir dir;
  const fs::path gitconfig = dir.Write("gitconfig", "[url \"" + remote.URL("/platform/images.git") +
                                                        "\"]\n\tinsteadOf = git@images.test:platform/images.git\n");
  const fs::path cache = dir.path() / "cache/vantle/images";
  Vantle vantle({"image", "get"},
                {"VANTLE_CATALOG=" + writeCatalog(dir, "images.test", std::string(64, 'a'), 4096).string(),
                 "VANTLE_GITLAB_TOKEN=", "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=" + gitconfig.string(),
                 "XDG_CACHE_HOME=" + (dir.path() / "cache").string()},
                dir.path());
  ASSERT_TRUE(waitFor(vantle, [&] { return asked.load(); })) << vantle.Wait() << "\n" << vantle.output;
  EXPECT_THAT(namesIn(cache, "git-", ""), ::testing::SizeIs(1));
  vantle.Signal(SIGTERM, false);
  EXPECT_EQ(vantle.Wait(), "signal 15") << vantle.output;
  EXPECT_THAT(namesIn(cache, "git-", ""), ::testing::IsEmpty());
  EXPECT_THAT(vantle.output, HasSubstr("  [FAIL] Fetch  interrupted.\n"));
  EXPECT_THAT(vantle.output, Not(HasSubstr("Three ways in")));
}

}  // namespace
}  // namespace vantle::cli
