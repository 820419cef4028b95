#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vantle::testing {

// Every entry below dir (links not followed) with what it is: a file's
// SHA-256 and permission bits, a link's target, a folder's bits or the
// kind of a special file. Two listings are equal exactly when nothing
// below dir was written, removed, retargeted or chmodded.
std::map<std::string, std::string> TreeListing(const std::filesystem::path& dir);

// The listing without the entries at or below one relative path.
std::map<std::string, std::string> Without(std::map<std::string, std::string> listing, const std::string& below);

}  // namespace vantle::testing
