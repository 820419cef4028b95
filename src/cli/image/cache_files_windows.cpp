#include <system_error>

#include "cli/image/image_cache.h"

namespace vantle::cli {

namespace fs = std::filesystem;

Status makeCacheFolder(const fs::path& dir) {
  std::error_code ec;
  // A file in the way is the caller's to tell, as no folder.
  if (!fs::create_directory(dir, ec) && ec && !fs::exists(dir)) return Fail(ec.message());
  return {};
}

}  // namespace vantle::cli
