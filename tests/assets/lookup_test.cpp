/*
 * Checks the assets built into the program. Find returns a file's content for its exact name, Must
 * throws MissingAsset when there is none, and List returns the full names below a prefix, sorted.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vantle::assets {
namespace {

TEST(Lookup, FindsEmbeddedFilesByName) {
  auto cfg = Find("stack/haproxy.cfg");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(*cfg, testing::ReadFile(std::filesystem::path(VANTLE_SOURCE_DIR) / "assets/stack/haproxy.cfg"));
  EXPECT_FALSE(Find("stack/nothing.cfg"));
  // A folder is not an asset, although names of assets begin with it.
  EXPECT_FALSE(Find("stack"));
  EXPECT_FALSE(Find(""));
}

TEST(Lookup, MissingAssetNamesItself) {
  try {
    (void)Must("morvale/php6.ini");
    FAIL() << "no exception";
  } catch (const MissingAsset& missing) {
    EXPECT_EQ(missing.name(), "morvale/php6.ini");
    EXPECT_STREQ(missing.what(), "asset morvale/php6.ini is missing from this build");
  }
}

TEST(Lookup, ListsAFolderInNameOrder) {
  EXPECT_EQ(List("fallback/"), (std::vector<std::string_view>{"fallback/Dockerfile", "fallback/morvale-apache-entrypoint",
                                                               "fallback/morvale-deploy"}));
  // An unknown prefix gives an empty list, not an exception.
  EXPECT_TRUE(List("nothing/").empty());
}

}  // namespace
}  // namespace vantle::assets
