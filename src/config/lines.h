#pragma once

#include <functional>
#include <string_view>

namespace vantle::config {

// The longest line the line readers take; a longer one ends the reading.
inline constexpr size_t kMaxLine = 64 * 1024;

// Calls visit for each line of text, without its "\n" or a "\r" before it,
// until visit returns false or a line of kMaxLine bytes or more is met.
void ForEachLine(std::string_view text, const std::function<bool(std::string_view)>& visit);

}  // namespace vantle::config
