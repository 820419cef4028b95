/*
 * Runs vantle check as a user would, through the command line, and compares its findings, output
 * and exit code. Each test builds a Fixture from the text of a vantle.json, adjusts the scripted
 * engine answers, taken ports or files, and only then runs the command, because the fakes are
 * consulted during the run. Most comparisons go through the JSON report, reduced to the project's
 * own findings; the console text is compared separately, and in full for the verdicts.
 */
#include <sys/stat.h>

#include <set>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/keys.h"
#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Answer;
using testing::FakeRunner;
using testing::TempDir;

// The trailing space is part of the value: tests append the image name to get the whole command
// line that the fake runner matches.
const std::string kInspect = "docker image inspect --format {{.Id}} ";
// The label ends in the app's name from vantle.json, so this scripted answer serves settings whose
// name is shop.
const std::string kOwn = "docker ps -q --filter label=com.docker.compose.project=vantle-shop";
const std::string kEditFix = "Fix: edit vantle.json, or start over with vantle init --force.";
// Titles show the first 12 digits after the sha256: prefix, here 950dcf67937a. The two IDs start
// differently so that a title tells which of them matched.
const std::string kImageID = "sha256:950dcf67937a0e3c0a1b5d9c3a5b7e9f1d3c5b7a9e1f3d5c7b9a1e3f5d7c9b1a";
const std::string kConfigID = "sha256:1234567890ab0e3c0a1b5d9c3a5b7e9f1d3c5b7a9e1f3d5c7b9a1e3f5d7c9b1a";

// The first image carries both IDs, so a local copy can be compared with it. The second has a tag
// but no ID, which leaves nothing to compare; the Image test expects it to be treated like an
// unlisted one.
catalog::Catalog testCatalog() {
  catalog::Catalog c;
  catalog::Image listed;
  listed.Tag = "morvale/php-apache:8.5r3";
  listed.ImageID = kImageID;
  listed.ConfigID = kConfigID;
  catalog::Image unproven;
  unproven.Tag = "morvale/php-apache:8.4r1";
  c.Images = {listed, unproven};
  return c;
}

// An app folder beside a running Docker Engine (amd64, Compose 2.26.1), with
// the given ports taken and every port test recorded.
struct Fixture {
  // Must stay declared before t: members are initialised in this order, and the constructor builds
  // t from dir.str().
  TempDir dir;
  FakeRunner runner;
  testing::TestApp t;
  // Read when a port is tested, not when the Fixture is built, so a test may fill it any time
  // before the run.
  std::set<int> taken;
  std::vector<int> tested;
  // Empty by default, which stands for no running container of this project; the ports are then
  // really tested.
  std::string own_containers;  // what the project's ps answers

  // Passing nullopt leaves the folder without a vantle.json, which is different from an empty
  // file. The callbacks below capture this and the app keeps a pointer to runner, so a Fixture
  // must stay where it was built and not be copied or moved.
  explicit Fixture(std::optional<std::string> settings) : t(dir.str()) {
    if (settings) dir.Write("vantle.json", *settings);
    testing::ScriptDockerEngine(runner);
    runner.On(kOwn, [this](const FakeRunner::Call&) { return Answer(own_containers); });
    t.app.Runner = &runner;
    t.app.Catalog = testCatalog;
    t.app.PortFree = [this](int port) {
      // Recorded before the answer is worked out, so tested lists taken ports as well as free
      // ones, in the order they were asked for.
      tested.push_back(port);
      return !taken.contains(port);
    };
  }

  // The report's JSON; exit code in code.
  nlohmann::json Report(int& code) {
    code = t.Run({"check", "--json"});
    // The whole of standard output is parsed, so a stray line beside the JSON would make the parse
    // throw and fail the test.
    return nlohmann::json::parse(t.out.str());
  }

