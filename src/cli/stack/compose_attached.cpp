#include "cli/stack/compose_attached.h"

#include "io/escape_filter.h"
#include "term/printer.h"

namespace vantle::cli {

Result<int> composeAttached(const stackRun& s, io::Reader* in, const std::vector<std::string>& args) {
  // Unlike composeTo the two outputs stay apart, so that a developer can
  // redirect one of them; descriptors reach compose as they are, which keeps
  // the console a console for an interactive shell.
  engine::Stream stream;
  stream.Dir = s.a->Dir;
  stream.Env = s.info.ComposeEnv();
  stream.Stdin = in;
  // The program's own descriptors, not the writers wrapped around them, so
  // that compose sees the console as a console (and gives bash a terminal).
  io::FdWriter out(s.a->Stdout->Fd()), err(s.a->Stderr->Fd());
  stream.Stdout = out.Fd() >= 0 ? static_cast<io::Writer*>(&out) : s.a->Stdout;
  stream.Stderr = err.Fd() >= 0 ? static_cast<io::Writer*>(&err) : s.a->Stderr;
  // A shell given the terminal stays in the terminal's foreground group, so
  // that its keys and job control reach it.
  stream.Interactive = in != nullptr && in->Fd() >= 0 && term::IsTerminal(io::FdWriter(in->Fd()));
  io::EscapeFilter filtered(*stream.Stdout);
  if (in == nullptr && !term::IsTerminal(*s.a->Stdout)) stream.Stdout = &filtered;
  return s.a->Runner->Stream(s.ctx, stream, s.bin, s.composeArgs(args));
}

int attachedFailure(const App& a, const Error& err) {
  a.errorf("{}", err.message());
  return kExitCannotRun;
}

}  // namespace vantle::cli
