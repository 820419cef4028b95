/*
 * Both functions return the text with its surrounding quotes. q builds on json: it doubles the
 * dollars first, encodes the result, then walks that encoding rune by rune.
 */
#include "stack/literal.h"

#include <cstdint>

#include <fmt/format.h>

#include "text/json.h"
#include "text/quote.h"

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
  const std::string whole = json(doubled);
  std::string_view encoded = whole;
  std::string out;
  out.reserve(whole.size());
  while (!encoded.empty()) {
    const text::Decoded d = text::DecodeRune(encoded);
    const char32_t r = d.rune;
    if (r == 0x7f || (r >= 0x80 && r <= 0x9f) || r == 0xfffe || r == 0xffff) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      out.append(encoded.substr(0, d.size));
    }
    encoded.remove_prefix(d.size);
  }
  return out;
}

}  // namespace vantle::stack
