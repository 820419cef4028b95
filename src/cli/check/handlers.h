#pragma once

#include <string>
#include <vector>

#include "cli/app.h"

namespace vantle::cli {

// `check`: what to fix before Vantle can run Morvale here.
// Each handler parses its own options and gives the exit code.
int cmdCheck(App& a, const std::vector<std::string>& args);

}  // namespace vantle::cli
