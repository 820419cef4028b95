// The git road of image get with real git and git-lfs: a local bare
// repository holding the tar in LFS, reached through url.<base>.insteadOf in
// a git configuration of the test's own.

#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/image/image.h"
#include "cli/image/image_world.h"
#include "engine/runner.h"
#include "support/gate.h"
#include "support/local_server.h"
#include "support/test_app.h"
#include "term/printer.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

// Exercises the fetch of an image through git, from the clone to the load into the engine, plus
// two ways it fails: a checkout holding only an LFS pointer and a server that falls silent.
// GitRemote or a local HTTP server plays the remote, GitConfig points the process's git at it, and
// a Fixture then runs the command with a cache of its own. The configuration must be in place
// before the command runs, because the git child processes inherit it from the environment. The
// host name here feeds both the catalog and the insteadOf rules, which must agree or git would try
// the real address.
const std::string kHost = "images.test";

// The remote and two git configurations: one with git LFS installed, one
// without (so git leaves the pointer). Both send the image server's SSH
// and HTTPS addresses to the local bare repository.
struct GitRemote {
  TempDir dir;
  // GoogleTest's ASSERT macros can't be used in a constructor, so a failed setup is kept here and
  // each test asserts that it is empty.
  std::string error;
  fs::path with_lfs, without_lfs;

  explicit GitRemote(const testing::ImageWorld& world) {
    fs::path remote = dir.path() / "remote.git";
    std::string redirect = "[url \"file://" + remote.string() + "\"]\n"
                           "\tinsteadOf = git@" + kHost + ":platform/images.git\n"
                           "\tinsteadOf = https://" + kHost + "/platform/images.git\n"
                           "[user]\n\tname = Vantle Test\n\temail = test@vantle.invalid\n"
                           "[init]\n\tdefaultBranch = main\n";
    without_lfs = dir.Write("without-lfs.gitconfig", redirect);
    with_lfs = dir.Write("with-lfs.gitconfig", redirect);
    // Only with_lfs is named here, so git lfs install writes its filters into that file and
    // without_lfs stays as written above. The prefix holds for a single command, which is why it
    // is repeated before each git call that needs it.
    std::string env = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + ShellQuote(with_lfs.string()) + " ";
    fs::path src = dir.path() / "src";
    fs::create_directories(src / "morvale");
    fs::copy_file(world.tar, src / "morvale/test-image.tar");
    std::string cd = "cd " + ShellQuote(src.string()) + " && ";
    // Tracking must come before git add, or the tar would be committed as an ordinary blob and no
    // pointer would exist. The && chain stops at the first failure, so the error text comes from
    // the step that broke.
    auto run = RunShell(env + "git lfs install --skip-repo && git init -q --bare " + ShellQuote(remote.string()) +
                        " && git -C " + ShellQuote(remote.string()) + " config uploadpack.allowFilter true && " + cd +
                        env + "git init -q && " + cd + env + "git lfs track 'morvale/*.tar' >/dev/null && " + cd +
                        env + "git add . && " + cd + env + "git commit -qm image && " + cd + env +
                        "git push -q file://" + ShellQuote(remote.string()) + " main");
    if (run.exit_code != 0) error = "could not make the git remote: " + run.err;
  }
};

