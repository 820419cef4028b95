/*
 * Finds and makes the folders that downloads and clones live in. userCacheDir only works out the
 * per-user base folder from the system's name, the environment and the home folder; cacheDir
 * creates that base and vantle/images below it; newCloneDir then adds a uniquely named folder
 * inside the path it is given, which must already exist.
 */
#include "cli/image/image_cache.h"

#include <random>
#include <system_error>

namespace vantle::cli {

namespace fs = std::filesystem;

Result<fs::path> userCacheDir(std::string_view goos, const io::Getenv& getenv, const std::string& home) {
  // An empty getenv acts as an environment in which nothing is set.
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
  // One level at a time, since makeCacheFolder creates a single folder and needs its parent to be
  // there; an error then names the level that failed.
  for (const char* part : {"vantle", "images"}) {
    dir /= part;
    if (auto made = makeCacheFolder(dir); !made) return Fail("cannot make " + dir.string() + ": " + made.error().message());
  }
  if (!fs::is_directory(dir, ec)) return Fail("cannot make " + dir.string() + ": it is not a folder");
  return dir;
}

// As mkdtemp does, on every system: a fresh name that this call alone made.
Result<fs::path> newCloneDir(const fs::path& cache) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random(std::random_device{}());
  // sizeof counts the closing NUL: 62 characters make 63, so the highest index is 63 - 2 = 61 and
  // the NUL is never picked.
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = cache / "git-";
    for (int i = 0; i < 6; ++i) dir += std::string(1, kLetters[pick(random)]);
    // True only when this call made the folder. False without an error means that the name is
    // taken, so another is tried; a real error ends the loop, as a new name would not cure it.
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, ec);
      return dir;
    }
    if (ec) break;
  }
  return Fail("cannot make a folder in " + cache.string() + ": " + (ec ? ec.message() : "File exists"));
}

}  // namespace vantle::cli
