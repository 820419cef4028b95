#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runner.h"

namespace vantle::testing {

// A scripted engine::Runner for tests: no process is started.
//
//   FakeRunner run;
//   run.Install("docker");                                  // LookPath finds /usr/bin/docker
//   run.On("docker context show", Answer("default\n"));
//   run.On("docker info --format {{json .}}", Answer("", "no daemon\n", 1));
//   run.On("docker compose *", Answer("", "", 1));          // any further arguments
//   run.On("git lfs version", RunFailure("cannot run \"git\": it is in no folder of the search path (PATH)"));
//   ... code under test ...
//   EXPECT_THAT(run.Lines(), ElementsAre("docker context show", ...));
//
// A command line is the program name and its arguments joined by single
// blanks. A pattern matches a line exactly, or, ending in " *", every line
// that starts with the words before the star. The most recently added
// matching pattern answers. Output answers with its Result; Stream writes
// the Result's Stdout and Stderr to the stream's writers and returns its
// Code, or its Err. Several On calls for one pattern queue answers: each run
// takes the next, and the last one repeats. A line with no answer gets Code
// -1 and the Err "fake runner: no answer for <line>", and is recorded too.
// Safe to call from several threads.
// An answer of a program that ran: its output, error output and exit status.
engine::Result Answer(std::string stdout_text, std::string stderr_text = "", int code = 0);
// An answer of a program that could not be run: Code -1 and Err message.
engine::Result RunFailure(std::string message);

class FakeRunner : public engine::Runner {
 public:
  // One recorded run.
  struct Call {
    std::string Line;               // name and arguments joined by blanks
    std::string Name;
    std::vector<std::string> Args;
    std::string Dir;                // Output's dir or Stream's Dir
    std::vector<std::string> Env;   // Stream's Env
    std::string Stdin;              // everything Stream's Stdin held
    bool Streamed = false;          // through Stream rather than Output
  };

  // Scripts the answer for a pattern (see above).
  FakeRunner& On(std::string pattern, engine::Result answer);
  // Scripts an answer computed from the call, for answers that depend on
  // what ran before.
  FakeRunner& On(std::string pattern, std::function<engine::Result(const Call&)> answer);

  // Makes LookPath find name at path ("/usr/bin/<name>" when path is empty).
  FakeRunner& Install(std::string name, std::string path = "");

  // From now on each run holds the signal handlers a real run holds
  // (engine::InterruptWatch) while its answer is made, so that an answer may
  // raise a signal as if it came while its program ran; once Vantle is
  // ending, nothing more runs (and nothing is recorded). For tests in a
  // process of their own: the ending is for good.
  FakeRunner& CatchSignals();

  // Every run so far, in order.
  std::vector<Call> Calls() const;
  // Their command lines, in order.
  std::vector<std::string> Lines() const;
  // Whether a run's line matched pattern.
  bool Ran(std::string_view pattern) const;
  // Every name LookPath was asked about, in order.
  std::vector<std::string> Looked() const;

  vantle::Result<std::string> LookPath(std::string_view name) override;
  engine::Result Output(const engine::Context& ctx, std::string_view dir, std::string_view name,
                        const std::vector<std::string>& args) override;
  vantle::Result<int> Stream(const engine::Context& ctx, const engine::Stream& stream, std::string_view name,
                             const std::vector<std::string>& args) override;

  // Whether pattern matches line by the rules above.
  static bool Matches(std::string_view pattern, std::string_view line);

 private:
  struct Script {
    std::string pattern;
    std::deque<std::function<engine::Result(const Call&)>> answers;
  };
  engine::Result answer(Call call);
  // The answer as a real run under the signal handlers gives it.
  engine::Result watched(Call call);

  mutable std::mutex mu_;
  std::vector<Script> scripts_;
  std::map<std::string, std::string, std::less<>> paths_;
  std::vector<Call> calls_;
  std::vector<std::string> looked_;
  bool catch_signals_ = false;
};

}  // namespace vantle::testing
