#include <glob.h>

#include <string>

#include "check/crlf_glob.h"

namespace vantle::check {
namespace {

namespace fs = std::filesystem;

// Glob's own characters in a folder's name, escaped so that only the entry
// after it is a pattern.
std::string globEscape(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<fs::path> globMatches(const fs::path& base, const fs::path& inside) {
  const std::string pattern = globEscape(base.string()) + "/" + inside.string();
  glob_t found{};
  int flags = 0;
#ifdef GLOB_PERIOD
  // "*" matches names that begin with a dot too, as the platform's shell
  // expansion of the same entries would.
  flags |= GLOB_PERIOD;
#endif
  std::vector<fs::path> matches;
  if (glob(pattern.c_str(), flags, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) matches.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  return matches;
}

}  // namespace vantle::check
