/*
 * Renders into temporary app folders and reads back what lands in .vantle: file names, bytes and
 * permission bits. Several tests render twice into one folder, because the second run has to build
 * on the first by keeping passwords and modes and by dropping what a switched-off feature left
 * behind. Others make writes fail, either through a process-wide size limit or through a Files
 * subclass passed to Render, and check that the error comes back and the old secrets survive. The
 * last test covers the separate fallback build folder.
 */
#include "stack/render.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "stack/env_files.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace vantle::stack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every file below dir with its bytes, by relative name.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // Folders get no entry of their own, so an empty folder leaves no trace here. The map keeps
  // names sorted, which lets a test compare them with a fixed list.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), dir).string()] = testing::ReadFile(entry.path());
    }
  }
  return files;
}

// Gives 0 when the path cannot be read, so a missing file fails a mode comparison instead of
// stopping the test. The mask drops the file type and keeps the permission, setuid, setgid and
// sticky bits.
unsigned Mode(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

config::Config FullConfig() {
  config::Config c = SampleConfig();
  c.Database.MySQL = true;
  c.SignIn = "fake";
  c.Writable = {"storage"};
  c.Cron = {{"tick", "* * * * *", "php artisan schedule:run"}};
  // Applied a second time because SampleConfig ran the defaults before these fields were filled
  // in.
  c.ApplyDefaults();
  return c;
}

TEST(Render, TwiceGivesTheSameFilesAndPasswords) {
  TempDir app;
  config::Config c = FullConfig();
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  auto first = Snapshot(app.path() / ".vantle");
  // The second render has to take the passwords from the mysql.env the first one wrote; new random
  // ones would change both mysql.env and app.env.
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  EXPECT_EQ(Snapshot(app.path() / ".vantle"), first);

  std::vector<std::string> names;
  for (const auto& [name, bytes] : first) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       ".gitignore", "app.Dockerfile", "app.Dockerfile.dockerignore", "app.env", "compose.yaml",
                       "cron/cron.json", "cron/cron.php", "cron/start.sh", "haproxy.cfg", "morvale/LICENSE.md",
                       "morvale/php8.ini", "morvale/vhost.conf", "mysql.env", "vantle-writable"}));
  EXPECT_EQ(first[".gitignore"],
            "# Vantle writes this folder on every `vantle up`; it holds local passwords. Never commit it.\n*\n");
  EXPECT_EQ(first[".gitignore"].size(), 95u);

  // The passwords are random, so they are read back and spliced into the expected text below. Each
  // has 36 lowercase hex digits, which is 18 bytes or 144 bits.
  auto secrets = readEnv(app.path() / ".vantle/mysql.env");
  const std::string root = secrets["MYSQL_ROOT_PASSWORD"], password = secrets["MYSQL_PASSWORD"];
  EXPECT_EQ(root.size(), 36u);
  EXPECT_EQ(root.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(root, password);
  EXPECT_EQ(first["mysql.env"],
            "# Written by Vantle: the local MySQL's settings. Local and fake data only; never commit.\n"
            "MYSQL_ROOT_PASSWORD=" + root + "\nMYSQL_DATABASE=app\nMYSQL_USER=app\nMYSQL_PASSWORD=" + password + "\n");
  // DB_PASSWORD has to equal MYSQL_PASSWORD from mysql.env, or the app could not log in to the
  // database.
  EXPECT_EQ(first["app.env"],
            "# Written by Vantle from vantle.json: the app container's environment. It beats the app's .env, which\n"
            "# Vantle never touches. Local and fake data only; never commit.\n"
            "# The local MySQL (Laravel's names). On Morvale the app reads its own configuration file instead.\n"
            "DB_CONNECTION=mysql\nDB_HOST=mysql\nDB_PORT=3306\nDB_DATABASE=app\nDB_USERNAME=app\n"
            "DB_PASSWORD=" + password + "\n"
            "# sign_in: fake (KIVRAN's names)\n"
            "KIVRAN_DRIVER=fake\nKIVRAN_FAKE_USERNAME=jdoe\n");
  EXPECT_EQ(Mode(app.path() / ".vantle/mysql.env"), 0600u);
  EXPECT_EQ(Mode(app.path() / ".vantle/app.env"), 0600u);
  // 0644 and 0755 assume the tests run under the common umask of 022; under 027 these would read
  // 0640 and 0750.
  EXPECT_EQ(Mode(app.path() / ".vantle/compose.yaml"), 0644u);
  EXPECT_EQ(Mode(app.path() / ".vantle"), 0755u);
  EXPECT_EQ(Mode(app.path() / ".vantle/cron"), 0755u);
}

