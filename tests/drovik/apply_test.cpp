/*
 * Checks how Kit::Apply carries a Drovik kit's settings over to a Vantle configuration. The table
 * cases build a Kit in memory, apply it to the guess from Shop() and compare the whole
 * configuration, so a field changed by accident fails too. The source matters as much as the
 * value: a project or server name found only in the compose file does not replace the guess. The
 * last test writes real files and runs Read, Guess and Apply in that order.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/guess.h"
#include "drovik/kit.h"
#include "support/temp_dir.h"

namespace vantle::drovik {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Map = std::map<std::string, std::string>;

constexpr const char* kCompose = "docker-compose.drovik.yml";

// A kit whose every variable came from the given source file.
Kit KitFrom(const Map& settings, const std::string& source) {
  Kit kit;
  kit.Settings = settings;
  for (const auto& [name, value] : settings) kit.Sources[name] = source;
  return kit;
}

// The guess for an empty folder called shop.
config::Config Shop() {
  config::Config c;
  c.Name = "shop";
  // Runs after Name is set, because the defaults include a server name made from it, here
  // shop.vantle.test.
  c.ApplyDefaults();
  return c;
}

TEST(Apply, EmptyKitStillRunsMySQLWithBuildAndHealth) {
  Kit kit;
  config::Config c = Shop();
  kit.Apply(c);
  config::Config want = Shop();
  // The values are MySQL, Name and Port. Whatever is not set here must stay as Shop() made it.
  want.Database = {true, "app", 3307};
  want.BuildScript = "build.sh";
  want.HealthCheck = "php health.php";
  EXPECT_EQ(c, want);
}

TEST(Apply, EachVariable) {
  struct Case {
    std::string what;
    Kit kit;
    std::function<void(config::Config&)> change;  // from the empty kit's result
  };
  const std::string env = ".env.drovik";
  // A null change means the variable must have no effect. The port +3310 is read as 3310, while
  // 80a and +-1 leave the ports alone. A public directory is cleaned and loses a leading src
  // component: ./src//web/ becomes web and src becomes a dot, but srcs/public stays whole because
  // only a full component counts.
  for (const Case& c : std::vector<Case>{
           {"project from an environment file",
            KitFrom({{"DROVIK_PROJECT", "My Shop"}}, env),
            [](config::Config& c) {
              c.Name = "my-shop";
              // No server name is given, so it follows the new project name, which was itself
              // lowered and hyphenated from My Shop.
              c.ServerName = "my-shop.vantle.test";
            }},
           {"project only in the compose file", KitFrom({{"DROVIK_PROJECT", "other"}}, kCompose), nullptr},
           {"Drovik's template project", KitFrom({{"DROVIK_PROJECT", "drovik-app"}}, env), nullptr},
           {"server name from the compose file", KitFrom({{"DROVIK_SERVER_NAME", "kit.local"}}, kCompose),
            nullptr},
           {"server name from an environment file", KitFrom({{"DROVIK_SERVER_NAME", "kit.local"}}, env),
            [](config::Config& c) { c.ServerName = "kit.local"; }},
           {"project and server name",
            KitFrom({{"DROVIK_PROJECT", "blog"}, {"DROVIK_SERVER_NAME", "blog.local"}}, env),
            [](config::Config& c) {
              c.Name = "blog";
              // The explicit server name beats the one that the project name alone would have
              // produced.
              c.ServerName = "blog.local";
            }},
           {"base image", KitFrom({{"DROVIK_BASE_IMAGE", "morvale/php-apache:8.3r1"}}, env),
            [](config::Config& c) { c.Image = "morvale/php-apache:8.3r1"; }},
           {"empty base image", KitFrom({{"DROVIK_BASE_IMAGE", ""}}, kCompose), nullptr},
           {"public dir under src", KitFrom({{"DROVIK_PUBLIC_DIR", "src/public"}}, env),
            [](config::Config& c) { c.PublicDir = "public"; }},
           {"public dir src", KitFrom({{"DROVIK_PUBLIC_DIR", "src"}}, env),
            [](config::Config& c) { c.PublicDir = "."; }},
           {"public dir cleaned", KitFrom({{"DROVIK_PUBLIC_DIR", "./src//web/"}}, env),
            [](config::Config& c) { c.PublicDir = "web"; }},
           {"public dir srcs is not src", KitFrom({{"DROVIK_PUBLIC_DIR", "srcs/public"}}, env),
            [](config::Config& c) { c.PublicDir = "srcs/public"; }},
           {"time zone", KitFrom({{"DROVIK_TZ", "Europe/Berlin"}}, env),
            [](config::Config& c) { c.TimeZone = "Europe/Berlin"; }},
           {"environment", KitFrom({{"DROVIK_ENVIRONMENT", "staging"}}, env),
            [](config::Config& c) { c.Environment = "staging"; }},
           {"deployments", KitFrom({{"DROVIK_DEPLOYMENTS", "deployments"}}, env),
            [](config::Config& c) { c.Deployments = "deployments/"; }},
           {"deployments with a slash", KitFrom({{"DROVIK_DEPLOYMENTS", "./ops/deploy/"}}, env),
            [](config::Config& c) { c.Deployments = "ops/deploy/"; }},
           {"ports", KitFrom({{"DROVIK_HTTP_PORT", "8082"}, {"DROVIK_DB_PORT", "+3310"}}, env),
            [](config::Config& c) {
              c.HTTPPort = 8082;
              c.Database.Port = 3310;
            }},
           {"ports that are not numbers",
            KitFrom({{"DROVIK_HTTP_PORT", "80a"}, {"DROVIK_DB_PORT", "+-1"}}, env), nullptr},
           {"port left empty by the compose file", KitFrom({{"DROVIK_HTTP_PORT", ""}}, kCompose), nullptr},
           {"database name", KitFrom({{"DROVIK_DB_NAME", "shopdb"}}, env),
            [](config::Config& c) { c.Database.Name = "shopdb"; }}}) {
    // A copy, because Apply can erase entries from the kit it is called on and the table row is
    // const.
    Kit kit = c.kit;
    config::Config got = Shop();
    kit.Apply(got);
    config::Config want = Shop();
    // The baseline already holds what an empty kit changes, such as the database and the build
    // script, so each row lists only its own difference.
    Kit().Apply(want);
    if (c.change) c.change(want);
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(Apply, EmptyPublicDirFallsBackToTheDefault) {
  Kit kit = KitFrom({{"DROVIK_PUBLIC_DIR", ""}}, kCompose);
  config::Config c = Shop();
  // Starts from a value other than the default to make the fallback visible: an empty public
  // directory resets the field, whereas an empty base image changes nothing.
  c.PublicDir = "public";
  kit.Apply(c);
  EXPECT_EQ(c.PublicDir, ".");
}

TEST(Apply, ComposeServerNameIsForgotten) {
  Kit kit;
  kit.Settings = {{"DROVIK_SERVER_NAME", "drovik.localhost"}, {"DROVIK_TZ", "UTC"}};
  kit.Sources = {{"DROVIK_SERVER_NAME", kCompose}, {"DROVIK_TZ", ".env.drovik"}};
  config::Config c = Shop();
  kit.Apply(c);
  // Apply removes the unused name from both maps, so they keep matching keys and later readers of
  // the kit do not see it as a setting.
  EXPECT_EQ(kit.Settings, (Map{{"DROVIK_TZ", "UTC"}}));
  EXPECT_EQ(kit.Sources, (Map{{"DROVIK_TZ", ".env.drovik"}}));
  EXPECT_EQ(c.ServerName, "shop.vantle.test");
}

TEST(Apply, SchedulerAddsTheEntryOnlyWhenThereIsNone) {
  const config::CronEntry scheduler{"schedule", "* * * * *", "php artisan schedule:run"};
  const config::CronEntry own{"report", "0 3 * * *", "php report.php"};
  Kit kit;
  kit.Scheduler = true;

  config::Config empty = Shop();
  kit.Apply(empty);
  EXPECT_THAT(empty.Cron, ElementsAre(scheduler));

  config::Config guessed = Shop();
  // One existing entry is enough to keep the scheduler's out, even though this one has nothing to
  // do with artisan.
  guessed.Cron = {own};
  kit.Apply(guessed);
  EXPECT_THAT(guessed.Cron, ElementsAre(own));

  config::Config without = Shop();
  Kit().Apply(without);
  EXPECT_THAT(without.Cron, IsEmpty());
}

TEST(Apply, ReadKitEndToEnd) {
  testing::TempDir dir;
  dir.Write("docker-compose.drovik.yml",
            "services:\n"
            "  app:\n"
            "    ports: [\"${DROVIK_HTTP_PORT:-8081}:80\"]\n"
            "    environment:\n"
            "      APP_NAME: ${DROVIK_PROJECT:-drovik-app}\n"
            "      DB_PASSWORD: ${DROVIK_DB_PASSWORD}\n"
            "  scheduler:\n"
            "    command: php artisan schedule:work\n");
  dir.Write(".env.drovik", "DROVIK_HTTP_PORT=8082\nexport DROVIK_TZ=\"Europe/Berlin\" # office\n");
  auto kit = Read(dir.path());
  ASSERT_TRUE(kit) << kit.error().message();
  config::Config c = config::Guess(dir.path());
  // The guess comes from the temporary folder, so it is saved before Apply. The kit's drovik-app
  // is only a compose default and must not replace it.
  const std::string guessedName = c.Name;
  kit->Apply(c);
  EXPECT_EQ(c.HTTPPort, 8082);
  EXPECT_EQ(kit->Sources["DROVIK_HTTP_PORT"], ".env.drovik");
  EXPECT_EQ(c.TimeZone, "Europe/Berlin");
  EXPECT_EQ(c.Name, guessedName);
  EXPECT_TRUE(c.Database.MySQL);
  EXPECT_EQ(c.Cron.size(), 1u);
  EXPECT_THAT(kit->NotCarried, ElementsAre("DROVIK_DB_PASSWORD"));
  EXPECT_TRUE(c.Validate().empty()) << ::testing::PrintToString(c.Validate());
}

}  // namespace
}  // namespace vantle::drovik
