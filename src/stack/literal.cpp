#include "stack/literal.h"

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
  return json(doubled);
}

}  // namespace vantle::stack
