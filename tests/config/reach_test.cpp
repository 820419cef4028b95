/*
 * Builds a real folder tree full of links and checks where the paths in the settings end up once
 * the links are followed. Resolve reports the facts about one path; ConfigFileProblem and
 * PathProblems are held to messages that depend on the same facts, such as whether the last part
 * is itself a link. A target outside the app folder is a problem even if it does not exist, while
 * a missing one inside is not.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/temp_dir.h"

namespace vantle::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// An app folder beside a folder of the user's that the app must not reach.
struct Folders {
  // Must stay the first member: app and home are computed from it, and members are initialised in
  // the order they are declared.
  TempDir top;
  fs::path app = top.path() / "app";
  fs::path home = top.path() / "home";

  Folders() {
    top.Write("app/config/app.ini", "key = value\n");
    // An empty file that is there for the sake of its folders, b and b/c, which the link "a" and
    // the writable paths need.
    top.Write("app/b/c/.keep", "");
    top.Write("app/secret", "inside\n");
    top.Write("home/.ssh/id_rsa", "PRIVATE KEY\n");
    fs::create_symlink("app.ini", app / "config/inside.ini");
    fs::create_symlink(home / ".ssh/id_rsa", app / "config/leak.ini");
    // A relative target counts from the link's own folder, so two steps up from app/config lead to
    // the folder that holds both app and home.
    fs::create_symlink("../../home/.ssh/id_rsa", app / "config/climb.ini");
    fs::create_symlink(home / ".ssh", app / "keys");
    // Lands two folders down, so that the next link can climb twice from b/c, through b to app,
    // and find app/secret there. Cancelling a/.. as text would leave ../secret, beside app.
    fs::create_symlink("b/c", app / "a");
    // Physically a/.. is b, so this stays inside; read as text it would not.
    fs::create_symlink("a/../../secret", app / "physical");
    fs::create_symlink(home / "gone", app / "dangling-out");
    fs::create_symlink("gone", app / "dangling-in");
    fs::create_symlink("loop2", app / "loop1");
    fs::create_symlink("loop1", app / "loop2");
    ::mkfifo((app / "config/pipe.ini").c_str(), 0600);
    fs::create_directory_symlink(app, top.path() / "app-link");
  }
};

TEST(Resolve, FollowsEveryLinkAsTheSystemDoes) {
  Folders f;
  // Real paths are compared, and the temporary folder may itself be reached through a link, so the
  // expected ones start from canonical folders.
  const fs::path real_app = fs::canonical(f.app), real_home = fs::canonical(f.home);
  struct Case {
    std::string path;
    bool inside, linked, link_last;
    fs::file_type type;
    fs::path real;
  } cases[] = {
      {"config/app.ini", true, false, false, fs::file_type::regular, real_app / "config/app.ini"},
      {"config/inside.ini", true, true, true, fs::file_type::regular, real_app / "config/app.ini"},
      {"config/leak.ini", false, true, true, fs::file_type::regular, real_home / ".ssh/id_rsa"},
      {"config/climb.ini", false, true, true, fs::file_type::regular, real_home / ".ssh/id_rsa"},
      {"keys/id_rsa", false, true, false, fs::file_type::regular, real_home / ".ssh/id_rsa"},
      {"physical", true, true, true, fs::file_type::regular, real_app / "secret"},
      {"dangling-out", false, true, true, fs::file_type::not_found, real_home / "gone"},
      {"dangling-in", true, true, true, fs::file_type::not_found, real_app / "gone"},
      {"not/there", true, false, false, fs::file_type::not_found, real_app / "not/there"},
      {"loop1", true, true, true, fs::file_type::unknown, real_app / "loop1"},
      {"config/pipe.ini", true, false, false, fs::file_type::fifo, real_app / "config/pipe.ini"},
      {".", true, false, false, fs::file_type::directory, real_app},
      {"./config//app.ini", true, false, false, fs::file_type::regular, real_app / "config/app.ini"},
  };
  // Linked is set by a link anywhere on the path, LinkLast only by one at its end, so keys/id_rsa
  // has the first and not the second. A target that does not exist still gets the path it would
  // have. A loop has no target at all: it keeps its own path and has the type unknown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Whether the app folder is named through a link changes nothing.
    for (const fs::path& app : {f.app, f.top.path() / "app-link"}) {
      // Through app-link the path has one link more, yet Linked must stay false for
      // config/app.ini: only links below the app folder count.
      const Reach reach = Resolve(app, c.path);
      EXPECT_EQ(reach.Inside, c.inside);
      EXPECT_EQ(reach.Linked, c.linked);
      EXPECT_EQ(reach.LinkLast, c.link_last);
      EXPECT_EQ(reach.Type, c.type);
      EXPECT_EQ(reach.Real, c.real);
    }
  }
}

TEST(ConfigFileProblem, RefusesLinksOutAndWhatIsNoRegularFile) {
  Folders f;
  // Both config/leak.ini and keys/id_rsa end at this file, but the first "is a link" and the
  // second "leads through" one.
  const std::string id_rsa = fs::canonical(f.home / ".ssh/id_rsa").string();
  struct Case {
    std::string path;
    std::string title;  // "" for no problem
  } cases[] = {
      {"config/app.ini", ""},
      {"config/inside.ini", ""},
      {"config/missing.ini", ""},
      {"dangling-in", ""},
      {"config/leak.ini", "config/leak.ini is a link to " + id_rsa +
                              ", outside the app folder, and Morvale would mount it into the app."},
      {"keys/id_rsa", "keys/id_rsa leads through a link to " + id_rsa +
                          ", outside the app folder, and Morvale would mount it into the app."},
      {"dangling-out", "dangling-out is a link to " + fs::canonical(f.home).string() +
                           "/gone, outside the app folder, and Morvale would mount it into the app."},
      {"config/pipe.ini",
       "config/pipe.ini is a named pipe, not a regular file, and Morvale would mount it into the app."},
      {"config", "config is a folder, not a regular file, and Morvale would mount it into the app."},
      {"loop1", "loop1 is a loop of links, not a regular file, and Morvale would mount it into the app."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto problem = ConfigFileProblem(f.app, c.path);
    if (c.title.empty()) {
      // The message is put together only when the check fails, so an empty problem is not
      // dereferenced here.
      EXPECT_FALSE(problem) << problem->Title;
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->Key, "config_files");
    EXPECT_EQ(problem->Path, c.path);
    EXPECT_EQ(problem->Title, c.title);
  }
  // The advice follows the cause: a link that leaves the folder gets the sentence about links,
  // anything else that is no regular file gets the short form.
  EXPECT_EQ(ConfigFileProblem(f.app, "config/leak.ini")->Fix,
            "Fix: make config/leak.ini a file of its own in the app folder, with test values; a link must stay "
            "inside the app folder.");
  EXPECT_EQ(ConfigFileProblem(f.app, "config")->Fix, "Fix: make config a regular file with test values.");
}

TEST(PathProblems, EveryOtherPathOfTheSettingsStaysInside) {
  Folders f;
  const std::string home = fs::canonical(f.home).string();
  fs::create_directory_symlink(f.home, f.app / "public");
  fs::create_directory_symlink("b", f.app / "storage");
  // Neither home/build.sh nor home/deploy exists, and both are still reported: what counts is
  // where the link points.
  fs::create_symlink(f.home / "build.sh", f.app / "build.sh");
  fs::create_directory_symlink(f.home / "deploy", f.app / "deploy");

  Config c;
  c.PublicDir = "public";
  c.BuildScript = "build.sh";
  c.Deployments = "deploy/";
  // Only the last of the three is a problem. "storage" is a link that stays inside, "cache" does
  // not exist, and "keys/uploads" does not exist either but would be created under home/.ssh.
  c.Writable = {"storage", "cache", "keys/uploads"};
  std::vector<std::string> titles;
  for (const PathProblem& p : PathProblems(f.app, c)) titles.push_back(p.Key + ": " + p.Title);
  EXPECT_THAT(titles,
              ::testing::ElementsAre(
                  "public_dir: public is a link to " + home + ", outside the app folder, and Apache would serve it.",
                  "build_script: build.sh is a link to " + home +
                      "/build.sh, outside the app folder, and the build would run it as root.",
                  "deployments: deploy/ is a link to " + home +
                      "/deploy, outside the app folder, and the app would run its deployments from there.",
                  "writable: keys/uploads leads through a link to " + home +
                      "/.ssh/uploads, outside the app folder, and the app would get to write there."));

  // Inside, missing or empty: nothing to say.
  Config fine;
  fine.PublicDir = ".";
  // Passes through the link "a" to b/c, inside the app folder, before it comes to a name that does
  // not exist.
  fine.BuildScript = "a/missing.sh";
  fine.Writable = {"storage", "b/c"};
  EXPECT_THAT(PathProblems(f.app, fine), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vantle::config
