#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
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
  if (fd >= 0) ::_close(fd);
}

Error fileError(std::string_view verb, const fs::path& path, int errnum) {
  std::string message = "cannot " + std::string(verb) + " " + path.string() + ": " + ErrnoText(errnum);
  if (errnum == ENOSPC) return Error(std::move(message), std::make_shared<ErrNoSpace>());
  return Error(std::move(message));
}

// Renames from to to, failing when to exists: a rename that never replaces.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to, DWORD& code) {
  if (::MoveFileExW(from.c_str(), to.c_str(), 0) != 0) return true;
  code = ::GetLastError();
  return false;
}

}  // namespace

// The file is opened without FILE_SHARE_DELETE (the CRT's _SH_DENYNO), so
// while its run lives no other run can remove it: that is the lock.
Result<std::unique_ptr<PartialFile>> PartialFile::Create(const fs::path& final_path) {
  for (int attempt = 0;; ++attempt) {
    std::string suffix = randomSuffix();
    fs::path partial = final_path;
    partial += "." + suffix + std::string(kPartial);
    int fd = -1;
    const errno_t failed = ::_wsopen_s(&fd, partial.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                       _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (failed == EEXIST && attempt < 16) continue;
    if (failed != 0) return Fail(fileError("create", partial, failed));
    return std::unique_ptr<PartialFile>(new PartialFile(fd, final_path, std::move(partial), std::move(suffix)));
  }
}

PartialFile::~PartialFile() { Discard(); }

Status PartialFile::Write(std::string_view data) {
  while (!data.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size(), 1 << 30));
    int n = ::_write(fd_, data.data(), chunk);
    if (n < 0) return Fail(fileError("write", partial_, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<fs::path> PartialFile::Keep() {
  if (done_) return Fail("cannot keep " + partial_.string() + ": it is gone");
  // A failed close can be the only report of a write that did not reach the
  // disk (a full network folder), so it counts.
  const int closed = ::_close(fd_);
  const int closeError = errno;
  fd_ = -1;
  if (closed != 0) {
    Discard();
    return Fail(fileError("write", partial_, closeError));
  }
  fs::path kept = final_;
  DWORD code = 0;
  bool moved = moveWithoutReplacing(partial_, kept, code);
  if (!moved && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
    kept = final_.parent_path() / (final_.stem().string() + "-" + suffix_ + final_.extension().string());
    moved = moveWithoutReplacing(partial_, kept, code);
  }
  if (!moved) {
    Discard();
    return Fail("cannot rename " + partial_.string() + ": " + std::system_category().message(static_cast<int>(code)));
  }
  done_ = true;
  return kept;
}

void PartialFile::Discard() {
  closeQuietly(fd_);
  fd_ = -1;
  if (done_) return;
  done_ = true;
  std::error_code ec;
  fs::remove(partial_, ec);
}

void removeStalePartials(const fs::path& cache) {
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!path.filename().string().ends_with(kPartial)) continue;
    std::error_code entry;
    if (!it->is_regular_file(entry) || it->is_symlink(entry)) continue;
    // A live run holds its file open without delete sharing, so this fails
    // for it and removes only what runs that are gone left.
    ::DeleteFileW(path.c_str());
  }
}

}  // namespace vantle::cli
