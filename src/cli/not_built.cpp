#include "cli/commands.h"

// Commands whose work has not landed yet say so plainly instead of
// pretending; each moves to a file of its own when it is built.
namespace vantle::cli {
namespace {

int notBuilt(App& a, std::string_view command) {
  a.errorf("{} is not built yet", command);
  return kExitCannotRun;
}

}  // namespace

int cmdLogs(App& a, const std::vector<std::string>&) { return notBuilt(a, "logs"); }
int cmdTest(App& a, const std::vector<std::string>&) { return notBuilt(a, "test"); }
int cmdShell(App& a, const std::vector<std::string>&) { return notBuilt(a, "shell"); }

}  // namespace vantle::cli
