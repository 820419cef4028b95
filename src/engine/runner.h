#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.h"
#include "error/error.h"
#include "io/writer.h"

namespace vantle::engine {

// The outcome of Runner::Output.
struct Result {
  std::string Stdout;  // everything written to standard output, untrimmed
  std::string Stderr;  // everything written to standard error
  int Code = 0;        // exit status; -1 when the program did not run or no status was had
  int Signal = 0;      // the signal that ended the program (Code is -1 then); 0 when it exited
  std::optional<Error> Err;  // running or waiting failed; never set for a non-zero exit

  // Whether the program ran and exited with status 0.
  bool OK() const { return !Err && Code == 0; }
};

// How Runner::Stream connects a program. Null reader and writers mean no
// input and discarded output.
struct Stream {
  std::string Dir;               // working folder; empty: Vantle's own
  std::vector<std::string> Env;  // "NAME=value" added after the inherited environment
  io::Reader* Stdin = nullptr;
  io::Writer* Stdout = nullptr;
  io::Writer* Stderr = nullptr;
  // The program gets the terminal (a shell): it stays in the terminal's
  // foreground process group and takes the keyboard's signals itself. Other
  // programs run in a session of their own, without a terminal to read or
  // to stop on, and a cancel stops their process group as a whole. A
  // console given as Stdin makes a run interactive too.
  bool Interactive = false;
};

// Runs outside programs. Nothing else in Vantle starts a process, so tests
// put a scripted runner in its place. Implementations keep no state between
// calls and may be called from several threads at once.
class Runner {
 public:
  virtual ~Runner() = default;

  // The full path of a program found on the search path, or an error.
  virtual vantle::Result<std::string> LookPath(std::string_view name) = 0;

  // Runs name with args in dir (empty: the current folder), with no input and
  // the environment unchanged, and returns both outputs in full. A non-zero
  // exit is reported in Code, never in Err. The program is killed when ctx ends.
  virtual Result Output(const Context& ctx, std::string_view dir, std::string_view name,
                        const std::vector<std::string>& args) = 0;

  // Runs name with args connected as stream says and returns its exit status
  // (non-zero included) or, when it could not be run or waited for, an error
  // (standing for exit code -1). When one writer is given for both outputs it
  // receives one write at a time. All output is delivered before the return.
  virtual vantle::Result<int> Stream(const Context& ctx, const engine::Stream& stream,
                                     std::string_view name, const std::vector<std::string>& args) = 0;
};

// Runs real processes on the host: posix_spawn and poll on POSIX systems
// (exec_runner_posix.cpp), CreateProcessW and a job object on Windows
// (exec_runner_windows.cpp). While a program runs, Vantle does not die of
// the signals (on Windows, the console events) that stop programs before
// it; see interrupts.h. Ending a context sends SIGTERM to the program's
// process group and SIGKILL two seconds later; on Windows it ends the job,
// the program and all it started, at once.
class ExecRunner : public Runner {
 public:
  vantle::Result<std::string> LookPath(std::string_view name) override;
  Result Output(const Context& ctx, std::string_view dir, std::string_view name,
                const std::vector<std::string>& args) override;
  vantle::Result<int> Stream(const Context& ctx, const engine::Stream& stream, std::string_view name,
                             const std::vector<std::string>& args) override;
};

}  // namespace vantle::engine
