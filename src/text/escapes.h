#pragma once

#include <string>
#include <string_view>

namespace vantle::text {

// The text without terminal escape sequences (CSI such as colours and line
// erasing, and OSC titles) and other control characters but tab: what a
// program wrote for a terminal, made fit to show again under our own output.
std::string StripEscapes(std::string_view text);

}  // namespace vantle::text
