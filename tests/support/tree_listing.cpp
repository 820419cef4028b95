/*
 * Describes a folder tree as a map from relative path to a short text, so that two states of it
 * can be compared as values. TreeListing walks the tree and words each entry by its type; Without
 * takes one part out of such a map, so that it plays no role in the comparison.
 */
#include "support/tree_listing.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "digest/sha256.h"
#include "support/temp_dir.h"

namespace vantle::testing {

std::map<std::string, std::string> TreeListing(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> listing;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat info {};
    // lstat looks at a link itself, where stat would describe its target. An entry that cannot be
    // looked at is left out.
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::string what;
    if (S_ISLNK(info.st_mode)) {
      what = "link -> " + fs::read_symlink(path, ec).string();
    } else if (S_ISREG(info.st_mode)) {
      digest::Sha256 hash;
      (void)hash.Write(ReadFile(path));
      // The mask drops the type bits, so a regular file of mode 0100644 is listed with 644.
      what = fmt::format("file {:o} {}", info.st_mode & 07777, hash.Hex());
    } else if (S_ISDIR(info.st_mode)) {
      what = fmt::format("folder {:o}", info.st_mode & 07777);
    } else {
      what = fmt::format("special {:o}", info.st_mode);
    }
    listing[fs::relative(path, dir).generic_string()] = what;
  }
  return listing;
}

std::map<std::string, std::string> Without(std::map<std::string, std::string> listing, const std::string& below) {
  std::erase_if(listing, [&](const auto& entry) {
    // The added slash keeps the match to whole names: "a/b" takes out "a/b" and "a/b/c" but leaves
    // "a/bc".
    return entry.first == below || entry.first.starts_with(below + "/");
  });
  return listing;
}

}  // namespace vantle::testing
