#include "stack/literal.h"

#include <fmt/format.h>

#include "text/json.h"

namespace vantle::stack {

std::string json(std::string_view text) {
  std::string encoded = text::EncodeJSON(nlohmann::ordered_json(std::string(text)), text::HtmlEscape::kOn);
  encoded.pop_back();  // the encoder's final line feed
  return encoded;
}

std::string q(std::string_view text) {
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    doubled += c;
    if (c == '$') doubled += '$';
  }
  // json gives valid UTF-8, so a lead byte found here starts a character.
  const std::string encoded = json(doubled);
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    const auto byte = [&](size_t at) { return at < encoded.size() ? static_cast<unsigned char>(encoded[at]) : 0; };
    if (byte(i) == 0x7f) {
      out += "\\u007f";
    } else if (byte(i) == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) {
      out += fmt::format("\\u00{:02x}", byte(i + 1));
      i += 1;
    } else if (byte(i) == 0xef && byte(i + 1) == 0xbf && (byte(i + 2) == 0xbe || byte(i + 2) == 0xbf)) {
      out += byte(i + 2) == 0xbe ? "\\ufffe" : "\\uffff";
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

}  // namespace vantle::stack
