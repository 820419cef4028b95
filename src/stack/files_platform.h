#pragma once

// Package-private: the file-system calls behind files.h, in files_posix.cpp
// and files_windows.cpp.

#include <filesystem>
#include <string_view>

#include "error/error.h"

namespace vantle::stack {

inline constexpr std::string_view kRealFolderOnly = "Vantle writes only into a real folder inside the app folder";

// Whether an existing file's permissions survive a replacement.
enum class OldBits { kKeep, kReplace };

// Replaces path with data as Files::Write (kKeep) or WriteFile (kReplace)
// promise.
Status WriteReplacing(const std::filesystem::path& path, std::string_view data, std::filesystem::perms mode,
                      OldBits old_bits);

// The error for a .vantle that is not a real folder, or nothing when it is
// one or is missing.
Status RealFolderOrMissing(const std::filesystem::path& vantle);

// Creates one folder (0755 before the umask); one that exists is no error.
Status MakeFolder(const std::filesystem::path& dir);

}  // namespace vantle::stack
