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

// The spine's own command; the others come from their families' handlers.h.
int cmdVersion(App& a, const std::vector<std::string>& args);

// The hidden `__complete` that shell completion asks (complete.cpp).
int cmdComplete(App& a, const std::vector<std::string>& args);

}  // namespace vantle::cli
