#include <gtest/gtest.h>

#include "text/escapes.h"

namespace vantle::text {
namespace {

TEST(StripEscapes, KeepsTextDropsTerminalControl) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain line\n", "plain line\n"},
      {"\x1b[2Kapp-1  | started\n", "app-1  | started\n"},
      {"\x1b[1;32mOK\x1b[0m done", "OK done"},
      {"\x1b[?25lhidden cursor\x1b[?25h", "hidden cursor"},
      {"\x1b]0;title\atext", "text"},
      {"\x1b]0;title\x1b\\text", "text"},
      {"tab\tstays, bell\a goes, CR\r stays", "tab\tstays, bell goes, CR\r stays"},
      {"cut at the end \x1b[", "cut at the end "},
      {"ünïcode ✓", "ünïcode ✓"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripEscapes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantle::text
