#pragma once

#include <string>
#include <string_view>

namespace vantle::text {

// Lexical cleaning of a slash-separated path: repeated slashes become one,
// "." elements go, ".." removes the element before it (never above the root
// of an absolute path), an empty result is ".". Nothing is looked up on disk.
std::string CleanSlash(std::string_view path);

// The same cleaning by the rules of the host system. On POSIX systems the
// separator is the slash and this equals CleanSlash; on Windows either slash
// separates and the result has backslashes.
std::string CleanHost(std::string_view path);

// Whether path is absolute by the rules of the host system.
bool IsAbsHost(std::string_view path);

// Joins a folder and a path with the host's separator and cleans the result;
// empty elements are skipped.
std::string JoinHost(std::string_view dir, std::string_view path);

}  // namespace vantle::text
