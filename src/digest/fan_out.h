#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "io/writer.h"

namespace vantle::digest {

// A writer that hands every block to each of its writers in turn, so that a
// download reaches its file, its digest and its progress bar in one pass.
// The first writer that fails stops the block there, and its error is the
// answer; the writers are not owned.
class FanOut : public io::Writer {
 public:
  FanOut(std::initializer_list<io::Writer*> writers) : writers_(writers) {}

  Status Write(std::string_view data) override;

 private:
  std::vector<io::Writer*> writers_;
};

}  // namespace vantle::digest
