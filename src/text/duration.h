#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "error/error.h"

namespace vantle::text {

using Duration = std::chrono::nanoseconds;

// The compact notation of durations: "5m0s", "1h30m0s", "30s", "1.5s",
// "12ms", "0s". Units below a second are used only for durations below one.
std::string FormatDuration(Duration d);

// Reads the compact notation: an optional sign, then one or more numbers
// (decimals allowed) each followed by a unit among ns, us, µs, ms, s, m, h;
// a lone "0" is zero. "90s", "5m", "1h30m", "1.5h".
Result<Duration> ParseDuration(std::string_view text);

}  // namespace vantle::text