  // The project's findings (after the computer's) as "id [status] title" and fix lines.
  std::vector<std::string> Project(int& code) {
    std::vector<std::string> out;
    // Held in a local because the loop below walks a reference into it, which a temporary would
    // not outlive.
    const nlohmann::json doc = Report(code);
    for (const auto& f : doc["findings"]) {
      const std::string id = f["id"];
      // Findings about the engine and the machine are dropped here, yet they still count towards
      // code. A test can therefore see a list without a failure and an exit code of 1.
      if (!id.starts_with("config.") && id != "image" && id != "ports") continue;
      std::string text = id + " [" + f["status"].get<std::string>() + "] " + f["title"].get<std::string>();
      // A finding without fix lines has no fix key, so the lookup falls back to an empty array.
      for (const auto& line : f.value("fix", nlohmann::json::array())) text += "\n" + line.get<std::string>();
      out.push_back(text);
    }
    return out;
  }
};

const std::string kShop = R"({"name": "shop", "image": "morvale/php-apache:8.5r3"})";
// ReportAndVerdicts cuts the first 24 characters, "config.vantle-json [ok] ", to get the console
// wording. A change to that prefix needs the same change to the 24 there.
const std::string kShopOK = "config.vantle-json [ok] vantle.json: shop on morvale/php-apache:8.5r3, mount mode.";

// A missing file is a warning and exits with 0, while a file with bad values is a failure and
// exits with 1. All problems of one file are gathered into a single finding with one fix line at
// its end.
TEST(CheckCommand, SettingsFile) {
  struct Case {
    std::string name;
    std::optional<std::string> settings;
    std::vector<std::string> want;
    int code;
  };
  const std::vector<Case> cases = {
      {"no settings",
       std::nullopt,
       {"config.vantle-json [warn] No vantle.json here yet, so Vantle does not know this app's Morvale settings.\n"
        "Fix: run vantle init (or vantle init --from-drovik if the app has Drovik's vantle kit)."},
       0},
      {"three problems, last first",
       R"({"name": "shop", "mode": "fly", "http_port": 70000, "database": {"mysql": true, "name": "bad-name"}})",
       {"config.vantle-json [fail] vantle.json has problems:\n"
        "- database.name must be letters, digits or _\n"
        "- http_port must be between 1 and 65535\n"
        "- mode must be \"mount\" or \"bake\"\n" +
        kEditFix},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.settings);
    int code = -1;
    EXPECT_THAT(f.Project(code), ElementsAreArray(c.want));
    EXPECT_EQ(code, c.code);
    // Without usable settings there is no image or port to go by, so neither the engine's images
    // nor the ports may be asked about.
    EXPECT_FALSE(f.runner.Ran("docker image *"));
    EXPECT_THAT(f.tested, IsEmpty());
  }
}

TEST(CheckCommand, InvalidJSONIsItsOwnTitle) {
  Fixture f(std::string(R"({"name": "shop",)"));
  // The expected text is taken from config::Load on the same folder, so the test follows the
  // loader's wording instead of repeating it. It relies on the truncated JSON being an error,
  // since error is dereferenced.
  const std::string message = config::Load(f.dir.path()).error->message();
  int code = -1;
  EXPECT_THAT(f.Project(code), ElementsAre("config.vantle-json [fail] " + message + "\n" + kEditFix));
  EXPECT_EQ(code, 1);
}

