#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace vantle::config {

// Prepares a file's bytes for nlohmann's parser so that it judges them the
// way Vantle's settings reader is documented to: a text that cannot begin a
// value (empty, a byte-order mark, which the parser would skip silently, or
// any other character) is refused in words that say what is wrong, and each
// byte that is not valid UTF-8 becomes U+FFFD, as does a \u escape of half
// a surrogate pair that has no other half (the parser would refuse the
// whole file).
Result<std::string> PrepareJSONText(std::string_view data);

// A parser's exception text without nlohmann's "[json.exception...] " tag.
std::string ParserDescription(std::string_view what);

}  // namespace vantle::config
