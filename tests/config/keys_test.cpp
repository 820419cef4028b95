/*
 * Checks which required keys a settings file lacks, a key counting as missing when it is absent or
 * its value is blank. The table writes one file per case and compares the returned list, which
 * keeps the order of the required keys. The later tests separate that list from an error, which
 * means the file could not be used, and pin the limits on nesting, file type and line length.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/keys.h"
#include "support/temp_dir.h"

namespace vantle::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct KeysCase {
  std::string name;
  std::string file;
  std::string contents;
  std::vector<std::string> required;
  std::vector<std::string> missing;
};

class MissingKeysTable : public ::testing::TestWithParam<KeysCase> {};

TEST_P(MissingKeysTable, Missing) {
  testing::TempDir dir;
  auto path = dir.Write(GetParam().file, GetParam().contents);
  Result<std::vector<std::string>> got = MissingKeys(path, GetParam().required);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, GetParam().missing);
}

// The extension picks the format in either case; .env, vars.txt and settings are read as KEY=value
// lines. An INI key takes its section as a prefix, so y under [x] answers to x.y and not to y,
// while a lone [ opens no section. The last of repeated keys counts, even when it blanks an
// earlier value. In JSON 0, false and [] are values, null and blank strings are not, and an object
// such as db is reported itself.
INSTANTIATE_TEST_SUITE_P(
    Config, MissingKeysTable,
    ::testing::Values(
        KeysCase{"IniEmptyValue", "app.ini", "[database]\npassword =\nuser = app\n",
                 {"database.password", "database.user"}, {"database.password"}},
        KeysCase{"IniQuotedEmpty", "app.ini", "[database]\npassword = \"\"\n", {"database.password"},
                 {"database.password"}},
        KeysCase{"IniValue", "app.ini", "[ database ]\npassword = s3cret\n", {"database.password"}, {}},
        KeysCase{"IniBeforeSection", "app.ini", "debug = 1\n[x]\ny = 2\n", {"debug", "x.y", "y"}, {"y"}},
        KeysCase{"IniComments", "app.ini", "; a = 1\n# b = 2\n[\nc=3\r\n", {"a", "b", "c"}, {"a", "b"}},
        KeysCase{"IniLastWins", "app.ini", "a = 1\na = ' '\nb =\nb = 2\n", {"a", "b"}, {"a"}},
        KeysCase{"IniUpperExtension", "APP.INI", "[s]\nk = v\n", {"s.k"}, {}},
        KeysCase{"IniCaseSensitive", "app.ini", "Key = v\n", {"key"}, {"key"}},
        KeysCase{"DotenvExport", ".env", "export APP_KEY=base64:abc\n", {"APP_KEY"}, {}},
        KeysCase{"DotenvCommentedExport", ".env", "#export APP_KEY=base64:abc\n", {"APP_KEY"}, {"APP_KEY"}},
        KeysCase{"DotenvNoExtension", "settings", "A=1\nB=\"  \"\nC = 'x'\nnot a pair\n", {"A", "B", "C"}, {"B"}},
        KeysCase{"DotenvSemicolonIsAKey", "vars.txt", ";A=1\n", {";A"}, {}},
        KeysCase{"JsonLeaves", "db.json", R"({"db":{"host":" ","port":0,"user":"app","pass":null,"opts":[]}})",
                 {"db.host", "db.port", "db.user", "db.pass", "db.opts", "db"}, {"db.host", "db.pass", "db"}},
        KeysCase{"JsonTopLevel", "Config.JSON", R"({"debug":false,"name":"x","deep":{"a":{"b":"c"}}})",
                 {"debug", "name", "deep.a.b", "deep.a.c"}, {"deep.a.c"}}),
    [](const auto& info) { return info.param.name; });

// No such file exists, so a result without an error shows that the path is not opened when nothing
// is required.
TEST(MissingKeys, NoRequiredKeysReadsNothing) {
  Result<std::vector<std::string>> got = MissingKeys("/nonexistent/app.ini", {});
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(*got, IsEmpty());
}

TEST(MissingKeys, Errors) {
  testing::TempDir dir;
  EXPECT_FALSE(MissingKeys(dir.path() / "missing.env", {"A"}).has_value());
  auto list = dir.Write("list.json", "[1]");
  Result<std::vector<std::string>> got = MissingKeys(list, {"A"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "the file holds array, not a JSON object");
  auto broken = dir.Write("broken.json", "{\"a\":");
  EXPECT_FALSE(MissingKeys(broken, {"a"}).has_value());
}

// Objects nested levels deep, the innermost holding "a": 1.
std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  for (int i = 0; i < levels; ++i) text += "}";
  return text;
}

TEST(MissingKeys, DeepNestingIsRefusedNotRecursedInto) {
  testing::TempDir dir;
  std::string key = "a";
  // Counts from 1 because key already holds one "a"; its 512 parts then match the deepest nesting
  // still read.
  for (int i = 1; i < 512; ++i) key += ".a";
  auto deepest = dir.Write("deepest.json", Nested(512));
  Result<std::vector<std::string>> got = MissingKeys(deepest, {key});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_THAT(*got, IsEmpty());

  // The last text never closes its brackets, so the depth error must come before the end of the
  // input is noticed. It also shows that lists count as levels.
  for (const std::string& contents : {Nested(513), Nested(20000), "{\"a\":" + std::string(20000, '[')}) {
    auto hostile = dir.Write("hostile.json", contents);
    got = MissingKeys(hostile, {"a"});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "the file is nested too deeply (more than 512 levels)");
  }
}

TEST(MissingKeys, OnlyRegularFilesAreRead) {
  testing::TempDir dir;
  const auto pipe = dir.path() / "pipe.env";
  // Opening a pipe for reading normally waits for a writer, and none comes here, so the type has
  // to be known before any such open.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Result<std::vector<std::string>> got = MissingKeys(pipe, {"A"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), pipe.string() + " is a named pipe, not a regular file");

  const auto zero = dir.path() / "zero.ini";
  std::filesystem::create_symlink("/dev/zero", zero);
  got = MissingKeys(zero, {"A"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), zero.string() + " is a device, not a regular file");
}

TEST(MissingKeys, LongLineEndsReading) {
  testing::TempDir dir;
  // A line of 65,536 characters stops the reading without an error: A is kept, and B after it
  // counts as missing. One character less and B is found.
  auto path = dir.Write("app.env", "A=1\n" + std::string(64 * 1024, 'x') + "\nB=2\n");
  Result<std::vector<std::string>> got = MissingKeys(path, {"A", "B"});
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(*got, ElementsAre("B"));
  auto fits = dir.Write("fits.env", "A=1\n" + std::string(64 * 1024 - 1, 'x') + "\nB=2\n");
  EXPECT_THAT(*MissingKeys(fits, {"A", "B"}), IsEmpty());
}

TEST(Blankless, Table) {
  for (const char* blank : {"", "  ", "\"\"", "''", "\"' '\"", "\"'\""}) EXPECT_FALSE(blankless(blank)) << blank;
  for (const char* value : {"0", "x", " \"a\" ", "'a b'"}) EXPECT_TRUE(blankless(value)) << value;
}

}  // namespace
}  // namespace vantle::config