TEST(CheckCommand, ConfigurationFiles) {
  // Each of the four files lands in a different state: absent, present with gaps, complete, and a
  // folder. The image is php:8.5, which is not one of Morvale's, so no image finding appears
  // between the files and the ports.
  Fixture f(std::string(R"({"name": "shop", "image": "php:8.5", "config_files": [
      {"path": "config/missing.env"},
      {"path": "config/app.env", "required_keys": ["DB_HOST", "DB_PASS", "MAIL"]},
      {"path": "config/done.ini", "required_keys": ["key"]},
      {"path": "config/folder.json", "required_keys": ["a"]}]})"));
  // DB_PASS is there but empty and MAIL is not there at all; both must be reported as having no
  // value, in the order of required_keys.
  f.dir.Write("config/app.env", "DB_HOST=db\nDB_PASS=\n");
  f.dir.Write("config/done.ini", "key = value\n");
  fs::create_directories(f.dir.path() / "config/folder.json");
  // MissingKeys gives no value for a folder, so its result alone cannot name missing keys. The
  // finding expected below speaks of the folder itself instead.
  auto unreadable = config::MissingKeys(f.dir.path() / "config/folder.json", {"a"});
  ASSERT_FALSE(unreadable.has_value());

  int code = -1;
  EXPECT_THAT(
      f.Project(code),
      ElementsAre("config.vantle-json [ok] vantle.json: shop on php:8.5, mount mode.",
                  "config.files [fail] config/missing.env is missing (a configuration file Morvale gives the app).\n"
                  "Fix: create config/missing.env from its example, with test values only (never production values "
                  "on a laptop).",
                  "config.files [fail] config/app.env has no value for: DB_PASS, MAIL.\n"
                  "Fix: open config/app.env and fill those in with test values. Vantle never prints them.",
                  "config.files [ok] config/done.ini is there, with its required keys filled in.",
                  "config.files [fail] config/folder.json is a folder, not a regular file, and Morvale would mount "
                  "it into the app.\n"
                  "Fix: make config/folder.json a regular file with test values.",
                  "ports [ok] Port 8080 is free."));
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(f.runner.Ran("docker image *"));
}

// A mounted file's links are followed on this computer, so a configuration
// file that leads out of the app folder would hand the app whatever it points
// to; no other path of the settings may lead out either.
TEST(CheckCommand, PathsLeadingOutOfTheAppFail) {
  Fixture f(std::string(R"({"name": "shop", "image": "php:8.5", "public_dir": "public", "writable": ["storage"],
      "config_files": [{"path": "config/leak.ini", "required_keys": ["key"]}, {"path": "config/inside.ini"},
                       {"path": "config/engine.sock"}]})"));
  TempDir home;
  home.Write(".ssh/id_rsa", "key = PRIVATE\n");
  // The finding names the fully resolved target, and the temporary folder may itself lie behind a
  // link, so the expected path is resolved too.
  const std::string id_rsa = fs::canonical(home.path() / ".ssh/id_rsa").string();
  f.dir.Write("config/app.ini", "key = value\n");
  fs::create_symlink(home.path() / ".ssh/id_rsa", f.dir.path() / "config/leak.ini");
  // A relative target counts from the link's own folder, so this one means config/app.ini and
  // stays inside the app.
  fs::create_symlink("app.ini", f.dir.path() / "config/inside.ini");
  fs::create_symlink(home.path(), f.dir.path() / "public");
  // A folder link that stays inside the app: storage is listed under writable, yet no config.paths
  // finding is expected for it.
  fs::create_directory_symlink("config", f.dir.path() / "storage");
  ::mkfifo((f.dir.path() / "config/engine.sock").c_str(), 0600);

  int code = -1;
  EXPECT_THAT(f.Project(code),
              ElementsAre("config.vantle-json [ok] vantle.json: shop on php:8.5, mount mode.",
                          "config.files [fail] config/leak.ini is a link to " + id_rsa +
                              ", outside the app folder, and Morvale would mount it into the app.\n"
                              "Fix: make config/leak.ini a file of its own in the app folder, with test values; a "
                              "link must stay inside the app folder.",
                          "config.files [ok] config/inside.ini is there, with its required keys filled in.",
                          "config.files [fail] config/engine.sock is a named pipe, not a regular file, and Morvale "
                          "would mount it into the app.\n"
                          "Fix: make config/engine.sock a regular file with test values.",
                          "config.paths [fail] public is a link to " + fs::canonical(home.path()).string() +
                              ", outside the app folder, and Apache would serve it.\n"
                              "Fix: put what public stands for in the app folder itself, or point the link inside "
                              "the app folder.",
                          "ports [ok] Port 8080 is free."));
  EXPECT_EQ(code, 1);

  // On the console, where a link points is shown without the control
  // sequences its name may hold.
  Fixture shown(std::string(R"({"name": "shop", "image": "php:8.5", "config_files": [{"path": "app.ini"}]})"));
  // The name holds a sequence that sets the window title and one that clears the screen. Both must
  // vanish whole, not just their escape byte: what is left of the target is /tmp/x.
  fs::create_symlink("/tmp/\x1b]0;owned\x07\x1b[2Jx", shown.dir.path() / "app.ini");
  EXPECT_EQ(shown.t.Run({"check"}), 1);
  EXPECT_THAT(shown.t.out.str(), ::testing::HasSubstr("  [FAIL] app.ini is a link to /tmp/x, outside the app folder"));
  EXPECT_EQ(shown.t.out.str().find('\x1b'), std::string::npos);
}

