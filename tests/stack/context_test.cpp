/*
 * Tests how StageContext fills .vantle/context with the files an image build may read. App makes a
 * fresh app folder and a second folder outside it; the tests stage it, some then change the app or
 * the stage and stage again, and the outcome is compared through Listing and Inode. Both look at
 * links without following them. The stage lies inside the app it is made from, yet must not turn
 * up in its own listing.
 */
#include "stack/context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "support/temp_dir.h"

namespace vantle::stack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every entry below dir: "file", "dir" or "-> target" for a link.
std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  // The iterator lists a link to a folder but does not go into it, so files behind shared never
  // appear.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().lexically_relative(dir).string();
    // Asked first because is_directory follows links: public/src would otherwise count as a
    // folder.
    if (it->is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[name] = "dir";
    } else {
      entries[name] = "file";
    }
  }
  return entries;
}

// Two hard links to one file share an inode number, while a copy has its own, which is how the
// tests tell them apart. lstat looks at a link itself, not at its target, and if it fails the
// result is 0, as info starts zeroed.
ino_t Inode(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_ino;
}

// An app with a bit of everything the filter has to tell apart, and a
// folder outside it that a link points into.
struct App {
  TempDir dir;
  TempDir outside;
  config::Config c = SampleConfig();

  App() {
    // Near pairs test the filter's edges: config/app.ini is a configuration file and its .example
    // is not, .git at the top is dropped and the one in vendor stays, build.sh is the build script
    // and other.sh is not.
    for (const char* file :
         {"public/index.php", "src/Shop.php", "scripts/build.sh", "scripts/other.sh", "config/app.ini",
          "config/app.ini.example", ".git/config", "vendor/acme/.git/HEAD", ".vantle/app.env", ".vantle/mysql.env",
          ".vantle/compose.yaml", ".vantle/up.log", ".vantle/app.Dockerfile", ".vantle/app.Dockerfile.dockerignore",
          ".vantle/vantle-writable", ".vantle/morvale/vhost.conf", ".vantle/morvale/php8.ini"}) {
      dir.Write(file, std::string("bytes of ") + file);
    }
    outside.Write("private.key", "not for any image");
    fs::create_directory_symlink("../src", dir.path() / "public/src");
    // In the stage this link points at nothing, because app.env is not staged there.
    fs::create_symlink(".vantle/app.env", dir.path() / "env");
    fs::create_directory_symlink(outside.path(), dir.path() / "shared");
    c.ConfigFiles = {{"config/app.ini", {}}};
    c.BuildScript = "scripts/build.sh";
  }

  fs::path stage() const { return dir.path() / ".vantle/context"; }
};

