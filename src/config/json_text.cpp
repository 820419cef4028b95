#include "config/json_text.h"

#include "text/quote.h"

namespace vantle::config {

Result<std::string> PrepareJSONText(std::string_view data) {
  // A byte-order mark cannot begin a JSON value; its first byte read as a
  // character is 'ï'.
  if (data.substr(0, 3) == "\xEF\xBB\xBF") {
    return Fail("invalid character 'ï' looking for beginning of value");
  }
  std::string out;
  out.reserve(data.size());
  while (!data.empty()) {
    text::Decoded d = text::DecodeRune(data);
    if (d.rune == 0xFFFD && d.size == 1 && data.substr(0, 3) != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(data.substr(0, d.size));
    }
    data.remove_prefix(d.size);
  }
  return out;
}

std::string ParserDescription(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace vantle::config
