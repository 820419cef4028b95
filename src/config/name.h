#pragma once

#include <string_view>

namespace vantle::config {

// Whether text is a valid app name: a lower-case letter or digit, then up to
// 62 lower-case letters, digits, - or _.
bool ValidName(std::string_view text);

}  // namespace vantle::config
