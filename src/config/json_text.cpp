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

std::optional<unsigned> hex4(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(0, 4)) {
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return value;
}

// The \u escape at the start of text ("\uXXXX"), when there is one.
std::optional<unsigned> unicodeEscape(std::string_view text) {
  if (!text.starts_with("\\u")) return std::nullopt;
  return hex4(text.substr(2));
}

// Replaces each escaped half of a surrogate pair that has no other half
// with \ufffd, in strings only; anything malformed is left to the parser.
std::string replaceLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    auto code = unicodeEscape(text.substr(i));
    if (!code) {  // another escape: it and the character it escapes
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (auto low = unicodeEscape(text.substr(i + 6)); low && *low >= 0xDC00 && *low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (*code >= 0xD800 && *code <= 0xDFFF) out += "\\ufffd";
    else out.append(text.substr(i, 6));
    i += 6;
  }
  return out;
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
  if (out.find("\\u") == std::string::npos) return out;
  return replaceLoneSurrogates(out);
}

std::string ParserDescription(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace vantle::config
