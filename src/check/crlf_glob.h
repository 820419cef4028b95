#pragma once

// Package-private: the platform's expansion of an entry of Morvale's files
// (crlf_glob_posix.cpp, crlf_glob_windows.cpp).

#include <filesystem>
#include <vector>

namespace vantle::check {

// The paths that inside, a relative path whose elements may hold the
// patterns *, ? and [...], matches below base; "*" matches names that begin
// with a dot too. An invalid pattern or an unreadable folder gives none.
std::vector<std::filesystem::path> globMatches(const std::filesystem::path& base, const std::filesystem::path& inside);

}  // namespace vantle::check
