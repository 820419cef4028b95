#pragma once

#include <string>
#include <string_view>

namespace vantle::text {

// Quotes text the way Vantle's messages show user input (%q): in double
// quotes, with backslash escapes for quotes, backslashes, control and other
// unprintable characters, and invalid UTF-8 bytes as \xNN. Printable Unicode
// stays as it is.
std::string Quote(std::string_view text);

// Whether a code point is printable in the sense Quote uses: letters, marks,
// numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t rune);

// Decodes one UTF-8 sequence at the front of text. Returns the code point and
// its length in bytes; an invalid or cut-off sequence gives U+FFFD, length 1.
struct Decoded {
  char32_t rune;
  size_t size;
};
Decoded DecodeRune(std::string_view text);

// Appends the UTF-8 encoding of rune to out.
void AppendRune(std::string& out, char32_t rune);

}  // namespace vantle::text
