/*
 * Follows the settings from text to record and back: decoding, defaults, validation, writing out
 * and loading from an app folder. A text that cannot be decoded gives an error and no config,
 * whereas one that decodes but breaks a rule gives both, so callers must look at the error even
 * when a config is there. Defaults are filled in before validation, and the round trip relies on
 * that. The load tests add the failures of the file system and the error types that tell them
 * apart.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/temp_dir.h"

namespace vantle::config {
namespace {

using ::testing::ElementsAre;

struct DecodeCase {
  std::string name;
  std::string input;
  std::string error;  // "" when the file decodes
};

class DecodeErrors : public ::testing::TestWithParam<DecodeCase> {};

// Checks the type as well as the text: a decoding failure must not pass for a ValidationError,
// which comes with a config that can be used to show its problems.
TEST_P(DecodeErrors, Message) {
  Loaded got = Parse(GetParam().input);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "vantle.json is not valid: " + GetParam().error);
  EXPECT_FALSE(got.config.has_value());
  EXPECT_FALSE(got.error->Is<ValidationError>());
}

// Unknown fields are refused at each depth, not only at the top. A wrong number is quoted as it
// was written, so 1e0 is refused for an integer although it equals 1, while a wrong string is
// named only by its kind. When two fields are wrong, the one that comes first in the text is
// reported. Texts that are empty, blank or begin with a byte-order mark get messages of their own
// in place of a parser's complaint.
INSTANTIATE_TEST_SUITE_P(
    Parse, DecodeErrors,
    ::testing::Values(
        DecodeCase{"Misspelt", R"({"nme":"a"})", R"(unknown field "nme")"},
        DecodeCase{"UnknownInDatabase", R"({"name":"a","database":{"mysql":true,"host":"x"}})",
                   R"(unknown field "host")"},
        DecodeCase{"UnknownInCron", R"({"cron":[{"name":"a","when":"x"}]})", R"(unknown field "when")"},
        DecodeCase{"UnknownInRequest", R"({"test":{"requests":[{"path":"/","code":200}]}})",
                   R"(unknown field "code")"},
        DecodeCase{"UnknownQuoted", "{\"a\\tb\":1}", R"(unknown field "a\tb")"},
        DecodeCase{"FloatForInteger", R"({"http_port":8080.5})", "http_port must be a whole number, not 8080.5"},
        DecodeCase{"ExponentForInteger", R"({"version":1e0})", "version must be a whole number, not 1e0"},
        DecodeCase{"HugeInteger", R"({"http_port":99999999999999999999})",
                   "http_port is out of range: 99999999999999999999"},
        DecodeCase{"StringForMySQL", R"({"database":{"mysql":"true"}})",
                   "database.mysql must be true or false, not a string"},
        DecodeCase{"NumberForMySQL", R"({"database":{"mysql":1}})", "database.mysql must be true or false, not 1"},
        DecodeCase{"NumberForText", R"({"name":5})", "name must be text, not 5"},
        DecodeCase{"ObjectForList", R"({"writable":{}})", "writable must be a list, not an object"},
        DecodeCase{"StringForObject", R"({"database":"mysql"})", "database must be an object, not a string"},
        DecodeCase{"NotAnObject", "[1]", "the settings must be an object, not a list"},
        DecodeCase{"FirstErrorWins", R"({"nme":1,"http_port":"x"})", R"(unknown field "nme")"},
        DecodeCase{"EmptyFile", "", "the file is empty"},
        DecodeCase{"OnlyBlanks", " \n\t", "the file holds only white space"},
        DecodeCase{"CutOff", R"({"name":"a")", "unexpected EOF"},
        DecodeCase{"ByteOrderMark", "\xEF\xBB\xBF{}",
                   "the file begins with a byte-order mark; save it as UTF-8 without one (remove the mark)"},
        DecodeCase{"NotUTF8", "\xFF\xFE{}", "byte 0xFF cannot begin a JSON value (the file is not UTF-8 text)"},
        DecodeCase{"Letter", "  shop: 1", "invalid character 's' looking for beginning of value"},
        DecodeCase{"TooDeep", R"({"test":)" + std::string(20000, '['), "exceeded max depth"}),
    [](const auto& info) { return info.param.name; });

// The unknown key stands before the stray x, yet the syntax error is the one reported, so the
// object's syntax has to be checked through before any key is judged.
TEST(Parse, SyntaxErrorBeatsKeyError) {
  Loaded got = Parse(R"({"nme":1, x})");
  ASSERT_TRUE(got.error.has_value());
  EXPECT_THAT(got.error->message(), ::testing::StartsWith("vantle.json is not valid: parse error"));
  EXPECT_THAT(got.error->message(), ::testing::Not(::testing::HasSubstr("json: ")));
}

TEST(Parse, EmptyObjectFailsOnlyOnName) {
  Loaded got = Parse("{}");
  ASSERT_TRUE(got.config.has_value());
  ASSERT_TRUE(got.error.has_value());
  const ValidationError* v = got.error->As<ValidationError>();
  ASSERT_NE(v, nullptr);
  // One problem only: the server name is built from the name, so it stays empty here, and an empty
  // one is not reported a second time.
  EXPECT_THAT(v->Problems, ElementsAre("name must be lowercase letters, digits, - or _ (it names the containers), "
                                       "for example \"my-app\""));
  EXPECT_EQ(got.error->message(),
            "vantle.json: name must be lowercase letters, digits, - or _ (it names the containers), "
            "for example \"my-app\"");
  EXPECT_EQ(got.config->ServerName, "");
  EXPECT_EQ(got.config->HTTPPort, 8080);
  EXPECT_EQ(got.config->Version, 1);
}

TEST(Parse, KeysIgnoreCaseAndPreferExactMatch) {
  // Neither "Name" nor "NAME" is the exact spelling, so the later one wins. The last key begins
  // with a long s (U+017F), which Unicode case folding treats as an s; a comparison of ASCII
  // letters alone would call it an unknown field.
  Loaded got = Parse(R"({"Name":"a","NAME":"b","SERVER_NAME":"x.test","DataBase":{"MySQL":true},"ſign_in":"fake"})");
  ASSERT_FALSE(got.error.has_value()) << got.error->message();
  EXPECT_EQ(got.config->Name, "b");
  EXPECT_EQ(got.config->ServerName, "x.test");
  EXPECT_TRUE(got.config->Database.MySQL);
  EXPECT_EQ(got.config->SignIn, "fake");
}

TEST(Parse, RepeatedKeysReadOverEarlierValues) {
  Loaded got = Parse(
      R"({"name":"a","name":"b","writable":["x","y"],"writable":["z"],)"
      R"("database":{"mysql":true},"database":{"port":4000}})");
  ASSERT_FALSE(got.error.has_value()) << got.error->message();
  EXPECT_EQ(got.config->Name, "b");
  // A repeated list replaces the earlier one and is not added to it, unlike an object.
  EXPECT_THAT(got.config->Writable, ElementsAre("z"));
  // An object read twice keeps what the first copy set and the second did not.
  EXPECT_TRUE(got.config->Database.MySQL);
  EXPECT_EQ(got.config->Database.Port, 4000);
}

TEST(Parse, NullLeavesFieldsEmpty) {
  // A null counts as unset, so image and http_port get their defaults. It also undoes an earlier
  // value: writable loses "w", and test, made present by {}, is absent again.
  Loaded got = Parse(R"({"name":"a","image":null,"http_port":null,"cron":null,"test":null,"database":null,)"
                     R"("writable":["w"],"writable":null,"test":{},"test":null})");
  ASSERT_FALSE(got.error.has_value()) << got.error->message();
  EXPECT_EQ(got.config->Image, "morvale/php-apache:8.5r3");
  EXPECT_EQ(got.config->HTTPPort, 8080);
  EXPECT_TRUE(got.config->Writable.empty());
  EXPECT_FALSE(got.config->Test.has_value());
}

TEST(Parse, ReadsOnlyTheFirstValue) {
  // Decoding ends with the first closing brace, so the rest is not even checked for syntax.
  Loaded got = Parse(R"({"name":"first"} {"name":"second"} not json at all)");
  ASSERT_FALSE(got.error.has_value()) << got.error->message();
  EXPECT_EQ(got.config->Name, "first");
}

TEST(Parse, InvalidUTF8BecomesReplacementCharacter) {
  Loaded got = Parse("{\"name\":\"a\",\"fake_user\":\"x\xff\"}");
  // Asks for the config and not for the absence of an error, because fake_user is validated too
  // and a problem there does not withhold the config.
  ASSERT_TRUE(got.config.has_value());
  EXPECT_EQ(got.config->FakeUser, "x\xEF\xBF\xBD");
}

// As Go's decoder does: an escaped half of a surrogate pair without its
// other half is U+FFFD, a whole pair is its character, and the escaped
// backslash before a "u" is no escape of it.
TEST(Parse, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string value;  // as written in the file, between the quotes
    std::string want;
  } cases[] = {
      {R"(\udc00)", fffd},
      {R"(x\ud83d)", "x" + fffd},
      {R"(\ud83d\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {R"(\ud83d\u0041)", fffd + "A"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\\ud800)", "\\ud800"},
      {R"(\"\udfff\")", "\"" + fffd + "\""},
  };
  for (const auto& c : cases) {
    Loaded got = Parse(R"({"name":"a","fake_user":")" + c.value + R"("})");
    ASSERT_TRUE(got.config.has_value()) << c.value << ": " << (got.error ? got.error->message() : "");
    EXPECT_EQ(got.config->FakeUser, c.want) << c.value;
  }
}

// The database name and port are filled in only when mysql is on. Otherwise they stay "" and 0,
// and the written text leaves them out.
TEST(Parse, DefaultsForMySQL) {
  Loaded with = Parse(R"({"name":"a","database":{"mysql":true}})");
  ASSERT_FALSE(with.error.has_value());
  EXPECT_EQ(with.config->Database, (Database{true, "app", 3307}));
  Loaded without = Parse(R"({"name":"a","database":{"mysql":false}})");
  ASSERT_FALSE(without.error.has_value());
  EXPECT_EQ(without.config->Database, (Database{false, "", 0}));
  EXPECT_THAT(without.config->Marshal(), ::testing::HasSubstr("\"database\": {\n    \"mysql\": false\n  },"));
}

TEST(Parse, VersionTwoIsAProblemAndZeroIsDefaulted) {
  Loaded two = Parse(R"({"name":"a","version":2})");
  ASSERT_TRUE(two.error.has_value());
  EXPECT_EQ(two.error->message(), "vantle.json: version is 2, but this Vantle reads version 1 (update Vantle)");
  // Zero cannot be told from a field left out, so it takes the default before validation sees it.
  Loaded zero = Parse(R"({"name":"a","version":0,"http_port":0})");
  ASSERT_FALSE(zero.error.has_value());
  EXPECT_EQ(zero.config->Version, 1);
  EXPECT_EQ(zero.config->HTTPPort, 8080);
}

// Writes out each expected value by hand, so a changed default shows up here. The second call must
// change nothing, since a record may pass through the defaults more than once, as in the round
// trip below.
TEST(ApplyDefaults, FillsEmptyFieldsOnceAndKeepsSetOnes) {
  Config c;
  c.Name = "shop";
  c.Mode = "bake";
  c.ApplyDefaults();
  Config expected;
  expected.Version = 1;
  expected.Name = "shop";
  expected.Image = "morvale/php-apache:8.5r3";
  expected.PublicDir = ".";
  expected.Mode = "bake";
  expected.Environment = "local";
  expected.ServerName = "shop.vantle.test";
  expected.TimeZone = "America/Detroit";
  expected.HTTPPort = 8080;
  expected.SignIn = "none";
  EXPECT_EQ(c, expected);
  c.ApplyDefaults();
  EXPECT_EQ(c, expected);
}

TEST(Marshal, WritesFieldsInOrderWithoutEscaping) {
  Config c;
  c.Name = "shop";
  c.HealthCheck = "php health.php <a&b>";
  c.Cron = {{"nightly", "0 2 * * *", "sh bin/nightly.sh"}};
  c.ConfigFiles = {{"config/app.ini", {}}, {"config/db.json", {"db.host"}}};
  c.Test = config::Test{{{"/", 0, ""}, {"/health", 200, "ok"}}};
  c.ApplyDefaults();
  EXPECT_EQ(c.Marshal(), R"({
  "version": 1,
  "name": "shop",
  "image": "morvale/php-apache:8.5r3",
  "public_dir": ".",
  "mode": "mount",
  "health_check": "php health.php <a&b>",
  "cron": [
    {
      "name": "nightly",
      "schedule": "0 2 * * *",
      "command": "sh bin/nightly.sh"
    }
  ],
  "config_files": [
    {
      "path": "config/app.ini"
    },
    {
      "path": "config/db.json",
      "required_keys": [
        "db.host"
      ]
    }
  ],
  "environment": "local",
  "server_name": "shop.vantle.test",
  "time_zone": "America/Detroit",
  "http_port": 8080,
  "database": {
    "mysql": false
  },
  "sign_in": "none",
  "test": {
    "requests": [
      {
        "path": "/"
      },
      {
        "path": "/health",
        "status": 200,
        "contains": "ok"
      }
    ]
  }
}
)");
}

TEST(Marshal, RoundTrips) {
  Config full;
  full.Name = "shop";
  full.BuildScript = "build.sh";
  full.Deployments = "deployments/";
  full.HealthCheck = "./health-check";
  full.Cron = {{"schedule", "* * * * *", "php artisan schedule:run"}};
  full.Writable = {"storage", "bootstrap/cache"};
  full.ConfigFiles = {{"config/app.ini", {"database.password"}}};
  full.Database.MySQL = true;
  full.SignIn = "fake";
  full.FakeUser = "alice";
  full.Test = config::Test{{{"/health", 204, "<ok & fine>"}}};
  // Parsing fills in defaults as well, so the record needs them before it is written; without them
  // the one read back would differ.
  full.ApplyDefaults();

  Config empty_lists;
  empty_lists.Name = "shop";
  empty_lists.Writable = {};
  // A test without requests is still a test: it is written as {} and read back as present, whereas
  // the empty writable list vanishes from the text and comes back equal.
  empty_lists.Test = config::Test{};
  empty_lists.ApplyDefaults();

  for (const Config& c : {full, empty_lists}) {
    std::string text = c.Marshal();
    Loaded back = Parse(text);
    ASSERT_FALSE(back.error.has_value()) << back.error->message();
    EXPECT_EQ(*back.config, c) << text;
  }
  EXPECT_THAT(empty_lists.Marshal(), ::testing::Not(::testing::HasSubstr("writable")));
  EXPECT_THAT(empty_lists.Marshal(), ::testing::HasSubstr("\"test\": {}\n}\n"));
}

TEST(Load, MissingFileIsNoSettings) {
  testing::TempDir dir;
  Loaded got = Load(dir.path());
  ASSERT_TRUE(got.error.has_value());
  EXPECT_TRUE(got.error->Is<ErrNoSettings>());
  EXPECT_EQ(got.error->message(), "no vantle.json here");
  // Wrapping replaces the message but keeps the cause, so a caller further up can still recognise
  // the case by type.
  Error wrapped = Error::Wrap("opening the stack: no vantle.json here", *got.error);
  EXPECT_TRUE(wrapped.Is<ErrNoSettings>());
}

TEST(Load, ReadsAndParses) {
  testing::TempDir dir;
  dir.Write("vantle.json", R"({"name":"shop"})");
  Loaded got = Load(dir.path());
  ASSERT_FALSE(got.error.has_value()) << got.error->message();
  EXPECT_EQ(got.config->Name, "shop");
}

TEST(Load, UnreadableFileIsNotNoSettings) {
  testing::TempDir dir;
  // A folder under the file's name makes the read fail although the name exists. Reporting that as
  // "no settings" would hide the real trouble.
  std::filesystem::create_directory(dir.path() / "vantle.json");
  Loaded got = Load(dir.path());
  ASSERT_TRUE(got.error.has_value());
  EXPECT_FALSE(got.error->Is<ErrNoSettings>());
  EXPECT_THAT(got.error->message(), ::testing::HasSubstr("vantle.json: "));
}

TEST(Load, RefusesWhatIsNoFileOrNoFolder) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    // Gets an app folder that exists and is empty; the last two cases remove it again, which works
    // only because it is empty.
    std::function<void(const std::filesystem::path& app)> make;
    std::string want;  // {app} stands for the app folder
    bool no_folder = false;
  };
  const std::vector<Case> cases = {
      {"pipe", [](const auto& app) { ::mkfifo((app / "vantle.json").c_str(), 0600); },
       "{app}/vantle.json is a named pipe, not a regular file"},
      {"endless device", [](const auto& app) { std::filesystem::create_symlink("/dev/zero", app / "vantle.json"); },
       "{app}/vantle.json is a device, not a regular file"},
      {"huge file", [](const auto& app) {
         std::ofstream(app / "vantle.json").put('{');
         // Grows the one-byte file to 16,777,217 bytes, a single byte over the limit, without
         // writing them out.
         std::filesystem::resize_file(app / "vantle.json", (16 << 20) + 1);
       },
       "{app}/vantle.json is larger than 16 MiB, more than Vantle reads of any file"},
      {"missing folder", [](const auto& app) { std::filesystem::remove(app); },
       "the app folder {app} does not exist", true},
      {"file for a folder", [](const auto& app) {
         std::filesystem::remove(app);
         std::ofstream(app).put('x');
       },
       "{app} is not a folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path app = dir.path() / c.name;
    std::filesystem::create_directory(app);
    c.make(app);
    Loaded got = Load(app);
    ASSERT_TRUE(got.error.has_value());
    std::string want = c.want;
    // The 5 is the length of "{app}". Each text must contain that mark, since replace throws when
    // find returns npos.
    want.replace(want.find("{app}"), 5, app.string());
    EXPECT_EQ(got.error->message(), want);
    EXPECT_EQ(got.error->Is<ErrNoAppFolder>(), c.no_folder);
    EXPECT_FALSE(got.error->Is<ErrNoSettings>());
  }
}

}  // namespace
}  // namespace vantle::config
