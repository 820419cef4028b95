#pragma once

#include <string>
#include <string_view>

namespace vantle::stack {

// A text as a JSON string literal, as a standard JSON encoder writes it:
// quotes, backslash escapes, <, > and & as \u003c, \u003e, \u0026, U+2028
// and U+2029 escaped, invalid UTF-8 as U+FFFD. Used in the image recipe.
std::string json(std::string_view text);

// json with every "$" doubled first, so that compose does not expand it as
// a variable, and with the characters a YAML reader refuses or folds inside
// quotes (DEL, the C1 controls, U+FFFE and U+FFFF) escaped too, so that
// compose reads back the same value. Every text value in the compose file
// goes through it.
std::string q(std::string_view text);

}  // namespace vantle::stack
