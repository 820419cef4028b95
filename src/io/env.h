#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vantle::io {

// Reads one environment variable; an unset variable reads as "".
using Getenv = std::function<std::string(std::string_view name)>;

// The process environment.
std::string HostGetenv(std::string_view name);

}  // namespace vantle::io
