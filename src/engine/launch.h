#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/writer.h"

namespace vantle::engine {

// One run of the runner: the program found on the path, what it is called
// with, and how it is connected. Null reader and writers mean no input and
// discarded output.
struct Launch {
  std::string path;
  std::string_view name;
  const std::vector<std::string>& args;
  std::string_view dir;
  const std::vector<std::string>& env;
  io::Reader* in;
  io::Writer* out;
  io::Writer* err;
  bool interactive;
};

}  // namespace vantle::engine
