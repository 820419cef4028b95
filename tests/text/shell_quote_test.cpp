/*
 * Checks quoting of one word for a POSIX shell and for PowerShell.
 */
#include "text/shell_quote.h"

#include <gtest/gtest.h>

namespace vantle::text {
namespace {

// Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens it
// again.
TEST(ShellWord, BareWhenSafeQuotedOtherwise) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"build.sh", "build.sh"},
      {"scripts/a-b_c.sh", "scripts/a-b_c.sh"},
      {"", "''"},
      {"we ird.sh", "'we ird.sh'"},
      {"x'; touch PWNED; echo '", R"('x'\''; touch PWNED; echo '\''')"},
      {"$(id).sh", "'$(id).sh'"},
      {"a*b", "'a*b'"},
      {"~/x", "'~/x'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellWord(c.in), c.want) << c.in;
}

// A quote is doubled here, and so is U+2019, which PowerShell also reads as a single quote.
TEST(PowerShellWord, BareWhenSafeQuotedOtherwise) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"scripts\\a.sh", "scripts\\a.sh"},
      {"-x.sh", "'-x.sh'"},
      {"we ird.sh", "'we ird.sh'"},
      {"it's.sh", "'it''s.sh'"},
      {"$env:x.sh", "'$env:x.sh'"},
      {"a\u2019b", "'a\u2019\u2019b'"},
      {"a;b", "'a;b'"},
  };
  for (const auto& c : cases) EXPECT_EQ(PowerShellWord(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vantle::text
