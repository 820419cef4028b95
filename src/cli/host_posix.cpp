/*
 * Resets SIGCHLD, asks the system for the working folder and takes the home folder from HOME.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "cli/host.h"
#include "io/env.h"

namespace vantle::cli {

void prepareProcess() { ::signal(SIGCHLD, SIG_DFL); }

Result<std::string> workingFolder() {
  char buffer[PATH_MAX];
  // Also fails when the path does not fit the buffer.
  if (::getcwd(buffer, sizeof buffer) == nullptr) return Fail(ErrnoText(errno));
  return std::string(buffer);
}

std::string homeFolder() { return io::HostGetenv("HOME"); }

}  // namespace vantle::cli
