/*
 * Reads a whole regular file into memory on Windows. The path's type is checked before the file is
 * opened for reading; then the open file's length is checked and its bytes are gathered in blocks.
 * The limit applies to the reported length and again to the bytes actually read.
 */
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <memory>

#include "io/read_file.h"

namespace vantle::io {
namespace {

namespace fs = std::filesystem;

std::string SizeText(std::size_t bytes) {
  // 16777216 gives "16 MiB", while 1000 gives "1000 bytes".
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Error Refused(std::string message) { return Error(std::move(message), std::make_shared<ErrFileRefused>()); }

// Closes the descriptor on each way out; a copy would close it twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::_close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> ReadRegularFile(const fs::path& path, std::size_t limit) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    return Fail(Error("open " + path.string() + ": " + ErrnoText(ENOENT), std::make_shared<ErrFileMissing>()));
  }
  if (status.type() == fs::file_type::directory) return Fail("read " + path.string() + ": Is a directory");
  // When the status query itself failed, ec is set and the open below reports the error instead.
  if (!ec && status.type() != fs::file_type::regular) {
    return Fail(Refused(path.string() + " is a special file, not a regular file"));
  }
  // Binary, so that the bytes are the file's: no line end is translated.
  Descriptor fd(::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (fd.get() < 0) return Fail("open " + path.string() + ": " + ErrnoText(errno));
  auto too_large = [&] {
    return Fail(Refused(path.string() + " is larger than " + SizeText(limit) + ", more than Vantle reads of any file"));
  };
  const auto size = ::_filelengthi64(fd.get());
  // A negative size means the length query failed; the check in the loop still holds the limit
  // then.
  if (size > 0 && static_cast<std::size_t>(size) > limit) return too_large();
  std::string data;
  data.reserve(size > 0 ? static_cast<std::size_t>(size) : 0);
  char buffer[65536];
  for (;;) {
    int n = ::_read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return Fail("read " + path.string() + ": " + ErrnoText(errno));
    if (n == 0) break;
    // Tested before the append, so data never grows past limit.
    if (data.size() + static_cast<std::size_t>(n) > limit) return too_large();
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace vantle::io
