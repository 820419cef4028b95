// The token road of image get against servers that send too much, stall or
// crawl, a disk that fills, and a second run beside it: the real HTTPS
// server and real files, with a scripted engine (the engine is not the
// point here).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/image/image_world.h"
#include "cli/image/tls_server.h"
#include "digest/sha256.h"
#include "http/client.h"
#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/gate.h"
#include "support/shell.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Answer;
using testing::FakeRunner;
using testing::Gate;
using testing::TempDir;
using testing::TlsServer;

const std::string kTag = "morvale/php-apache:8.5r3";
const std::string kInspect = "docker image inspect --format {{.Id}} " + kTag;
const std::string kImageID = "sha256:950dcf67937ab1b305d9610e7cce4b7a7282829194c96e0476ecdbabfca71946";
const std::string kTarName = "morvale-php8.5r3-apache.tar";
const std::string kServerAdvice = "The fault is on HOST's side, not in your access: try again later.";

// Bytes that stand in for the tar: no text, no repetition a server could
// compress away.
std::string tarBytes(size_t n) {
  std::string bytes(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// One run of image get for morvale/php-apache:8.5r3, its tar being tar on
// host, with the cache folder under cache_base; the speed floor's time is
// one second. The scripted engine records the digest of each file it is
// given to load, read when it is given.
struct GetRun {
  TempDir dir;
  FakeRunner runner;
  testing::TestApp t;
  http::CurlClient client;
  fs::path cache;
  std::mutex mu;
  std::vector<std::string> loaded_paths, loaded_digests;

  GetRun(const std::string& tar, const std::string& host, const fs::path& cache_base)
      : t(dir.str()), client(t.app.Getenv), cache(cache_base / "vantle/images") {
    t.env["SSL_CERT_FILE"] = TlsServer::TrustFile();
    t.env["XDG_CACHE_HOME"] = cache_base.string();
    t.env["VANTLE_GITLAB_TOKEN"] = "glpat-vantle-test";
    t.app.HTTP = &client;
    t.app.Runner = &runner;
    t.app.Stall = {1024, std::chrono::seconds(1)};
    const std::string sum = digest::HexSha256(tar);
    const auto size = static_cast<int64_t>(tar.size());
    t.app.Catalog = [host, sum, size] {
      catalog::Catalog c = catalog::MustLoad();
      c.Images[0].Tar->Host = host;
      c.Images[0].Tar->SHA256 = sum;
      c.Images[0].Tar->Size = size;
      return c;
    };
    testing::ScriptDockerEngine(runner);
    runner.On(kInspect, Answer("", "Error: No such image\n", 1));
    runner.On(kInspect, Answer(kImageID + "\n"));
    runner.On("docker load -i *", [this](const FakeRunner::Call& call) {
      std::lock_guard lock(mu);
      loaded_paths.push_back(call.Args.back());
      loaded_digests.push_back(digest::HexSha256(testing::ReadFile(call.Args.back())));
      return Answer("Loaded image: " + kTag + "\n");
    });
  }

  // The names in the cache folder.
  std::vector<std::string> cached() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    return names;
  }
  std::string out() const { return testing::WithoutTimes(t.out.str()); }
};

std::string withHost(std::string text, const std::string& host) {
  for (size_t at; (at = text.find("HOST")) != std::string::npos;) text.replace(at, 4, host);
  return text;
}

TEST(ImageGetHostile, TooMuchStalledSilentAndSteadyServers) {
  const std::string tar = tarBytes(24 * 1024);
  const size_t half = tar.size() / 2;
  // The case's own, set while the server runs: an atomic, since the server's
  // threads learn of the request through another process, which the
  // thread sanitizer cannot see.
  std::atomic<Gate*> gate{nullptr};
  struct Case {
    std::string name;
    TlsServer::Handler handler;
    int code;
    std::string lines;  // what follows the title; HOST stands for the server
  };
  // Far more than the image, with no length said; it ends at 4 MB only so
  // that a client without a limit cannot fill the test's disk.
  auto endless = [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset >= 4 << 20) {
        sink.done();
        return true;
      }
      return sink.write(tar.data(), tar.size());
    });
  };
  auto announcing = [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(tar.size() * 10, "application/octet-stream",
                             [&](size_t, size_t, httplib::DataSink& sink) { return sink.write(tar.data(), tar.size()); });
  };
  auto stalling = [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(tar.size(), "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) {
        gate.load()->Wait();
        return false;
      }
      return sink.write(tar.data(), half);
    });
  };
  auto silent = [&](const httplib::Request&, httplib::Response& res) {
    gate.load()->Wait();
    res.status = 500;
  };
  // 2 KB every 150 ms: about 13 KB a second for almost two seconds, above a
  // floor of 1 KB a second over one second.
  auto steady = [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset >= tar.size()) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return sink.write(tar.data() + offset, std::min<size_t>(2048, tar.size() - offset));
    });
  };
  const std::string bar = "  [ .. ] Fetch  from HOST (24 KB)\n";
  std::vector<Case> cases = {
      {"endless", endless, 2,
       bar + "  [FAIL] Fetch  HOST sent more than the image's 24 KB, so the download was stopped.\n         " +
           kServerAdvice + "\n\n"},
      {"announces too much", announcing, 2,
       "  [FAIL] Fetch  HOST announced 240 KB, more than the image's 24 KB, so nothing was fetched.\n         " +
           kServerAdvice + "\n\n"},
      {"stalls", stalling, 2,
       bar + "  [FAIL] Fetch  HOST stopped sending after 12 KB: less than 1 KB a second for 1s.\n         " +
           kServerAdvice + "\n\n"},
      {"silent", silent, 2,
       "  [FAIL] Fetch  HOST stopped sending: less than 1 KB a second for 1s.\n         " + kServerAdvice + "\n\n"},
      {"slow but steady", steady, 0,
       bar + "  [ OK ] Fetch  24 KB from HOST (morvale-platform/images)\n"
             "  [ OK ] sha256 " + digest::HexSha256(tar).substr(0, 12) + " matches Morvale's tar\n"
             "  [ .. ] Load   docker load: 24 KB into the engine\n"
             "  [ OK ] Load   loaded into docker\n"
             "  [ OK ] Id     950dcf67937a matches Morvale\n\n"
             "  " + kTag + " is Morvale's own, byte for byte. Next: vantle up\n\n"},
  };
  for (const auto& c : cases) {
    TlsServer server(c.handler);
    Gate held;
    gate.store(&held);
    TempDir cache;
    GetRun run(tar, server.host(), cache.path());
    EXPECT_EQ(run.t.Run({"image", "get"}), c.code) << c.name << "\n" << run.t.out.str();
    EXPECT_EQ(run.out(), "\n  Vantle image get  " + kTag + "\n\n" + withHost(c.lines, server.host())) << c.name;
    EXPECT_THAT(run.cached(), ::testing::IsEmpty()) << c.name;
  }
}

