#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantle::text {

// Splits text at runs of white space (blank, tab, newline, carriage return,
// vertical tab, form feed); leading and trailing white space yields no empty
// fields.
std::vector<std::string> Fields(std::string_view text);

// Whether c is one of the white-space characters Fields splits at.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Text without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// An ASCII lower-case copy.
std::string Lower(std::string_view text);

}  // namespace vantle::text
