#include "cli/stack/compose_attached.h"
#include "cli/stack/stack_run.h"
#include "cli/stackcmds/handlers.h"
#include "term/printer.h"

namespace vantle::cli {

namespace {

// Whether compose may give the container a terminal: only when standard
// input is a console. The runner hands a descriptor to compose as it is, so
// compose then sees the console itself.
bool stdinIsTerminal(const App& a) {
  if (a.Stdin == nullptr || a.Stdin->Fd() < 0) return false;
  return term::IsTerminal(io::FdWriter(a.Stdin->Fd()));
}

}  // namespace

int cmdShell(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("shell", "shell [--user morvale] [command...]");
  std::string& user = flags->String(
      "user", "", "run as this user: morvale owns the code, prisoner runs Apache (default root, as Morvale's build does)");
  // Options end at the first word of the command: what follows belongs to
  // the command, dashes and all.
  switch (flags->Parse(args)) {
    case FlagSet::Outcome::kHelp:
      return kExitPass;
    case FlagSet::Outcome::kError:
      return kExitCannotRun;
    case FlagSet::Outcome::kOK:
      break;
  }
  std::vector<std::string> command = flags->Args();
  if (command.empty()) command = {"bash"};

  // Not rendered here: a shell needs the stack that up started.
  auto [opened, code] = openStack(a, engine::Context::Background());
  if (!opened) return code;

  std::vector<std::string> compose_args = {"exec"};
  if (!stdinIsTerminal(a)) compose_args.push_back("-T");
  if (!user.empty()) {
    compose_args.push_back("--user");
    compose_args.push_back(user);
  }
  compose_args.push_back("app");
  compose_args.insert(compose_args.end(), command.begin(), command.end());

  auto ran = composeAttached(*opened, a.Stdin, compose_args);
  if (!ran) return attachedFailure(a, ran.error());
  return *ran;
}

}  // namespace vantle::cli
