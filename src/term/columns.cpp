#include "term/columns.h"

namespace vantle::term {
namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the escape sequence at text[i], or 0 when none starts there.
size_t escapeLength(std::string_view text, size_t i) {
  if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') return 0;
  size_t j = i + 2;
  while (j < text.size() && !(text[j] >= '@' && text[j] <= '~')) ++j;
  return j < text.size() ? j - i + 1 : text.size() - i;
}

// The length of the character at text[i], its continuation bytes included.
size_t characterLength(std::string_view text, size_t i) {
  size_t j = i + 1;
  while (j < text.size() && continuationByte(text[j])) ++j;
  return j - i;
}

}  // namespace

size_t Columns(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t escape = escapeLength(text, i); escape > 0) {
      i += escape;
      continue;
    }
    i += characterLength(text, i);
    ++columns;
  }
  return columns;
}

std::string CutToColumns(std::string_view text, size_t columns, std::string_view marker) {
  if (Columns(text) <= columns) return std::string(text);
  // No room for the marker: the text alone, cut.
  size_t marker_columns = Columns(marker);
  if (marker_columns > columns) marker = {};
  size_t keep = columns - Columns(marker);
  std::string out;
  bool painted = false;
  size_t used = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t escape = escapeLength(text, i); escape > 0) {
      out.append(text.substr(i, escape));
      painted = true;
      i += escape;
      continue;
    }
    if (used == keep) break;
    size_t length = characterLength(text, i);
    out.append(text.substr(i, length));
    ++used;
    i += length;
  }
  if (painted) out.append("\x1b[0m");
  out.append(marker);
  return out;
}

}  // namespace vantle::term
