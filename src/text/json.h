#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vantle::text {

enum class HtmlEscape { kOn, kOff };

// Indented JSON as Vantle writes it: two blanks per level, keys in the
// object's order, "\n" at the end; with HtmlEscape::kOn, <, > and & are
// written as \u003c, \u003e and \u0026. U+2028 and U+2029 are always
// escaped (they end lines in JavaScript), and invalid UTF-8 becomes U+FFFD.
std::string EncodeJSON(const nlohmann::ordered_json& value, HtmlEscape html);

}  // namespace vantle::text
