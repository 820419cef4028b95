/*
 * Holds the table that ties a command word to its help line and handler. Completion walks the same
 * table to offer the names and to find the handler it probes for options, so a new row is
 * completed too; image alone has a branch of its own there, for its subcommands.
 */
#include "cli/commands.h"

#include <array>

#include "cli/check/handlers.h"
#include "cli/image/handlers.h"
#include "cli/init/handlers.h"
#include "cli/stackcmds/handlers.h"
#include "cli/test/handlers.h"
#include "cli/up/handlers.h"

namespace vantle::cli {

std::span<const Command> commands() {
  // Static, so the returned span outlives the call. The size must match the rows: too few rows
  // would leave an empty one with a null handler.
  static constexpr std::array<Command, 10> kCommands = {{
      {"check", "tell you what to fix before Vantle can run Morvale here, one finding per line",
       cmdCheck},
      {"init", "write vantle.json, the app's Morvale settings (--from-drovik reads a Drovik kit)",
       cmdInit},
      {"up", "run the app the way Morvale runs it, behind the proxy (--fallback: on the stand-in image)",
       cmdUp},
      {"status", "show how the app, MySQL and the proxy are doing", cmdStatus},
      {"image", "list, get or verify Morvale's images (get downloads one and checks it is Morvale's)",
       cmdImage},
      {"logs", "show the app's output (-f follows; --apache shows Apache's own logs)", cmdLogs},
      {"test", "smoke test the running app through the proxy (plus the requests in vantle.json)",
       cmdTest},
      {"shell", "open a shell in the app container", cmdShell},
      {"down", "stop the app (the database stays; --volumes empties it)", cmdDown},
      {"version", "print Vantle's version", cmdVersion},
  }};
  return kCommands;
}

}  // namespace vantle::cli
