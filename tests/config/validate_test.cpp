/*
 * Pins the rules for a settings record: which values are refused, in what words and in what order.
 * Each table case takes a record that passes, changes it and compares the whole list of problems,
 * so one too many fails just as one too few does. The remaining tests cover how the problems are
 * joined into one error, and the environment variables and the note that follow from each choice
 * of sign-in.
 */
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"

namespace vantle::config {
namespace {

using ::testing::ElementsAreArray;

// A record that passes every check; each case changes a few fields.
Config Valid() {
  Config c;
  // The name has to be set before the defaults, because the server name is derived from it.
  c.Name = "shop";
  c.ApplyDefaults();
  return c;
}

struct ValidateCase {
  std::string name;
  std::function<void(Config&)> change;
  std::vector<std::string> problems;
};

class ValidateProblems : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateProblems, InOrder) {
  Config c = Valid();
  // The defaults are not applied again after the change, so a 0 or an empty text reaches Validate
  // as it stands. Parsing the same value would fill it in first, which is why database port 0 can
  // be reported here.
  GetParam().change(c);
  EXPECT_THAT(c.Validate(), ElementsAreArray(GetParam().problems));
}

const char kName[] =
    "name must be lowercase letters, digits, - or _ (it names the containers), for example \"my-app\"";
const char kImage[] = "image must be an image reference such as \"morvale/php-apache:8.5r3\"";
const char kFakeEnv[] =
    "sign_in \"fake\" needs environment local, development, dev, testing or test (KIVRAN's fake driver "
    "refuses to boot anywhere else)";
const char kSignIn[] = "sign_in must be \"none\", \"fake\" or \"cas\"";
const char kFakeUser[] = "fake_user must be a user name such as \"jdoe\" (letters, digits, . _ @ -)";
const char kCas[] =
    "sign_in \"cas\" needs server_name on example.edu (CAS sends the ticket back to "
    "https://<server_name>/login, and only to names it knows), for example \"shop.morvale.example.edu\" "
    "pointed at 127.0.0.1 in your hosts file";
// A SHA-256 digest is written as 64 hexadecimal digits, and "a" is one of them.
const std::string kDigest(64, 'a');

// A name may have 63 characters and not 64, and a registry with a port is refused in an image
// reference. Mode and sign_in are compared with their capitals, so "Mount" and "CAS" fail. With
// the database off, its name and port are not looked at, not even when the port equals http_port.
INSTANTIATE_TEST_SUITE_P(
    Config, ValidateProblems,
    ::testing::Values(
        ValidateCase{"Valid", [](Config&) {}, {}},
        ValidateCase{"EverythingSet",
                     [](Config& c) {
                       c.Mode = "bake";
                       c.PublicDir = "public";
                       c.BuildScript = "build.sh";
                       c.Deployments = "deployments/";
                       c.HealthCheck = "php health.php";
                       // The second path contains ".." but stays inside the app, which is all the
                       // rule asks.
                       c.Writable = {"storage", "a/../b"};
                       c.ConfigFiles = {{"config/app.ini", {"x"}}};
                       c.Database = {true, "app_1", 3307};
                       c.SignIn = "fake";
                       // Capitals and surrounding blanks do not matter in the environment, unlike
                       // in sign_in.
                       c.Environment = " Local ";
                       c.FakeUser = "j.doe@x";
                       c.Image = "morvale/php-apache:8.5r3@sha256:" + kDigest;
                       c.Test = config::Test{{{"/", 0, ""}}};
                     },
                     {}},
        ValidateCase{"VersionAndName",
                     [](Config& c) {
                       c.Version = 2;
                       c.Name = "";
                       // An empty server name adds no problem of its own; the two expected ones
                       // come from the version and the name.
                       c.ServerName = "";
                     },
                     {"version is 2, but this Vantle reads version 1 (update Vantle)", kName}},
        ValidateCase{"NameForms",
                     [](Config& c) { c.Name = "-shop"; }, {kName}},
        ValidateCase{"NameTooLong", [](Config& c) { c.Name = std::string(64, 'a'); }, {kName}},
        ValidateCase{"NameLongest", [](Config& c) { c.Name = std::string(63, 'a'); }, {}},
        ValidateCase{"ImageCapitals", [](Config& c) { c.Image = "Morvale/php:8"; }, {kImage}},
        ValidateCase{"ImageRegistryPort", [](Config& c) { c.Image = "registry:5000/php:8"; }, {kImage}},
        ValidateCase{"ModeCase", [](Config& c) { c.Mode = "Mount"; }, {"mode must be \"mount\" or \"bake\""}},
        ValidateCase{"Paths",
                     [](Config& c) {
                       c.PublicDir = "../shared";
                       c.BuildScript = "C:/build.sh";
                       c.Deployments = "/deploy";
                       // An empty entry is skipped here, while among the config files below it is
                       // reported. There "." is refused as well, although it lies inside the app,
                       // because it names a folder and not a file.
                       c.Writable = {"", "..", "ok", "a\\b"};
                       c.ConfigFiles = {{".", {}}, {"config/app.ini", {}}, {"../x.ini", {}}, {"", {}}};
                     },
                     {"public_dir must be a path inside the app, with forward slashes and no \"..\"",
                      "build_script must be a path inside the app, with forward slashes and no \"..\"",
                      "deployments must be a path inside the app, with forward slashes and no \"..\"",
                      "writable path \"..\" must be inside the app, with forward slashes and no \"..\"",
                      "writable path \"a\\b\" must be inside the app, with forward slashes and no \"..\"",
                      "config file \".\" must be a file inside the app",
                      "config file \"../x.ini\" must be a file inside the app",
                      "config file \"\" must be a file inside the app"}},
        ValidateCase{"HTTPPort", [](Config& c) { c.HTTPPort = 65536; }, {"http_port must be between 1 and 65535"}},
        ValidateCase{"Database",
                     [](Config& c) { c.Database = {true, "my-db", 0}; },
                     {"database.name must be letters, digits or _", "database.port must be between 1 and 65535"}},
        ValidateCase{"DatabasePortClash",
                     [](Config& c) { c.Database = {true, "app", 8080}; },
                     {"database.port and http_port must differ"}},
        ValidateCase{"DatabaseOff", [](Config& c) { c.Database = {false, "my-db", 8080}; }, {}},
        ValidateCase{"FakeProduction",
                     [](Config& c) {
                       c.SignIn = "fake";
                       c.Environment = "production";
                     },
                     {kFakeEnv}},
        ValidateCase{"SignInCapitals", [](Config& c) { c.SignIn = "CAS"; }, {kSignIn}},
        ValidateCase{"SignInFakeCapital", [](Config& c) { c.SignIn = "Fake"; }, {kSignIn}},
        ValidateCase{"CasOutsideDomain",
                     [](Config& c) {
                       c.SignIn = "cas";
                       // Ends in the right letters but has no dot before them, so it is a
                       // different domain. Comparing the ending alone would let it through.
                       c.ServerName = "shopexample.edu";
                     },
                     {kCas}},
        ValidateCase{"CasDomainItself",
                     [](Config& c) {
                       c.SignIn = "cas";
                       // The domain itself is accepted as well as names under it, in capitals or
                       // not.
                       c.ServerName = "EXAMPLE.edu";
                     },
                     {}},
        ValidateCase{"CasUnderDomain",
                     [](Config& c) {
                       c.SignIn = "cas";
                       c.ServerName = "Shop.Example.EDU";
                     },
                     {}},
        ValidateCase{"FakeUserSlash", [](Config& c) { c.FakeUser = "a/b"; }, {kFakeUser}},
        ValidateCase{"FakeUserBlankAndEnv",
                     [](Config& c) {
                       c.SignIn = "fake";
                       // "prod" is not on the list of environments, and the blank in the user name
                       // breaks a second rule. The environment is reported first.
                       c.Environment = "prod";
                       c.FakeUser = "j doe";
                     },
                     {kFakeEnv, kFakeUser}},
        ValidateCase{"FakeUserTooLong", [](Config& c) { c.FakeUser = std::string(65, 'u'); }, {kFakeUser}},
        ValidateCase{"Tail",
                     [](Config& c) {
                       // One entry can give several problems, in the order name, schedule,
                       // command, and entries are counted from 1. The schedule has four fields
                       // where five are needed.
                       c.Cron = {{"", "* * * *", "a && b"}};
                       c.HealthCheck = "php a.php\nphp b.php";
                       c.ServerName = "my shop";
                       // Only the first two requests are reported; the third shows that "/" alone
                       // is enough.
                       c.Test = config::Test{{{"", 0, ""}, {"health", 0, ""}, {"/", 0, ""}}};
                     },
                     {"cron entry 1: name must be letters, digits, - or _ (Morvale names its log files after it)",
                      "cron entry 1: schedule \"* * * *\" must have 5 fields (minute hour day-of-month month "
                      "day-of-week), for example \"* * * * *\"",
                      "cron entry 1: command has shell syntax (; & | < > $ ` or brackets). On Morvale the host's "
                      "shell reads the command line, so those would run outside the app. Put the steps in a "
                      "script in the app and name it, for example \"sh bin/nightly.sh\"",
                      "health_check must be one line", "server_name must be a host name",
                      "test request path \"\" must start with /",
                      "test request path \"health\" must start with /"}},
        ValidateCase{"ServerNameQuote", [](Config& c) { c.ServerName = "a'b"; }, {"server_name must be a host name"}},
        // A line break would add a line of its own to app.env.
        ValidateCase{"ServerNameLineBreak", [](Config& c) { c.ServerName = "shop.test\nDB_PASSWORD=x"; },
                     {"server_name must be a host name"}},
        ValidateCase{"ServerNameTab", [](Config& c) { c.ServerName = "shop\t.test"; },
                     {"server_name must be a host name"}}),
    [](const auto& info) { return info.param.name; });

TEST(ValidationError, JoinsProblems) {
  Error e = MakeValidationError({"a", "b"});
  EXPECT_EQ(e.message(), "vantle.json: a; b");
  // The new message is given in full, while the cause stays attached; the problems must still come
  // out one by one and not only as joined text.
  Error wrapped = Error::Wrap("up: " + e.message(), e);
  ASSERT_NE(wrapped.As<ValidationError>(), nullptr);
  EXPECT_THAT(wrapped.As<ValidationError>()->Problems, ElementsAreArray({"a", "b"}));
}

TEST(SignIn, EnvironmentAndNote) {
  Config c = Valid();
  // With "none" no variable is set at all, so nothing overrides the app's own settings.
  EXPECT_TRUE(c.SignInEnv().empty());
  EXPECT_EQ(c.SignInNote(), "none from Vantle; the app's own settings decide");

  c.SignIn = "fake";
  // No user was given, so the name falls back to "jdoe"; the field itself stays empty until it is
  // set below.
  EXPECT_THAT(c.SignInEnv(), ElementsAreArray({EnvVar{"KIVRAN_DRIVER", "fake"}, EnvVar{"KIVRAN_FAKE_USERNAME", "jdoe"}}));
  EXPECT_EQ(c.SignInNote(), "KIVRAN's fake driver, signed in as jdoe (KIVRAN_DRIVER=fake, in .vantle/app.env)");
  c.FakeUser = "alice";
  EXPECT_EQ(c.FakeUsername(), "alice");

  // FakeUser still holds "alice" from above, and the exact match on two variables shows that it is
  // left out when the driver is not the fake one.
  c.SignIn = "cas";
  // Set by hand because the default server name is not on the required domain. The address sent to
  // CAS is built from it, always with https, although the note says that plain HTTP is served.
  c.ServerName = "shop.example.edu";
  EXPECT_EQ(c.CASServiceURL(), "https://shop.example.edu/login");
  EXPECT_THAT(c.SignInEnv(), ElementsAreArray({EnvVar{"KIVRAN_DRIVER", "cas"},
                                               EnvVar{"KIVRAN_CAS_SERVICE_URL", "https://shop.example.edu/login"}}));
  EXPECT_EQ(c.SignInNote(),
            "KIVRAN's cas driver; CAS sends you back to https://shop.example.edu/login. Vantle serves plain HTTP, "
            "so put HTTPS for shop.example.edu in front of it");
}

TEST(SignIn, FakeDriverEnvironments) {
  // Blanks at both ends, tabs and line breaks included, are removed and capitals ignored, so
  // "\tDev\n" counts as dev.
  for (const char* env : {"local", "development", "dev", "testing", "test", " Local ", "TEST", "\tDev\n"}) {
    Config c = Valid();
    c.SignIn = "fake";
    c.Environment = env;
    EXPECT_TRUE(c.validateSignIn().empty()) << env;
  }
  // The whole word has to match: "local-2" merely begins with an accepted one, and the blank
  // inside "lo cal" is not removed.
  for (const char* env : {"production", "staging", "local-2", "lo cal"}) {
    Config c = Valid();
    c.SignIn = "fake";
    c.Environment = env;
    // Calls the sign-in check directly, so the list holds its findings alone and no other rule can
    // add to it.
    EXPECT_THAT(c.validateSignIn(), ElementsAreArray({kFakeEnv})) << env;
  }
}

}  // namespace
}  // namespace vantle::config
