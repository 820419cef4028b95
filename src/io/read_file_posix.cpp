#include "io/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace vantle::io {
namespace {

std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

std::string SizeText(std::size_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Error Refused(std::string message) { return Error(std::move(message), std::make_shared<ErrFileRefused>()); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
  // writer forever. It changes nothing for a regular file.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int errnum = errno;
    std::string message = "open " + path.string() + ": " + ErrnoText(errnum);
    if (errnum == ENOENT) return Fail(Error(std::move(message), std::make_shared<ErrFileMissing>()));
    return Fail(std::move(message));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Fail("stat " + path.string() + ": " + ErrnoText(errno));
  if (S_ISDIR(info.st_mode)) return Fail("read " + path.string() + ": " + ErrnoText(EISDIR));
  if (!S_ISREG(info.st_mode)) {
    return Fail(Refused(path.string() + " is " + KindOf(info.st_mode) + ", not a regular file"));
  }
  auto too_large = [&] {
    return Fail(Refused(path.string() + " is larger than " + SizeText(limit) + ", more than Vantle reads of any file"));
  };
  if (static_cast<std::size_t>(info.st_size) > limit) return too_large();

  // Files under /proc say they are empty, and a file may grow while it is
  // read, so the limit is kept while reading too.
  std::string data;
  data.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read " + path.string() + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > limit) return too_large();
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace vantle::io
