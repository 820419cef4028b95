/*
 * Runs each byte through a three-state machine whose state outlives the call, then forwards the
 * remaining text in one write.
 */
#include "io/escape_filter.h"

#include <string>

namespace vantle::io {

Status EscapeFilter::Write(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    switch (state_) {
      case State::Text:
        if (c == '\x1b') {
          state_ = State::Escape;
        } else {
          out.push_back(c);
        }
        break;
      case State::Escape:
        state_ = c == '[' ? State::Sequence : State::Text;
        break;
      case State::Sequence:
        // The final byte, such as K in ESC [2K, is dropped with its sequence.
        if (c >= '@' && c <= '~') state_ = State::Text;
        break;
    }
  }
  return out.empty() ? Status{} : w_.Write(out);
}

}  // namespace vantle::io