TEST(Render, KeepsPermissionBitsOfExistingFiles) {
  TempDir app;
  config::Config c = SampleConfig();
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  // 0640 differs from the 0644 a new file gets, so the check after the second render shows that
  // the old mode was carried over and not just set again.
  fs::permissions(app.path() / ".vantle/compose.yaml", fs::perms(0640));
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  EXPECT_EQ(Mode(app.path() / ".vantle/compose.yaml"), 0640u);
}

TEST(Render, EmptyPasswordLineGetsANewPassword) {
  TempDir app;
  config::Config c = FullConfig();
  // Blanks around a line are trimmed, a commented line does not count, an empty value is treated
  // as missing, and a line without "=" does no harm. The root password is therefore kept while the
  // other one is made anew.
  app.Write(".vantle/mysql.env",
            "  MYSQL_ROOT_PASSWORD=keepme  \n#MYSQL_PASSWORD=commented\nMYSQL_PASSWORD=\nnoise\n");
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  auto secrets = readEnv(app.path() / ".vantle/mysql.env");
  EXPECT_EQ(secrets["MYSQL_ROOT_PASSWORD"], "keepme");
  EXPECT_EQ(secrets["MYSQL_PASSWORD"].size(), 36u);
}

TEST(Render, SwitchedOffFeaturesLeaveOrGo) {
  TempDir app;
  config::Config c = FullConfig();
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  // The first render left files for each feature, so this one has to clean up as well as write.
  // The cron folder and app.env go; mysql.env stays, so the same passwords are there when MySQL is
  // switched on again.
  c.Cron.clear();
  c.Database.MySQL = false;
  c.SignIn = "none";
  c.Mode = "bake";
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  const fs::path v = app.path() / ".vantle";
  EXPECT_FALSE(fs::exists(v / "cron"));
  EXPECT_FALSE(fs::exists(v / "app.env"));
  EXPECT_TRUE(fs::exists(v / "mysql.env"));        // passwords survive MySQL being off
  EXPECT_TRUE(fs::exists(v / "vantle-writable"));  // an earlier mount-mode file stays
  std::string compose = testing::ReadFile(v / "compose.yaml");
  EXPECT_EQ(compose.find("env_file"), std::string::npos);
  // Searching for the bare word catches any leftover of the database in the compose file, not only
  // its service entry.
  EXPECT_EQ(compose.find("mysql"), std::string::npos);
}

TEST(Render, PhpIniByMajorAndUnknownMajor) {
  // The major version comes from the image tag: 7.4r2 gives 7 and 5.6-apache gives 5. An image
  // without a tag falls back to 8.
  struct Case {
    std::string image;
    std::string ini;
  } cases[] = {
      {"morvale/php-apache:7.4r2", "php7.ini"},
      {"php:5.6-apache", "php5.ini"},
      {"morvale/php-apache", "php8.ini"},
  };
  for (const auto& k : cases) {
    TempDir app;
    config::Config c = SampleConfig();
    c.Image = k.image;
    ASSERT_TRUE(Render(app.path(), c, SampleChoices(c))) << k.image;
    EXPECT_TRUE(fs::exists(app.path() / ".vantle/morvale" / k.ini)) << k.image;
    EXPECT_NE(testing::ReadFile(app.path() / ".vantle/app.Dockerfile")
                  .find("COPY .vantle/morvale/" + k.ini + " /usr/local/etc/php/php.ini\n"),
              std::string::npos);
  }

  TempDir app;
  config::Config c = SampleConfig();
  // Major 6 has no ini file to go with it, so the render has to fail with both the major and the
  // image in its message.
  c.Image = "morvale/php-apache:6.0r1";
  auto rendered = Render(app.path(), c, SampleChoices(c));
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().message(), "Vantle has no Morvale php.ini for PHP 6 (image morvale/php-apache:6.0r1)");
  EXPECT_TRUE(Snapshot(app.path()).empty());  // only the two folders exist
  EXPECT_TRUE(fs::is_directory(app.path() / ".vantle/morvale"));
}

