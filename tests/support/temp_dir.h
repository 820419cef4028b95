#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantle::testing {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes a file below the folder, creating its parent folders.
  std::filesystem::path Write(std::string_view relative, std::string_view content) const;
  // Reads a file below the folder ("" when it is missing).
  std::string Read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// The contents of a file, or "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace vantle::testing
