/*
 * Checks the settings that Guess proposes for an app from the files and folders it finds. Each
 * test lays out a temporary folder, runs the guess on it and compares the fields, first for an
 * empty app, then for a full Laravel one, then rule by rule. The functions tested beside it work
 * on smaller questions: a name from a path, the value of a key in an env file, and the kind of a
 * path.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/guess.h"
#include "support/temp_dir.h"

namespace vantle::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

TEST(NameFromFolder, Table) {
  struct Case {
    std::string path;
    std::string name;
  };
  // A last folder called deploy, in upper or lower case, gives way to its parent; with no parent
  // the name is app. Letters become lower case, each run of other characters becomes one dash, and
  // dashes at the ends go: "-_a b_-" gives a-b. The limit is 63 characters, and a longer name is
  // replaced, not cut: 62 letters, a dash and b make 64, so the result is app.
  for (const Case& c : std::vector<Case>{
           {"/home/me/shop", "shop"},
           {"/home/me/shop/", "shop"},
           {"/home/me/shop/deploy", "shop"},
           {"/home/me/Shop/DePloy/", "shop"},
           {"/home/me/My App!", "my-app"},
           {"/srv/__", "app"},
           {"/srv/...", "app"},
           {"/srv/.hidden.site", "hidden-site"},
           {"/srv/-_a b_-", "a-b"},
           {"/srv/caf\xC3\xA9 bar", "caf-bar"},
           {"/", "app"},
           {"", "app"},
           {"deploy", "app"},
           {"/srv/" + std::string(63, 'a'), std::string(63, 'a')},
           {"/srv/" + std::string(64, 'a'), "app"},
           {"/srv/" + std::string(62, 'a') + "!!b", "app"}}) {
    EXPECT_EQ(NameFromFolder(c.path), c.name) << c.path;
  }
}

TEST(Guess, EmptyFolderGivesDefaults) {
  testing::TempDir root;
  fs::create_directory(root.path() / "shop");
  Config got = Guess(root.path() / "shop");
  // The expected value holds a name and the defaults and nothing else, so a setting guessed
  // without any file to support it fails the comparison.
  Config want;
  want.Name = "shop";
  want.ApplyDefaults();
  EXPECT_EQ(got, want);
  EXPECT_TRUE(got.Validate().empty());
}

TEST(Guess, LaravelApp) {
  testing::TempDir root;
  fs::path dir = root.path() / "My Shop" / "Deploy";
  root.Write("My Shop/Deploy/artisan", "#!/usr/bin/env php\n");
  fs::create_directories(dir / "public");
  // With both public and web present, public is the one expected below. In the same way health.php
  // is preferred to health-check.
  fs::create_directories(dir / "web");
  fs::create_directories(dir / "storage");
  fs::create_directories(dir / "bootstrap" / "cache");
  fs::create_directories(dir / "deployments");
  root.Write("My Shop/Deploy/build.sh", "#!/bin/sh\n");
  root.Write("My Shop/Deploy/health.php", "<?php\n");
  root.Write("My Shop/Deploy/health-check", "#!/bin/sh\n");
  // The commented line is passed over and the next one decides, in spite of its blanks, quotes and
  // capitals; the sqlite line after it comes too late. Hence the database expected below.
  root.Write("My Shop/Deploy/.env.example", "# DB_CONNECTION=sqlite\nDB_CONNECTION = \"MySQL\"\nDB_CONNECTION=sqlite\n");
  root.Write("My Shop/Deploy/routes/console.php", "<?php\nSchedule::command('report')->daily();\n");

  Config got = Guess(dir);
  EXPECT_EQ(got.Name, "my-shop");
  EXPECT_EQ(got.ServerName, "my-shop.vantle.test");
  EXPECT_EQ(got.PublicDir, "public");
  EXPECT_EQ(got.BuildScript, "build.sh");
  EXPECT_EQ(got.Deployments, "deployments/");
  EXPECT_EQ(got.HealthCheck, "php health.php");
  EXPECT_THAT(got.Writable, ElementsAre("storage", "bootstrap/cache"));
  EXPECT_EQ(got.Database, (Database{true, "app", 3307}));
  EXPECT_THAT(got.Cron, ElementsAre(CronEntry{"schedule", "* * * * *", "php artisan schedule:run"}));
  EXPECT_TRUE(got.Validate().empty());
}

TEST(Guess, EachRuleAlone) {
  struct Case {
    std::string name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::string public_dir = ".";
    std::string health_check;
    std::vector<std::string> writable;
  };
  // The names must be of the right kind: a file called public is no public folder, and folders
  // called health.php or artisan are no scripts. Without an artisan file, storage and
  // bootstrap/cache are not listed as writable.
  for (const Case& c : std::vector<Case>{
           {"SrcPublic", {"src/public", "www"}, {}, "src/public", "", {}},
           {"Htdocs", {"htdocs", "www"}, {}, "htdocs", "", {}},
           {"PublicIsAFile", {"www"}, {"public"}, "www", "", {}},
           {"HealthScript", {}, {"health-check"}, ".", "./health-check", {}},
           {"HealthFolder", {"health.php"}, {}, ".", "", {}},
           {"WritableWithoutArtisan", {"storage", "bootstrap/cache"}, {}, ".", "", {}},
           {"WritableOnlyExisting", {"bootstrap/cache"}, {"artisan"}, ".", "", {"bootstrap/cache"}},
           {"ArtisanFolder", {"artisan", "storage"}, {}, ".", "", {}}}) {
    testing::TempDir dir;
    for (const std::string& f : c.folders) fs::create_directories(dir.path() / f);
    for (const std::string& f : c.files) dir.Write(f, "x\n");
    Config got = Guess(dir.path());
    EXPECT_EQ(got.PublicDir, c.public_dir) << c.name;
    EXPECT_EQ(got.HealthCheck, c.health_check) << c.name;
    EXPECT_EQ(got.Writable, c.writable) << c.name;
  }
}

TEST(Guess, FollowsLinks) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "real");
  dir.Write("real.sh", "#!/bin/sh\n");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "web");
  fs::create_symlink(dir.path() / "real.sh", dir.path() / "build.sh");
  // The target does not exist, so this link counts as no file at all. The two links above count as
  // what they point to, and the settings keep the link's own name: web, not real.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "health.php");
  Config got = Guess(dir.path());
  EXPECT_EQ(got.PublicDir, "web");
  EXPECT_EQ(got.BuildScript, "build.sh");
  EXPECT_EQ(got.HealthCheck, "");
}

TEST(EnvSays, FirstKeyLineDecides) {
  struct Case {
    std::string contents;
    bool says;
  };
  // The key must match in case, the value need not. The value is all that follows the first =, so
  // mysql=x is not mysql. The last two cases put 64 KiB of filler after and before the key line:
  // it is found ahead of the filler, but not behind it.
  for (const Case& c : std::vector<Case>{
           {"DB_CONNECTION=mysql\n", true},
           {"  DB_CONNECTION  =  'MySQL'  \r\n", true},
           {"DB_CONNECTION=\"mysql\"\nDB_CONNECTION=sqlite\n", true},
           {"DB_CONNECTION=sqlite\nDB_CONNECTION=mysql\n", false},
           {"db_connection=mysql\n", false},
           {"export DB_CONNECTION=mysql\n", false},
           {"#DB_CONNECTION=mysql\n", false},
           {"DB_CONNECTION mysql\n", false},
           {"DB_CONNECTION=mysql=x\n", false},
           {"", false},
           {"DB_CONNECTION=mysql\n" + std::string(64 * 1024, 'x') + "\n", true},
           {std::string(64 * 1024, 'x') + "\nDB_CONNECTION=mysql\n", false}}) {
    testing::TempDir dir;
    auto path = dir.Write(".env.example", c.contents);
    EXPECT_EQ(envSays(path, "DB_CONNECTION", "mysql"), c.says) << c.contents.substr(0, 60);
  }
  EXPECT_FALSE(envSays("/nonexistent/.env.example", "DB_CONNECTION", "mysql"));
}

TEST(IsDirIsFile, KindsAndMissing) {
  testing::TempDir dir;
  auto file = dir.Write("f", "x");
  EXPECT_TRUE(isFile(file));
  EXPECT_FALSE(isDir(file));
  EXPECT_TRUE(isDir(dir.path()));
  EXPECT_FALSE(isFile(dir.path()));
  EXPECT_FALSE(isFile(dir.path() / "missing"));
  EXPECT_FALSE(isDir(dir.path() / "missing"));
  // /dev/null exists but is a device, so existing is not enough to be a file here.
  EXPECT_FALSE(isFile("/dev/null"));
}

}  // namespace
}  // namespace vantle::config
