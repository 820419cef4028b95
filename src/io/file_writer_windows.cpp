#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "io/file_writer.h"

namespace vantle::io {

// Binary: the C run-time's text mode would turn every line feed into CR LF.
// Windows keeps no mode bits beyond read-only, which a new file never gets.
Result<std::unique_ptr<FileWriter>> FileWriter::Create(const std::string& path, int) {
  const std::filesystem::path name(path);
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(name, ec))) {
    return Fail("open " + path + ": Too many levels of symbolic links");
  }
  int fd = ::_wopen(name.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  return std::unique_ptr<FileWriter>(new FileWriter(fd));
}

FileWriter::~FileWriter() { ::_close(fd_); }

}  // namespace vantle::io
