#include "io/writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantle::io {

Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return Fail(SystemFailure("write: " + ErrnoText(error), error));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> FdReader::Read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail("read: " + ErrnoText(errno));
  }
}

Status StringWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  buffer_.append(data);
  return {};
}

std::string StringWriter::str() const {
  std::lock_guard lock(mu_);
  return buffer_;
}

Status FailureWatch::Write(std::string_view data) {
  Status written = inner_.Write(data);
  if (!written) {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = written.error();
  }
  return written;
}

std::optional<Error> FailureWatch::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

Result<size_t> StringReader::Read(char* buffer, size_t size) {
  size_t n = std::min(size, text_.size() - offset_);
  std::memcpy(buffer, text_.data() + offset_, n);
  offset_ += n;
  return n;
}

}  // namespace vantle::io
