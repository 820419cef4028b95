/*
 * Runs text with terminal escape sequences through a filter into a StringWriter and checks what is
 * left.
 */
#include "io/escape_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace vantle::io {
namespace {

// Every way of cutting the stream into two writes gives the same text.
TEST(EscapeFilter, DropsSequencesWhereverTheWritesAreCut) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\x1b[2Kapp-1  | ready\n", "app-1  | ready\n"},
      {"\x1b[1;32mgreen\x1b[0m and plain", "green and plain"},
      {"lone \x1b" "7 escape", "lone  escape"},
      {"no escapes at all", "no escapes at all"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The first and last cut leave one write empty, so 17 characters are tried in 18 ways. Each
    // try gets its own filter, which has to remember a half-read sequence between writes.
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      StringWriter out;
      EscapeFilter filter(out);
      ASSERT_TRUE(filter.Write(c.in.substr(0, cut)));
      ASSERT_TRUE(filter.Write(c.in.substr(cut)));
      EXPECT_EQ(out.str(), c.want) << "cut at " << cut << " of " << testing::PrintToString(c.in);
    }
  }
}

}  // namespace
}  // namespace vantle::io
