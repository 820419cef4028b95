#include "text/escapes.h"

namespace vantle::text {

std::string StripEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      // CSI: parameters and intermediates up to a final byte in @..~.
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= '@' && text[j] <= '~')) ++j;
      i = j;
      continue;
    }
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == ']') {
      // OSC: up to BEL or ESC backslash.
      size_t j = i + 2;
      while (j < text.size() && text[j] != '\a' && !(text[j] == 0x1b && j + 1 < text.size() && text[j + 1] == '\\')) ++j;
      i = j < text.size() && text[j] == 0x1b ? j + 1 : j;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace vantle::text
