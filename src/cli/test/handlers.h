#pragma once

#include <string>
#include <vector>

#include "cli/app.h"

namespace vantle::cli {

// `test`: smoke-tests the running app through the proxy.
// Each handler parses its own options and gives the exit code.
int cmdTest(App& a, const std::vector<std::string>& args);

}  // namespace vantle::cli
