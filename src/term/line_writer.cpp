#include "term/line_writer.h"

namespace vantle::term {
namespace {

// A partial line longer than this is written out rather than kept: a
// program printing megabytes without a line end must not grow the buffer.
constexpr size_t kMaxPendingLine = 64 * 1024;

}  // namespace

Status LineWriter::Write(std::string_view data) {
  size_t end = data.rfind('\n');
  if (end == std::string_view::npos) {
    pending_.append(data);
    if (pending_.size() > kMaxPendingLine) Flush();
    return {};
  }
  // Whole lines go out in one write; the rest waits for its line end.
  std::string lines = std::move(pending_);
  lines.append(data.substr(0, end + 1));
  pending_.assign(data.substr(end + 1));
  if (to_ != nullptr) p_.WriteLines(*to_, lines);
  else p_.WriteLines(lines);
  return {};
}

void LineWriter::Flush() {
  if (pending_.empty()) return;
  std::string line = std::move(pending_);
  pending_.clear();
  line += '\n';
  if (to_ != nullptr) p_.WriteLines(*to_, line);
  else p_.WriteLines(line);
}

}  // namespace vantle::term
