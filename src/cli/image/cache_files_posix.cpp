#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/image/image_cache.h"

namespace vantle::cli {

namespace fs = std::filesystem;

Status makeCacheFolder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(ErrnoText(errno));
  return {};
}

Result<std::unique_ptr<PartialFile>> PartialFile::Create(fs::path final_path) {
  fs::path partial = final_path;
  partial += ".partial";
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("cannot create " + partial.string() + ": " + ErrnoText(errno));
  return std::unique_ptr<PartialFile>(new PartialFile(fd, std::move(final_path), std::move(partial)));
}

Status PartialFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot write " + partial_.string() + ": " + ErrnoText(errno));
    }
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
  if (::close(fd) != 0 && errno != EINTR) return Fail("cannot write " + partial_.string() + ": " + ErrnoText(errno));
  return {};
}

}  // namespace vantle::cli
