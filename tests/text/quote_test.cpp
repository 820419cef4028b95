/*
 * Checks that Quote wraps text in double quotes and escapes what is not printable.
 */
#include "text/quote.h"

#include <gtest/gtest.h>

namespace vantle::text {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"Check", R"("Check")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnew", R"("tab\there\nnew")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\u00e9 \u2713", "\"caf\u00e9 \u2713\""},
      {"\xff", R"("\xff")"},
      {"nb\u00a0sp", R"("nb\u00a0sp")"},
      {"\u200b", R"("\u200b")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vantle::text
