#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cli/up/up_run.h"
#include "text/escapes.h"

namespace vantle::cli {
namespace {

int refuse(term::Printer& p, const config::PathProblem& problem) {
  // The title quotes where a link points, which is the app's to choose.
  p.Line(term::KindFail, text::StripEscapes(problem.Title));
  p.Fix({problem.Fix});
  return kExitCannotRun;
}

}  // namespace

int upPreflight(App& a, const stackRun& s, term::Printer& p) {
  namespace fs = std::filesystem;
  // The engine resolves a mounted file's links on this computer: a link out
  // of the app folder would hand the app whatever it points to.
  for (const config::ConfigFile& file : s.c.ConfigFiles) {
    if (auto problem = config::ConfigFileProblem(a.Dir, file.Path)) return refuse(p, *problem);
    std::error_code ec;
    if (fs::exists(fs::path(a.Dir) / fs::path(file.Path).make_preferred(), ec)) continue;
    p.Line(term::KindFail, file.Path + " is missing, and Morvale would mount it into the app.");
    p.Fix({"Fix: create it from its example with test values; vantle check lists every configuration file."});
    return kExitCannotRun;
  }
  if (auto problems = config::PathProblems(a.Dir, s.c); !problems.empty()) return refuse(p, problems.front());

  // The project's own running containers hold its ports.
  if (ownsPorts(s)) return kExitPass;

  std::vector<int64_t> ports = {s.c.HTTPPort};
  if (s.c.Database.MySQL) ports.push_back(s.c.Database.Port);
  for (int64_t port : ports) {
    if (portFree(a, static_cast<int>(port))) continue;
    p.Line(term::KindFail, fmt::format("Port {} is taken by another program.", port));
    p.Fix({fmt::format("Fix: stop that program, or set {} in vantle.json to a free port ({}, say).",
                       port == s.c.HTTPPort ? "http_port" : "database.port", port + 1)});
    return kExitCannotRun;
  }
  return kExitPass;
}

}  // namespace vantle::cli
