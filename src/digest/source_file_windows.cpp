/*
 * Reads a file through a C runtime descriptor, with one owner at a time as moves set the source's
 * to -1. Binary mode keeps line ends untranslated, so the digest is that of the bytes on disk.
 */
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <memory>

#include "digest/source_file.h"

namespace vantle::digest {

Result<SourceFile> SourceFile::Open(const std::filesystem::path& path) {
  std::error_code ec;
  // An error in this test counts as "not a folder", which leaves the open below to report the
  // reason.
  if (std::filesystem::is_directory(path, ec)) return Fail("Is a directory");
  // Sequential: Windows reads ahead in bigger steps.
  int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT | _O_SEQUENTIAL);
  if (fd < 0) return Fail(ErrnoText(errno));
  return SourceFile(fd, ::_filelengthi64(fd));
}

SourceFile::SourceFile(SourceFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    // The old file is closed before its descriptor is replaced, or it would stay open.
    if (fd_ >= 0) ::_close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::_close(fd_);
}

Status SourceFile::CopyTo(io::Writer& w) {
  auto block = std::make_unique_for_overwrite<char[]>(kBlock);
  for (;;) {
    // A read may return less than a block; just the n bytes read are passed on.
    int n = ::_read(fd_, block.get(), static_cast<unsigned>(kBlock));
    if (n < 0) return Fail(ErrnoText(errno));
    if (n == 0) return {};
    if (auto st = w.Write(std::string_view(block.get(), static_cast<size_t>(n))); !st) return st;
  }
}

}  // namespace vantle::digest
