#pragma once

#include <string>
#include <vector>

#include "cli/app.h"

namespace vantle::cli {

// `image`: lists, gets and verifies Morvale's images.
// Each handler parses its own options and gives the exit code.
int cmdImage(App& a, const std::vector<std::string>& args);

}  // namespace vantle::cli
