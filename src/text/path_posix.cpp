/*
 * Gives POSIX hosts their path rules: slash cleaning, absolute by leading slash.
 */
#include "text/path.h"

namespace vantle::text {

std::string CleanHost(std::string_view path) { return CleanSlash(path); }

bool IsAbsHost(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace vantle::text
