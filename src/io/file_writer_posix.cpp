/*
 * Opens and closes the descriptor that a FileWriter owns on POSIX systems.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/file_writer.h"

namespace vantle::io {

Result<std::unique_ptr<FileWriter>> FileWriter::Create(const std::string& path, int mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    const int error = errno;
    return Fail(SystemFailure("open " + path + ": " + ErrnoText(error), error));
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<FileWriter>(new FileWriter(fd));
}

FileWriter::~FileWriter() { ::close(fd_); }

}  // namespace vantle::io