TEST(Render, BakeAndMountDiffer) {
  TempDir app;
  config::Config c = SampleConfig();
  c.Writable = {"storage", "bootstrap/cache"};
  c.BuildScript = "scripts/build.sh";
  c.ConfigFiles = {{"config/app.ini", {"key"}}};
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  const fs::path v = app.path() / ".vantle";
  std::string mount_recipe = testing::ReadFile(v / "app.Dockerfile");
  // Mount mode copies no app code into the image, so the list shuts out everything with * and lets
  // back in only what the recipe's COPY lines need. Bake mode, checked further down, copies the
  // whole app and so names only what to leave out, including the path from ConfigFiles.
  EXPECT_EQ(testing::ReadFile(v / "app.Dockerfile.dockerignore"),
            "# Written by Vantle: what `docker build` may read from the app. Morvale's own files come from "
            ".vantle/morvale.\n*\n!.vantle/morvale\n!.vantle/vantle-writable\n!scripts/build.sh\n");
  // Paths are quoted one by one in the loop, and one that does not exist is skipped. A failing
  // chgrp or chmod is silenced and does not stop the script, but a missing source folder does.
  EXPECT_EQ(testing::ReadFile(v / "vantle-writable"),
            "#!/bin/sh\n"
            "# Written by Vantle: Morvale's writable paths, done the way Morvale's deploy does them, then Morvale's "
            "entrypoint.\n"
            "cd /morvale/src || exit 1\n"
            "group=\"${APACHE_RUN_GROUP:-prisoner}\"\n"
            "for p in \"storage\" \"bootstrap/cache\"; do\n"
            "    [ -e \"$p\" ] || continue\n"
            "    chgrp -R \"$group\" \"$p\" 2>/dev/null\n"
            "    chmod -R g+w \"$p\" 2>/dev/null\n"
            "done\n"
            "# On Morvale the deployments' user owns the code; here you do, so morvale writes these through the "
            "group.\n"
            "usermod -a -G \"$group\" morvale 2>/dev/null\n"
            "exec \"$@\"\n");
  // The script receives morvale-apache-entrypoint and then the CMD words as its arguments, and its
  // closing exec "$@" replaces the shell with them. Without the entrypoint as an argument, the
  // image's own start-up would be skipped.
  EXPECT_NE(mount_recipe.find("COPY .vantle/vantle-writable /usr/local/bin/vantle-writable\n"
                              "ENTRYPOINT [\"/bin/sh\", \"/usr/local/bin/vantle-writable\", "
                              "\"morvale-apache-entrypoint\"]\nCMD [\"apache2-foreground\"]\n"),
            std::string::npos);
  EXPECT_NE(mount_recipe.find("WORKDIR /morvale/build\nCOPY [\"scripts/build.sh\", \"/morvale/build/\"]\n"
                              "RUN /bin/sh /morvale/build/build.sh && rm -Rf /morvale/build/\n"),
            std::string::npos);
  EXPECT_EQ(mount_recipe.find("COPY --chown"), std::string::npos);

  // A fresh folder is needed: a vantle-writable from mount mode stays behind after a switch to
  // bake, so the check that it is absent would fail in the first one.
  TempDir baked;
  c.Mode = "bake";
  ASSERT_TRUE(Render(baked.path(), c, SampleChoices(c)));
  const fs::path b = baked.path() / ".vantle";
  EXPECT_FALSE(fs::exists(b / "vantle-writable"));
  EXPECT_EQ(testing::ReadFile(b / "app.Dockerfile.dockerignore"),
            "# Written by Vantle: what `docker build` may read from the app. Morvale's own files come from "
            ".vantle/morvale.\n.git\n.vantle\n!.vantle/morvale\nconfig/app.ini\n");
  std::string baked_recipe = testing::ReadFile(b / "app.Dockerfile");
  // The ignore list lets .vantle/morvale back in, so COPY brings it along and the next step
  // removes it from the code. mkdir -p comes before chown because a writable path may not exist in
  // the app.
  EXPECT_NE(baked_recipe.find("COPY --chown=morvale:morvale . /morvale/src/\nRUN rm -rf /morvale/src/.vantle\n"
                              "RUN mkdir -p \"storage\" && chown -R morvale:prisoner \"storage\" && chmod -R g+w "
                              "\"storage\"\n"
                              "RUN mkdir -p \"bootstrap/cache\" && chown -R morvale:prisoner \"bootstrap/cache\" && "
                              "chmod -R g+w \"bootstrap/cache\"\n"),
            std::string::npos);
  EXPECT_NE(baked_recipe.find("ENTRYPOINT [\"morvale-apache-entrypoint\"]\nCMD [\"apache2-foreground\"]\n"),
            std::string::npos);
  // The build script still runs before the code is copied in.
  EXPECT_LT(baked_recipe.find("RUN /bin/sh /morvale/build/build.sh"), baked_recipe.find("COPY --chown"));
}

