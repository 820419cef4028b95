#pragma once

// Windows only: the program works in UTF-8, Windows' wide calls in UTF-16.

#include <string>
#include <string_view>

#include "error/error.h"

namespace vantle::text {

// text as UTF-16; an error names the text when it is not valid UTF-8.
Result<std::wstring> Widen(std::string_view text);

// wide as UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide);

// The system's own words for a Windows error code, without the final period
// and line end.
std::string WindowsErrorText(unsigned long code);

}  // namespace vantle::text
