#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "error/error.h"
#include "io/writer.h"

namespace vantle::cli {

// Detail of a write error that came from a full disk (or a used-up quota),
// so that the advice can say where room is needed.
struct ErrNoSpace : ErrorDetail {};

// A download being written, under a name no other run uses:
// "<final>.<random>.partial" beside its final path. The file stays locked
// for as long as the object lives, so that other runs can tell it from the
// leftovers of runs that are gone (removeStalePartials). Unless Keep gave it
// a lasting name, it is removed when the object goes: it never outlives a
// failure, and a run that is stopped by a signal goes through here too.
class PartialFile : public io::Writer {
 public:
  static Result<std::unique_ptr<PartialFile>> Create(const std::filesystem::path& final_path);
  ~PartialFile() override;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // A full disk's error carries ErrNoSpace.
  Status Write(std::string_view data) override;
  // Gives the file its final name, unless another file holds that name
  // already (a tar the user kept): then "<stem>-<random><extension>" beside
  // it, so that nothing is overwritten. Gives the name it got.
  Result<std::filesystem::path> Keep();
  // Removes the file now.
  void Discard();

  // Where the file is while it is written and until Keep or Discard.
  const std::filesystem::path& path() const { return partial_; }

 private:
  PartialFile(int fd, std::filesystem::path final_path, std::filesystem::path partial, std::string suffix)
      : fd_(fd), final_(std::move(final_path)), partial_(std::move(partial)), suffix_(std::move(suffix)) {}

  int fd_;
  std::filesystem::path final_;
  std::filesystem::path partial_;
  std::string suffix_;  // the random part of the name
  bool done_ = false;
};

// Removes the .partial files in the cache folder that no live run holds:
// what runs that were killed left behind. A live run's file is locked and
// stays; so does everything that is not a regular .partial file.
void removeStalePartials(const std::filesystem::path& cache);

}  // namespace vantle::cli
