#include "text/escapes.h"

namespace vantle::text {
namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kBel = 0x07;

// The end of a control string (OSC, DCS, SOS, PM, APC) that starts at from:
// the index after its terminator, BEL or ESC backslash. A line feed also
// ends it, kept, so that an unterminated string never swallows the lines
// after it.
size_t controlStringEnd(std::string_view text, size_t from) {
  for (size_t j = from; j < text.size(); ++j) {
    const unsigned char c = static_cast<unsigned char>(text[j]);
    if (c == kBel) return j + 1;
    if (c == '\n') return j;
    if (c == kEsc && j + 1 < text.size() && text[j + 1] == '\\') return j + 2;
  }
  return text.size();
}

// The index after an escape sequence that starts with ESC at i.
size_t escapeEnd(std::string_view text, size_t i) {
  if (i + 1 >= text.size()) return text.size();
  const unsigned char kind = static_cast<unsigned char>(text[i + 1]);
  if (kind == '[') {
    // CSI: parameter bytes, intermediate bytes, one final byte. Anything
    // else ends it early and is looked at again as text.
    size_t j = i + 2;
    while (j < text.size() && text[j] >= 0x30 && text[j] <= 0x3f) ++j;
    while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x2f) ++j;
    if (j < text.size() && text[j] >= 0x40 && text[j] <= 0x7e) ++j;
    return j;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') return controlStringEnd(text, i + 2);
  // Two-byte and character-set sequences (ESC c resets the terminal):
  // intermediates, then one final byte.
  size_t j = i + 1;
  while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x2f) ++j;
  if (j < text.size() && text[j] >= 0x30 && text[j] <= 0x7e) ++j;
  return j;
}

// The length of the valid UTF-8 character at i, or 0 when the bytes there
// are not one (a stray continuation byte, an overlong form, a surrogate).
size_t utf8Length(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return 0;
  }
  return n;
}

}  // namespace

std::string StripEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == kEsc) {
      i = escapeEnd(text, i);
      continue;
    }
    if (c < 0x80) {
      // A carriage return that does not end a line would let the rest of
      // the line overwrite what came before it, Vantle's own words too.
      const bool line_end = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
      if (c >= 0x20 ? c != 0x7f : (c == '\t' || c == '\n' || line_end)) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const size_t n = utf8Length(text, i);
    if (n == 0) {
      // A lone byte of 0x80 to 0x9f is a control (CSI is 0x9b) to a terminal
      // that reads eight-bit codes: shown as the replacement character.
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    // U+0080 to U+009F: the same controls, written in UTF-8.
    const bool c1 = n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (!c1) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace vantle::text