// A small tmpfs, mounted for one test under a folder of its own and
// unmounted when it goes.
struct SmallDisk {
  TempDir dir;
  std::string error;
  explicit SmallDisk(const std::string& size) {
    auto mounted = testing::RunShell("mount -t tmpfs -o size=" + size + " vantle-test " + testing::ShellQuote(dir.str()));
    if (mounted.exit_code != 0) error = "cannot mount a tmpfs (this test runs as root): " + mounted.err;
  }
  ~SmallDisk() {
    if (error.empty()) testing::RunShell("umount " + testing::ShellQuote(dir.str()));
  }
};

TEST(ImageGetHostile, AFullDiskSaysWhereRoomIsNeeded) {
  // The disk is too small from the start: nothing is asked for.
  {
    SmallDisk disk("256k");
    ASSERT_EQ(disk.error, "");
    const std::string tar = tarBytes(512 * 1024);
    TlsServer server([&](const httplib::Request&, httplib::Response& res) {
      res.set_content(tar, "application/octet-stream");
    });
    GetRun run(tar, server.host(), disk.dir.path());
    EXPECT_EQ(run.t.Run({"image", "get"}), 2);
    const std::string cache = run.cache.string();
    EXPECT_THAT(run.out(), HasSubstr("  [FAIL] Fetch  the image needs 512 KB in " + cache + ", and only "));
    EXPECT_THAT(run.out(), HasSubstr(" is free there.\n         Free 512 KB on the disk that holds " + cache +
                                     ", then run vantle image get again.\n\n"));
    EXPECT_THAT(run.out(), Not(HasSubstr("Three ways in")));
    EXPECT_TRUE(server.seen().empty());
    EXPECT_THAT(run.cached(), ::testing::IsEmpty());
  }
  // The disk fills while the tar arrives: something else takes the room.
  SmallDisk disk("512k");
  ASSERT_EQ(disk.error, "");
  const std::string tar = tarBytes(384 * 1024);
  TlsServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(tar.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(tar.data(), 128 * 1024);
                               if (offset == 128 * 1024) disk.dir.Write("filler", std::string(256 * 1024, 'f'));
                               return sink.write(tar.data() + offset, std::min<size_t>(64 * 1024, tar.size() - offset));
                             });
  });
  GetRun run(tar, server.host(), disk.dir.path());
  EXPECT_EQ(run.t.Run({"image", "get"}), 2);
  const std::string cache = run.cache.string();
  EXPECT_THAT(run.out(), HasSubstr("  [FAIL] Fetch  the download broke off after "));
  EXPECT_THAT(run.out(), HasSubstr(" KB: cannot write " + cache + "/" + kTarName + "."));
  EXPECT_THAT(run.out(), HasSubstr(".partial: No space left on device\n"
                                   "         Free 384 KB on the disk that holds " + cache +
                                   ", then run vantle image get again.\n\n"));
  EXPECT_THAT(run.out(), Not(HasSubstr("Three ways in")));
  EXPECT_THAT(run.cached(), ::testing::IsEmpty());
}

