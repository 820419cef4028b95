/*
 * Checks path cleaning by slash rules, which are the same on each platform, and by the host's own
 * rules, where the expected values depend on the build.
 */
#include "text/path.h"

#include <gtest/gtest.h>

namespace vantle::text {
namespace {

// A ".." removes the name before it, is dropped at the root and is kept when nothing is left to
// remove: in a/../../b the first cancels a and the second stays.
TEST(Path, CleanSlash) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},        {"a//b/./c/", "a/b/c"}, {"/../a", "/a"},  {"../../a", "../../a"},
      {"a/b/../..", "."}, {"/", "/"},            {"a/../../b", "../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanSlash(c.in), c.want) << c.in;
}

// The host's rules: where -C and the app folder's name are read from.
TEST(Path, HostRules) {
  struct Case {
    std::string in, clean;
    bool absolute;
  } cases[] = {
#ifdef _WIN32
      {"C:\\Users\\me\\shop\\", "C:\\Users\\me\\shop", true},
      {"C:/Users/me/./shop/../site", "C:\\Users\\me\\site", true},
      {"\\\\server\\share\\shop", "\\\\server\\share\\shop", true},
      {"shop\\deploy", "shop\\deploy", false},
      {"C:shop", "C:shop", false},
      {"/srv/shop", "\\srv\\shop", false},
#else
      {"/home/me/shop/", "/home/me/shop", true},
      {"/home/me/./shop/../site", "/home/me/site", true},
      {"shop/deploy", "shop/deploy", false},
      {"C:\\shop", "C:\\shop", false},
#endif
      {"", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanHost(c.in), c.clean) << c.in;
    EXPECT_EQ(IsAbsHost(c.in), c.absolute) << c.in;
  }
#ifdef _WIN32
  EXPECT_EQ(JoinHost("C:\\Users\\me", "shop/public"), "C:\\Users\\me\\shop\\public");
#else
  EXPECT_EQ(JoinHost("/home/me", "shop/public"), "/home/me/shop/public");
#endif
}

}  // namespace
}  // namespace vantle::text
