#include "stack/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vantle::stack {
namespace {

Error FileError(std::string_view op, const std::filesystem::path& path, int errnum) {
  return Error(std::string(op) + " " + path.string() + ": " + ErrnoText(errnum));
}

// Closes a descriptor and removes a temporary file unless told to keep it.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void Keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

// Whether the file at path holds exactly data.
bool SameContent(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string buffer(data.size() + 1, '\0');
  size_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got == buffer.size()) break;
  }
  ::close(fd);
  return got == data.size() && std::string_view(buffer.data(), got) == data;
}

}  // namespace

Status Files::Write(const std::filesystem::path& path, std::string_view data,
                    std::filesystem::perms mode) {
  // Keep what the user or an earlier run gave the file; a new file starts
  // with mode from the first byte, so secrets are never readable by others.
  mode_t bits = static_cast<mode_t>(mode);
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    bits = existing.st_mode & 07777;
    // An unchanged file is left alone: replacing it would cost a flush of the
    // file system for nothing, and would touch its time for builders to see.
    if (S_ISREG(existing.st_mode) && static_cast<size_t>(existing.st_size) == data.size() &&
        SameContent(path, data)) {
      return {};
    }
  }

  std::string temporary = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail(FileError("create", path, errno));
  TempFile file(fd, temporary);
  if (::fchmod(fd, bits) != 0) return Fail(FileError("chmod", path, errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FileError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // No fsync: it would cost tens of milliseconds a render, and the rename
  // already guarantees that a crash of Vantle leaves the old file or the new.
  if (file.Close() != 0) return Fail(FileError("write", path, errno));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return Fail(FileError("rename", path, errno));
  file.Keep();
  return {};
}

Files& DiskFiles() {
  static Files files;
  return files;
}

Status MakeDirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(FileError("mkdir", current, errno));
    }
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return Fail(FileError("mkdir", dir, errno));
  if (!S_ISDIR(info.st_mode)) return Fail(FileError("mkdir", dir, ENOTDIR));
  return {};
}

}  // namespace vantle::stack
