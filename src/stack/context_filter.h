#pragma once

// Package-private: which of the app's paths StageContext copies, shared by
// context_posix.cpp and context_windows.cpp.

#include <string_view>
#include <vector>

#include "config/config.h"
#include "stack/recipe.h"

namespace vantle::stack {

class ContextFilter {
 public:
  explicit ContextFilter(const config::Config& c);

  // Whether the builder may read rel (slash-separated, from the app
  // folder): the last rule covering it decides.
  bool Admits(std::string_view rel) const;
  // Whether a folder the rules leave out holds a path a rule lets in.
  bool LeadsToAdmitted(std::string_view folder) const;

 private:
  std::vector<ContextRule> rules_;
};

}  // namespace vantle::stack
