#pragma once

#include <string>
#include <vector>

#include "cli/app.h"

namespace vantle::cli {

// The commands on a stack that is already up: `status`, `logs`, `shell` and `down`.
// Each handler parses its own options and gives the exit code.
int cmdStatus(App& a, const std::vector<std::string>& args);
int cmdLogs(App& a, const std::vector<std::string>& args);
int cmdShell(App& a, const std::vector<std::string>& args);
int cmdDown(App& a, const std::vector<std::string>& args);

}  // namespace vantle::cli
