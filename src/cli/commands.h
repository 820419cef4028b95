#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"

namespace vantle::cli {

using Handler = int (*)(App& a, const std::vector<std::string>& args);

// One row of the command table.
struct Command {
  std::string_view name;
  std::string_view description;
  Handler handler;
};

// The ten commands, in the order the usage text lists them.
std::span<const Command> commands();

// The handlers, each in a file of its own.
int cmdCheck(App& a, const std::vector<std::string>& args);
int cmdInit(App& a, const std::vector<std::string>& args);
int cmdUp(App& a, const std::vector<std::string>& args);
int cmdStatus(App& a, const std::vector<std::string>& args);
int cmdImage(App& a, const std::vector<std::string>& args);
int cmdLogs(App& a, const std::vector<std::string>& args);
int cmdTest(App& a, const std::vector<std::string>& args);
int cmdShell(App& a, const std::vector<std::string>& args);
int cmdDown(App& a, const std::vector<std::string>& args);
int cmdVersion(App& a, const std::vector<std::string>& args);

}  // namespace vantle::cli
