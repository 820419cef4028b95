#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"

namespace vantle::cli {

// `image`: lists, gets and verifies Morvale's images.
// Each handler parses its own options and gives the exit code.
int cmdImage(App& a, const std::vector<std::string>& args);

// One word after `image`: the table cmdImage dispatches by, which shell
// completion offers too.
struct ImageCommand {
  std::string_view name;
  std::string_view alias;  // a second name it answers to, or ""
  std::string_view description;
  int (*handler)(App& a, const std::vector<std::string>& args);
};
std::span<const ImageCommand> imageCommands();

}  // namespace vantle::cli
