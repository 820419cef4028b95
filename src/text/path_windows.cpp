#include <filesystem>

#include "text/path.h"

// Windows' rules, which std::filesystem mostly knows there: either slash separates,
// the backslash is written, and an absolute path has a drive and a root
// ("C:\app") or is a network name ("\\server\share").

namespace vantle::text {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

// libstdc++ takes no network name for a root, so it is kept by hand.
bool networkName(std::string_view path) {
  return path.size() > 2 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

}  // namespace

std::string CleanHost(std::string_view path) {
  if (path.empty()) return ".";
  if (networkName(path)) return "\\\\" + CleanHost(path.substr(2));
  std::filesystem::path cleaned = std::filesystem::path(path).lexically_normal();
  // lexically_normal keeps a trailing separator, which POSIX's cleaning drops.
  if (!cleaned.has_filename() && cleaned.has_relative_path()) cleaned = cleaned.parent_path();
  if (cleaned.empty()) return ".";
  return cleaned.string();
}

bool IsAbsHost(std::string_view path) { return networkName(path) || std::filesystem::path(path).is_absolute(); }

}  // namespace vantle::text
