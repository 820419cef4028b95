#pragma once

#include <string>
#include <string_view>

namespace vantle::text {

// The text without terminal escape sequences (CSI such as colours, line
// erasing and screen clearing; OSC titles and the other control strings;
// ESC c and the other short ones) and without control characters other than
// tab, line feed and a carriage return that ends a line. C1 controls go too,
// in UTF-8 (U+0080 to U+009F) or as lone bytes, which become U+FFFD.
// Every text that the app, its containers or the engine wrote and that
// Vantle shows on a console passes through here: it keeps the words and
// takes away the power to clear the screen, retitle the window or overwrite
// Vantle's own lines. Dropped rather than shown as ^[ because builders and
// compose colour their output as a matter of course.
std::string StripEscapes(std::string_view text);

}  // namespace vantle::text