// Bake mode stages the app itself, mount mode just the build files, the build script and
// vantle-writable.
TEST(StageContext, HoldsWhatTheBuilderMayReadAndLinksStayLinks) {
  struct Case {
    std::string mode;
    std::map<std::string, std::string> staged;
  } cases[] = {
      {"bake",
       {{".vantle", "dir"},
        {".vantle/app.Dockerfile", "file"},
        {".vantle/app.Dockerfile.dockerignore", "file"},
        {".vantle/morvale", "dir"},
        {".vantle/morvale/php8.ini", "file"},
        {".vantle/morvale/vhost.conf", "file"},
        {"config", "dir"},
        {"config/app.ini.example", "file"},
        {"env", "-> .vantle/app.env"},
        {"public", "dir"},
        {"public/index.php", "file"},
        {"public/src", "-> ../src"},
        {"scripts", "dir"},
        {"scripts/build.sh", "file"},
        {"scripts/other.sh", "file"},
        {"src", "dir"},
        {"src/Shop.php", "file"},
        {"vendor", "dir"},
        {"vendor/acme", "dir"},
        {"vendor/acme/.git", "dir"},
        {"vendor/acme/.git/HEAD", "file"}}},
      {"mount",
       {{".vantle", "dir"},
        {".vantle/app.Dockerfile", "file"},
        {".vantle/app.Dockerfile.dockerignore", "file"},
        {".vantle/morvale", "dir"},
        {".vantle/morvale/php8.ini", "file"},
        {".vantle/morvale/vhost.conf", "file"},
        {".vantle/vantle-writable", "file"},
        {"scripts", "dir"},
        {"scripts/build.sh", "file"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.mode);
    App app;
    app.c.Mode = c.mode;
    // This target is known only once App has made its temporary folders, which is why the cases
    // are not const.
    if (c.mode == "bake") c.staged["shared"] = "-> " + app.outside.str();
    auto staged = StageContext(app.dir.path(), app.c);
    ASSERT_TRUE(staged) << staged.error().message();
    EXPECT_EQ(*staged, app.stage());
    EXPECT_EQ(Listing(app.stage()), c.staged);
    // Hard links: the stage costs no copy of the app.
    EXPECT_EQ(Inode(app.stage() / "scripts/build.sh"), Inode(app.dir.path() / "scripts/build.sh"));
  }
}

TEST(StageContext, ASecondStagingKeepsWhatIsRightAndFollowsTheApp) {
  for (StageMethod method : {StageMethod::HardLink, StageMethod::Copy}) {
    SCOPED_TRACE(method == StageMethod::HardLink ? "hard links" : "copies");
    App app;
    app.c.Mode = "bake";
    ASSERT_TRUE(StageContext(app.dir.path(), app.c, method));
    EXPECT_EQ(Inode(app.stage() / "public/index.php") == Inode(app.dir.path() / "public/index.php"),
              method == StageMethod::HardLink);
    if (method == StageMethod::Copy) {
      EXPECT_EQ(fs::last_write_time(app.stage() / "src/Shop.php"), fs::last_write_time(app.dir.path() / "src/Shop.php"));
    }

    // Changes: a file gone, a file rewritten as a new file, a file turned
    // into a link, a new configuration file, a new folder.
    fs::remove(app.dir.path() / "scripts/other.sh");
    // Removed first so that the app gets a new file: bytes written into the old one would show
    // through a hard link without any staging.
    fs::remove(app.dir.path() / "public/index.php");
    app.dir.Write("public/index.php", "<?php echo 'rewritten, and longer than before';");
    fs::remove(app.dir.path() / "src/Shop.php");
    fs::create_symlink("../public/index.php", app.dir.path() / "src/Shop.php");
    // Becoming a configuration file takes it out of the stage, though it stays in the app.
    app.c.ConfigFiles.push_back({"config/app.ini.example", {}});
    app.dir.Write("lib/new.php", "new");
    ASSERT_TRUE(StageContext(app.dir.path(), app.c, method));

    EXPECT_FALSE(fs::exists(app.stage() / "scripts/other.sh"));
    EXPECT_FALSE(fs::exists(app.stage() / "config/app.ini.example"));
    EXPECT_EQ(testing::ReadFile(app.stage() / "public/index.php"), "<?php echo 'rewritten, and longer than before';");
    EXPECT_EQ(fs::read_symlink(app.stage() / "src/Shop.php"), "../public/index.php");
    EXPECT_EQ(testing::ReadFile(app.stage() / "lib/new.php"), "new");

    // Nothing changed: no entry is removed or made again, which would move
    // the time of its folder.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    const char* folders[] = {"", "public", "src", "scripts", ".vantle", ".vantle/morvale"};
    for (const char* folder : folders) fs::last_write_time(app.stage() / folder, old);
    ASSERT_TRUE(StageContext(app.dir.path(), app.c, method));
    for (const char* folder : folders) EXPECT_EQ(fs::last_write_time(app.stage() / folder), old) << folder;
  }
}

TEST(StageContext, NeverWritesThroughALink) {
  App app;
  app.c.Mode = "bake";
  TempDir elsewhere;
  fs::create_directories(app.dir.path() / ".vantle");
  // The stage itself starts as a link to another folder; staging must put a real folder in its
  // place, not fill the target.
  fs::create_directory_symlink(elsewhere.path(), app.stage());
  ASSERT_TRUE(StageContext(app.dir.path(), app.c));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_FALSE(fs::is_symlink(app.stage()));

  // A folder of the stage replaced by a link since the last staging.
  fs::remove_all(app.stage() / "public");
  fs::create_directory_symlink(elsewhere.path(), app.stage() / "public");
  ASSERT_TRUE(StageContext(app.dir.path(), app.c));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_EQ(Listing(app.stage() / "public"), (std::map<std::string, std::string>{
                                                 {"index.php", "file"}, {"src", "-> ../src"}}));
  // The link out of the app is recreated, and nothing is written through it.
  EXPECT_TRUE(fs::is_symlink(app.stage() / "shared"));
  // private.key is still there, so replacing links did not delete through them either.
  EXPECT_EQ(Listing(app.outside.path()), (std::map<std::string, std::string>{{"private.key", "file"}}));
}

TEST(StageContext, AFailureNamesThePath) {
  TempDir dir;
  config::Config c = SampleConfig();
  c.Mode = "bake";
  // A path the app can hold but the stage, deeper by .vantle/context, cannot.
  const std::string part(200, 'd');
  std::string deep = part;
  while (dir.str().size() + deep.size() + 250 < 4088) deep += "/" + part;
  // Brings the full path to exactly 4088 bytes, under Linux's limit of 4096, while the 16 bytes of
  // .vantle/context/ make the staged path 4104. The loop leaves between 48 and 248 bytes for this
  // last name, which keeps it below the 255 a single name may have.
  deep += "/" + std::string(4088 - dir.str().size() - deep.size() - 2, 'e');
  fs::create_directories(dir.path() / deep);
  fs::create_directories(dir.path() / ".vantle");
  auto staged = StageContext(dir.path(), c);
  ASSERT_FALSE(staged);
  // The path is reported relative to the app, so the message does not carry the temporary folder.
  EXPECT_THAT(staged.error().message(), ::testing::StartsWith("create .vantle/context/" + part + "/"));
  EXPECT_THAT(staged.error().message(), ::testing::EndsWith(": File name too long"));
}

}  // namespace
}  // namespace vantle::stack
