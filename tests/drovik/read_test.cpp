/*
 * Checks Read, which turns a folder's Drovik files into a Kit, by writing small folders to disk
 * and comparing the result. Values come from the compose file's references, then
 * .env.drovik.example, then .env.drovik; a later non-empty value replaces an earlier one and
 * Sources follows it. A folder with no compose file gives ErrNoKit, while an overlong line, an
 * unreadable environment file or a link out of the folder gives a different error.
 */
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drovik/kit.h"
#include "support/temp_dir.h"

namespace vantle::drovik {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Map = std::map<std::string, std::string>;

namespace fs = std::filesystem;

constexpr const char* kNoKit = "no Drovik vantle kit (docker-compose.drovik.yml) in this folder";

TEST(Read, NoKitNamesTheSubfolderThatHasOne) {
  struct Case {
    std::vector<std::string> files;
    std::string elsewhere;
  };
  // When both subfolders hold a kit, deploy is preferred to site, whichever was written first. A
  // kit in other, or one level further down, is not reported, and an environment file alone does
  // not make a kit.
  for (const Case& c : std::vector<Case>{
           {{}, ""},
           {{"deploy/docker-compose.drovik.yml"}, "deploy"},
           {{"site/docker-compose.drovik.yml"}, "site"},
           {{"site/docker-compose.drovik.yml", "deploy/docker-compose.drovik.yml"}, "deploy"},
           {{"other/docker-compose.drovik.yml", ".env.drovik"}, ""},
           {{"deploy/deeper/docker-compose.drovik.yml"}, ""}}) {
    testing::TempDir dir;
    for (const std::string& file : c.files) dir.Write(file, "services:\n");
    auto kit = Read(dir.path());
    ASSERT_FALSE(kit) << ::testing::PrintToString(c.files);
    EXPECT_EQ(kit.error().message(), kNoKit);
    const auto* missing = kit.error().As<ErrNoKit>();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->Elsewhere, c.elsewhere) << ::testing::PrintToString(c.files);
  }
}

TEST(Read, LaterFilesWinAndEmptyValuesDoNot) {
  testing::TempDir dir;
  // DROVIK_DB_NAME appears twice with different defaults, and the last one wins. DROVIK_TZ has no
  // default, so it is recorded with an empty value instead of being left out.
  dir.Write("docker-compose.drovik.yml",
            "services:\n"
            "  app:\n"
            "    image: ${DROVIK_BASE_IMAGE:-morvale/php-apache:8.3r1}\n"
            "    ports: [\"${DROVIK_HTTP_PORT:-8081}:80\"]\n"
            "    environment:\n"
            "      TZ: ${DROVIK_TZ}\n"
            "      DB: ${DROVIK_DB_NAME:-first}/${DROVIK_DB_NAME:-second}\n"
            "      ENV: ${DROVIK_ENVIRONMENT:-staging}\n");
  dir.Write(".env.drovik.example",
            "DROVIK_HTTP_PORT=8090\n"
            "DROVIK_ENVIRONMENT=testing\n"
            "DROVIK_PUBLIC_DIR=public\n");
  // Both forms of empty, bare and quoted, must leave the example file's value and source standing.
  // Only the port moves on: 8081 in the compose file, 8090 in the example, 8082 here.
  dir.Write(".env.drovik",
            "DROVIK_HTTP_PORT=8082\n"
            "DROVIK_ENVIRONMENT=\n"
            "DROVIK_PUBLIC_DIR=\"\"\n");
  auto kit = Read(dir.path());
  ASSERT_TRUE(kit) << kit.error().message();
  EXPECT_EQ(kit->Settings, (Map{{"DROVIK_BASE_IMAGE", "morvale/php-apache:8.3r1"},
                                {"DROVIK_DB_NAME", "second"},
                                {"DROVIK_ENVIRONMENT", "testing"},
                                {"DROVIK_HTTP_PORT", "8082"},
                                {"DROVIK_PUBLIC_DIR", "public"},
                                {"DROVIK_TZ", ""}}));
  EXPECT_EQ(kit->Sources, (Map{{"DROVIK_BASE_IMAGE", "docker-compose.drovik.yml"},
                               {"DROVIK_DB_NAME", "docker-compose.drovik.yml"},
                               {"DROVIK_ENVIRONMENT", ".env.drovik.example"},
                               {"DROVIK_HTTP_PORT", ".env.drovik"},
                               {"DROVIK_PUBLIC_DIR", ".env.drovik.example"},
                               {"DROVIK_TZ", "docker-compose.drovik.yml"}}));
  EXPECT_THAT(kit->NotCarried, IsEmpty());
  EXPECT_FALSE(kit->Scheduler);
}

