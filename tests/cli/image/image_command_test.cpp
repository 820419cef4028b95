/*
 * The image command's list, verify and get are run against a scripted engine and git, with a
 * 40-byte text as the image tar. Fixture ties a temporary folder, a FakeRunner and a TestApp
 * together; a test scripts the answers first, then runs the command, then compares the output and
 * the calls made. catalogFor fits the built-in catalog to the small text, so the sha256 check can
 * pass without a download. Two tests start the real program instead, and the helpers at the end
 * are called directly.
 */
#include <sys/stat.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/image/image.h"
#include "cli/image/image_cache.h"
#include "cli/image/partial_file.h"
#include "cli/image/image_server.h"
#include "digest/sha256.h"
#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Answer;
using testing::FakeRunner;
using testing::RunFailure;
using testing::TempDir;

const std::string kTag = "morvale/php-apache:8.5r3";
const std::string kInspect = "docker image inspect --format {{.Id}} ";
// The id the catalog gives for kTag, and the one messages name as Morvale's. They show twelve
// digits after the sha256: prefix, here 950dcf67937a.
const std::string kImageID = "sha256:950dcf67937ab1b305d9610e7cce4b7a7282829194c96e0476ecdbabfca71946";
// Also accepted as Morvale's: list and verify report a match when the engine answers with this id
// instead of kImageID.
const std::string kConfigID = "sha256:b16ed6f87356d2f8149bb26e2866a6cb2e2c267a19f928211a4aa77350a6c698";
// git as the git road runs it, with the speed floor on its command line.
const std::string kGit = "git -c http.lowSpeedLimit=1024 -c http.lowSpeedTime=60 -c lfs.activitytimeout=60";
const std::string kForeignID = "sha256:feedfacecafe0000000000000000000000000000000000000000000000000000";
const std::string kUsage =
    "Usage: vantle image list [--json]\n"
    "       vantle image get [tag] [--file x.tar] [--git] [--https] [--keep] [--force]\n"
    "       vantle image verify [tag] [--file x.tar]\n"
    "\n"
    "The tag defaults to the image in vantle.json, or Vantle's newest Morvale image.\n";
// Follows a fetch that failed for want of access or of git LFS. A full disk and a stalled server
// get their own advice instead.
const std::string kAdvice =
    "         Three ways in, all with your own gitlab.example.org access:\n"
    "         1. A token: make a personal access token with read_repository, set VANTLE_GITLAB_TOKEN to it, run "
    "vantle image get.\n"
    "         2. git LFS with your SSH key: install git-lfs, run vantle image get --git (or --git --https).\n"
    "         3. Your browser: download "
    "https://gitlab.example.org/morvale-platform/images/-/blob/main/morvale/morvale-php8.5r3-apache.tar, then vantle "
    "image get --file <the .tar>.\n";

// An app folder without settings beside a scripted Docker engine, its cache
// folder inside the app folder.
struct Fixture {
  // Members are built in this order and torn down in reverse: t needs dir's path at its start, and
  // runner must outlive t, whose app points to it.
  TempDir dir;
  FakeRunner runner;
  testing::TestApp t;

  explicit Fixture(bool engine = true) : t(dir.str()) {
    if (engine) {
      testing::ScriptDockerEngine(runner);
    } else {
      testing::ScriptStoppedDocker(runner);
    }
    t.app.Runner = &runner;
    // Downloads go to the cache folder, so it is moved into the temporary folder; the developer's
    // own cache stays out of the tests, and a test can look at what is left there.
    t.env["XDG_CACHE_HOME"] = (dir.path() / "cache").string();
  }
};

// The built-in catalog's first image with the tar content a test holds.
catalog::Catalog catalogFor(std::string_view tar_content) {
  catalog::Catalog c = catalog::MustLoad();
  // Sum and size have to fit the same content, as both describe one tar. The first image is the
  // one with a tar; the 8.4r5 entry has none.
  c.Images[0].Tar->SHA256 = digest::HexSha256(tar_content);
  c.Images[0].Tar->Size = static_cast<int64_t>(tar_content.size());
  return c;
}

// Asking for help gives 0 and a missing or unknown subcommand gives 2, with the text on standard
// error in both cases. Names are matched by case, so Get is not get, and --help wins over a
// subcommand behind it.
TEST(ImageCommand, Dispatch) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"image"}, 2, kUsage},
      {{"image", "help"}, 0, kUsage},
      {{"image", "-h"}, 0, kUsage},
      {{"image", "--help", "list"}, 0, kUsage},
      {{"image", "frob"}, 2, "vantle: unknown image command \"frob\" (list, get or verify)\n"},
      {{"image", "Get"}, 2, "vantle: unknown image command \"Get\" (list, get or verify)\n"},
      {{"image", "list", "--frob"}, 2,
       "flag provided but not defined: -frob\nUsage: vantle image list [--json]\n\nOptions:\n"
       "  -json\n    \tprint JSON (the stable contract)\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.t.Run(c.args), c.code) << c.args.back();
    EXPECT_EQ(f.t.err.str(), c.err) << c.args.back();
    EXPECT_EQ(f.t.out.str(), "") << c.args.back();
  }
}