// The ID the engine prints decides the finding. Either catalog ID counts as a match, and the space
// before the config ID shows that the answer is trimmed. A different ID is a warning for an image
// with known IDs, but mere information where the catalog has none. An ID shorter than 12 digits,
// such as abc, is shown as it is.
TEST(CheckCommand, Image) {
  struct Case {
    std::string name;
    std::string image;
    engine::Result inspect;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"not pulled", "morvale/php-apache:8.5r3", Answer("", "Error: No such image\n", 1),
       "image [warn] morvale/php-apache:8.5r3 is not on this computer yet.\n"
       "Fix: vantle image get (it checks the download against Morvale's), or use the stand-in for now: vantle up "
       "--fallback."},
      {"image id matches", "morvale/php-apache:8.5r3", Answer(kImageID + "\n"),
       "image [ok] morvale/php-apache:8.5r3 is here and matches Morvale (950dcf67937a)."},
      {"config id matches", "morvale/php-apache:8.5r3", Answer(" " + kConfigID + "\n"),
       "image [ok] morvale/php-apache:8.5r3 is here and matches Morvale (1234567890ab)."},
      {"another build", "morvale/php-apache:8.5r3", Answer("sha256:feedfacecafe00112233\n"),
       "image [warn] morvale/php-apache:8.5r3 is here, but it is not the build Morvale runs (feedfacecafe).\n"
       "Fix: vantle image get replaces it with Morvale's own."},
      {"listed without an id", "morvale/php-apache:8.4r1", Answer("sha256:feedfacecafe00112233\n"),
       "image [info] morvale/php-apache:8.4r1 is here (feedfacecafe); Vantle's catalog does not list it, so it "
       "cannot vouch for it."},
      {"not listed", "morvale/php-apache:9.0r1", Answer("abc\n"),
       "image [info] morvale/php-apache:9.0r1 is here (abc); Vantle's catalog does not list it, so it cannot vouch "
       "for it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(R"({"name": "shop", "image": ")" + c.image + R"("})");
    f.runner.On(kInspect + c.image, c.inspect);
    int code = -1;
    std::vector<std::string> project = f.Project(code);
    // The settings, the image and the ports, in that order; the assertion stops the test before
    // the indexing below could run past the end.
    ASSERT_EQ(project.size(), 3u);
    EXPECT_EQ(project[1], c.want);
    EXPECT_EQ(project[2], "ports [ok] Port 8080 is free.");
  }
}

