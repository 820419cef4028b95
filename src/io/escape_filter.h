#pragma once

#include <string_view>

#include "io/writer.h"

namespace vantle::io {

// Passes a stream on without its escape sequences, also when a sequence is
// cut between two writes. Compose starts each log line with an erase-line
// sequence even when asked for no colour; in a file or a pipe those bytes are
// noise.
class EscapeFilter : public Writer {
 public:
  explicit EscapeFilter(Writer& w) : w_(w) {}
  Status Write(std::string_view data) override;

 private:
  enum class State { Text, Escape, Sequence };
  Writer& w_;
  State state_ = State::Text;
};

}  // namespace vantle::io
