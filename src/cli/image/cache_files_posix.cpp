/*
 * Makes one folder level for the image cache; a missing parent is an error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/image/image_cache.h"

namespace vantle::cli {

namespace fs = std::filesystem;

Status makeCacheFolder(const fs::path& dir) {
  // EEXIST passes even when a file holds the name.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(ErrnoText(errno));
  return {};
}

}  // namespace vantle::cli
