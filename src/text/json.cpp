#include "text/json.h"

namespace vantle::text {

std::string EncodeJSON(const nlohmann::ordered_json& value, HtmlEscape html) {
  std::string dumped = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // Outside strings JSON holds only punctuation, digits and literals, so
  // every <, > and & in the dump is inside a string and can be replaced.
  std::string out;
  out.reserve(dumped.size() + 1);
  for (size_t i = 0; i < dumped.size(); ++i) {
    char c = dumped[i];
    if (html == HtmlEscape::kOn && (c == '<' || c == '>' || c == '&')) {
      out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
    } else if (c == '\xe2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
               (dumped[i + 2] == '\xa8' || dumped[i + 2] == '\xa9')) {
      out += dumped[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

}  // namespace vantle::text
