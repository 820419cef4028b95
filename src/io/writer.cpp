/*
 * Implements the in-memory writer and reader, and the writer that remembers its first failure.
 */
#include "io/writer.h"

#include <algorithm>
#include <cstring>

namespace vantle::io {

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
  // Runs outside the lock, which guards failure_ alone, so writes from several threads can reach
  // inner_ at once.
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
  // offset_ never passes the text's size, so the subtraction cannot wrap; at the end n is 0.
  size_t n = std::min(size, text_.size() - offset_);
  std::memcpy(buffer, text_.data() + offset_, n);
  offset_ += n;
  return n;
}

}  // namespace vantle::io
