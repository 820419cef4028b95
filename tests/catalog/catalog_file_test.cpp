/*
 * Tests the rules a catalog must meet and the loading of one from a file in place of the built-in
 * catalog. LoadFrom decodes a document and Check then looks for problems in the result; LoadFile
 * reports both kinds of failure, and unreadable files, in a message that names VANTLE_CATALOG and
 * the file. ChooseLoader returns a function that yields the catalog or throws BrokenCatalog with
 * that same message. The document and tar helpers build JSON that passes, and the cases then spoil
 * one value at a time.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "support/temp_dir.h"

namespace vantle::catalog {
namespace {

using ::testing::StartsWith;
using testing::TempDir;

// Only its form counts in these tests, 64 lower-case hex digits; no file is hashed against it.
const std::string kSum = "61cbd26f1912aacef519cb7ce1da1e5b5921162def5598f72c5457e6d93729fd";

// A one-image catalog whose image has the given extra keys.
std::string document(const std::string& image_keys, const std::string& top = R"("version": 1,)") {
  return "{" + top + R"( "images": [{"tag": "m/php:8.5r1", "line": "8.5")" + image_keys + "}]}";
}

// The override comes after the valid keys, and the last of two equal keys wins: adding "host": ""
// gives an empty host while the rest stays valid.
std::string tar(const std::string& override_keys) {
  return R"(, "tar": {"host": "h", "project": "g/images", "ref": "main", "path": "m/x.tar", "sha256": ")" + kSum +
         R"(", "size": 10)" + override_keys + "}";
}

TEST(CatalogCheck, TheBuiltInCatalogPasses) {
  auto c = Load();
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE(Check(*c).has_value());
}

TEST(CatalogCheck, Problems) {
  // Each problem starts with the path to the value, counted from 0, so images[1].tag is the second
  // image's tag. In the row that uses rfind, the last "8.5" is the value of "line", so the tag
  // keeps its own.
  struct Case {
    std::string document, problem;  // problem "" means it passes
  } cases[] = {
      {document(""), ""},
      {document(tar("")), ""},
      {document(R"(, "image_id": "sha256:)" + kSum + R"(", "config_id": "")"), ""},
      {document("", R"("version": 2,)"), "version: Vantle reads version 1, not 2"},
      {document("", ""), "version: Vantle reads version 1, not 0"},
      {R"({"version": 1, "images": []})", "images: the list is empty"},
      {R"({"version": 1, "images": [{"line": "8.5"}]})", "images[0].tag: missing"},
      {R"({"version": 1, "images": [{"tag": "a", "line": "8.5"}, {"tag": "a", "line": "8.4"}]})",
       "images[1].tag: a is listed twice"},
      {document("").replace(document("").rfind("8.5"), 3, "8"), "images[0].line: \"8\" is not a PHP line such as 8.5"},
      {document(R"(, "image_id": "950dcf67937a")"),
       "images[0].image_id: \"950dcf67937a\" is not sha256: and 64 lower-case hex digits"},
      {document(R"(, "config_id": "sha256:)" + std::string(64, 'A') + "\""),
       "images[0].config_id: \"sha256:" + std::string(64, 'A') + "\" is not sha256: and 64 lower-case hex digits"},
      {document(tar(R"(, "host": "")")), "images[0].tar.host: missing"},
      {document(tar(R"(, "ref": "")")), "images[0].tar.ref: missing"},
      {document(tar(R"(, "sha256": "abc")")), "images[0].tar.sha256: \"abc\" is not 64 lower-case hex digits"},
      {document(tar(R"(, "size": 0)")), "images[0].tar.size: 0 is not a size in bytes"},
      {document(tar(R"(, "path": "../../x.tar")")),
       "images[0].tar.path: \"../../x.tar\" is not a plain path inside the project"},
      {document(tar(R"(, "path": "/etc/x.tar")")),
       "images[0].tar.path: \"/etc/x.tar\" is not a plain path inside the project"},
      {document(tar(R"(, "path": "m//x.tar")")),
       "images[0].tar.path: \"m//x.tar\" is not a plain path inside the project"},
      {document(tar(R"(, "path": "m/")")), "images[0].tar.path: \"m/\" is not a plain path inside the project"},
  };
  for (const auto& c : cases) {
    auto decoded = LoadFrom(c.document);
    // Each row must decode, even the wrong ones: these are faults of content, which Check finds,
    // not of JSON types.
    ASSERT_TRUE(decoded.has_value()) << c.document << ": " << decoded.error().message();
    auto st = Check(*decoded);
    EXPECT_EQ(st ? "" : st.error().message(), c.problem) << c.document;
  }
}

TEST(CatalogFile, LoadsAndReplacesTheBuiltInOne) {
  TempDir dir;
  auto path = dir.Write("mirror.json", document(tar("")));
  auto c = LoadFile(path);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  ASSERT_EQ(c->Images.size(), 1u);
  EXPECT_EQ(c->Images[0].Tag, "m/php:8.5r1");

  // ChooseLoader gives back a function, hence the second pair of parentheses.
  Catalog chosen = ChooseLoader(path.string())();
  EXPECT_EQ(chosen.Images[0].Tag, "m/php:8.5r1");
  // An empty path means the built-in catalog. The sizes tell them apart, since the file above has
  // one image and the built-in catalog two.
  EXPECT_EQ(ChooseLoader("")().Images.size(), MustLoad().Images.size());
}

TEST(CatalogFile, Errors) {
  TempDir dir;
  // The file is named but not written, because its case has no content.
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string pipe = (dir.path() / "pipe.json").string();
  // Opening a named pipe for reading normally blocks until someone writes to it, and here nobody
  // does, so the test would hang if the loader simply opened it and waited.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Its case fills it with 1048577 spaces, one byte more than the 1 MiB limit.
  const std::string huge = (dir.path() / "huge.json").string();
  struct Case {
    std::string file, content, message;
  } cases[] = {
      {missing, "", "VANTLE_CATALOG names " + missing + ", which cannot be read: No such file or directory"},
      {dir.str(), "", "VANTLE_CATALOG names " + dir.str() + ", which cannot be read: it is a folder"},
      // Neither waited on nor read for ever.
      {pipe, "", "VANTLE_CATALOG names " + pipe + ", which cannot be read: it is a named pipe, not a file"},
      {"/dev/zero", "", "VANTLE_CATALOG names /dev/zero, which cannot be read: it is a device, not a file"},
      {huge, std::string((1 << 20) + 1, ' '),
       "VANTLE_CATALOG names " + huge + ", which cannot be read: it is larger than 1 MiB, more than any image catalog"},
      {(dir.path() / "types.json").string(), R"({"version": 1, "images": [{"tag": 5}]})",
       "VANTLE_CATALOG names " + (dir.path() / "types.json").string() +
           ", which is not a valid image catalog: images[0].tag: cannot read number as a text"},
      {(dir.path() / "empty.json").string(), R"({"version": 1})",
       "VANTLE_CATALOG names " + (dir.path() / "empty.json").string() +
           ", which is not a valid image catalog: images: the list is empty"},
  };
  for (const auto& c : cases) {
    // Cases without content use what is already at the path, or nothing. The others are written
    // under their last path part, which puts them in the temporary folder.
    if (!c.content.empty()) dir.Write(std::filesystem::path(c.file).filename().string(), c.content);
    auto got = LoadFile(c.file);
    ASSERT_FALSE(got.has_value()) << c.file;
    EXPECT_EQ(got.error().message(), c.message);
    // The same failure must reach callers of the chosen loader as an exception with an unchanged
    // message.
    try {
      ChooseLoader(c.file)();
      ADD_FAILURE() << "no throw for " << c.file;
    } catch (const BrokenCatalog& broken) {
      EXPECT_EQ(std::string(broken.what()), c.message);
    }
  }
  // Kept out of the table because the rest of this message is the JSON library's wording, so only
  // its beginning is compared.
  auto syntax = LoadFile(dir.Write("syntax.json", "{"));
  ASSERT_FALSE(syntax.has_value());
  EXPECT_THAT(syntax.error().message(),
              StartsWith("VANTLE_CATALOG names " + (dir.path() / "syntax.json").string() +
                         ", which is not a valid image catalog: [json.exception.parse_error"));
}

}  // namespace
}  // namespace vantle::catalog
