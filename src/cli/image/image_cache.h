#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "cli/app.h"
#include "error/error.h"
#include "io/env.h"
#include "io/writer.h"

namespace vantle::cli {

// The operating system's per-user cache folder: XDG_CACHE_HOME (when
// absolute) or ~/.cache on Linux, ~/Library/Caches on macOS, %LocalAppData%
// on Windows. Read through getenv and home, so tests choose it.
Result<std::filesystem::path> userCacheDir(std::string_view goos, const io::Getenv& getenv,
                                           const std::string& home);

// The user's cache folder, then vantle/images, created (0755) when needed.
Result<std::filesystem::path> cacheDir(const App& a);

// Removes the .partial files a broken or interrupted download left in the
// cache folder. A download that ends never leaves one, so any that is there
// belongs to a run that was stopped.
void removePartials(const std::filesystem::path& cache);

// A new folder "git-" and a random suffix inside the cache folder.
Result<std::filesystem::path> newCloneDir(const std::filesystem::path& cache);

// Creates one folder of the cache (0755 before the umask); one that is
// there already is no error. The error is the system's reason alone.
Status makeCacheFolder(const std::filesystem::path& dir);

// A download being written: "<final>.partial", created or truncated. Unless
// Commit renamed it to its final name, it is removed when it goes, so that
// it never outlives a failure.
class PartialFile : public io::Writer {
 public:
  static Result<std::unique_ptr<PartialFile>> Create(std::filesystem::path final_path);
  ~PartialFile() override;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  Status Write(std::string_view data) override;
  // Closes the file and renames it to its final name.
  Result<std::filesystem::path> Commit();
  // Closes and removes the file now.
  void Discard();

  const std::filesystem::path& path() const { return partial_; }

 private:
  PartialFile(int fd, std::filesystem::path final_path, std::filesystem::path partial)
      : fd_(fd), final_(std::move(final_path)), partial_(std::move(partial)) {}
  Status close();

  int fd_;
  std::filesystem::path final_;
  std::filesystem::path partial_;
  bool done_ = false;
};

}  // namespace vantle::cli