TEST(Read, EnvironmentLines) {
  struct Case {
    std::string line;
    Map settings;  // what the line leaves in Settings
  };
  // A line splits at its first equals sign, so a=b survives as a value. Within a value a hash
  // starts a comment only after whitespace, which keeps Europe/Rome#not-a-comment whole. Nested
  // quotes both come off, as does a trailing carriage return. Names are case-sensitive and need
  // the DROVIK_ prefix, and an empty value leaves no entry.
  for (const Case& c : std::vector<Case>{
           {"export DROVIK_TZ=\"Europe/Berlin\" # where the team sits", {{"DROVIK_TZ", "Europe/Berlin"}}},
           {"  DROVIK_TZ = 'Europe/Paris'  ", {{"DROVIK_TZ", "Europe/Paris"}}},
           {"DROVIK_TZ=\"'Asia/Tokyo'\"", {{"DROVIK_TZ", "Asia/Tokyo"}}},
           {"DROVIK_TZ=Europe/Rome#not-a-comment", {{"DROVIK_TZ", "Europe/Rome#not-a-comment"}}},
           {"DROVIK_DB_NAME=a=b", {{"DROVIK_DB_NAME", "a=b"}}},
           {"DROVIK_TZ=\"\"  # nothing yet", {}},
           {"DROVIK_TZ=\"\"", {}},
           {"# DROVIK_TZ=Europe/Berlin", {}},
           {"DROVIK_TZ Europe/Berlin", {}},
           {"TZ=Europe/Berlin", {}},
           {"drovik_tz=Europe/Berlin", {}},
           {"exportDROVIK_TZ=Europe/Berlin", {}},
           {"DROVIK_TZ=Europe/Berlin\r", {{"DROVIK_TZ", "Europe/Berlin"}}}}) {
    testing::TempDir dir;
    dir.Write("docker-compose.drovik.yml", "services: {}\n");
    dir.Write(".env.drovik", c.line + "\n");
    auto kit = Read(dir.path());
    ASSERT_TRUE(kit) << kit.error().message();
    EXPECT_EQ(kit->Settings, c.settings) << c.line;
    for (const auto& [name, value] : kit->Settings) EXPECT_EQ(kit->Sources[name], ".env.drovik") << c.line;
  }
}

TEST(Read, NotCarriedNamesAreSortedOnce) {
  testing::TempDir dir;
  // DROVIK_DB_PASSWORD is here and in .env.drovik but must be listed once. The BAD line holds
  // forms that are not picked up: a lower-case name, another prefix, a reference without braces
  // and the :? operator.
  dir.Write("docker-compose.drovik.yml",
            "    environment:\n"
            "      DB_PASSWORD: ${DROVIK_DB_PASSWORD}\n"
            "      APP_KEY: ${DROVIK_APP_KEY:-base64:abc}\n"
            "      PORT: ${DROVIK_DB_PORT:-3306}\n"
            "      BAD: ${DROVIK_lower} ${OTHER_VAR} $DROVIK_BARE ${DROVIK_Q:?required}\n");
  dir.Write(".env.drovik.example", "DROVIK_APP_KEY=\nDROVIK_MAIL_PASSWORD=secret\nMAIL=x\n");
  dir.Write(".env.drovik", "export DROVIK_DB_PASSWORD=hunter2\n");
  auto kit = Read(dir.path());
  ASSERT_TRUE(kit) << kit.error().message();
  EXPECT_THAT(kit->NotCarried, ElementsAre("DROVIK_APP_KEY", "DROVIK_DB_PASSWORD", "DROVIK_MAIL_PASSWORD"));
  // Vantle takes over the database port, so its default lands in Settings; the passwords and the
  // key must leave no value there.
  EXPECT_EQ(kit->Settings, (Map{{"DROVIK_DB_PORT", "3306"}}));
}