// With MySQL on and no port given, the database port is 3307. Both ports are tested even when the
// first is taken, so one finding can name them all: with 8080 and 3306 taken, its title lists
// both.
TEST(CheckCommand, Ports) {
  struct Case {
    std::string name;
    std::string database;
    std::set<int> taken;
    std::string want;
    std::vector<int> tested;
  };
  const std::vector<Case> cases = {
      {"web port free", R"({"mysql": false})", {}, "ports [ok] Port 8080 is free.", {8080}},
      {"both free", R"({"mysql": true})", {}, "ports [ok] Ports 8080 and 3307 are free.", {8080, 3307}},
      {"web port taken", R"({"mysql": true})", {8080},
       "ports [fail] Port 8080 is taken by another program.\n"
       "Fix: stop that program, or set http_port (or database.port) in vantle.json to a free port.",
       {8080, 3307}},
      {"both taken", R"({"mysql": true, "port": 3306})", {8080, 3306},
       "ports [fail] Ports 8080 and 3306 are taken by another program.\n"
       "Fix: stop that program, or set http_port (or database.port) in vantle.json to a free port.",
       {8080, 3306}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(R"({"name": "shop", "image": "php:8.5", "database": )" + c.database + "}");
    f.taken = c.taken;
    int code = -1;
    std::vector<std::string> project = f.Project(code);
    ASSERT_EQ(project.size(), 2u);
    EXPECT_EQ(project[1], c.want);
    EXPECT_EQ(f.tested, c.tested);
    // Nothing else in these cases fails, so the taken ports alone decide the exit code.
    EXPECT_EQ(code, c.taken.empty() ? 0 : 1);
  }
}

TEST(CheckCommand, OwnStackOwnsItsPorts) {
  Fixture f(std::string(R"({"name": "shop", "image": "php:8.5", "database": {"mysql": true}})"));
  // Any container ID in the answer means the stack is up. Port 8080 is marked as taken as well, so
  // a port test here would report a failure against the app's own server.
  f.own_containers = "3f2a1b\n";
  f.taken = {8080};
  int code = -1;
  EXPECT_THAT(f.Project(code), ElementsAre("config.vantle-json [ok] vantle.json: shop on php:8.5, mount mode.",
                                           "ports [ok] shop is running, so its ports are its own."));
  EXPECT_THAT(f.tested, IsEmpty());
  EXPECT_EQ(code, 0);
  // Asked once, early, and that answer read.
  auto lines = f.runner.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "docker ps -q --filter label=com.docker.compose.project=vantle-shop"),
            1);
}

TEST(CheckCommand, StoppedEngineSkipsImageAndPorts) {
  Fixture f(kShop);
  // Replaces the fixture's runner, whose engine is up, through the pointer set below; it has to
  // live until the command has run.
  FakeRunner stopped;
  testing::ScriptStoppedDocker(stopped);
  // Asked early, while the engine was being detected, these answer; but an
  // engine that is not running has its answers left unread.
  stopped.On("docker image *", Answer("sha256:" + std::string(64, 'a') + "\n"));
  stopped.On("docker ps *", Answer("c0ffee\n"));
  f.t.app.Runner = &stopped;
  int code = -1;
  EXPECT_THAT(f.Project(code), ElementsAre(kShopOK));
  // The failure is the finding on the stopped engine, which Project leaves out of its list.
  EXPECT_EQ(code, 1);
  EXPECT_THAT(f.tested, IsEmpty());
}

