#pragma once

#include <cstdint>
#include <filesystem>

#include "error/error.h"
#include "io/writer.h"

namespace vantle::digest {

// A file opened for one sequential pass through a digest (and whatever sits
// beside it), so that a tar of hundreds of megabytes is never held whole:
// memory stays at one block.
class SourceFile {
 public:
  // Opens path for reading. The error is the system's reason alone.
  static Result<SourceFile> Open(const std::filesystem::path& path);

  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  // The file's size when it was opened.
  int64_t Size() const { return size_; }

  // Reads the file from where it stands to its end into w, block by block.
  // A read error is the system's reason alone; a failure of w is w's error.
  Status CopyTo(io::Writer& w);

  // The read size: large enough that system calls cost little beside the
  // hashing, small enough to stay in the processor's caches.
  static constexpr size_t kBlock = 1 << 20;

 private:
  SourceFile(int fd, int64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace vantle::digest