TEST(Read, Scheduler) {
  struct Case {
    std::string compose;
    bool scheduler;
  };
  // Either sign is enough: a scheduler key indented by exactly two spaces with at most blanks
  // after it, or schedule:work in a command. The command counts even without a services block
  // around it, but four spaces, a value after the colon, my-scheduler and schedule:run do not
  // count.
  for (const Case& c : std::vector<Case>{
           {"services:\n  scheduler:\n    image: x\n", true},
           {"services:\n  scheduler:   \n", true},
           {"services:\n  scheduler:", true},
           {"    command: php artisan schedule:work\n", true},
           {"services:\n  app:\n    command: [\"php\",\"artisan\",\"schedule:work\"]\n", true},
           {"services:\n    scheduler:\n", false},
           {"services:\n  scheduler: x\n", false},
           {"services:\n  my-scheduler:\n", false},
           {"    command: php artisan schedule:run\n", false}}) {
    testing::TempDir dir;
    dir.Write("docker-compose.drovik.yml", c.compose);
    auto kit = Read(dir.path());
    ASSERT_TRUE(kit) << kit.error().message();
    EXPECT_EQ(kit->Scheduler, c.scheduler) << c.compose;
  }
}

TEST(Read, FilesInListOrder) {
  testing::TempDir dir;
  // Written in a different order from the expected list, so creation order cannot explain a pass.
  // scripts/other.sh and .drovik/unknown.conf are not kit files and must be absent from Files.
  for (const char* file : {"scripts/vantle.ps1", ".drovik/php.ini", ".drovik/fallback/morvale-deploy",
                           ".drovik/Dockerfile", "scripts/other.sh", ".drovik/unknown.conf",
                           "docker-compose.drovik.yml"}) {
    dir.Write(file, "x\n");
  }
  fs::create_directories(dir.path() / ".drovik/vhost.conf");  // any kind of entry counts
  auto kit = Read(dir.path());
  ASSERT_TRUE(kit) << kit.error().message();
  EXPECT_THAT(kit->Files, ElementsAre("docker-compose.drovik.yml", ".drovik/Dockerfile", ".drovik/vhost.conf",
                                      ".drovik/php.ini", ".drovik/fallback/morvale-deploy",
                                      "scripts/vantle.ps1"));
}

TEST(Read, UnreadableComposeFileIsSkipped) {
  testing::TempDir dir;
  // A directory with the compose file's name counts as present but yields no settings, and Read
  // goes on to the environment file. A directory in place of an environment file is an error
  // instead, as the next test shows.
  fs::create_directories(dir.path() / "docker-compose.drovik.yml");
  dir.Write(".env.drovik", "DROVIK_TZ=UTC\n");
  auto kit = Read(dir.path());
  ASSERT_TRUE(kit) << kit.error().message();
  EXPECT_EQ(kit->Settings, (Map{{"DROVIK_TZ", "UTC"}}));
  EXPECT_THAT(kit->Files, ElementsAre("docker-compose.drovik.yml"));
}