// Two runs at once share the cache folder: each writes, hashes and loads a
// file of its own, and neither takes the other's for a dead run's, while
// what a run that is gone left behind is cleaned up.
TEST(ImageGetHostile, TwoRunsAtOnce) {
  const std::string tar = tarBytes(64 * 1024);
  const std::string sum = digest::HexSha256(tar);
  std::mutex mu;
  std::condition_variable cv;
  int halves = 0;
  // Each answer sends its first half, then waits until the other has too.
  TlsServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(tar.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               const size_t half = tar.size() / 2;
                               if (offset == 0) return sink.write(tar.data(), half);
                               {
                                 std::unique_lock lock(mu);
                                 ++halves;
                                 cv.notify_all();
                                 cv.wait_for(lock, std::chrono::seconds(10), [&] { return halves >= 2; });
                               }
                               return sink.write(tar.data() + half, tar.size() - half);
                             });
  });
  TempDir shared;
  const fs::path cache = shared.path() / "vantle/images";
  shared.Write("vantle/images/" + kTarName + ".x1y2z3w4.partial", "left by a run that was killed");
  shared.Write("vantle/images/" + kTarName + ".partial", "left by an older Vantle");
  shared.Write("vantle/images/notes.txt", "the user's");

  GetRun first(tar, server.host(), shared.path());
  GetRun second(tar, server.host(), shared.path());
  int codes[2] = {-1, -1};
  std::thread other([&] { codes[1] = second.t.Run({"image", "get"}); });
  codes[0] = first.t.Run({"image", "get"});
  other.join();

  EXPECT_EQ(codes[0], 0) << first.t.out.str();
  EXPECT_EQ(codes[1], 0) << second.t.out.str();
  EXPECT_EQ(server.seen().size(), 2u);
  ASSERT_EQ(first.loaded_paths.size(), 1u);
  ASSERT_EQ(second.loaded_paths.size(), 1u);
  EXPECT_NE(first.loaded_paths[0], second.loaded_paths[0]);
  EXPECT_THAT(first.loaded_digests, ::testing::ElementsAre(sum));
  EXPECT_THAT(second.loaded_digests, ::testing::ElementsAre(sum));
  EXPECT_THAT(first.cached(), ::testing::ElementsAre("notes.txt"));
}

// A tar kept with --keep is the user's: a later run loads it instead of
// fetching, and never deletes it; one that is not Morvale's stays too.
TEST(ImageGetHostile, AKeptTarIsTheUsers) {
  const std::string tar = tarBytes(32 * 1024);
  const std::string sum12 = digest::HexSha256(tar).substr(0, 12);
  TlsServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(tar, "application/octet-stream");
  });
  TempDir shared;
  GetRun kept(tar, server.host(), shared.path());
  const fs::path kept_tar = kept.cache / kTarName;
  EXPECT_EQ(kept.t.Run({"image", "get", "--keep"}), 0) << kept.t.out.str();
  EXPECT_THAT(kept.out(), HasSubstr("  The tar is kept at " + kept_tar.string() + "\n\n"));
  EXPECT_EQ(testing::ReadFile(kept_tar), tar);

  GetRun again(tar, server.host(), shared.path());
  EXPECT_EQ(again.t.Run({"image", "get", "--force"}), 0) << again.t.out.str();
  EXPECT_EQ(again.out(), "\n  Vantle image get  " + kTag + "\n\n"
                         "  [ .. ] sha256 checking the tar kept at " + kept_tar.string() + " (32 KB)\n"
                         "  [ OK ] sha256 " + sum12 + " matches Morvale's tar\n"
                         "  [ .. ] Load   docker load: 32 KB into the engine\n"
                         "  [ OK ] Load   loaded into docker\n"
                         "  [ OK ] Id     950dcf67937a matches Morvale\n\n"
                         "  " + kTag + " is Morvale's own, byte for byte. Next: vantle up\n\n");
  EXPECT_THAT(again.loaded_paths, ::testing::ElementsAre(kept_tar.string()));
  EXPECT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(testing::ReadFile(kept_tar), tar);

  // A kept file that is not Morvale's stays as it is; the new tar is kept
  // beside it.
  std::string spoiled = tar;
  spoiled[100] ^= 1;
  shared.Write("vantle/images/" + kTarName, spoiled);
  GetRun fresh(tar, server.host(), shared.path());
  EXPECT_EQ(fresh.t.Run({"image", "get", "--force", "--keep"}), 0) << fresh.t.out.str();
  EXPECT_THAT(fresh.out(), HasSubstr("  [WARN] sha256 " + digest::HexSha256(spoiled).substr(0, 12) +
                                     " is not Morvale's tar (" + sum12 + "); it stays, and a new one is fetched.\n"));
  EXPECT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(testing::ReadFile(kept_tar), spoiled);
  auto names = fresh.cached();
  ASSERT_EQ(names.size(), 2u);
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names[0], ::testing::MatchesRegex("morvale-php8\\.5r3-apache-[a-z0-9]+\\.tar"));
  EXPECT_EQ(testing::ReadFile(fresh.cache / names[0]), tar);
  EXPECT_THAT(fresh.out(), HasSubstr("  The tar is kept at " + (fresh.cache / names[0]).string() + "\n\n"));
  EXPECT_THAT(fresh.loaded_digests, ::testing::ElementsAre(digest::HexSha256(tar)));
}

}  // namespace
}  // namespace vantle::cli
