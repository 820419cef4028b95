#pragma once

#include <string>
#include <vector>

#include "cli/app.h"

namespace vantle::cli {

// `init`: writes vantle.json from what the app folder shows.
// Each handler parses its own options and gives the exit code.
int cmdInit(App& a, const std::vector<std::string>& args);

}  // namespace vantle::cli
