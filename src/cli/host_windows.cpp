#include <filesystem>

#include "cli/host.h"
#include "io/env.h"

namespace vantle::cli {

// Windows has no SIGCHLD; a child's exit code can always be had.
void prepareProcess() {}

Result<std::string> workingFolder() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return Fail(ec.message());
  return dir.string();
}

std::string homeFolder() { return io::HostGetenv("USERPROFILE"); }

}  // namespace vantle::cli
