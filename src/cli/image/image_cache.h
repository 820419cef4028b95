#pragma once

#include <filesystem>
#include <string>

#include "cli/app.h"
#include "error/error.h"
#include "io/env.h"

namespace vantle::cli {

// The operating system's per-user cache folder: XDG_CACHE_HOME (when
// absolute) or ~/.cache on Linux, ~/Library/Caches on macOS, %LocalAppData%
// on Windows. Read through getenv and home, so tests choose it.
Result<std::filesystem::path> userCacheDir(std::string_view goos, const io::Getenv& getenv,
                                           const std::string& home);

// The user's cache folder, then vantle/images, created (0755) when needed.
Result<std::filesystem::path> cacheDir(const App& a);

// A new folder "git-" and a random suffix inside the cache folder.
Result<std::filesystem::path> newCloneDir(const std::filesystem::path& cache);

// Creates one folder of the cache (0755 before the umask); one that is
// there already is no error. The error is the system's reason alone.
Status makeCacheFolder(const std::filesystem::path& dir);

}  // namespace vantle::cli