// The verdict depends on the failures first: with one failure and one warning it speaks of 1 thing
// to fix and leaves the warning out. Warnings alone still say Ready and exit with 0. The line
// endings get a line only in the case that writes a build.sh, placed after the computer's lines
// and before the settings.
TEST(CheckCommand, ReportAndVerdicts) {
  const std::string computer =
      "  [ OK ] Docker Engine 26.1.5 is running (linux/amd64).\n"
      "  [ OK ] Docker Compose 2.26.1 is here.\n"
      "  [ OK ] Linux containers.\n"
      "  [ OK ] This machine runs Morvale's amd64 images natively.\n";
  struct Case {
    std::string name;
    std::optional<std::string> settings;
    std::set<int> taken;
    std::string crlf_script;  // build.sh's content, "" for none
    std::string tail;
    int code;
  };
  const std::string image_missing =
      "  [WARN] morvale/php-apache:8.5r3 is not on this computer yet.\n"
      "         Fix: vantle image get (it checks the download against Morvale's), or use the stand-in for now: "
      "vantle up --fallback.\n";
  const std::vector<Case> cases = {
      {"ready",
       R"({"name": "shop", "image": "php:8.5"})",
       {},
       "",
       "  [ OK ] vantle.json: shop on php:8.5, mount mode.\n"
       "  [ OK ] Port 8080 is free.\n\n"
       "  Ready. This computer can be Morvale's twin.\n\n",
       0},
      {"one warning",
       std::nullopt,
       {},
       "",
       "  [WARN] No vantle.json here yet, so Vantle does not know this app's Morvale settings.\n"
       "         Fix: run vantle init (or vantle init --from-drovik if the app has Drovik's vantle kit).\n\n"
       "  Ready, with 1 warning worth reading above.\n\n",
       0},
      {"one failure",
       kShop,
       {8080},
       "",
       "  [ OK ] " + kShopOK.substr(24) + "\n" + image_missing +
           "  [FAIL] Port 8080 is taken by another program.\n"
           "         Fix: stop that program, or set http_port (or database.port) in vantle.json to a free port.\n\n"
           "  1 thing to fix before Vantle can run Morvale here. Fix the first one, then run vantle check again.\n\n",
       1},
      {"two failures",
       kShop,
       {8080},
       "echo\r\n",
       "  [FAIL] build.sh has Windows line endings (CRLF); Morvale's shell cannot run it.\n"
       "         Fix: tell git to keep Unix line endings for them, then check them out again:\n"
       "           echo '*.sh text eol=lf' >> .gitattributes\n"
       "           git add --renormalize .\n"
       "           rm build.sh && git checkout -- build.sh\n"
       "  [ OK ] " +
           kShopOK.substr(24) + "\n" + image_missing +
           "  [FAIL] Port 8080 is taken by another program.\n"
           "         Fix: stop that program, or set http_port (or database.port) in vantle.json to a free port.\n\n"
           "  2 things to fix before Vantle can run Morvale here. Fix the first one, then run vantle check again.\n\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.settings);
    f.taken = c.taken;
    if (!c.crlf_script.empty()) f.dir.Write("build.sh", c.crlf_script);
    // Scripted for every case, though only the kShop ones name this image; the others never ask
    // for it.
    f.runner.On(kInspect + "morvale/php-apache:8.5r3", Answer("", "Error: No such image\n", 1));
    EXPECT_EQ(f.t.Run({"check"}), c.code);
    // The full output is compared, so blank lines, indents and the order of the findings are all
    // fixed here.
    EXPECT_EQ(f.t.out.str(), "\n  Vantle check  " + f.dir.str() + "\n\n" + computer + c.tail);
    EXPECT_EQ(f.t.err.str(), "");
  }
}

TEST(CheckCommand, JSONIsTheWholeReport) {
  Fixture f(kShop);
  f.runner.On(kInspect + "morvale/php-apache:8.5r3", Answer(kImageID + "\n"));
  f.taken = {8080};
  int code = -1;
  nlohmann::json doc = f.Report(code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(f.t.out.str().back(), '\n');
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted, so this proves which keys exist, not the order they
  // were printed in.
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("dir", "engine", "findings", "summary"));
  EXPECT_EQ(doc["dir"], f.dir.str());
  EXPECT_EQ(doc["engine"]["kind"], "Docker Engine");
  EXPECT_EQ(doc["engine"]["running"], true);
  // The six are the computer's four findings, the settings and the matching image; the failure is
  // port 8080. There is no build.sh, hence no finding on line endings.
  EXPECT_EQ(doc["summary"], nlohmann::json::parse(R"({"ok": 6, "warn": 0, "fail": 1, "pass": false})"));
  EXPECT_EQ(doc["findings"][0], nlohmann::json::parse(
                                    R"({"id": "engine.running", "status": "ok",
                                        "title": "Docker Engine 26.1.5 is running (linux/amd64)."})"));
  EXPECT_EQ(doc["findings"].back()["fix"].size(), 1u);
}

// Exit code 2 sets a wrong command line apart from a check that found failures, which gives 1. The
// option is refused before any engine command is run.
TEST(CheckCommand, UnknownOptionCannotRun) {
  Fixture f(kShop);
  EXPECT_EQ(f.t.Run({"check", "--nope"}), 2);
  EXPECT_EQ(f.t.out.str(), "");
  EXPECT_THAT(f.runner.Lines(), IsEmpty());
}

}  // namespace
}  // namespace vantle::cli