TEST(Render, WritableScriptPassesShellcheck) {
  VANTLE_REQUIRE_TOOL("shellcheck");
  TempDir app;
  config::Config c = SampleConfig();
  // The path with a space puts a name that needs its quotes into the script that shellcheck reads.
  c.Writable = {"storage", "bootstrap/cache", "a b"};
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  auto run = testing::RunShell("shellcheck -s sh " + testing::ShellQuote((app.path() / ".vantle/vantle-writable").string()));
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

// Makes every write past a few bytes fail, the way a full disk does.
class FileSizeLimit {
 public:
  // A write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write fails with an error the code can report.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again,
    // so lowering that too would keep the destructor from restoring the old value.
    rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit covers the whole process, so leaving it in place would break file writes in the
  // tests that run later.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST(Render, FailedWriteKeepsThePasswords) {
  TempDir app;
  config::Config c = FullConfig();
  ASSERT_TRUE(Render(app.path(), c, SampleChoices(c)));
  const fs::path secrets = app.path() / ".vantle/mysql.env";
  const std::string before = testing::ReadFile(secrets);

  c.Database.Name = "shop";  // a change, so the file must be written again
  bool written;
  {
    // The comment line that opens mysql.env is already longer than 64 bytes, so the new file
    // cannot be written in full. The block ends before the checks, which then run with the normal
    // limit back.
    FileSizeLimit limit(64);
    written = writeSecrets(app.path() / ".vantle", c).has_value();
  }
  EXPECT_FALSE(written);
  // The old file must still be whole with its private mode, so the new text cannot be written over
  // it in place. The loop below checks that no half-written file with .tmp- in its name is left
  // beside it.
  EXPECT_EQ(testing::ReadFile(secrets), before);
  EXPECT_EQ(Mode(secrets), 0600u);
  for (const auto& entry : fs::directory_iterator(app.path() / ".vantle")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

// Fails the write of one file, to show what Render does on the way.
class FailingFiles : public Files {
 public:
  explicit FailingFiles(std::string name) : name_(std::move(name)) {}
  // Compares only the last part of the path, so the folder does not matter. Other files go to the
  // real Write and do reach the disk, which lets a test see how far Render got.
  Status Write(const fs::path& path, std::string_view data, fs::perms mode) override {
    if (path.filename() == name_) return Fail("write " + path.string() + ": no space left on device");
    return Files::Write(path, data, mode);
  }

 private:
  std::string name_;
};

TEST(Render, ReturnsTheFirstWriteFailure) {
  TempDir app;
  config::Config c = FullConfig();
  FailingFiles failing("mysql.env");
  auto rendered = Render(app.path(), c, SampleChoices(c), failing);
  ASSERT_FALSE(rendered);
  // The message is compared whole, so Render has to hand the error on as it is, with nothing added
  // in front.
  EXPECT_EQ(rendered.error().message(), "write " + (app.path() / ".vantle/mysql.env").string() +
                                            ": no space left on device");
  EXPECT_FALSE(fs::exists(app.path() / ".vantle/app.env"));  // written after the secrets
}

TEST(RenderFallback, WritesTheBuildContext) {
  TempDir app;
  auto dir = RenderFallback(app.path());
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, app.path() / ".vantle/fallback");
  // The files are compared with the originals in the source tree, so VANTLE_SOURCE_DIR has to
  // point at it when the tests run. The Dockerfile gets 0755 like the two scripts.
  for (const char* name : {"Dockerfile", "morvale-apache-entrypoint", "morvale-deploy"}) {
    EXPECT_EQ(Mode(*dir / name), 0755u) << name;
    EXPECT_EQ(testing::ReadFile(*dir / name),
              testing::ReadFile(fs::path(VANTLE_SOURCE_DIR) / "assets/fallback" / name));
  }
}

}  // namespace
}  // namespace vantle::stack
