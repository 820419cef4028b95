#pragma once

#include <string_view>

namespace vantle::config {

// The local test domain: a default server_name is the app's name under it.
// Kept under .test so that it can never reach a real host.
inline constexpr std::string_view kLocalTestDomain = "vantle.test";

// The organisation's domain: CAS sends users back only to host names under it.
inline constexpr std::string_view kSignInDomain = "example.edu";

// The parent domain of the platform's app host names, shown in the example of
// the CAS advice.
inline constexpr std::string_view kProductionDomain = "morvale.example.edu";

}  // namespace vantle::config
