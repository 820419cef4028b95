#pragma once

#include <string>
#include <string_view>

namespace vantle::text {

// The text as one word for a POSIX shell: as it is when it holds only
// characters no shell treats specially (letters, digits and _ . / , : = + @ % -),
// otherwise in single quotes, each ' written as '\''. Empty text gives ''.
std::string ShellWord(std::string_view text);

// The text as one word for PowerShell: as it is when it holds only letters,
// digits and _ . / \ : - (and does not begin with -), otherwise in single
// quotes, where every kind of single quote PowerShell knows is doubled.
std::string PowerShellWord(std::string_view text);

}  // namespace vantle::text
