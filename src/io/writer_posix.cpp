/*
 * Moves bytes through POSIX descriptors, retrying calls that a signal interrupted before they
 * moved any.
 */
#include <unistd.h>

#include <cerrno>

#include "io/writer.h"

namespace vantle::io {

Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return Fail(SystemFailure("write: " + ErrnoText(error), error));
    }
    // write may take only part of the data: after 4 of 10 bytes, the next round sends the other 6.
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

}  // namespace vantle::io
