#pragma once

#include <string>
#include <vector>

#include "cli/app.h"

namespace vantle::cli {

// `up`: runs the app the way Morvale runs it, behind the proxy.
// Each handler parses its own options and gives the exit code.
int cmdUp(App& a, const std::vector<std::string>& args);

}  // namespace vantle::cli
