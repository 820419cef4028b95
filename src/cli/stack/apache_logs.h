#pragma once

#include <string_view>

namespace vantle::cli {

// Apache's two log files inside the app container, error log first.
inline constexpr std::string_view kApacheErrorLog = "/morvale/logs/apache/error.log";
inline constexpr std::string_view kApacheAccessLog = "/morvale/logs/apache/access.log";

}  // namespace vantle::cli
