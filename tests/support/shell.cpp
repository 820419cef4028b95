/*
 * Runs a command line through the system's shell with its output sent to files in a temporary
 * folder, which are read back before the folder goes.
 */
#include "support/shell.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace vantle::testing {

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Ends the quoted part, adds an escaped quote and starts a new part: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

ToolRun RunShell(const std::string& command) {
  TempDir capture;
  const std::string out = (capture.path() / "out").string();
  const std::string err = (capture.path() / "err").string();
  // The parentheses make the redirections cover the whole command, such as both halves of "a; b".
  const std::string line = "( " + command + " ) </dev/null >" + ShellQuote(out) + " 2>" + ShellQuote(err);
  const int status = std::system(line.c_str());
  ToolRun run;
  // A shell that could not be started, or that a signal ended, gives -1.
  run.exit_code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

bool HaveTool(std::string_view program) {
  return RunShell("command -v " + ShellQuote(program)).exit_code == 0;
}

}  // namespace vantle::testing
