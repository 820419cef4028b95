#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "cli/image/partial_file.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartial = ".partial";

std::string randomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string suffix(8, ' ');
  for (char& c : suffix) c = kLetters[pick(random)];
  return suffix;
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// The cache folder, locked while a run makes and locks its partial file or
// looks for stale ones, so that a file is never seen between its making and
// its locking (and taken for a dead run's).
class folderLock {
 public:
  explicit folderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~folderLock() { closeQuietly(fd_); }
  folderLock(const folderLock&) = delete;
  folderLock& operator=(const folderLock&) = delete;

 private:
  int fd_;
};

// "cannot <verb> <path>: <why>", with ErrNoSpace when the disk is full.
Error fileError(std::string_view verb, const fs::path& path, int errnum) {
  std::string message = "cannot " + std::string(verb) + " " + path.string() + ": " + ErrnoText(errnum);
  if (errnum == ENOSPC || errnum == EDQUOT) return Error(std::move(message), std::make_shared<ErrNoSpace>());
  return Error(std::move(message));
}

// Links from to to, failing with EEXIST when to exists: a rename that never
// replaces. File systems without hard links get a plain rename when to is
// free.
int linkWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return 0;
  const int errnum = errno;
  if (errnum != EPERM && errnum != ENOTSUP && errnum != EXDEV) return errnum;
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Result<std::unique_ptr<PartialFile>> PartialFile::Create(const fs::path& final_path) {
  folderLock lock(final_path.parent_path());
  for (int attempt = 0;; ++attempt) {
    std::string suffix = randomSuffix();
    fs::path partial = final_path;
    partial += "." + suffix + std::string(kPartial);
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST && attempt < 16) continue;
    if (fd < 0) return Fail(fileError("create", partial, errno));
    // On a file system without locks this fails, and the file is still
    // safe: the cleaner removes only what it could lock.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    return std::unique_ptr<PartialFile>(new PartialFile(fd, final_path, std::move(partial), std::move(suffix)));
  }
}

PartialFile::~PartialFile() { Discard(); }

Status PartialFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fileError("write", partial_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<fs::path> PartialFile::Keep() {
  if (done_) return Fail("cannot keep " + partial_.string() + ": it is gone");
  fs::path kept = final_;
  int errnum = linkWithoutReplacing(partial_, kept);
  if (errnum == EEXIST) {
    kept = final_.parent_path() / (final_.stem().string() + "-" + suffix_ + final_.extension().string());
    errnum = linkWithoutReplacing(partial_, kept);
  }
  if (errnum != 0) {
    Discard();
    return Fail("cannot rename " + partial_.string() + ": " + ErrnoText(errnum));
  }
  // Linked, or already renamed; either way the .partial name goes.
  ::unlink(partial_.c_str());
  done_ = true;
  closeQuietly(fd_);
  fd_ = -1;
  return kept;
}

void PartialFile::Discard() {
  if (!done_) {
    // Removed while still locked, so no other run sees it unlocked first.
    ::unlink(partial_.c_str());
    done_ = true;
  }
  closeQuietly(fd_);
  fd_ = -1;
}

void removeStalePartials(const fs::path& cache) {
  folderLock lock(cache);
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!path.filename().string().ends_with(kPartial)) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // A lock that can be had belongs to nobody: its run is gone.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace vantle::cli

#endif
