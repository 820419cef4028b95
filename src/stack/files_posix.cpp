#include "stack/files.h"
#include "stack/files_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>

namespace vantle::stack {
namespace {

Error FileError(std::string_view op, const std::filesystem::path& path, int errnum) {
  return SystemFailure(std::string(op) + " " + path.string() + ": " + ErrnoText(errnum), errnum);
}

// Closes a descriptor and removes a temporary file unless told to keep it.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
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

// A new file beside path, created with mode so that the kernel applies the
// umask (mkstemp would create it 0600 and leave the umask to us).
Result<std::pair<int, std::string>> CreateBeside(const std::filesystem::path& path, mode_t mode) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // O_EXCL makes a clash harmless, so a cheap generator seeded once does.
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path.string() + ".tmp-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, std::move(name)};
    if (errno != EEXIST) return Fail(FileError("create", path, errno));
  }
  return Fail(FileError("create", path, EEXIST));
}

// Whether the regular file at path holds exactly data.
bool SameContent(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

Status WriteReplacing(const std::filesystem::path& path, std::string_view data, std::filesystem::perms mode,
                      OldBits old_bits) {
  const mode_t wanted = static_cast<mode_t>(mode) & 07777;
  // lstat, not stat: a link at path is replaced, never read or written
  // through, and a pipe there is never opened.
  struct stat existing {};
  const bool regular = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (regular && old_bits == OldBits::kKeep) {
    // An unchanged file is left alone: replacing it would cost a flush of the
    // file system for nothing, and would touch its time for builders to see.
    if (static_cast<size_t>(existing.st_size) == data.size() && SameContent(path, data)) return {};
  }

  auto created = CreateBeside(path, wanted);
  if (!created) return Fail(created.error());
  TempFile file(created->first, std::move(created->second));
  // Keep what the user or an earlier run gave the file. A secret (no bits
  // for group or others) gets exactly its mode: the umask may only take
  // bits away, and 0600 has none to spare.
  if (regular && old_bits == OldBits::kKeep) {
    if (::fchmod(file.fd(), existing.st_mode & 07777) != 0) return Fail(FileError("chmod", path, errno));
  } else if ((wanted & 077) == 0) {
    if (::fchmod(file.fd(), wanted) != 0) return Fail(FileError("chmod", path, errno));
  }
  while (!data.empty()) {
    ssize_t n = ::write(file.fd(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FileError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // No fsync: it would cost tens of milliseconds a render, and the rename
  // already guarantees that a crash of Vantle leaves the old file or the new.
  if (file.Close() != 0) return Fail(FileError("write", path, errno));
  if (::rename(file.path().c_str(), path.c_str()) != 0) return Fail(FileError("rename", path, errno));
  file.Keep();
  return {};
}

Status RealFolderOrMissing(const std::filesystem::path& vantle) {
  struct stat info {};
  if (::lstat(vantle.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return Fail(FileError("stat", vantle, errno));
  }
  const std::string why = std::string(kRealFolderOnly);
  if (S_ISLNK(info.st_mode)) return Fail(ForeignEntry(".vantle is a symbolic link; " + why));
  if (!S_ISDIR(info.st_mode)) return Fail(ForeignEntry(".vantle is not a folder; " + why));
  return {};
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
  if (::lstat(dir.c_str(), &info) != 0) return Fail(FileError("mkdir", dir, errno));
  return CheckFolder(dir);
}

Status CheckFolder(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return Fail(FileError("stat", dir, errno));
  }
  if (S_ISLNK(info.st_mode)) {
    return Fail(ForeignEntry(dir.string() + " is a symbolic link; " + std::string(kRealFolderOnly)));
  }
  if (!S_ISDIR(info.st_mode)) return Fail(ForeignEntry(FileError("mkdir", dir, ENOTDIR).message()));
  return {};
}

Status MakeFolder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(FileError("mkdir", dir, errno));
  return {};
}

}  // namespace vantle::stack
