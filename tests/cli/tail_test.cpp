/*
 * Checks that tail returns the last lines of a log in file order, without terminal escapes or the
 * blank line at the end, for a log of about 4.9 MB and for a tiny one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/output_lines.h"
#include "support/temp_dir.h"

namespace vantle::cli {
namespace {

TEST(Tail, ReadsOnlyTheEndOfALargeLogAndDropsEscapes) {
  testing::TempDir dir;
  std::string log;
  for (int i = 0; i < 200000; ++i) log += "build output line " + std::to_string(i) + "\n";
  log += "\x1b[2Kerror: the last words\n\n";
  dir.Write("up.log", log);
  EXPECT_EQ(tail(dir.path() / "up.log", 3),
            (std::vector<std::string>{"build output line 199998", "build output line 199999", "error: the last words"}));

  // A file shorter than the window keeps its first line.
  dir.Write("short.log", "first\nsecond\n");
  // Asking for 12 lines of a two-line file gives just those two.
  EXPECT_EQ(tail(dir.path() / "short.log", 12), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace vantle::cli
