#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.h"

namespace vantle::stack {

// The detail of the error for something in .vantle (or .vantle itself) that
// Vantle did not make and will not write through: a link, a pipe, a file
// where a folder belongs. Removing it is the fix.
struct ErrForeignEntry : ErrorDetail {};

// An error with the ErrForeignEntry detail.
Error ForeignEntry(std::string message);

// How the stack's files reach the disk; tests replace it to make a write fail.
class Files {
 public:
  virtual ~Files() = default;

  // Replaces path with data: written to a temporary file in the same folder,
  // then renamed over it, so a failed write never leaves a half-written file
  // and never destroys the old one. An existing regular file keeps its
  // permission bits; a new one gets mode less the umask (an owner-only mode,
  // a password file's 0600, is kept exactly). Whatever else stands at path
  // (a link, a pipe) is replaced, never written through.
  virtual Status Write(const std::filesystem::path& path, std::string_view data,
                       std::filesystem::perms mode);
};

// The real file system.
Files& DiskFiles();

// Replaces path with data as Files::Write does, but the file always ends
// with mode less the umask, whatever bits an old file had.
Status WriteFile(const std::filesystem::path& path, std::string_view data, std::filesystem::perms mode);

// Creates a folder and its parents with permission 0755 (before the umask).
// Refuses when the folder is a symbolic link: Vantle writes into real
// folders only, never through a link a repository may carry.
Status MakeDirs(const std::filesystem::path& dir);

// The error MakeDirs would give for dir as it stands (a link, or no folder);
// nothing when dir is a real folder or is missing. Creates nothing.
Status CheckFolder(const std::filesystem::path& dir);

// The app's .vantle folder, which must be a real folder inside app_dir: a
// link there (to another folder, or to the app itself) or anything else
// that is no folder is refused with a message that says so, before anything
// is written or removed. A missing folder is fine for CheckVantleDir and is
// created (0755) by MakeVantleDir.
Status CheckVantleDir(const std::filesystem::path& app_dir);
Result<std::filesystem::path> MakeVantleDir(const std::filesystem::path& app_dir);

}  // namespace vantle::stack