// Sets the process's git configuration for one test and puts it back.
struct GitConfig {
  // setenv copies the string, so the path may be a temporary, but the file itself must exist for
  // as long as git runs. The variables belong to the whole process, so two of these must not be
  // alive at once.
  explicit GitConfig(const fs::path& file) {
    ::setenv("GIT_CONFIG_GLOBAL", file.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  ~GitConfig() {
    ::unsetenv("GIT_CONFIG_GLOBAL");
    ::unsetenv("GIT_CONFIG_NOSYSTEM");
  }
};

struct Fixture {
  TempDir dir;
  engine::ExecRunner runner;
  testing::TestApp t;
  explicit Fixture(const testing::ImageWorld& world) : t(dir.str()) {
    t.app.Runner = &runner;
    t.app.Catalog = [&world] { return world.Catalog(kHost); };
    t.env["XDG_CACHE_HOME"] = (dir.path() / "cache").string();
  }
  // Follows from XDG_CACHE_HOME above and must match the folder the command uses; otherwise
  // clones() would find nothing and the checks for an empty list would pass without proving
  // anything.
  fs::path cache() const { return dir.path() / "cache/vantle/images"; }
  std::vector<fs::path> clones() const {
    std::vector<fs::path> found;
    std::error_code ec;
    // The error_code forms don't throw: a cache folder that was never created gives an empty list.
    for (fs::directory_iterator it(cache(), ec), end; !ec && it != end; it.increment(ec)) found.push_back(it->path());
    return found;
  }
};

TEST(ImageGit, ClonesChecksLoadsAndKeeps) {
  VANTLE_REQUIRE_TOOL("git-lfs");
  VANTLE_REQUIRE_IMAGE_WORLD(world);
  GitRemote remote(world);
  ASSERT_EQ(remote.error, "");
  GitConfig config(remote.with_lfs);
  world.Remove();

  Fixture kept(world);
  EXPECT_EQ(kept.t.Run({"image", "get", world.tag, "--keep"}), 0) << kept.t.out.str();
  auto clones = kept.clones();
  ASSERT_EQ(clones.size(), 1u);
  EXPECT_THAT(clones[0].filename().string(), ::testing::StartsWith("git-"));
  const fs::path tar = clones[0] / "morvale/test-image.tar";
  // Equal bytes show that LFS put the real tar in the checkout and not its pointer.
  EXPECT_EQ(testing::ReadFile(tar), testing::ReadFile(world.tar));
  EXPECT_EQ(testing::WithoutTimes(kept.t.out.str()),
            "\n  Vantle image get  " + world.tag + "\n\n"
            "  [ .. ] Fetch  git LFS from images.test (" + term::Size(world.size) + ")\n"
            "  [ OK ] Fetch  " + term::Size(world.size) + " with git LFS from images.test (platform/images)\n"
            "  [ .. ] sha256 checking (" + term::Size(world.size) + ")\n"
            "  [ OK ] sha256 " + world.sha256.substr(0, 12) + " matches Morvale's tar\n"
            "  [ .. ] Load   docker load: " + term::Size(world.size) + " into the engine\n"
            "  [ OK ] Load   loaded into docker\n"
            "  [ OK ] Id     " + catalog::ShortID(world.id) + " matches Morvale\n\n"
            "  " + world.tag + " is Morvale's own, byte for byte. Next: vantle up\n"
            "  The tar is kept at " + tar.string() + "\n\n");

  // With a token, --git still takes git; over HTTPS; the clone goes after.
  world.Remove();
  Fixture https(world);
  https.t.env["VANTLE_GITLAB_TOKEN"] = "glpat-not-used";
  EXPECT_EQ(https.t.Run({"image", "get", world.tag, "--git", "--https"}), 0) << https.t.out.str();
  EXPECT_TRUE(https.clones().empty());
}

TEST(ImageGit, APointerOnlyCheckoutGivesTheLFSAdvice) {
  // git-lfs is needed here too, because GitRemote uses it to build the remote; only the fetching
  // side goes without.
  VANTLE_REQUIRE_TOOL("git-lfs");
  VANTLE_REQUIRE_IMAGE_WORLD(world);
  GitRemote remote(world);
  ASSERT_EQ(remote.error, "");
  GitConfig config(remote.without_lfs);
  world.Remove();

  Fixture f(world);
  // A fetch that fails exits with 2, unlike a tar with the wrong content, which gives 1.
  EXPECT_EQ(f.t.Run({"image", "get", world.tag}), 2);
  EXPECT_THAT(f.t.out.str(),
              HasSubstr("  [FAIL] Fetch  git fetched a pointer, not the image: is git-lfs installed for this git "
                        "(git lfs install)?\n"
                        "         Three ways in, all with your own images.test access:\n"));
  EXPECT_TRUE(f.clones().empty());
}

// A remote that stops sending is given up after the speed floor's time
// (git's own floor, set on its command line), with the advice that it is
// the server's fault; the clone folder goes.
TEST(ImageGit, AStalledRemoteIsGivenUp) {
  VANTLE_REQUIRE_TOOL("git-lfs");
  VANTLE_REQUIRE_IMAGE_WORLD(world);
  testing::LocalServer remote;
  testing::Gate gate;
  remote.http.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    // The response promises 1000 bytes but sends 30, so git keeps waiting for the other 970.
    res.set_content_provider(1000, "application/x-git-upload-pack-advertisement",
                             [&](size_t, size_t, httplib::DataSink& sink) {
                               // A packet line of git's protocol starts with its own length in
                               // hex, counting those four digits: 001e is 30, that is 4 plus the
                               // 26 characters after it.
                               sink.write("001e# service=git-upload-pack\n", 30);
                               gate.Wait();
                               return false;
                             });
  });
  remote.Start();
  TempDir conf;
  // The SSH address is rewritten to an HTTP one, so git's HTTP speed floor applies, while the
  // failure text still names the SSH address.
  GitConfig config(conf.Write("gitconfig", "[url \"" + remote.URL("/platform/images.git") + "\"]\n"
                                           "\tinsteadOf = git@" + kHost + ":platform/images.git\n"));
  Fixture f(world);
  // Thirty bytes and then silence stay under this floor, and the one-second time keeps the test
  // short.
  f.t.app.Stall = {1024, std::chrono::seconds(1)};
  // The image is not removed first here, so without --force a copy left by another test would end
  // the command before any fetch.
  EXPECT_EQ(f.t.Run({"image", "get", world.tag, "--force"}), 2);
  const std::string out = testing::WithoutTimes(f.t.out.str());
  EXPECT_THAT(out, HasSubstr("  [FAIL] Fetch  git could not fetch it from git@images.test:platform/images.git: the "
                             "server stopped sending.\n"));
  // This wording is libcurl's, which shows that git gave up by itself.
  EXPECT_THAT(out, HasSubstr("Operation too slow"));
  EXPECT_THAT(out, HasSubstr("         The fault is on images.test's side, not in your access: try again later.\n\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Three ways in")));
  EXPECT_TRUE(f.clones().empty());
}

TEST(ImageGit, ProgressLinesReachTheSpinner) {
  VANTLE_REQUIRE_TOOL("git-lfs");
  VANTLE_REQUIRE_IMAGE_WORLD(world);
  GitRemote remote(world);
  ASSERT_EQ(remote.error, "");
  GitConfig config(remote.with_lfs);

  Fixture f(world);
  io::StringWriter screen;
  term::Printer p(screen, term::Style{false, false, true, false});
  // A local fetch is over quickly; redrawing every millisecond gives the spinner a chance to show
  // the meter before it ends.
  p.spin_interval = std::chrono::milliseconds(1);
  // Calling the fetch step directly lets the test supply its own printer and capture the redrawn
  // frames.
  GitFetch fetched = gitLFS(f.t.app, engine::Context::Background(), p, GitTransport::kSSH,
                            world.Catalog(kHost).Images[0]);
  ASSERT_FALSE(fetched.err.has_value()) << screen.str();
  // A redrawn frame shows git's own meter, cut to the spinner's width.
  EXPECT_THAT(screen.str(), ::testing::ContainsRegex("Fetch  git LFS: [^\r]*%"));
}

}  // namespace
}  // namespace vantle::cli
