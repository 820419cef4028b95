#include "cli/compose_attached.h"

namespace vantle::cli {

Result<int> composeAttached(const stackRun& s, io::Reader* in, const std::vector<std::string>& args) {
  // Unlike composeTo the two outputs stay apart, so that a developer can
  // redirect one of them; descriptors reach compose as they are, which keeps
  // the console a console for an interactive shell.
  engine::Stream stream;
  stream.Dir = s.a->Dir;
  stream.Env = s.info.ComposeEnv();
  stream.Stdin = in;
  stream.Stdout = s.a->Stdout;
  stream.Stderr = s.a->Stderr;
  return s.a->Runner->Stream(s.ctx, stream, s.bin, s.composeArgs(args));
}

int attachedFailure(const App& a, const Error& err) {
  a.errorf("{}", err.message());
  return kExitCannotRun;
}

}  // namespace vantle::cli
