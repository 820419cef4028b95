/*
 * Reads a file through a POSIX descriptor that belongs to one SourceFile at a time: Open hands it
 * over, a move passes it on and the destructor closes it. CopyTo advances the file offset, so a
 * second call finds nothing more unless the file has grown.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "digest/source_file.h"

namespace vantle::digest {

Result<SourceFile> SourceFile::Open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept before close, which may overwrite errno.
    int saved = errno;
    ::close(fd);
    return Fail(ErrnoText(saved));
  }
  // Opening a folder for reading succeeds, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(ErrnoText(EISDIR));
  }
#ifdef POSIX_FADV_SEQUENTIAL
  // Read-ahead in bigger steps; a hint, so its failure changes nothing.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return SourceFile(fd, static_cast<int64_t>(st.st_size));
}

// The -1 keeps the moved-from object from closing the descriptor too.
SourceFile::SourceFile(SourceFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status SourceFile::CopyTo(io::Writer& w) {
  auto block = std::make_unique_for_overwrite<char[]>(kBlock);
  for (;;) {
    ssize_t n = ::read(fd_, block.get(), kBlock);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return Fail(ErrnoText(errno));
    }
    if (n == 0) return {};
    if (auto st = w.Write(std::string_view(block.get(), static_cast<size_t>(n))); !st) return st;
  }
}

}  // namespace vantle::digest
