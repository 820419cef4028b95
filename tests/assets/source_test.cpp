// SOURCE.md must name every Morvale file with its true SHA-256.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <regex>
#include <string>

#include "assets/tool.h"
#include "support/temp_dir.h"

namespace vantle::assets_test {
namespace {

// The buffer has room for the largest digest OpenSSL makes; size then says how much was filled, 32
// bytes for SHA-256, which gives 64 digits.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so the byte 0x3a becomes "3a". Lower case matters, because the table
    // pattern below accepts nothing else.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

TEST(MorvaleSource, DigestsMatchTheFiles) {
  const std::string note = vantle::testing::ReadFile(AssetPath("morvale/SOURCE.md"));
  std::map<std::string, std::string> listed;
  // A row that does not fit, such as one with a shorter digest, is not collected, so its file
  // shows up as unlisted.
  const std::regex row(R"(\| `([^`]+)` \| ([0-9a-f]{64}) \|)");
  for (std::sregex_iterator it(note.begin(), note.end(), row), end; it != end; ++it) {
    listed[(*it)[1]] = (*it)[2];
  }

  std::map<std::string, std::string> actual;
  for (const auto& entry : std::filesystem::directory_iterator(AssetPath("morvale"))) {
    const std::string name = entry.path().filename().string();
    // The note cannot contain its own digest, so it is left out.
    if (name != "SOURCE.md") actual[name] = Sha256Hex(vantle::testing::ReadFile(entry.path()));
  }

  // Comparing whole maps catches a wrong digest, a file without a row and a row without a file.
  EXPECT_EQ(listed, actual) << "update the table in assets/morvale/SOURCE.md";
}

TEST(MorvaleSource, NamesTheCommitOfTheCatalog) {
  const std::string note = vantle::testing::ReadFile(AssetPath("morvale/SOURCE.md"));
  std::smatch commit;
  ASSERT_TRUE(std::regex_search(note, commit, std::regex("Morvale commit: ([0-9a-f]{40})\n")));
  const std::string catalog = vantle::testing::ReadFile(AssetPath("images.json"));
  if (catalog.empty()) GTEST_SKIP() << "no assets/images.json yet to compare with";
  // This is a plain text search, so the catalog must keep exactly one space after the colon.
  EXPECT_NE(catalog.find("\"morvale_commit\": \"" + commit[1].str() + "\""), std::string::npos)
      << "the catalog's morvale_commit differs from " << commit[1];
}

}  // namespace
}  // namespace vantle::assets_test
