#pragma once

#include <filesystem>
#include <string_view>

#include "error/error.h"

namespace vantle::stack {

// How the stack's files reach the disk; tests replace it to make a write fail.
class Files {
 public:
  virtual ~Files() = default;

  // Replaces path with data: written to a temporary file in the same folder,
  // then renamed over it, so a failed write never leaves a half-written file
  // and never destroys the old one. An existing file keeps its permission
  // bits; a new one gets mode.
  virtual Status Write(const std::filesystem::path& path, std::string_view data,
                       std::filesystem::perms mode);
};

// The real file system.
Files& DiskFiles();

// Creates a folder and its parents with permission 0755 (before the umask).
Status MakeDirs(const std::filesystem::path& dir);

}  // namespace vantle::stack
