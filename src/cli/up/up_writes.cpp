/*
 * Turns failed writes into advice and into the end of a step. Steps ask logBroken after writing to
 * the log and leave through logUnwritable when it holds, which takes its advice from writeFix. The
 * build step also uses writeFix directly when staging fails.
 */
#include <cerrno>
#include <string>
#include <string_view>

#include "cli/output_lines.h"
#include "cli/up/up_run.h"
#include "engine/interrupts.h"
#include "term/spinner.h"

namespace vantle::cli {

// Chooses the advice by the system error number. An error that carries no SystemError, or another
// number, gets the general advice about write permission.
std::string writeFix(const Error& failure, const std::string& dir) {
  const SystemError* system = failure.As<SystemError>();
  if (system != nullptr && NoSpaceLeft(system->Number)) {
    return "Fix: free some space on the disk that holds " + dir + ", then run vantle up again.";
  }
  if (system != nullptr && system->Number == EROFS) {
    return "Fix: " + dir + " is on a read-only disk; run vantle up in a copy of the app on a writable one.";
  }
  if (system != nullptr && system->Number == ENAMETOOLONG) {
    return "Fix: shorten the longest paths in " + dir + "; the build's copy of the app sits deeper, in .vantle/context.";
  }
  return "Fix: make sure you can write in " + dir + " and its .vantle folder, then run vantle up again.";
}

bool upRun::logBroken() const { return log->failure().has_value(); }

// Call only when logBroken() is true, because the failure is read without a test. On an ending
// signal it returns without a message.
int upRun::logUnwritable(term::Spinner& spinner, std::string_view label) {
  if (engine::EndingSignal() != 0) return kExitCannotRun;
  const Error failure = *log->failure();
  // The system's own reason; the writer's message would say only "write".
  const SystemError* system = failure.As<SystemError>();
  const std::string reason = system != nullptr ? ErrnoText(system->Number) : failure.message();
  spinner.End(term::KindFail, stepLabel(*printer, label) + "cannot write " + logPath + ": " + reason);
  printer->Fix({writeFix(failure, application().Dir)});
  return kExitCannotRun;
}

}  // namespace vantle::cli