TEST(Read, EnvironmentFileErrors) {
  struct Case {
    std::string file;
    std::function<void(const testing::TempDir&)> make;
    std::string message;  // after the file's path
  };
  // The prefix DROVIK_TZ= is 10 bytes, so the line has 10 + 65,526 = 65,536 bytes without a
  // newline, the shortest length refused. One case ends the file with it, to cover a last line
  // that has no newline.
  const std::string longLine = "DROVIK_TZ=" + std::string(64 * 1024 - 10, 'x');
  for (const Case& c : std::vector<Case>{
           {".env.drovik.example",
            [](const testing::TempDir& d) { fs::create_directories(d.path() / ".env.drovik.example"); },
            ": Is a directory"},
           {".env.drovik",
            [&](const testing::TempDir& d) { d.Write(".env.drovik", "DROVIK_TZ=UTC\n" + longLine + "\n"); },
            ": a line is longer than 64 KiB"},
           {".env.drovik",
            [&](const testing::TempDir& d) { d.Write(".env.drovik", longLine); },
            ": a line is longer than 64 KiB"}}) {
    testing::TempDir dir;
    dir.Write("docker-compose.drovik.yml", "services: {}\n");
    c.make(dir);
    auto kit = Read(dir.path());
    ASSERT_FALSE(kit) << c.file;
    EXPECT_EQ(kit.error().message(), "read " + (dir.path() / c.file).string() + c.message);
    EXPECT_FALSE(kit.error().Is<ErrNoKit>());
  }
}

// Each of the three files read, as a link out of the app folder: refused by
// name before a byte of it is read. A link that stays inside is read.
TEST(Read, KitFilesLeadingOutOfTheFolderAreRefused) {
  for (const std::string file : {"docker-compose.drovik.yml", ".env.drovik.example", ".env.drovik"}) {
    SCOPED_TRACE(file);
    testing::TempDir top;
    const fs::path app = top.path() / "app";
    // The environment file rounds need a real compose file, or Read would stop at ErrNoKit before
    // reaching the link.
    top.Write("app/docker-compose.drovik.yml", "services: {}\n");
    top.Write("other/.env.drovik", "DROVIK_TZ=Europe/Oslo\nDROVIK_DB_NAME=theirs\n");
    // Makes room for the link in the compose round; for the environment files there is nothing to
    // remove, which is not an error.
    fs::remove(app / file);
    std::error_code linked;
    fs::create_symlink(top.path() / "other/.env.drovik", app / file, linked);
#ifdef _WIN32
    // Windows makes symbolic links only with a privilege, Wine not at all.
    if (linked) GTEST_SKIP() << "symbolic links cannot be made here: " << linked.message();
#endif
    ASSERT_FALSE(linked) << linked.message();
    auto kit = Read(app);
    ASSERT_FALSE(kit);
    // The temporary folder may itself lie behind a link, so the expected path is resolved fully,
    // as the message shows it.
    const std::string real = fs::canonical(top.path() / "other/.env.drovik").string();
    EXPECT_EQ(kit.error().message(),
              file + " is a link to " + real + ", outside the app folder; Vantle reads a kit only from inside it");
    EXPECT_FALSE(kit.error().Is<ErrNoKit>());
  }
  testing::TempDir dir;
  dir.Write("docker-compose.drovik.yml", "services: {}\n");
  dir.Write("kit/env", "DROVIK_TZ=UTC\n");
  // A relative target is resolved from the link's own folder, so this one leads to kit/env inside
  // the app.
  fs::create_symlink("kit/env", dir.path() / ".env.drovik");
  auto kit = Read(dir.path());
  ASSERT_TRUE(kit) << kit.error().message();
  EXPECT_EQ(kit->Settings, (Map{{"DROVIK_TZ", "UTC"}}));
}

TEST(Read, LongestLineThatFits) {
  testing::TempDir dir;
  dir.Write("docker-compose.drovik.yml", "services: {}\n");
  // The 10 bytes of name and equals sign plus 65,525 of value make 65,535, one byte short of the
  // length refused above.
  const std::string value(64 * 1024 - 1 - 10, 'x');
  dir.Write(".env.drovik", "DROVIK_TZ=" + value + "\n");
  auto kit = Read(dir.path());
  ASSERT_TRUE(kit) << kit.error().message();
  EXPECT_EQ(kit->Settings["DROVIK_TZ"], value);
}

}  // namespace
}  // namespace vantle::drovik
