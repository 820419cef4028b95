/*
 * Takes a stack down through one captured compose call and turns its result into a closing line
 * and an exit code. The stack is opened and rendered first, because compose down reads the
 * project's file. The call's output is not streamed, so a spinner stands in for it until the
 * result is known.
 */
#include "cli/output_lines.h"
#include "cli/stack/stack_run.h"
#include "cli/stackcmds/handlers.h"
#include "term/spinner.h"
#include "text/escapes.h"

namespace vantle::cli {

int cmdDown(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("down", "down [--volumes]");
  bool& volumes = flags->Bool("volumes", false, "also empty the local database and logs (fake data only, but it is gone)");
  if (auto parsed = parse(*flags, args); !parsed.ok) return parsed.code;

  auto [opened, code] = openRenderedStack(a, engine::Context::Background());
  if (!opened) return code;
  const stackRun& s = *opened;

  auto p = a.printer();
  p->Title("down", s.c.Name);
  auto spinner = p->Spin("stopping " + s.c.Name);
  // With --remove-orphans, compose also removes the project's containers whose service its file no
  // longer defines.
  std::vector<std::string> down = {"down", "--remove-orphans"};
  if (volumes) down.push_back("--volumes");
  engine::Result r = s.compose(down);
  if (r.OK()) {
    std::string done;
    if (volumes) {
      done = s.c.Name + " is stopped, and its database and logs are emptied.";
    } else if (s.c.Database.MySQL) {
      done = s.c.Name + " is stopped. Its database waits for the next vantle up (vantle down --volumes empties it).";
    } else {
      done = s.c.Name + " is stopped.";
    }
    spinner->End(term::KindOK, done);
    p->Println("");
    return kExitPass;
  }
  spinner->End(term::KindFail, "could not stop " + s.c.Name + ".");
  // Compose's error text may carry control sequences, so they go before its last 8 lines are
  // shown.
  p->Fix(lastLines(text::StripEscapes(r.Stderr), 8));
  return kExitCannotRun;
}

}  // namespace vantle::cli
