/*
 * Expands a relative pattern below a base folder by walking it one path element at a time.
 * globMatches keeps the set of paths reached so far and replaces it after each element, testing
 * folder entries with the recursive matcher, which leaves bracket expressions to inBracket.
 * Because elements are matched separately, "*" never crosses a folder separator.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "check/crlf_glob.h"

// Windows has no glob(3); the entries are expanded element by element, as
// PowerShell expands them: without regard to case, dot names included.

namespace vantle::check {
namespace {

namespace fs = std::filesystem;

bool sameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Whether the bracket expression at pattern[0] ("[abc]", "[a-z]", "[!x]")
// admits c; length is set to the expression's length, 0 when it is not closed.
bool inBracket(std::string_view pattern, char c, size_t& length) {
  // Starts after the "[", which the caller has already seen.
  size_t i = 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool found = false;
  // A "]" in first place is a member, not the end: "[]a]" admits "]" and "a".
  for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false, ++i) {
    // A "-" right before the closing "]" is no range, so "[a-]" admits "a" and "-".
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const auto low = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(pattern[i])));
      const auto high = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(pattern[i + 2])));
      const auto lower = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
      found |= lower >= low && lower <= high;
      // Skips the "-" and the upper end; the loop's own step skips the lower end.
      i += 2;
    } else {
      found |= sameLetter(pattern[i], c);
    }
  }
  // For "[abc]" the loop stops at index 4, which gives length 5.
  length = i < pattern.size() ? i + 1 : 0;
  return found != negated;
}

bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    // Skip runs up to the full size, so "*" can match nothing or the whole rest: "*.sh" matches
    // ".sh".
    for (size_t skip = 0; skip <= name.size(); ++skip) {
      if (matches(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] == '[') {
    size_t length = 0;
    const bool admitted = inBracket(pattern, name[0], length);
    // An unclosed bracket is a plain character.
    if (length == 0) return sameLetter('[', name[0]) && matches(pattern.substr(1), name.substr(1));
    // The whole expression is dropped from the pattern but only one character from the name.
    return admitted && matches(pattern.substr(length), name.substr(1));
  }
  if (pattern[0] == '?' || sameLetter(pattern[0], name[0])) return matches(pattern.substr(1), name.substr(1));
  return false;
}

}  // namespace

std::vector<fs::path> globMatches(const fs::path& base, const fs::path& inside) {
  std::vector<fs::path> current = {base};
  for (const fs::path& element : inside) {
    const std::string part = element.string();
    const bool pattern = part.find_first_of("*?[") != std::string::npos;
    std::vector<fs::path> next;
    for (const fs::path& dir : current) {
      std::error_code ec;
      if (!pattern) {
        // A plain element needs no listing, only a check that it exists, so its spelling is kept
        // as the entry has it.
        if (fs::exists(dir / element, ec)) next.push_back(dir / element);
        continue;
      }
      // A path that cannot be listed, such as a file in the middle of the pattern, sets ec and
      // adds nothing; the other paths go on.
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (matches(part, it->path().filename().string())) next.push_back(it->path());
      }
    }
    current = std::move(next);
  }
  // Directory order is unspecified, so sorting makes the result repeatable.
  std::sort(current.begin(), current.end());
  return current;
}

}  // namespace vantle::check
