#include "cli/image/image_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantle::cli {

namespace fs = std::filesystem;

Result<fs::path> userCacheDir(std::string_view goos, const io::Getenv& getenv, const std::string& home) {
  auto env = [&getenv](std::string_view name) { return getenv ? getenv(name) : std::string(); };
  if (goos == "windows") {
    std::string local = env("LocalAppData");
    if (local.empty()) return Fail("%LocalAppData% is not set");
    return fs::path(local);
  }
  if (goos == "darwin") {
    if (home.empty()) return Fail("the home folder is not known");
    return fs::path(home) / "Library" / "Caches";
  }
  // XDG's rule: a relative XDG_CACHE_HOME is invalid and ignored.
  if (std::string xdg = env("XDG_CACHE_HOME"); !xdg.empty() && fs::path(xdg).is_absolute()) return fs::path(xdg);
  if (home.empty()) return Fail("neither XDG_CACHE_HOME nor the home folder is known");
  return fs::path(home) / ".cache";
}

Result<fs::path> cacheDir(const App& a) {
  auto base = userCacheDir(a.GOOS, a.Getenv, a.Home);
  if (!base) return base;
  std::error_code ec;
  fs::create_directories(*base, ec);
  if (ec) return Fail("cannot make " + base->string() + ": " + ec.message());
  fs::path dir = *base;
  for (const char* part : {"vantle", "images"}) {
    dir /= part;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail("cannot make " + dir.string() + ": " + ErrnoText(errno));
    }
  }
  if (!fs::is_directory(dir, ec)) return Fail("cannot make " + dir.string() + ": it is not a folder");
  return dir;
}

void removePartials(const fs::path& cache) {
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".partial" && it->is_regular_file(ec)) fs::remove(it->path(), ec);
  }
}

Result<fs::path> newCloneDir(const fs::path& cache) {
  std::string pattern = (cache / "git-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return Fail("cannot make a folder in " + cache.string() + ": " + ErrnoText(errno));
  return fs::path(pattern);
}

Result<std::unique_ptr<PartialFile>> PartialFile::Create(fs::path final_path) {
  fs::path partial = final_path;
  partial += ".partial";
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("cannot create " + partial.string() + ": " + ErrnoText(errno));
  return std::unique_ptr<PartialFile>(new PartialFile(fd, std::move(final_path), std::move(partial)));
}

PartialFile::~PartialFile() { Discard(); }

Status PartialFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot write " + partial_.string() + ": " + ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status PartialFile::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // A failed close can be the only report of a write that did not reach the
  // disk (a full disk on a network folder), so it counts.
  if (::close(fd) != 0 && errno != EINTR) return Fail("cannot write " + partial_.string() + ": " + ErrnoText(errno));
  return {};
}

Result<fs::path> PartialFile::Commit() {
  if (auto st = close(); !st) {
    Discard();
    return Fail(st.error());
  }
  std::error_code ec;
  fs::rename(partial_, final_, ec);
  if (ec) {
    Discard();
    return Fail("cannot rename " + partial_.string() + ": " + ec.message());
  }
  done_ = true;
  return final_;
}

void PartialFile::Discard() {
  (void)close();
  if (done_) return;
  done_ = true;
  std::error_code ec;
  fs::remove(partial_, ec);
}

}  // namespace vantle::cli
