#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "cli/image/image_cache.h"

namespace vantle::cli {

namespace fs = std::filesystem;

Status makeCacheFolder(const fs::path& dir) {
  std::error_code ec;
  // A file in the way is the caller's to tell, as no folder.
  if (!fs::create_directory(dir, ec) && ec && !fs::exists(dir)) return Fail(ec.message());
  return {};
}

// Binary: a tar must reach the disk byte for byte.
Result<std::unique_ptr<PartialFile>> PartialFile::Create(fs::path final_path) {
  fs::path partial = final_path;
  partial += ".partial";
  int fd = ::_wopen(partial.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return Fail("cannot create " + partial.string() + ": " + ErrnoText(errno));
  return std::unique_ptr<PartialFile>(new PartialFile(fd, std::move(final_path), std::move(partial)));
}

Status PartialFile::Write(std::string_view data) {
  while (!data.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size(), 1 << 30));
    int n = ::_write(fd_, data.data(), chunk);
    if (n < 0) return Fail("cannot write " + partial_.string() + ": " + ErrnoText(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status PartialFile::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // A failed close can be the only report of a write that did not reach the
  // disk (a full disk on a network folder), so it counts.
  if (::_close(fd) != 0) return Fail("cannot write " + partial_.string() + ": " + ErrnoText(errno));
  return {};
}

}  // namespace vantle::cli
