#include "config/json_text.h"

#include <optional>

#include <fmt/format.h>

#include "text/quote.h"

namespace vantle::config {
namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What is wrong with a text whose first value cannot even begin, in words
// that say what to do; nullopt when the first character can begin a value.
std::optional<std::string> BadStart(std::string_view data) {
  size_t start = 0;
  while (start < data.size() && IsJSONSpace(data[start])) ++start;
  if (start == data.size()) return std::string(data.empty() ? "the file is empty" : "the file holds only white space");
  std::string_view rest = data.substr(start);
  if (rest.starts_with("\xEF\xBB\xBF")) {
    return std::string("the file begins with a byte-order mark; save it as UTF-8 without one (remove the mark)");
  }
  if (std::string_view("{[\"-0123456789tfn").find(rest.front()) != std::string_view::npos) return std::nullopt;
  text::Decoded d = text::DecodeRune(rest);
  if (d.rune == 0xFFFD && d.size == 1 && !rest.starts_with("\xEF\xBF\xBD")) {
    return fmt::format("byte 0x{:02X} cannot begin a JSON value (the file is not UTF-8 text)",
                       static_cast<unsigned char>(rest.front()));
  }
  std::string character;
  text::AppendRune(character, d.rune);
  std::string quoted = text::Quote(character);
  return fmt::format("invalid character '{}' looking for beginning of value", quoted.substr(1, quoted.size() - 2));
}

}  // namespace

Result<std::string> PrepareJSONText(std::string_view data) {
  if (auto bad = BadStart(data)) return Fail(std::move(*bad));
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
