/*
 * The platform-neutral half of file writing: both write functions share WriteReplacing and differ
 * only in whether an old file's permission bits survive.
 */
#include "stack/files.h"

#include <memory>
#include <string>

#include "stack/files_platform.h"

namespace vantle::stack {

Error ForeignEntry(std::string message) { return Error(std::move(message), std::make_shared<ErrForeignEntry>()); }

Status Files::Write(const std::filesystem::path& path, std::string_view data, std::filesystem::perms mode) {
  return WriteReplacing(path, data, mode, OldBits::kKeep);
}

Status WriteFile(const std::filesystem::path& path, std::string_view data, std::filesystem::perms mode) {
  return WriteReplacing(path, data, mode, OldBits::kReplace);
}

// One instance, built on the first call, serves the whole process; it holds no state.
Files& DiskFiles() {
  static Files files;
  return files;
}

Status CheckVantleDir(const std::filesystem::path& app_dir) { return RealFolderOrMissing(app_dir / ".vantle"); }

Result<std::filesystem::path> MakeVantleDir(const std::filesystem::path& app_dir) {
  const std::filesystem::path vantle = app_dir / ".vantle";
  if (auto checked = RealFolderOrMissing(vantle); !checked) return Fail(checked.error());
  std::error_code ec;
  // MakeFolder creates a single level, so a missing app folder must come first. The exists call
  // follows links, so an app folder that is a link to a real one skips MakeDirs, which would
  // refuse it.
  if (!std::filesystem::exists(app_dir, ec)) {
    if (auto made = MakeDirs(app_dir); !made) return Fail(made.error());
  }
  if (auto made = MakeFolder(vantle); !made) return Fail(made.error());
  // Checked again: whatever the mkdir met must be a real folder too.
  if (auto checked = RealFolderOrMissing(vantle); !checked) return Fail(checked.error());
  return vantle;
}

}  // namespace vantle::stack
