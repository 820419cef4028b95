/*
 * Makes text into a single shell word, bare when every character is on the shell's plain list and
 * single-quoted otherwise.
 */
#include "text/shell_quote.h"

namespace vantle::text {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True for empty text, so both callers test for that first; a bare empty word would vanish from
// the command line.
bool AllOf(std::string_view text, std::string_view extra) {
  for (char c : text) {
    if (!IsAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string ShellWord(std::string_view text) {
  if (!text.empty() && AllOf(text, "_./,:=+@%-")) return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string PowerShellWord(std::string_view text) {
  // A leading dash is quoted because PowerShell could read the word as a parameter name.
  if (!text.empty() && text.front() != '-' && AllOf(text, "_./\\:-")) return std::string(text);
  // PowerShell ends a single-quoted string at the typographic single quotes
  // too (U+2018 to U+201B), so those are doubled like the plain one.
  std::string quoted = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view rest = text.substr(i);
    if (rest.front() == '\'') {
      quoted += "''";
      continue;
    }
    if (rest.size() >= 3 && rest.substr(0, 2) == "\xE2\x80" &&
        static_cast<unsigned char>(rest[2]) >= 0x98 && static_cast<unsigned char>(rest[2]) <= 0x9B) {
      quoted.append(rest.substr(0, 3)).append(rest.substr(0, 3));
      // Together with the loop's own step this passes all three bytes of the quote.
      i += 2;
      continue;
    }
    quoted += rest.front();
  }
  return quoted + "'";
}

}  // namespace vantle::text
