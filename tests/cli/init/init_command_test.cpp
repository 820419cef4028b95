#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A Laravel app called shop: public folder, build script, health check,
// MySQL in its .env.example and a scheduled command.
struct LaravelShop {
  TempDir root;
  fs::path dir = root.path() / "shop";
  testing::TestApp t{dir.string()};

  LaravelShop() {
    root.Write("shop/artisan", "#!/usr/bin/env php\n");
    root.Write("shop/public/index.php", "<?php\n");
    root.Write("shop/build.sh", "#!/bin/sh\n");
    root.Write("shop/health.php", "<?php\n");
    root.Write("shop/.env.example", "DB_CONNECTION=mysql\n");
    root.Write("shop/routes/console.php", "<?php\nSchedule::command('report')->daily();\n");
  }
  std::string settings() const { return testing::ReadFile(dir / "vantle.json"); }
};

// The settings text init writes, read back.
config::Config Decode(const std::string& text) {
  config::Loaded loaded = config::Parse(text);
  EXPECT_FALSE(loaded.error) << loaded.error->message() << "\n" << text;
  return loaded.config.value_or(config::Config{});
}

TEST(Init, WritesAndExplainsTheGuess) {
  LaravelShop f;
  ASSERT_EQ(f.t.Run({"init"}), 0) << f.t.err.str();
  EXPECT_EQ(f.t.err.str(), "");
  EXPECT_EQ(f.t.out.str(),
            "\n"
            "  Vantle init  " + f.dir.string() + "\n"
            "\n"
            "  [ OK ] Wrote vantle.json, your app's Morvale settings.\n"
            "\n"
            "      image        morvale/php-apache:8.5r3\n"
            "      public dir   public\n"
            "      mode         mount (your folder is mounted, as Morvale mounts it: edit, reload)\n"
            "      build        build.sh (run the way Morvale runs it)\n"
            "      health       php health.php\n"
            "      database     MySQL 5.6, database \"app\" on 127.0.0.1:3307\n"
            "      sign-in      none\n"
            "      cron         schedule  * * * * *  php artisan schedule:run (Laravel's scheduler, every "
            "minute, as on Morvale; --no-cron leaves it out)\n"
            "      address      http://127.0.0.1:8080\n"
            "\n"
            "  Next: vantle check, then vantle up. Edit vantle.json to change anything above.\n"
            "\n");
  EXPECT_EQ(f.settings(),
            R"({
  "version": 1,
  "name": "shop",
  "image": "morvale/php-apache:8.5r3",
  "public_dir": "public",
  "mode": "mount",
  "build_script": "build.sh",
  "health_check": "php health.php",
  "cron": [
    {
      "name": "schedule",
      "schedule": "* * * * *",
      "command": "php artisan schedule:run"
    }
  ],
  "environment": "local",
  "server_name": "shop.vantle.test",
  "time_zone": "America/Detroit",
  "http_port": 8080,
  "database": {
    "mysql": true,
    "name": "app",
    "port": 3307
  },
  "sign_in": "none"
}
)");
  struct stat info {};
  ASSERT_EQ(::stat((f.dir / "vantle.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 7)
      << "no temporary file is left beside vantle.json";
}

TEST(Init, PlainFolderRowsAndNoDatabase) {
  TempDir root;
  root.Write("blog/deployments/001.sh", "#!/bin/sh\n");
  testing::TestApp t((root.path() / "blog").string());
  ASSERT_EQ(t.Run({"init", "--mode", "bake", "--port", "9000"}), 0) << t.err.str();
  EXPECT_THAT(t.out.str(), ::testing::HasSubstr(
                               "      image        morvale/php-apache:8.5r3\n"
                               "      public dir   .\n"
                               "      mode         bake (your code is copied in, so a tester tests one commit)\n"
                               "      deployments  deployments/ (each runs once, as on Morvale)\n"
                               "      database     none\n"
                               "      sign-in      none\n"
                               "      address      http://127.0.0.1:9000\n"
                               "\n"));
}

TEST(Init, PaintsWithColour) {
  LaravelShop f;
  f.t.env["VANTLE_STYLE"] = "fancy";
  ASSERT_EQ(f.t.Run({"init", "--no-cron"}), 0) << f.t.err.str();
  const std::string out = f.t.out.str();
  EXPECT_THAT(out, ::testing::HasSubstr(" Wrote \x1b[1mvantle.json\x1b[0m, your app's Morvale settings.\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("\n      \x1b[2mimage       \x1b[0m morvale/php-apache:8.5r3\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("\n      \x1b[2maddress     \x1b[0m http://127.0.0.1:8080\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("\n  Next: \x1b[36mvantle check\x1b[0m, then \x1b[36mvantle up\x1b[0m. "
                                        "Edit vantle.json to change anything above.\n\n"));
}

TEST(Init, OptionsOverrideTheGuess) {
  LaravelShop plain;
  ASSERT_EQ(plain.t.Run({"init", "--print"}), 0) << plain.t.err.str();
  const config::Config guess = Decode(plain.t.out.str());
  ASSERT_EQ(guess.Cron.size(), 1u);
  ASSERT_TRUE(guess.Database.MySQL);

  struct Case {
    std::vector<std::string> args;
    std::function<void(config::Config&)> change;  // from the plain guess
  };
  for (const Case& c : std::vector<Case>{
           {{"--name", "store"},
            [](config::Config& c) {
              c.Name = "store";
              c.ServerName = "store.vantle.test";
            }},
           {{"--name="}, nullptr},
           {{"--image", "morvale/php-apache:8.3r1"}, [](config::Config& c) { c.Image = "morvale/php-apache:8.3r1"; }},
           {{"--public-dir", "./web//"}, [](config::Config& c) { c.PublicDir = "web"; }},
           {{"--mode=bake"}, [](config::Config& c) { c.Mode = "bake"; }},
           {{"--mysql", "--no-mysql"}, [](config::Config& c) { c.Database = {}; }},
           {{"--no-mysql", "--mysql"}, [](config::Config& c) { c.Database = {}; }},
           {{"--sign-in", "fake"}, [](config::Config& c) { c.SignIn = "fake"; }},
           {{"--no-cron"}, [](config::Config& c) { c.Cron.clear(); }},
           {{"--port", "0"}, nullptr},
           {{"--port", "9090"}, [](config::Config& c) { c.HTTPPort = 9090; }}}) {
    LaravelShop f;
    std::vector<std::string> args = {"init", "--print"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(f.t.Run(args), 0) << ::testing::PrintToString(c.args) << f.t.err.str();
    config::Config want = guess;
    if (c.change) c.change(want);
    EXPECT_EQ(Decode(f.t.out.str()), want) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(fs::exists(f.dir / "vantle.json")) << ::testing::PrintToString(c.args);
  }
}

TEST(Init, NoMySQLAndNoCronRows) {
  LaravelShop f;
  ASSERT_EQ(f.t.Run({"init", "--mysql", "--no-mysql", "--no-cron"}), 0) << f.t.err.str();
  EXPECT_THAT(f.t.out.str(), ::testing::HasSubstr("      database     none\n      sign-in      none\n"
                                                  "      address      http://127.0.0.1:8080\n"));
  EXPECT_THAT(f.t.out.str(), ::testing::Not(::testing::HasSubstr("cron")));
  EXPECT_THAT(f.settings(), ::testing::Not(::testing::HasSubstr("\"cron\"")));
  EXPECT_THAT(f.settings(), ::testing::HasSubstr("  \"database\": {\n    \"mysql\": false\n  },\n"));
}

TEST(Init, ExistingSettings) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool replaced;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"init"},
            2,
            false,
            "vantle: vantle.json already exists; edit it, or run vantle init --force to start over\n"},
           {{"init", "--force"}, 0, true, ""},
           {{"init", "--print"}, 0, false, ""}}) {
    LaravelShop f;
    f.root.Write("shop/vantle.json", "{\"name\": \"mine\"}\n");
    EXPECT_EQ(f.t.Run(c.args), c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.t.err.str(), c.err) << ::testing::PrintToString(c.args);
    if (c.replaced) {
      EXPECT_EQ(Decode(f.settings()).Name, "shop");
    } else {
      EXPECT_EQ(f.settings(), "{\"name\": \"mine\"}\n") << ::testing::PrintToString(c.args);
    }
  }
}

TEST(Init, ForceKeepsTheOldFileWhenTheWriteFails) {
  LaravelShop f;
  fs::create_directories(f.dir / "vantle.json" / "kept");
  EXPECT_EQ(f.t.Run({"init", "--force"}), 2);
  EXPECT_EQ(f.t.err.str(),
            "vantle: cannot write vantle.json: rename " + (f.dir / "vantle.json").string() + ": Is a directory\n");
  EXPECT_EQ(f.t.out.str(), "");
  EXPECT_TRUE(fs::is_directory(f.dir / "vantle.json" / "kept"));
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 7)
      << "the temporary file is removed";
}

TEST(Init, Refusals) {
  struct Case {
    std::string what;
    std::function<void(const TempDir&)> make;
    std::vector<std::string> args;
    std::string err;  // "<dir>" stands for the app folder
  };
  for (const Case& c : std::vector<Case>{
           {"missing folder", nullptr, {"init"}, "vantle: <dir> is not a folder\n"},
           {"a file", [](const TempDir& d) { d.Write("app", "x"); }, {"init"}, "vantle: <dir> is not a folder\n"},
           {"invalid mode and sign-in",
            [](const TempDir& d) { fs::create_directories(d.path() / "app"); },
            {"init", "--mode", "copy", "--sign-in", "ldap"},
            "vantle: mode must be \"mount\" or \"bake\"\n"
            "vantle: sign_in must be \"none\", \"fake\" or \"cas\"\n"},
           {"invalid mode with print",
            [](const TempDir& d) { fs::create_directories(d.path() / "app"); },
            {"init", "--print", "--mode", "copy"},
            "vantle: mode must be \"mount\" or \"bake\"\n"},
           {"kit in deploy/",
            [](const TempDir& d) { d.Write("app/deploy/docker-compose.drovik.yml", "services: {}\n"); },
            {"init", "--from-drovik"},
            "vantle: Drovik's kit is in deploy/; run: vantle -C deploy init --from-drovik\n"},
           {"kit in site/",
            [](const TempDir& d) { d.Write("app/site/docker-compose.drovik.yml", "services: {}\n"); },
            {"init", "--from-drovik"},
            "vantle: Drovik's kit is in site/; run: vantle -C site init --from-drovik\n"},
           {"no kit",
            [](const TempDir& d) { fs::create_directories(d.path() / "app"); },
            {"init", "--from-drovik"},
            "vantle: no Drovik vantle kit (docker-compose.drovik.yml) in this folder\n"},
           {"unreadable kit",
            [](const TempDir& d) {
              d.Write("app/docker-compose.drovik.yml", "services: {}\n");
              fs::create_directories(d.path() / "app/.env.drovik");
            },
            {"init", "--from-drovik"},
            "vantle: cannot read the Drovik kit: read <dir>/.env.drovik: Is a directory\n"},
           {"unknown option", nullptr, {"init", "--json"}, "flag provided but not defined: -json\n"}}) {
    TempDir root;
    if (c.make) c.make(root);
    const std::string dir = (root.path() / "app").string();
    testing::TestApp t(dir);
    EXPECT_EQ(t.Run(c.args), 2) << c.what;
    std::string want = c.err;
    if (size_t at = want.find("<dir>"); at != std::string::npos) want.replace(at, 5, dir);
    if (c.what == "unknown option") {
      EXPECT_THAT(t.err.str(), ::testing::StartsWith(want));
    } else {
      EXPECT_EQ(t.err.str(), want) << c.what;
    }
    EXPECT_EQ(t.out.str(), "") << c.what;
    EXPECT_FALSE(fs::exists(root.path() / "app" / "vantle.json")) << c.what;
  }
}

TEST(Init, Help) {
  testing::TestApp t;
  EXPECT_EQ(t.Run({"init", "--help"}), 0);
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(),
            "Usage: vantle init [options]\n"
            "\n"
            "Options:\n"
            "  -force\n"
            "    \toverwrite an existing vantle.json\n"
            "  -from-drovik\n"
            "    \tread the app's Drovik vantle kit (settings by name; never passwords)\n"
            "  -image string\n"
            "    \tMorvale base image (default: morvale/php-apache:8.5r3)\n"
            "  -mode string\n"
            "    \tmount (your folder is mounted, for developers) or bake (code copied in, for testers)\n"
            "  -mysql\n"
            "    \tadd MySQL 5.6 (Morvale's \"MySQL: yes\")\n"
            "  -name string\n"
            "    \tapp name (names the containers; default: the folder's name)\n"
            "  -no-cron\n"
            "    \tleave out the Laravel scheduler's cron entry even when the app schedules something\n"
            "  -no-mysql\n"
            "    \tno MySQL\n"
            "  -port int\n"
            "    \tlocal HTTP port for the proxy (default 8080)\n"
            "  -print\n"
            "    \tprint the vantle.json instead of writing it\n"
            "  -public-dir string\n"
            "    \tpublic folder, relative to the app (Morvale's \"public directory\")\n"
            "  -sign-in string\n"
            "    \tnone, fake (KIVRAN's fake driver) or cas\n");
}

// A Drovik kit beside a Laravel app: compose defaults, both environment
// files, secrets that stay behind and the kit's own files.
struct KitShop : LaravelShop {
  KitShop() {
    root.Write("shop/docker-compose.drovik.yml",
               "services:\n"
               "  app:\n"
               "    image: ${DROVIK_BASE_IMAGE:-morvale/php-apache:8.5r3}\n"
               "    ports: [\"${DROVIK_HTTP_PORT:-8081}:80\"]\n"
               "    environment:\n"
               "      APP_NAME: ${DROVIK_PROJECT:-drovik-app}\n"
               "      SERVER_NAME: ${DROVIK_SERVER_NAME:-drovik.localhost}\n"
               "      DB_PASSWORD: ${DROVIK_DB_PASSWORD}\n"
               "      APP_KEY: ${DROVIK_APP_KEY}\n"
               "  scheduler:\n"
               "    command: php artisan schedule:work\n");
    root.Write("shop/.env.drovik.example", "DROVIK_PUBLIC_DIR=src/public\nDROVIK_DB_NAME=shop\n");
    root.Write("shop/.env.drovik", "DROVIK_HTTP_PORT=8082\nexport DROVIK_TZ=\"Europe/Berlin\" # office\n");
    root.Write("shop/.drovik/php.ini", "expose_php=Off\n");
    root.Write("shop/scripts/vantle.sh", "#!/bin/sh\n");
  }
};

TEST(Init, FromDrovik) {
  KitShop f;
  ASSERT_EQ(f.t.Run({"init", "--from-drovik"}), 0) << f.t.err.str();
  EXPECT_EQ(f.t.err.str(), "");
  EXPECT_EQ(f.t.out.str(),
            "\n"
            "  Vantle init  " + f.dir.string() + "\n"
            "\n"
            "  [ OK ] Wrote vantle.json, your app's Morvale settings.\n"
            "\n"
            "      image        morvale/php-apache:8.5r3\n"
            "      public dir   public\n"
            "      mode         mount (your folder is mounted, as Morvale mounts it: edit, reload)\n"
            "      build        build.sh (run the way Morvale runs it)\n"
            "      health       php health.php\n"
            "      database     MySQL 5.6, database \"shop\" on 127.0.0.1:3307\n"
            "      sign-in      none\n"
            "      cron         schedule  * * * * *  php artisan schedule:run (Laravel's scheduler, every "
            "minute, as on Morvale; --no-cron leaves it out)\n"
            "      address      http://127.0.0.1:8082\n"
            "\n"
            "  [ OK ] Carried 6 settings over from Drovik's kit.\n"
            "  [INFO] Left behind on purpose: DROVIK_APP_KEY, DROVIK_DB_PASSWORD. Vantle makes its own local "
            "passwords.\n"
            "  [INFO] Vantle runs Morvale's own php.ini, not the kit's hardened one, because that is what Morvale "
            "runs.\n"
            "  [INFO] Drovik's vantle files stay where they are until you remove them (Vantle never deletes "
            "them):\n"
            "         docker-compose.drovik.yml\n"
            "         .drovik/php.ini\n"
            "         scripts/vantle.sh\n"
            "\n"
            "  Next: vantle check, then vantle up. Edit vantle.json to change anything above.\n"
            "\n");
  const config::Config c = Decode(f.settings());
  EXPECT_EQ(c.Name, "shop");
  EXPECT_EQ(c.ServerName, "shop.vantle.test");
  EXPECT_EQ(c.TimeZone, "Europe/Berlin");
  EXPECT_EQ(c.HTTPPort, 8082);
  // The kit's files are read, never changed.
  EXPECT_EQ(f.root.Read("shop/.env.drovik"), "DROVIK_HTTP_PORT=8082\nexport DROVIK_TZ=\"Europe/Berlin\" # office\n");
}

TEST(Init, OptionsWinOverTheKit) {
  KitShop f;
  ASSERT_EQ(f.t.Run({"init", "--from-drovik", "--print", "--port", "9000", "--no-cron", "--no-mysql"}), 0)
      << f.t.err.str();
  const config::Config c = Decode(f.t.out.str());
  EXPECT_EQ(c.HTTPPort, 9000);
  EXPECT_TRUE(c.Cron.empty());
  EXPECT_EQ(c.Database, config::Database{});
  EXPECT_EQ(c.TimeZone, "Europe/Berlin");
}

TEST(Init, OneCarriedSetting) {
  TempDir root;
  root.Write("app/docker-compose.drovik.yml", "services: {}\n");
  root.Write("app/.env.drovik", "DROVIK_TZ=UTC\n");
  testing::TestApp t((root.path() / "app").string());
  ASSERT_EQ(t.Run({"init", "--from-drovik"}), 0) << t.err.str();
  EXPECT_THAT(t.out.str(), ::testing::HasSubstr(
                               "\n"
                               "  [ OK ] Carried 1 setting over from Drovik's kit.\n"
                               "  [INFO] Vantle runs Morvale's own php.ini, not the kit's hardened one, because "
                               "that is what Morvale runs.\n"
                               "  [INFO] Drovik's vantle files stay where they are until you remove them (Vantle "
                               "never deletes them):\n"
                               "         docker-compose.drovik.yml\n"
                               "\n"
                               "  Next: "));
}

}  // namespace
}  // namespace vantle::cli
