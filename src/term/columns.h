#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::term {

// The columns text takes on a console: one per character (UTF-8), none for
// escape sequences (ESC [ ... final byte).
size_t Columns(std::string_view text);

// text cut so that it takes at most columns columns, its end replaced by
// marker when something was cut; text unchanged when it fits. A cut never
// splits a character or an escape sequence, and a reset (ESC [ 0 m) follows
// when the kept part holds escape sequences.
std::string CutToColumns(std::string_view text, size_t columns, std::string_view marker);

}  // namespace vantle::term
