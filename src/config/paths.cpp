#include <string>

#include "config/config.h"
#include "text/path.h"

namespace vantle::config {

bool SafeRelative(std::string_view path) {
  if (path.empty()) return false;
  // These would reach a shell, a compose file or a Dockerfile unquoted.
  if (path.find_first_of("\\$`\"") != std::string_view::npos) return false;
  // Control characters: a NUL would end the path the system opens early, so
  // the path checked would not be the path used; the others have no place
  // in a file name and would reach the generated files raw.
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (path.front() == '/' || text::IsAbsHost(path)) return false;
  if (path.size() > 1 && path[1] == ':') return false;
  std::string cleaned = text::CleanSlash(path);
  size_t start = 0;
  while (start <= cleaned.size()) {
    size_t end = cleaned.find('/', start);
    if (end == std::string::npos) end = cleaned.size();
    if (std::string_view(cleaned).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string Clean(std::string_view path) {
  if (path.empty()) return "";
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return text::CleanSlash(slashed);
}

}  // namespace vantle::config
