#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/context.h"
#include "engine/info.h"
#include "engine/runner.h"
#include "io/env.h"

namespace vantle::check {

// How a finding turns out. Info is a fact that counts neither way.
enum class Status { OK, Warn, Fail, Info };

// "ok", "warn", "fail" or "info": the word the report's JSON uses.
std::string_view StatusText(Status status);

// One thing check found, with the lines that fix it when it is not fine.
struct Finding {
  std::string ID;  // dotted and stable ("engine.compose"); several may share one
  check::Status Status = Status::OK;
  std::string Title;             // one sentence
  std::vector<std::string> Fix;  // "Fix: ..." then five-blank continuations
};

// The tally of a report; Pass is true exactly when nothing failed.
struct ReportCounts {
  int OK = 0;
  int Warn = 0;
  int Fail = 0;
  bool Pass = true;
};

// Everything check found about one app folder and the engine beside it.
struct Report {
  std::string Dir;
  engine::Info Engine;
  std::vector<Finding> Findings;  // in the order produced
  ReportCounts Summary;
};

struct Env;

// A caller's own findings, run after the computer's; gets the detected engine.
using Hook = std::function<std::vector<Finding>(const engine::Context& ctx, const Env& env, const engine::Info& info)>;

// The default folder of the kernel's handlers for foreign executables.
inline constexpr std::string_view kBinfmtDir = "/proc/sys/fs/binfmt_misc";

// What Run needs from its caller.
struct Env {
  engine::Runner* Runner = nullptr;
  std::string Dir;     // the app folder
  std::string Home;    // the user's home folder
  std::string GOOS;    // the system Vantle runs on: "linux", "darwin", "windows", ...
  std::string GOARCH;  // the processor Vantle runs on
  io::Getenv Getenv;   // may be empty: then no variable is read
  std::string BinfmtDir;                  // empty: kBinfmtDir
  std::vector<std::string> MorvaleFiles;  // empty: the default script list
  bool NeedsAmd64 = false;                // a missing emulation fails instead of warning
  std::vector<Hook> Extra;                // run in order, last
};

// Detects the engine (choice from VANTLE_ENGINE) and collects the engine,
// architecture, line-ending and hook findings, then counts them. Never fails
// and prints nothing; ctx goes to detection and the hooks.
Report Run(const engine::Context& ctx, Env env);

// The tally of findings: info is in no count.
ReportCounts Count(const std::vector<Finding>& findings);

// The JSON objects of the report: keys in field order, "fix" left out when
// empty, the engine as engine::ToJSON writes it.
nlohmann::ordered_json ToJSON(const Finding& finding);
nlohmann::ordered_json ToJSON(const Report& report);

}  // namespace vantle::check
