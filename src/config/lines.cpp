#include "config/lines.h"

namespace vantle::config {

void ForEachLine(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The limit counts the line as read, carriage return included.
    if (line.size() >= kMaxLine) return;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!visit(line)) return;
  }
}

}  // namespace vantle::config
