/*
 * Plays the part of a process runner from a table of patterns and queued answers. Output and
 * Stream turn their arguments into one Call and pass it through watched, which is defined per
 * platform, to answer, where the run is recorded and its reply chosen. Stream then copies the
 * reply's texts to the caller's writers. Scripts, paths and records share one mutex, which is
 * released before a scripted function runs.
 */
#include "support/fake_runner.h"

#include <algorithm>
#include <memory>

#include "engine/interrupts.h"
#include "text/quote.h"

namespace vantle::testing {

engine::Result Answer(std::string stdout_text, std::string stderr_text, int code) {
  engine::Result r;
  r.Stdout = std::move(stdout_text);
  r.Stderr = std::move(stderr_text);
  r.Code = code;
  return r;
}

engine::Result RunFailure(std::string message) {
  engine::Result r;
  r.Code = -1;
  r.Err = Error(std::move(message));
  return r;
}

FakeRunner& FakeRunner::On(std::string pattern, engine::Result answer) {
  return On(std::move(pattern), [answer = std::move(answer)](const Call&) { return answer; });
}

FakeRunner& FakeRunner::On(std::string pattern, std::function<engine::Result(const Call&)> answer) {
  std::lock_guard lock(mu_);
  // A pattern already known keeps its place in the list and only gains an answer, so scripting it
  // again does not make it the most recent one.
  for (auto& s : scripts_) {
    if (s.pattern == pattern) {
      s.answers.push_back(std::move(answer));
      return *this;
    }
  }
  scripts_.push_back(Script{std::move(pattern), {std::move(answer)}});
  return *this;
}

FakeRunner& FakeRunner::Install(std::string name, std::string path) {
  std::lock_guard lock(mu_);
  // Has to come before the next statement, which moves name away.
  if (path.empty()) path = "/usr/bin/" + name;
  paths_[std::move(name)] = std::move(path);
  return *this;
}

FakeRunner& FakeRunner::CatchSignals() {
  std::lock_guard lock(mu_);
  catch_signals_ = true;
  return *this;
}

std::vector<FakeRunner::Call> FakeRunner::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeRunner::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines;
  for (const auto& c : calls_) lines.push_back(c.Line);
  return lines;
}

bool FakeRunner::Ran(std::string_view pattern) const {
  std::lock_guard lock(mu_);
  return std::any_of(calls_.begin(), calls_.end(), [&](const Call& c) { return Matches(pattern, c.Line); });
}

std::vector<std::string> FakeRunner::Looked() const {
  std::lock_guard lock(mu_);
  return looked_;
}

bool FakeRunner::Matches(std::string_view pattern, std::string_view line) {
  if (pattern.ends_with(" *")) {
    std::string_view words = pattern.substr(0, pattern.size() - 2);
    // The blank after the words keeps whole words apart: "docker compose *" matches "docker
    // compose" and "docker compose up", but not "docker composer".
    return line == words || (line.starts_with(words) && line.size() > words.size() && line[words.size()] == ' ');
  }
  return pattern == line;
}

vantle::Result<std::string> FakeRunner::LookPath(std::string_view name) {
  std::lock_guard lock(mu_);
  // Noted before the search, so that names that are not found are recorded too.
  looked_.emplace_back(name);
  if (auto it = paths_.find(name); it != paths_.end()) return it->second;
  return Fail("cannot run " + text::Quote(name) + ": it is in no folder of the search path (PATH)");
}

engine::Result FakeRunner::answer(Call call) {
  std::function<engine::Result(const Call&)> respond;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    // Goes from the newest pattern back, so a narrow pattern added after "docker *" wins over it.
    for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
      if (!Matches(it->pattern, call.Line)) continue;
      respond = it->answers.front();
      // The last answer is left in place, so the queue does not run empty and front() above stays
      // valid.
      if (it->answers.size() > 1) it->answers.pop_front();
      break;
    }
  }
  // Called outside the lock so that an answer may itself use the runner.
  if (respond) return respond(call);
  engine::Result missing;
  missing.Code = -1;
  missing.Err = Error("fake runner: no answer for " + call.Line);
  return missing;
}

namespace {

// Nothing is quoted, so the one argument "a b" and the two arguments "a" and "b" give the same
// line; Call.Args tells them apart.
std::string joinLine(std::string_view name, const std::vector<std::string>& args) {
  std::string line(name);
  for (const auto& a : args) line += " " + a;
  return line;
}

}  // namespace

engine::Result FakeRunner::Output(const engine::Context&, std::string_view dir, std::string_view name,
                                  const std::vector<std::string>& args) {
  Call call{joinLine(name, args), std::string(name), args, std::string(dir), {}, "", false};
  return watched(std::move(call));
}

vantle::Result<int> FakeRunner::Stream(const engine::Context&, const engine::Stream& stream,
                                       std::string_view name, const std::vector<std::string>& args) {
  Call call{joinLine(name, args), std::string(name), args, stream.Dir, stream.Env, "", true};
  // Read to its end before the answer is made, so that a scripted function finds the whole input
  // in Call.Stdin.
  if (stream.Stdin != nullptr) {
    char buffer[4096];
    for (;;) {
      auto n = stream.Stdin->Read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      call.Stdin.append(buffer, *n);
    }
  }
  engine::Result result = watched(std::move(call));
  // With Err set the program counts as not run and neither text is written; a non-zero Code alone
  // is still a result and is returned as a value.
  if (result.Err) return Fail(*result.Err);
  if (stream.Stdout != nullptr && !result.Stdout.empty()) {
    if (auto st = stream.Stdout->Write(result.Stdout); !st) return Fail(st.error());
  }
  if (stream.Stderr != nullptr && !result.Stderr.empty()) {
    if (auto st = stream.Stderr->Write(result.Stderr); !st) return Fail(st.error());
  }
  return result.Code;
}

}  // namespace vantle::testing