TEST(ImageCommand, GetAndVerifyUsage) {
  Fixture f;
  EXPECT_EQ(f.t.Run({"image", "get", "--help"}), 0);
  EXPECT_EQ(f.t.err.str(),
            "Usage: vantle image get [tag] [--file x.tar] [--git] [--https] [--keep] [--force]\n\nOptions:\n"
            "  -file string\n    \tuse a tar you downloaded yourself (from the project's page in your browser)\n"
            "  -force\n    \tload it again even when the image here already matches\n"
            "  -git\n    \tdownload with git LFS over SSH with your own key, even when VANTLE_GITLAB_TOKEN is set "
            "(without a token, git is the way)\n"
            "  -https\n    \twith --git, clone over HTTPS (your git credential manager signs in) instead of SSH\n"
            "  -keep\n    \tkeep the downloaded tar in Vantle's cache folder\n");
  Fixture v;
  EXPECT_EQ(v.t.Run({"image", "verify", "-h"}), 0);
  EXPECT_EQ(v.t.err.str(),
            "Usage: vantle image verify [tag] [--file x.tar]\n\nOptions:\n"
            "  -file string\n    \tcheck a downloaded tar's sha256 instead of the loaded image\n");
}

// list still works without an engine and ends with 0: the catalog is known, only the local state
// is not. ls is accepted for list. The catalog's 397242368 bytes are shown as 379 MB, counted in
// units of 1048576 bytes and rounded (378.8).
TEST(ImageList, NoEngine) {
  Fixture f(false);
  EXPECT_EQ(f.t.Run({"image", "ls"}), 0);
  EXPECT_EQ(f.t.out.str(),
            "\n  Vantle image list  the Morvale images Vantle knows\n\n"
            "  [INFO] morvale/php-apache:8.5r3   not here; vantle image get downloads it (379 MB)\n"
            "  [INFO] morvale/php-apache:8.4r5   not here; Vantle has only its stand-in (vantle up --fallback)\n"
            "\n"
            "  No container engine is running, so Vantle could not look for them. vantle check says more.\n"
            "\n");
  EXPECT_FALSE(f.runner.Ran("docker image *"));

  // Facts the catalog lacks are left out of the JSON, not written as null: the 8.4r5 entry has
  // neither image_id nor tar_size. The text is compared whole, which also holds the order of the
  // keys.
  Fixture j(false);
  EXPECT_EQ(j.t.Run({"image", "list", "--json"}), 0);
  EXPECT_EQ(j.t.out.str(),
            "{\n"
            "  \"engine_running\": false,\n"
            "  \"images\": [\n"
            "    {\n"
            "      \"tag\": \"morvale/php-apache:8.5r3\",\n"
            "      \"php\": \"8.5.12\",\n"
            "      \"image_id\": \"" + kImageID + "\",\n"
            "      \"tar_size\": 397242368,\n"
            "      \"fallback\": \"docker.io/library/php:8.5.12-apache@sha256:"
            "08af36df144462d84c7f16190557eec06cb9f656882685610b712a15eec54d46\",\n"
            "      \"matches\": false\n"
            "    },\n"
            "    {\n"
            "      \"tag\": \"morvale/php-apache:8.4r5\",\n"
            "      \"php\": \"8.4.27\",\n"
            "      \"fallback\": \"docker.io/library/php:8.4.27-apache@sha256:"
            "884f64b47174de2c0e813270fe7b24a18605729fcebe201302d98c38805530d0\",\n"
            "      \"matches\": false\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// The exit code is 0 in every row, even for a foreign build: list reports, verify judges. The
// 8.4r5 image cannot be OK, since the catalog has no id for it; when it is here, its id is shown
// as information.
TEST(ImageList, Rows) {
  struct Case {
    std::string name;
    engine::Result first, second;
    std::string lines;
  } cases[] = {
      {"both here", Answer(kImageID + "\n"), Answer(kForeignID + "\n"),
       "  [ OK ] morvale/php-apache:8.5r3   here, matches Morvale (950dcf67937a)\n"
       "  [INFO] morvale/php-apache:8.4r5   here (feedfacecafe; Vantle has no id to check it against)\n"},
      {"config id, none", Answer(kConfigID), Answer("", "Error: No such image\n", 1),
       "  [ OK ] morvale/php-apache:8.5r3   here, matches Morvale (b16ed6f87356)\n"
       "  [INFO] morvale/php-apache:8.4r5   not here; Vantle has only its stand-in (vantle up --fallback)\n"},
      {"foreign", Answer(kForeignID + "\n"), Answer("", "", 1),
       "  [WARN] morvale/php-apache:8.5r3   here, but not the build Morvale runs (vantle image get replaces it)\n"
       "  [INFO] morvale/php-apache:8.4r5   not here; Vantle has only its stand-in (vantle up --fallback)\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.runner.On(kInspect + kTag, c.first);
    f.runner.On(kInspect + "morvale/php-apache:8.4r5", c.second);
    EXPECT_EQ(f.t.Run({"image", "list"}), 0) << c.name;
    EXPECT_EQ(f.t.out.str(), "\n  Vantle image list  the Morvale images Vantle knows\n\n" + c.lines + "\n") << c.name;
  }
  Fixture j;
  j.runner.On(kInspect + kTag, Answer(kImageID + "\n"));
  j.runner.On(kInspect + "morvale/php-apache:8.4r5", Answer("", "", 1));
  EXPECT_EQ(j.t.Run({"image", "list", "--json"}), 0);
  auto doc = nlohmann::json::parse(j.t.out.str());
  EXPECT_EQ(doc["engine_running"], true);
  // The engine's line break must be gone from the id.
  EXPECT_EQ(doc["images"][0]["local_id"], kImageID);
  EXPECT_EQ(doc["images"][0]["matches"], true);
  EXPECT_FALSE(doc["images"][1].contains("local_id"));
  EXPECT_EQ(doc["images"][1]["matches"], false);
}

// Both accepted ids pass with 0; a foreign id and a missing image are findings and give 1. The
// first answer has a blank before the id and a line break after it, which must be trimmed before
// comparing.
TEST(ImageVerify, LoadedImage) {
  const std::string title = "\n  Vantle image verify  morvale/php-apache:8.5r3\n\n";
  struct Case {
    std::string name;
    engine::Result inspect;
    int code;
    std::string out;
  } cases[] = {
      {"matches", Answer(" " + kImageID + "\n"), 0,
       title + "  [ OK ] morvale/php-apache:8.5r3 matches Morvale (image id 950dcf67937a)\n\n"},
      {"config id", Answer(kConfigID + "\n"), 0,
       title + "  [ OK ] morvale/php-apache:8.5r3 matches Morvale (image id b16ed6f87356)\n\n"},
      {"foreign", Answer(kForeignID + "\n"), 1,
       title + "  [FAIL] morvale/php-apache:8.5r3 is here, but it is not the build Morvale runs (feedfacecafe, "
               "Morvale's is 950dcf67937a).\n"
               "         Fix: vantle image get --force replaces it with Morvale's own.\n\n"},
      {"absent", Answer("", "Error: No such image: morvale/php-apache:8.5r3\n", 1), 1,
       title + "  [FAIL] morvale/php-apache:8.5r3 is not on this computer.\n         Fix: vantle image get\n\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // verify is run without a tag, so it takes the one from these settings.
    f.dir.Write("vantle.json", R"({"name": "shop", "image": "morvale/php-apache:8.5r3"})");
    f.runner.On(kInspect + kTag, c.inspect);
    EXPECT_EQ(f.t.Run({"image", "verify"}), c.code) << c.name;
    EXPECT_EQ(f.t.out.str(), c.out) << c.name;
    EXPECT_EQ(f.t.err.str(), "") << c.name;
  }
}

// Exit code 2 here, not 1: nothing was compared, so there is no verdict on the image. The reason
// is on standard error, and for a tag without an id no title is printed first.
TEST(ImageVerify, CannotRun) {
  Fixture no_id;
  EXPECT_EQ(no_id.t.Run({"image", "verify", "morvale/php-apache:8.4r5"}), 2);
  EXPECT_EQ(no_id.t.err.str(),
            "vantle: Vantle's catalog has no image id for morvale/php-apache:8.4r5, so there is nothing to check it "
            "against (vantle image list shows what it knows).\n");
  EXPECT_EQ(no_id.t.out.str(), "");

  Fixture stopped(false);
  EXPECT_EQ(stopped.t.Run({"image", "verify"}), 2);
  EXPECT_EQ(stopped.t.err.str(), "vantle: no container engine is running; vantle check says more.\n");

  Fixture no_tar;
  no_tar.t.app.Catalog = [] {
    catalog::Catalog c = catalog::MustLoad();
    // The catalog keeps the tag but loses its tar, so there is no sum to compare a file with.
    c.Images[0].Tar.reset();
    return c;
  };
  EXPECT_EQ(no_tar.t.Run({"image", "verify", "--file", "x.tar"}), 2);
  EXPECT_EQ(no_tar.t.err.str(), "vantle: Vantle's catalog has no tar for morvale/php-apache:8.5r3.\n");
}

// A file is compared by sha256 with the catalog's tar. A wrong sum, a missing file and a folder
// all count as failed checks and give 1, unlike the missing catalog entry above, which gives 2.
TEST(ImageVerify, File) {
  const std::string content = "a tar, as far as this test is concerned\n";
  const std::string sum = digest::HexSha256(content);
  const std::string title = "\n  Vantle image verify  morvale/php-apache:8.5r3\n\n";
  Fixture f;
  f.t.app.Catalog = [&] { return catalogFor(content); };
  fs::path good = f.dir.Write("good.tar", content);
  fs::path bad = f.dir.Write("bad.tar", content + "!");
  std::string bad_sum = digest::HexSha256(content + "!");

  EXPECT_EQ(f.t.Run({"image", "verify", "--file", good.string()}), 0);
  EXPECT_EQ(f.t.out.str(), title + "  [ .. ] sha256 checking (40 B)\n  [ OK ] sha256 " + sum.substr(0, 12) +
                               " matches Morvale's tar\n\n");
  EXPECT_FALSE(f.runner.Ran("docker *"));  // a file needs no engine

  Fixture b;
  b.t.app.Catalog = [&] { return catalogFor(content); };
  EXPECT_EQ(b.t.Run({"image", "verify", "--file=" + bad.string()}), 1);
  EXPECT_EQ(b.t.out.str(), title + "  [ .. ] sha256 checking (41 B)\n  [FAIL] sha256 " + bad_sum.substr(0, 12) +
                               " is not Morvale's tar (" + sum.substr(0, 12) + "). Do not load it; download it again.\n\n");

  Fixture m;
  EXPECT_EQ(m.t.Run({"image", "verify", "--file", (f.dir.path() / "missing.tar").string()}), 1);
  EXPECT_EQ(m.t.out.str(), title + "  [FAIL] sha256 cannot open " + (f.dir.path() / "missing.tar").string() +
                               ": No such file or directory\n\n");

  // Opening a folder for reading can succeed on Linux and fail only at the first read, so this is
  // a case of its own; it must be reported in the same form as a missing file.
  Fixture d;
  EXPECT_EQ(d.t.Run({"image", "verify", "--file", f.dir.str()}), 1);
  EXPECT_THAT(d.t.out.str(), HasSubstr("[FAIL] sha256 cannot open " + f.dir.str() + ": Is a directory\n"));
}

TEST(ImageGet, CannotRun) {
  Fixture no_tar;
  EXPECT_EQ(no_tar.t.Run({"image", "get", "morvale/php-apache:8.4r5"}), 2);
  EXPECT_EQ(no_tar.t.err.str(),
            "vantle: Vantle's catalog has no download for morvale/php-apache:8.4r5. It knows: morvale/php-apache:8.5r3. "
            "For the others, vantle up --fallback runs the stand-in.\n");
  EXPECT_EQ(no_tar.t.out.str(), "");

  // pull is accepted for get. The engine is looked for before anything is fetched, because a tar
  // of 379 MB would have nowhere to go.
  Fixture stopped(false);
  EXPECT_EQ(stopped.t.Run({"image", "pull"}), 2);
  EXPECT_EQ(stopped.t.err.str(),
            "vantle: no container engine is running, so there is nowhere to load the image. Start it, then try "
            "again (vantle check says more).\n");
  EXPECT_EQ(stopped.t.out.str(), "");
}

TEST(ImageGet, AlreadyHere) {
  Fixture f;  // no vantle.json: the first downloadable tag
  // The id matches before any work is done, so without --force neither git nor docker load may
  // run.
  f.runner.On(kInspect + kTag, Answer(kImageID + "\n"));
  EXPECT_EQ(f.t.Run({"image", "get"}), 0);
  EXPECT_EQ(f.t.out.str(),
            "\n  Vantle image get  morvale/php-apache:8.5r3\n\n"
            "  [ OK ] morvale/php-apache:8.5r3 is already here and matches Morvale (950dcf67937a). Nothing to do.\n\n");
  EXPECT_FALSE(f.runner.Ran("git *"));
  EXPECT_FALSE(f.runner.Ran("docker load *"));
}

// A tar given with --file is checked, loaded, and then the id of the loaded image is compared, so
// a wrong file does not reach the engine. A refused load gives 2, since the work could not be
// done; a load that leaves another id gives 1.
TEST(ImageGet, FileRoad) {
  const std::string content = "a tar, as far as this test is concerned\n";
  const std::string sum12 = digest::HexSha256(content).substr(0, 12);
  const std::string title = "\n  Vantle image get  morvale/php-apache:8.5r3\n\n";
  const std::string checked = "  [ .. ] sha256 checking (40 B)\n  [ OK ] sha256 " + sum12 + " matches Morvale's tar\n";
  struct Case {
    std::string name;
    std::vector<engine::Result> inspects;  // before and after loading
    engine::Result load;
    int code;
    // What follows the sha256 check. In the refused load, the engine's error is trimmed and put
    // before its normal output, here the line "out".
    std::string after_check;
  } cases[] = {
      {"forced", {Answer(kImageID), Answer(kImageID)}, Answer("Loaded image: x\n"), 0,
       "  [ .. ] Load   docker load: 40 B into the engine\n"
       "  [ OK ] Load   loaded into docker\n"
       "  [ OK ] Id     950dcf67937a matches Morvale\n\n"
       "  morvale/php-apache:8.5r3 is Morvale's own, byte for byte. Next: vantle up\n\n"},
      {"load refused", {Answer("", "", 1)}, Answer("out\n", "  Error: open x.tar: permission denied\n", 1), 2,
       "  [ .. ] Load   docker load: 40 B into the engine\n"
       "  [FAIL] Load   the engine would not load it: Error: open x.tar: permission denied\nout\n\n"},
      {"other id", {Answer("", "", 1), Answer(kForeignID)}, Answer(""), 1,
       "  [ .. ] Load   docker load: 40 B into the engine\n"
       "  [ OK ] Load   loaded into docker\n"
       "  [FAIL] Id     the loaded image's id is feedfacecafe, not Morvale's 950dcf67937a. Something is off; please "
       "report it.\n\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.t.app.Catalog = [&] { return catalogFor(content); };
    fs::path tar = f.dir.Write("mine.tar", content);
    // The same command may be scripted more than once, and the answers are used in order: for
    // "other id" the image is absent at first and foreign after the load.
    for (const auto& answer : c.inspects) f.runner.On(kInspect + kTag, answer);
    f.runner.On("docker load -i " + tar.string(), c.load);
    // --force is needed by the first row, whose image already matches and would otherwise end the
    // run. --keep must have no effect on a file that was not downloaded.
    EXPECT_EQ(f.t.Run({"image", "get", "--file", tar.string(), "--force", "--keep"}), c.code) << c.name;
    EXPECT_EQ(f.t.out.str(), title + checked + c.after_check) << c.name;
    EXPECT_TRUE(fs::exists(tar)) << c.name;  // never the user's own file
    EXPECT_FALSE(f.runner.Ran("git *")) << c.name;
  }

  // A relative path names the file where Vantle was started, for the check
  // and for the engine, which loads in the app's folder.
  {
    Fixture rel;
    rel.t.app.Catalog = [&] { return catalogFor(content); };
    fs::path tar = rel.dir.Write("mine.tar", content);
    // Set to a folder other than the one Vantle is started in, so a path resolved against the
    // app's folder would not find the tar.
    rel.t.app.Dir = (rel.dir.path() / "elsewhere").string();
    rel.runner.On(kInspect + kTag, Answer(kImageID));
    rel.runner.On("docker load -i " + tar.string(), Answer("Loaded image: x\n"));
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. It is put back right after the run, before
    // the checks, so that later tests are not moved.
    fs::current_path(rel.dir.path());
    const int code = rel.t.Run({"image", "get", "--file", "mine.tar", "--force"});
    fs::current_path(before);
    EXPECT_EQ(code, 0) << rel.t.out.str();
    EXPECT_TRUE(rel.runner.Ran("docker load -i " + tar.string()));
  }
  // --keep says nothing about the user's own file, typed relative or not.
  {
    Fixture rel;
    rel.t.app.Catalog = [&] { return catalogFor(content); };
    fs::path tar = rel.dir.Write("mine.tar", content);
    rel.runner.On(kInspect + kTag, Answer(kImageID));
    rel.runner.On("docker load -i " + tar.string(), Answer("Loaded image: x\n"));
    const fs::path before = fs::current_path();
    fs::current_path(rel.dir.path());
    const int code = rel.t.Run({"image", "get", "--file", "mine.tar", "--force", "--keep"});
    fs::current_path(before);
    EXPECT_EQ(code, 0) << rel.t.out.str();
    EXPECT_THAT(rel.t.out.str(), HasSubstr(" is Morvale's own, byte for byte. Next: vantle up\n\n"));
    EXPECT_THAT(rel.t.out.str(), Not(HasSubstr("The tar is kept at")));
    EXPECT_TRUE(fs::exists(tar));
  }

  Fixture bad;
  bad.t.app.Catalog = [&] { return catalogFor(content); };
  fs::path tar = bad.dir.Write("mine.tar", "something else");
  EXPECT_EQ(bad.t.Run({"image", "get", "--file", tar.string()}), 1);
  EXPECT_THAT(bad.t.out.str(), HasSubstr("is not Morvale's tar (" + sum12 + "). Do not load it; download it again.\n\n"));
  EXPECT_FALSE(bad.runner.Ran("docker load *"));
}

TEST(ImageGet, GitRoadWithoutGitLFS) {
  // No token: git is the way; a token with --git: the token is not used.
  for (bool token : {false, true}) {
    Fixture f;
    if (token) f.t.env["VANTLE_GITLAB_TOKEN"] = "glpat-secret";
    f.runner.On(kInspect + kTag, Answer("", "", 1));
    f.runner.On("git lfs version", Answer("", "git: 'lfs' is not a git command. See 'git --help'.\n", 1));
    std::vector<std::string> args = {"image", "get"};
    if (token) args.push_back("--git");
    EXPECT_EQ(f.t.Run(args), 2);
    // Compared whole, so the token's value cannot turn up in the output unnoticed.
    EXPECT_EQ(f.t.out.str(), "\n  Vantle image get  morvale/php-apache:8.5r3\n\n"
                             "  [FAIL] Fetch  Vantle needs a way in to gitlab.example.org to download the image.\n" +
                                 kAdvice + "\n");
    EXPECT_FALSE(f.runner.Ran(kGit + " clone *"));
    // git LFS is looked for before a folder is made for the clone, so nothing is left to clear
    // away.
    EXPECT_FALSE(fs::exists(f.dir.path() / "cache"));
  }
}

TEST(ImageGet, GitFailureShowsGitsLastLinesAndRemovesTheClone) {
  Fixture f;
  f.runner.On(kInspect + kTag, Answer("", "", 1));
  f.runner.On("git lfs version", Answer("git-lfs/3.3.0\n"));
  // Git's progress uses a carriage return to rewrite a line, so that has to split lines as a line
  // feed does. The blank line is dropped, which leaves five lines, normal output before errors;
  // the last four are shown and "Cloning into" falls away.
  f.runner.On(kGit + " clone *", Answer("Cloning into '.'...\n\nReceiving objects:  50% (1/2)\rReceiving\n",
                                    "git@gitlab.example.org: Permission denied (publickey).\n"
                                    "fatal: Could not read from remote repository.\n", 128));
  EXPECT_EQ(f.t.Run({"image", "get"}), 2);
  EXPECT_EQ(f.t.out.str(),
            "\n  Vantle image get  morvale/php-apache:8.5r3\n\n"
            "  [ .. ] Fetch  git LFS from gitlab.example.org (379 MB)\n"
            "  [FAIL] Fetch  git could not fetch it from git@gitlab.example.org:morvale-platform/images.git.\n"
            "         Receiving objects:  50% (1/2)\n"
            "         Receiving\n"
            "         git@gitlab.example.org: Permission denied (publickey).\n"
            "         fatal: Could not read from remote repository.\n" +
                kAdvice + "\n");
  auto calls = f.runner.Calls();
  const auto& clone = calls.back();
  // Fetches as little as it can: one commit, no file contents and no checkout. The dot means that
  // the clone fills the folder the command runs in.
  EXPECT_EQ(clone.Line,
            kGit + " clone --progress --depth 1 --no-checkout --filter=blob:none --branch main "
                   "git@gitlab.example.org:morvale-platform/images.git .");
  // The first setting keeps git from waiting for a name or password at the terminal. The second
  // makes git LFS fetch real contents on checkout even if the user's environment says to skip
  // them.
  EXPECT_THAT(clone.Env, ::testing::ElementsAre("GIT_TERMINAL_PROMPT=0", "GIT_LFS_SKIP_SMUDGE=0"));
  EXPECT_THAT(clone.Dir, HasSubstr((f.dir.path() / "cache/vantle/images/git-").string()));
  EXPECT_FALSE(fs::exists(clone.Dir));
  EXPECT_FALSE(f.runner.Ran(kGit + " sparse-checkout *"));
}

// The advice after git fails follows the cause: a full disk says where room
// is needed, a server that stopped sending is the server's fault. A clone
// that failed goes, --keep or not.
TEST(ImageGet, GitFailureAdviceFollowsTheCause) {
  const std::string failed =
      "\n  Vantle image get  morvale/php-apache:8.5r3\n\n"
      "  [ .. ] Fetch  git LFS from gitlab.example.org (379 MB)\n"
      "  [FAIL] Fetch  git could not fetch it from git@gitlab.example.org:morvale-platform/images.git";
  // The cause is read from git's own words. "No space left on device" leads to advice to free as
  // much room as the tar needs, 379 MB; "Operation too slow" is what comes when the limits in
  // kGit, 1024 bytes a second for 60 seconds, are not met.
  struct Case {
    std::string name, said, out;  // out: after failed; CACHE stands for the cache folder
  } cases[] = {
      {"full disk", "fatal: write error: No space left on device\n",
       ".\n         fatal: write error: No space left on device\n"
       "         Free 379 MB on the disk that holds CACHE, then run vantle image get again.\n\n"},
      {"stalled",
       "fatal: unable to access 'https://gitlab.example.org/morvale-platform/images.git/': Operation too slow. Less "
       "than 1024 bytes/sec transferred the last 60 seconds\n",
       ": the server stopped sending.\n"
       "         fatal: unable to access 'https://gitlab.example.org/morvale-platform/images.git/': Operation too "
       "slow. Less than 1024 bytes/sec transferred the last 60 seconds\n"
       "         The fault is on gitlab.example.org's side, not in your access: try again later.\n\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.runner.On(kInspect + kTag, Answer("", "", 1));
    f.runner.On("git lfs version", Answer("git-lfs/3.3.0\n"));
    f.runner.On(kGit + " clone *", Answer("", c.said, 128));
    EXPECT_EQ(f.t.Run({"image", "get", "--keep"}), 2) << c.name;
    const std::string cache = (f.dir.path() / "cache/vantle/images").string();
    std::string out = c.out;
    // The cache path is known only at run time; 5 is the length of CACHE. The stalled text has no
    // such mark, hence the test for npos.
    if (size_t at = out.find("CACHE"); at != std::string::npos) out.replace(at, 5, cache);
    EXPECT_EQ(f.t.out.str(), failed + out) << c.name;
    EXPECT_TRUE(fs::is_empty(cache)) << c.name;
  }
}

TEST(ImageGet, TheDefaultTagComesFromTheSettings) {
  Fixture f;
  // This tag has no download, so the refusal that names it proves that the settings were read.
  // Without settings, get would take 8.5r3, which has one.
  f.dir.Write("vantle.json", R"({"name": "shop", "image": "morvale/php-apache:8.4r5"})");
  EXPECT_EQ(f.t.Run({"image", "get"}), 2);
  EXPECT_THAT(f.t.err.str(), HasSubstr("no download for morvale/php-apache:8.4r5."));
}

TEST(ImageCatalogFile, ReplacesTheBuiltInOneOrStopsTheCommand) {
  TempDir dir;
  const std::string sum(64, 'a');
  auto mirror = dir.Write("mirror.json", R"({"version": 1, "images": [{"tag": "mirror/php:8.5r9", "line": "8.5",
      "tar": {"host": "mirror.example", "project": "p/images", "ref": "main", "path": "x.tar", "sha256": ")" +
                                             sum + R"(", "size": 2048}}]})");
  const std::string vantle = testing::ShellQuote(VANTLE_BINARY);
  // VANTLE_ENGINE=none keeps the engine on the test machine out of the result.
  auto listed = testing::RunShell("cd " + testing::ShellQuote(dir.str()) + " && VANTLE_ENGINE=none VANTLE_CATALOG=" +
                                  testing::ShellQuote(mirror.string()) + " " + vantle + " image list --json");
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("\"tag\": \"mirror/php:8.5r9\""));
  EXPECT_THAT(listed.out, Not(HasSubstr("morvale/php-apache")));

  // A catalog that was asked for but cannot be read must stop the command. Going on with the
  // built-in one would hide the mistake.
  const std::string missing = (dir.path() / "missing.json").string();
  auto broken = testing::RunShell("VANTLE_CATALOG=" + testing::ShellQuote(missing) + " " + vantle + " image list");
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_EQ(broken.err, "vantle: VANTLE_CATALOG names " + missing + ", which cannot be read: No such file or directory\n");
  EXPECT_EQ(broken.out, "");
}

// A named pipe or a device is no tar and no catalog: refused at once, with
// exit 2, instead of being waited on or read for ever. Through the binary
// under a time limit, so that a wait shows as a failure, not a hung suite.
TEST(ImageCommand, SpecialFilesAreRefused) {
  TempDir dir;
  const std::string fifo = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (dir.path() / "huge.json").string();
  // truncate makes a file of 2 MiB without writing data; that is twice the limit of 1 MiB named in
  // the message.
  ASSERT_EQ(testing::RunShell("truncate -s 2M " + testing::ShellQuote(huge)).exit_code, 0);
  // env is put before the command as shell assignments and may be empty. It and args are not
  // quoted, so the paths in them must hold no blanks. If timeout has to step in, the exit code is
  // 124 and not the expected 2.
  auto vantle = [&](const std::string& env, const std::string& args) {
    return testing::RunShell("cd " + testing::ShellQuote(dir.str()) + " && " + env + " VANTLE_ENGINE=none timeout 20 " +
                             testing::ShellQuote(VANTLE_BINARY) + " " + args);
  };
  const std::string catalog_error = "vantle: VANTLE_CATALOG names ";
  struct Case {
    std::string env, args, err;
  } cases[] = {
      {"", "image verify --file " + fifo, "vantle: --file names " + fifo + ", which is a named pipe, not a tar file.\n"},
      {"", "image verify --file /dev/zero", "vantle: --file names /dev/zero, which is a device, not a tar file.\n"},
      {"", "image get --file /dev/zero", "vantle: --file names /dev/zero, which is a device, not a tar file.\n"},
      {"VANTLE_CATALOG=/dev/zero", "image list",
       catalog_error + "/dev/zero, which cannot be read: it is a device, not a file\n"},
      {"VANTLE_CATALOG=" + fifo, "image list", catalog_error + fifo + ", which cannot be read: it is a named pipe, not a file\n"},
      {"VANTLE_CATALOG=" + huge, "image list",
       catalog_error + huge + ", which cannot be read: it is larger than 1 MiB, more than any image catalog\n"},
  };
  for (const auto& c : cases) {
    auto run = vantle(c.env, c.args);
    EXPECT_EQ(run.exit_code, 2) << c.env << " " << c.args;
    EXPECT_EQ(run.err, c.err) << c.env << " " << c.args;
    EXPECT_EQ(run.out, "") << c.env << " " << c.args;
  }
}

TEST(ImageHelpers, GitProgress) {
  // Sixty characters fit. From 61 on, 57 are kept and three dots added, which makes sixty again.
  EXPECT_EQ(gitProgress(std::string(60, 'x')), std::string(60, 'x'));
  EXPECT_EQ(gitProgress(std::string(61, 'x')), std::string(57, 'x') + "...");
  // Characters, not bytes: 61 characters of two bytes each.
  std::string wide;
  for (int i = 0; i < 61; ++i) wide += "\u00e9";
  // 57 characters of two bytes are 114 bytes; a cut at a fixed byte count could split one in half.
  EXPECT_EQ(gitProgress(wide), wide.substr(0, 114) + "...");
}

TEST(ImageHelpers, RawFileURL) {
  catalog::Tar tar;
  // A slash inside a project or path must become %2F, or it would be read as a step between parts
  // of the address.
  tar.Project = "morvale-platform/images";
  tar.Path = "morvale/morvale-php8.5r3-apache.tar";
  // In the query a blank turns into a plus, while / and & are escaped: a bare & would start a new
  // parameter.
  tar.Ref = "release/8.5 r3&x";
  EXPECT_EQ(rawFileURL("https://gitlab.example.org", tar),
            "https://gitlab.example.org/api/v4/projects/morvale-platform%2Fimages/repository/files/"
            "morvale%2Fmorvale-php8.5r3-apache.tar/raw?ref=release%2F8.5+r3%26x&lfs=true");
  // In a path a blank is %20 instead, and a plus stays as it is; in the query value below, a plus
  // has to become %2B, since there it means a blank.
  EXPECT_EQ(escapePathSegment("a b?c;d,e$&+:=@~"), "a%20b%3Fc%3Bd%2Ce$&+:=@~");
  EXPECT_EQ(escapeQueryValue("a+b=c@d"), "a%2Bb%3Dc%40d");
  EXPECT_EQ(statusLine(401), "401 Unauthorized");
  EXPECT_EQ(statusLine(599), "599");
}

// The system's name is a parameter, so the rules of three systems are checked on one machine.
// Linux takes XDG_CACHE_HOME only if it is an absolute path and else uses .cache in the home
// folder; darwin ignores the variable; windows needs LocalAppData and does not fall back to the
// home folder.
TEST(ImageHelpers, UserCacheDir) {
  struct Case {
    std::string goos;
    std::map<std::string, std::string, std::less<>> env;
    std::string home, want, error;
  } cases[] = {
      {"linux", {{"XDG_CACHE_HOME", "/x/cache"}}, "/home/dev", "/x/cache", ""},
      {"linux", {{"XDG_CACHE_HOME", "relative"}}, "/home/dev", "/home/dev/.cache", ""},
      {"linux", {}, "/home/dev", "/home/dev/.cache", ""},
      {"linux", {}, "", "", "neither XDG_CACHE_HOME nor the home folder is known"},
      {"darwin", {{"XDG_CACHE_HOME", "/x/cache"}}, "/Users/dev", "/Users/dev/Library/Caches", ""},
      {"windows", {{"LocalAppData", "C:\\Users\\dev\\AppData\\Local"}}, "", "C:\\Users\\dev\\AppData\\Local", ""},
      {"windows", {}, "C:\\Users\\dev", "", "%LocalAppData% is not set"},
  };
  for (const auto& c : cases) {
    io::Getenv getenv = [&c](std::string_view name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    auto got = userCacheDir(c.goos, getenv, c.home);
    EXPECT_EQ(got ? got->string() : "", c.want) << c.goos;
    EXPECT_EQ(got ? "" : got.error().message(), c.error) << c.goos;
  }
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A download is written under a temporary name and gets its real one only through Keep. Destroying
// the object without Keep removes the file, so a failed run leaves no x.tar that looks complete.
TEST(ImageHelpers, PartialFileNeverOutlivesAFailure) {
  TempDir dir;
  fs::path final_path = dir.path() / "x.tar";
  {
    auto file = PartialFile::Create(final_path);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE((*file)->Write("half"));
    EXPECT_THAT((*file)->path().filename().string(), ::testing::MatchesRegex(R"(x\.tar\.[a-z0-9]{8}\.partial)"));
    EXPECT_EQ(testing::ReadFile((*file)->path()), "half");
    // A second run's file is a file of its own, and a live run's file is
    // not stale.
    auto other = PartialFile::Create(final_path);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE((*other)->path(), (*file)->path());
    removeStalePartials(dir.path());
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
  }
  // Both objects went out of scope without Keep, so both files must be gone.
  EXPECT_THAT(namesIn(dir.path()), ::testing::IsEmpty());

  auto file = PartialFile::Create(final_path);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE((*file)->Write("whole"));
  auto kept = (*file)->Keep();
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(*kept, final_path);
  // Destroys the object after Keep, which must leave the finished file alone.
  file->reset();
  EXPECT_EQ(testing::ReadFile(final_path), "whole");
  EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre("x.tar"));

  // A name that is taken is never overwritten.
  auto again = PartialFile::Create(final_path);
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE((*again)->Write("again"));
  auto beside = (*again)->Keep();
  ASSERT_TRUE(beside.has_value()) << beside.error().message();
  // The new file goes beside the old one, with eight characters set before the ending:
  // x-abcd1234.tar, for example.
  EXPECT_THAT(beside->filename().string(), ::testing::MatchesRegex(R"(x-[a-z0-9]{8}\.tar)"));
  EXPECT_EQ(testing::ReadFile(*beside), "again");
  EXPECT_EQ(testing::ReadFile(final_path), "whole");

  // No object owns this file, which is what makes it stale. The next one has no eight characters
  // in its name and must go as well.
  dir.Write("left.tar.abcd1234.partial", "from a run that was stopped");
  dir.Write("left.tar.partial", "from an older Vantle");
  dir.Write("kept.tar", "a kept tar");
  // A folder with a matching name is not a partial file and has to stay.
  fs::create_directory(dir.path() / "folder.partial");
  removeStalePartials(dir.path());
  EXPECT_FALSE(fs::exists(dir.path() / "left.tar.abcd1234.partial"));
  EXPECT_FALSE(fs::exists(dir.path() / "left.tar.partial"));
  EXPECT_TRUE(fs::exists(dir.path() / "kept.tar"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.partial"));
}

}  // namespace
}  // namespace vantle::cli
