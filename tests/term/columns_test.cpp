/*
 * Checks how text is measured and shortened in console columns, where escape sequences take no
 * room and a character of several bytes counts once.
 */
#include "term/columns.h"

#include <gtest/gtest.h>

namespace vantle::term {
namespace {

// The third case is 9 bytes in UTF-8 but 6 columns: one sign, a blank and four letters.
TEST(Columns, CountsCharactersNotBytesNorEscapes) {
  struct Case {
    std::string text;
    size_t want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\u280b caf\u00e9", 6},
      {"\x1b[1mMySQL \x1b[0m x", 8},
      {"\x1b[", 0},  // a sequence cut short takes no room
  };
  for (const auto& c : cases) EXPECT_EQ(Columns(c.text), c.want) << c.text;
}

// The marker's width comes out of the limit: 8 columns leave "longer text" 5 characters before the
// "...". Where the marker does not fit, as in 2 columns, the text is cut without it. The escape
// after the cut is kept, so that bold ends before the marker.
TEST(CutToColumns, KeepsCharactersAndEscapesWhole) {
  struct Case {
    std::string text;
    size_t columns;
    std::string marker, want;
  } cases[] = {
      {"short", 5, "...", "short"},
      {"longer text", 8, "...", "longe..."},
      {"caf\u00e9 \u00e9t\u00e9", 6, "\u2026", "caf\u00e9 \u2026"},
      {"\x1b[1mbold text\x1b[0m", 5, "\u2026", "\x1b[1mbold\x1b[0m\u2026"},
      {"abcdef", 2, "...", "ab"},
      {"abcdef", 0, "...", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutToColumns(c.text, c.columns, c.marker), c.want) << c.text;
}

}  // namespace
}  // namespace vantle::term
