#include "cli/image/image_cache.h"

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

Result<fs::path> newCloneDir(const fs::path& cache) {
  std::string pattern = (cache / "git-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return Fail("cannot make a folder in " + cache.string() + ": " + ErrnoText(errno));
  return fs::path(pattern);
}

}  // namespace vantle::cli
