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
      {"tab\tstays, bell\a goes, CRLF\r\nstays", "tab\tstays, bell goes, CRLF\r\nstays"},
      {"cut at the end \x1b[", "cut at the end "},
      {"ünïcode ✓", "ünïcode ✓"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripEscapes(c.in), c.out) << c.in;
}

// What a hostile health check, deployment or page may print: nothing of it
// may move the cursor, clear the screen, retitle the window or overwrite a
// line Vantle printed.
TEST(StripEscapes, LeavesNoControlForATerminal) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[2J\x1b[Hcleared", "cleared"},
      {"\x1b]0;owned\x07title", "title"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b" "creset", "reset"},
      {"\x1b(0line drawing\x1b(B", "line drawing"},
      {"\x1bPq#0;2;0;0;0\x1b\\sixel", "sixel"},
      {"\x1b_apc\x07" "after", "after"},
      // A lone carriage return would let what follows cover the line.
      {"rm -rf /\r  [ OK ] fine", "rm -rf /  [ OK ] fine"},
      {"back\bspace, del\x7f, nul", "backspace, del, nul"},
      // An unterminated title ends at the line's end, not the text's.
      {"\x1b]0;no end\nnext line", "\nnext line"},
      // A control inside a CSI ends it; the rest is text.
      {"\x1b[31\nred", "\nred"},
      // C1 controls: CSI written as UTF-8 and as a lone byte.
      {"\xc2\x9b" "2Jx", "2Jx"},
      {"\x9b" "2Jx", "\xef\xbf\xbd" "2Jx"},
      {"caf\xe9", "caf\xef\xbf\xbd"},
      {"\xc2\xa0nbsp \xe2\x82\xac \xf0\x9f\x90\x98", "\xc2\xa0nbsp \xe2\x82\xac \xf0\x9f\x90\x98"},
      {"\xe0\x80\x9b overlong", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd overlong"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripEscapes(c.in), c.out) << c.in;
  // Whatever the bytes, no ESC, no lone CR and no other C0 control is left.
  std::string every;
  for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
  for (const std::string& in : {every, every + "\x1b", std::string("\x1b[") + every}) {
    for (char c : StripEscapes(in)) {
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 || c == '\t' || c == '\n') << static_cast<int>(u);
      EXPECT_NE(u, 0x7f);
    }
  }
}

}  // namespace
}  // namespace vantle::text
