/*
 * Makes a randomly named folder for a test, reads and writes files below it and removes it with
 * the object. The constructor tries names until one is new; Write and Read join their relative
 * path to the folder it made.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vantle::testing {

// As mkdtemp, which Windows lacks: a fresh name, made by this call alone.
TempDir::TempDir() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random(std::random_device{}());
  // The array holds 36 characters and a closing zero, so sizeof is 37 and the highest index to
  // pick is 35.
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "vantle-test-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    // True only when this call made the folder; a folder that is already there gives false, and
    // another name is tried.
    if (std::filesystem::create_directory(base / name)) {
      path_ = base / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  // Given an error code, remove_all reports a file system error there instead of throwing, which
  // would end the program from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(std::string_view relative, std::string_view content) const {
  std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  return file;
}

std::string TempDir::Read(std::string_view relative) const { return ReadFile(path_ / relative); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace vantle::testing
