/*
 * Checks the values handed to the templates: paths cleaned up from the settings, flags for each
 * feature, and fixed names and ports. Each test changes a sample Config, calls MakeTmplData and
 * reads the fields of the result. The last test covers the cron table's JSON and the short hash
 * made for it.
 */
#include "stack/tmpl_data.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "stack/cron_files.h"

namespace vantle::stack {
namespace {

// Paths are cleaned and backslashes become slashes. The public folder goes under src, so "." gives
// just "src". Deployments gains "./" in front and one slash behind: "a/../deployments/" shrinks to
// "deployments" and ends as "./deployments/". When it is empty or ".", it stays empty.
TEST(TmplData, PathDerivations) {
  struct Case {
    std::string public_dir, deployments, build_script;
    std::string want_public, want_deployments, want_build, want_base;
  } cases[] = {
      {"public", "deploy/", "scripts/build.sh", "src/public", "./deploy/", "scripts/build.sh", "build.sh"},
      {"./", ".", "", "src", "", "", ""},
      {".", "", "build.sh", "src", "", "build.sh", "build.sh"},
      {"", "./deploy", "./ci//build.sh", "src", "./deploy/", "ci/build.sh", "build.sh"},
      {"public\\html", "a/../deployments/", "scripts\\b.sh", "src/public/html", "./deployments/",
       "scripts/b.sh", "b.sh"},
  };
  for (const auto& c : cases) {
    config::Config conf = SampleConfig();
    conf.PublicDir = c.public_dir;
    conf.Deployments = c.deployments;
    conf.BuildScript = c.build_script;
    tmplData d = MakeTmplData(conf, SampleChoices(conf));
    EXPECT_EQ(d.PublicDir, c.want_public) << c.public_dir;
    EXPECT_EQ(d.Deployments, c.want_deployments) << c.deployments;
    EXPECT_EQ(d.BuildScript, c.want_build) << c.build_script;
    EXPECT_EQ(d.BuildScriptBase, c.want_base) << c.build_script;
  }
}

TEST(TmplData, FlagsAndFixedValues) {
  config::Config c = SampleConfig();
  c.Mode = "Bake";  // anything but exactly "bake" is mount mode
  c.Writable = {"storage", "./bootstrap/cache"};
  c.Database.MySQL = true;
  c.ApplyDefaults();
  c.Cron = {{"tick", "* * * * *", "php artisan schedule:run"}};
  tmplData d = MakeTmplData(c, SampleChoices(c));
  EXPECT_FALSE(d.Bake);
  EXPECT_TRUE(d.WritableMount);
  // "./bootstrap/cache" loses its "./", and the order of the list is kept.
  EXPECT_EQ(d.Writable, (std::vector<std::string>{"storage", "bootstrap/cache"}));
  EXPECT_TRUE(d.MySQL);
  EXPECT_TRUE(d.AppEnv);
  EXPECT_TRUE(d.Cron);
  EXPECT_EQ(d.CronHash.size(), 12u);
  EXPECT_EQ(d.DBPort, 3307);
  EXPECT_EQ(d.HTTPPort, 8080);
  EXPECT_EQ(d.Major, "8");
  EXPECT_EQ(d.CronMount, "/usr/local/lib/vantle-cron");
  EXPECT_EQ(d.WritableScript, "vantle-writable");
  EXPECT_EQ(d.ProxyImage,
            "docker.io/library/haproxy:3.0-alpine@sha256:f06f6cc1c25c7071e62d955d8e67a33d6935066ced8fac496cdd0ad9ffdd17f3");

  c.Mode = "bake";
  d = MakeTmplData(c, SampleChoices(c));
  EXPECT_TRUE(d.Bake);
  // The writable paths are still set here; bake mode alone turns the mount script off.
  EXPECT_FALSE(d.WritableMount);
}

}  // namespace
}  // namespace vantle::stack

namespace vantle::stack {
namespace {

TEST(CronHash, FollowsTheTable) {
  config::Config c = SampleConfig();
  // Without cron entries the hash is empty rather than the hash of an empty table.
  EXPECT_EQ(cronHash(c), "");
  c.Cron = {{"a", "*/5 * * * *", "php a.php"}, {"b", "0 1 * * *", "php b.php"}};
  const std::string first = cronHash(c);
  EXPECT_EQ(first.size(), 12u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(cronHash(c), first);
  // Adding one option to one command has to change the hash, while the repeated call above shows
  // that the same table gives the same one.
  c.Cron[1].Command = "php b.php --quiet";
  EXPECT_NE(cronHash(c), first);
  EXPECT_EQ(cronTable(c),
            "[\n  {\n    \"name\": \"a\",\n    \"schedule\": \"*/5 * * * *\",\n    \"command\": \"php a.php\"\n  },\n"
            "  {\n    \"name\": \"b\",\n    \"schedule\": \"0 1 * * *\",\n    \"command\": \"php b.php --quiet\"\n"
            "  }\n]\n");
}

}  // namespace
}  // namespace vantle::stack
