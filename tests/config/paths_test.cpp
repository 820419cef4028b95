/*
 * Covers the rules for paths and the values derived from a config by reading its text: which
 * relative paths are accepted, how a path is normalised, the major version in an image name, and
 * the files a deployment involves. Each test is a table or a short run of checks on a record
 * without defaults, so the fields that matter are the ones set there.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"

namespace vantle::config {
namespace {

TEST(SafeRelative, Table) {
  struct Case {
    std::string path;
    bool safe;
  };
  // A ".." is accepted while the path stays within its start: a/../b passes, a/../../x climbs out,
  // and ..a is an ordinary name. The paths with a NUL state their length (2 + 1 + 11 = 14 and 6 +
  // 1 = 7), because a plain literal would end at the NUL and the second would be tested as
  // "public", which passes.
  for (const Case& c : std::vector<Case>{
           {"a/../b", true}, {"a/..", true}, {".", true}, {"public", true}, {"deployments/", true},
           {"a//b/./c", true}, {"-x", true}, {"..a", true},
           {"", false}, {"../x", false}, {"a/../../x", false}, {"..", false}, {"C:x", false},
           {"C:/app", false}, {"/var", false}, {"a\\b", false}, {"$HOME", false}, {"a`b`", false},
           {"a\"b", false}, {"a\rb", false}, {"a\nb", false},
           // A NUL would cut the path the system opens short of the path checked.
           {std::string("..\0/etc/shadow", 14), false}, {std::string("public\0", 7), false},
           {"a\tb", false}, {"a\x1b[31m", false}, {"a\x7f", false}, {"caf\u00e9", true}}) {
    EXPECT_EQ(SafeRelative(c.path), c.safe) << c.path;
  }
}

TEST(Clean, Table) {
  struct Case {
    std::string path;
    std::string clean;
  };
  // Backslashes become slashes before the parts are resolved; otherwise ..\x would be one odd
  // name. An empty path stays empty and does not become ".".
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {".", "."},
                                         {"a\\b\\c", "a/b/c"},
                                         {"./a//b/", "a/b"},
                                         {"a/../..", ".."},
                                         {"a/..", "."},
                                         {"/x/../y", "/y"},
                                         {"..\\x", "../x"}}) {
    EXPECT_EQ(Clean(c.path), c.clean) << c.path;
  }
}

TEST(Major, Table) {
  struct Case {
    std::string image;
    std::string major;
  };
  // The digest is cut off before the tag is looked for, or the 7 after "sha256:" would pass for a
  // version. Without a tag the answer is 8.
  for (const Case& c : std::vector<Case>{{"morvale/php-apache:8.5r3", "8"},
                                         {"morvale/php-apache:7.4r9", "7"},
                                         {"php:5.6-apache", "5"},
                                         {"morvale/php-apache", "8"},
                                         {"morvale/php-apache:", "8"},
                                         {"morvale/php-apache@sha256:7abc", "8"},
                                         {"php:7.4@sha256:5abc", "7"}}) {
    Config config;
    config.Image = c.image;
    EXPECT_EQ(config.Major(), c.major) << c.image;
  }
}

TEST(NeedsAmd64, PlatformImageOrMySQL) {
  Config c;
  c.Image = "morvale/php-apache:8.5r3";
  EXPECT_TRUE(c.NeedsAmd64());
  c.Image = "php:8.3-apache";
  EXPECT_FALSE(c.NeedsAmd64());
  c.Database.MySQL = true;
  EXPECT_TRUE(c.NeedsAmd64());
}

TEST(MorvaleFiles, Table) {
  struct Case {
    std::string build_script;
    std::string deployments;
    std::string health_check;
    std::vector<std::string> files;
  };
  const std::vector<std::string> patterns{"*.sh", "scripts/*.sh", "bin/*.sh"};
  auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), patterns.begin(), patterns.end());
    return front;
  };
  // An interpreter is skipped in favour of its script, but an option after it, as in sh -c, names
  // no file. Just one trailing slash is cut from the deployments path, so "deploy//" gives
  // "deploy/".
  for (const Case& c : std::vector<Case>{
           {"", "", "", patterns},
           {"build.sh", "deployments/", "php health.php", with({"build.sh", "deployments", "health.php"})},
           {"", "deploy//", "curl -f http://localhost/", with({"deploy/", "curl"})},
           {"", "", "sh -c 'exit 0'", patterns},
           {"", "", "bash", with({"bash"})},
           {"", "", "  ./bin//check.sh  --quick", with({"bin/check.sh"})},
           {"", "", "php ../outside.php", patterns},
           {"", "", "sh scripts\\health.sh", with({"scripts/health.sh"})}}) {
    Config config;
    config.BuildScript = c.build_script;
    config.Deployments = c.deployments;
    config.HealthCheck = c.health_check;
    EXPECT_THAT(config.MorvaleFiles(), ::testing::ElementsAreArray(c.files)) << c.health_check;
  }
}

}  // namespace
}  // namespace vantle::config
