/*
 * Sets up app folders whose .vantle, or something inside it, is a link, a plain file, a pipe or a
 * device, and checks where the renderer writes and what it says. Each row of the table gets a
 * fresh tree, which is listed, passed to CheckRender, listed again, then passed to Render and
 * listed once more. Both calls must give the same message, and the listings show what changed on
 * disk. A second test renders under a narrow umask and reads the modes out of the same kind of
 * listing.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "stack/render.h"
#include "support/temp_dir.h"
#include "support/tree_listing.h"

namespace vantle::stack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TreeListing;
using testing::Without;

// Settings that make every kind of file: MySQL, sign-in, writable paths, cron.
config::Config Everything() {
  config::Config c = SampleConfig();
  c.Database.MySQL = true;
  c.SignIn = "fake";
  c.Writable = {"storage"};
  c.Cron = {{"tick", "* * * * *", "php artisan schedule:run"}};
  // SampleConfig applied the defaults before these fields were set, so they are applied again over
  // the full settings.
  c.ApplyDefaults();
  return c;
}

// A folder holding the app and, beside it, a folder a hostile layout points
// at, with files Vantle must never touch.
struct Layout {
  TempDir root;
  // Members are initialised in the order they are declared, so root has to stay above the two
  // paths built from it.
  fs::path app = root.path() / "app";
  fs::path elsewhere = root.path() / "elsewhere";

  // No .vantle is made here: each case decides whether it is a link, a file or a real folder.
  Layout() {
    root.Write("app/index.php", "<?php\n");
    root.Write("app/.gitignore", "vendor/\n");
    root.Write("elsewhere/cron/keep.txt", "not Vantle's\n");
    root.Write("elsewhere/app.env", "SECRET=mine\n");
    root.Write("elsewhere/compose.yaml", "services: {}\n");
  }
  // The target is stored as given, and a relative one resolves from the folder that holds the
  // link. From app/.vantle, "../elsewhere" reaches the neighbour folder; from app/.vantle/cron it
  // takes "../../elsewhere".
  void Link(std::string_view at, const fs::path& target) const { fs::create_symlink(target, app / at); }
};

TEST(Hostile, RenderRefusesOrStaysInsideTheRealFolder) {
  struct Case {
    std::string name;
    std::function<void(Layout&)> make;
    std::function<void(config::Config&)> settings;
    std::string error;  // "" when the render succeeds; {app} stands for the app folder
  };
  const std::string kLink = "is a symbolic link; Vantle writes only into a real folder inside the app folder";
  const auto none = [](config::Config&) {};
  const auto no_cron = [](config::Config& c) { c.Cron.clear(); };
  // AppEnv is true when MySQL is on or sign-in is "fake" or "cas", so both have to be switched off
  // before app.env counts as stale.
  const auto no_env = [](config::Config& c) {
    c.Database.MySQL = false;
    c.SignIn = "none";
  };
  const std::vector<Case> cases = {
      {"folder linked elsewhere", [](Layout& l) { l.Link(".vantle", "../elsewhere"); }, none, ".vantle " + kLink},
      {"folder linked to the app", [](Layout& l) { l.Link(".vantle", "."); }, none, ".vantle " + kLink},
      {"dangling link", [](Layout& l) { l.Link(".vantle", "../nowhere"); }, none, ".vantle " + kLink},
      {"a file", [](Layout& l) { l.root.Write("app/.vantle", "x"); }, none,
       ".vantle is not a folder; Vantle writes only into a real folder inside the app folder"},
      {"morvale linked elsewhere",
       [](Layout& l) {
         // create_symlink makes no parent folders, so the real .vantle has to exist before a link
         // can be put inside it.
         fs::create_directory(l.app / ".vantle");
         l.Link(".vantle/morvale", "../../elsewhere");
       },
       none, "{app}/.vantle/morvale " + kLink},
      {"cron linked elsewhere",
       [](Layout& l) {
         fs::create_directory(l.app / ".vantle");
         l.Link(".vantle/cron", "../../elsewhere/cron");
       },
       none, "{app}/.vantle/cron " + kLink},
      {"passwords from a pipe",
       [](Layout& l) {
         // Opening a pipe for reading normally blocks until a writer appears, so a render that
         // simply opened this file would hang the test instead of failing it.
         fs::create_directory(l.app / ".vantle");
         ::mkfifo((l.app / ".vantle/mysql.env").c_str(), 0600);
       },
       none,
       ".vantle/mysql.env is a link, a pipe or a file too large to be Vantle's; delete it, and Vantle makes new "
       "passwords"},
      {"passwords from an endless device",
       [](Layout& l) {
         fs::create_directory(l.app / ".vantle");
         // /dev/zero never reaches an end, so reading it whole would not finish; the refusal has
         // to come from the file's type or a size cap.
         l.Link(".vantle/mysql.env", "/dev/zero");
       },
       none,
       ".vantle/mysql.env is a link, a pipe or a file too large to be Vantle's; delete it, and Vantle makes new "
       "passwords"},
      // Links inside the real folder are replaced or removed, never followed.
      {"generated file linked elsewhere",
       [](Layout& l) {
         fs::create_directory(l.app / ".vantle");
         l.Link(".vantle/compose.yaml", "../../elsewhere/compose.yaml");
       },
       none, ""},
      {"stale cron folder linked elsewhere",
       [](Layout& l) {
         fs::create_directory(l.app / ".vantle");
         l.Link(".vantle/cron", "../../elsewhere/cron");
       },
       no_cron, ""},
      {"stale app.env linked elsewhere",
       [](Layout& l) {
         fs::create_directory(l.app / ".vantle");
         l.Link(".vantle/app.env", "../../elsewhere/app.env");
       },
       no_env, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout;
    c.make(layout);
    config::Config settings = Everything();
    c.settings(settings);
    // Listed from the root and after the case has built its layout, so the neighbour folder is
    // covered and the planted link is part of the starting state.
    const auto before = TreeListing(layout.root.path());

    std::string want = c.error;
    // The temporary folder's path is known only at run time, so the five characters of "{app}" are
    // swapped for it here.
    if (auto at = want.find("{app}"); at != std::string::npos) want.replace(at, 5, layout.app.string());
    auto checked = CheckRender(layout.app, settings, SampleChoices(settings));
    EXPECT_EQ(checked ? "" : checked.error().message(), want);
    EXPECT_EQ(TreeListing(layout.root.path()), before);  // the check writes nothing at all

    auto rendered = Render(layout.app, settings, SampleChoices(settings));
    EXPECT_EQ(rendered ? "" : rendered.error().message(), want);
    // The cron case is left out because its refusal may come after other files in .vantle are
    // written; the comparison outside .vantle below still applies to it.
    if (!want.empty() && c.name != "cron linked elsewhere") {  // refused before any write
      EXPECT_EQ(TreeListing(layout.root.path()), before);
    }
    // Whatever happened, nothing outside the real .vantle folder changed.
    EXPECT_EQ(Without(TreeListing(layout.root.path()), "app/.vantle"), Without(before, "app/.vantle"));
    if (want.empty()) {
      // lstat does not follow a link, so a .vantle that is itself a link to a folder fails the
      // S_ISDIR check.
      struct stat info {};
      ASSERT_EQ(::lstat((layout.app / ".vantle").c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
    }
  }
}

TEST(Hostile, NewFilesFollowTheUmaskButPasswordsStayPrivate) {
  TempDir app;
  config::Config c = Everything();
  // The umask belongs to the whole process, so it is put back right after the two renders and
  // before the first ASSERT, which could leave the test early.
  const mode_t old = ::umask(027);
  auto rendered = Render(app.path(), c, SampleChoices(c));
  auto fallback = RenderFallback(app.path());
  ::umask(old);
  ASSERT_TRUE(rendered) << rendered.error().message();
  ASSERT_TRUE(fallback) << fallback.error().message();
  const auto listing = TreeListing(app.path() / ".vantle");
  // A umask of 027 turns 0644 into 0640 and 0755 into 0750, while 0600 shares no bits with it and
  // stays. Eight characters cover "file " and three digits, which drops the rest of the entry.
  EXPECT_EQ(listing.at("compose.yaml").substr(0, 8), "file 640");
  EXPECT_EQ(listing.at("cron/cron.json").substr(0, 8), "file 640");
  EXPECT_EQ(listing.at("fallback/Dockerfile").substr(0, 8), "file 750");
  EXPECT_EQ(listing.at("mysql.env").substr(0, 8), "file 600");
  EXPECT_EQ(listing.at("app.env").substr(0, 8), "file 600");
  EXPECT_EQ(listing.at("morvale"), "folder 750");
}

}  // namespace
}  // namespace vantle::stack
