/*
 * Runs the checks in a fixed order and gathers their findings into one report, which can then be
 * turned into JSON. Engine detection comes first, because the engine findings and every hook in
 * env.Extra are given its result. Findings stay in the order they are appended, and the summary is
 * counted from the finished list.
 */
#include <utility>

#include "check/arch.h"
#include "check/check.h"
#include "check/crlf.h"
#include "check/engine_findings.h"
#include "engine/detect.h"

namespace vantle::check {

std::string_view StatusText(Status status) {
  switch (status) {
    case Status::OK:
      return "ok";
    case Status::Warn:
      return "warn";
    case Status::Fail:
      return "fail";
    case Status::Info:
      return "info";
  }
  return "info";
}

Report Run(const engine::Context& ctx, Env env) {
  // env is taken by value, so filling in the default leaves the caller's copy alone.
  if (env.BinfmtDir.empty()) env.BinfmtDir = std::string(kBinfmtDir);
  const std::string choice = env.Getenv ? env.Getenv("VANTLE_ENGINE") : std::string();

  Report report;
  report.Dir = env.Dir;
  report.Engine = engine::DetectChoice(ctx, *env.Runner, choice);
  const engine::Info& info = report.Engine;

  const std::string docker_host = env.Getenv ? env.Getenv("DOCKER_HOST") : std::string();
  report.Findings = engineFindings(env.GOOS, info, docker_host);
  if (info.Running) report.Findings.push_back(archFindings(env, info));
  for (Finding& finding : crlfFindings(env)) report.Findings.push_back(std::move(finding));
  for (const Hook& hook : env.Extra) {
    for (Finding& finding : hook(ctx, env, info)) report.Findings.push_back(std::move(finding));
  }
  // Counted last, or failures found by the hooks would be missing from Pass.
  report.Summary = Count(report.Findings);
  return report;
}

// Info findings have no counter, so the numbers can add up to less than the list. Only failures
// decide Pass: two warnings and no failure give Warn 2 and Pass true.
ReportCounts Count(const std::vector<Finding>& findings) {
  ReportCounts counts;
  for (const Finding& finding : findings) {
    if (finding.Status == Status::OK) ++counts.OK;
    if (finding.Status == Status::Warn) ++counts.Warn;
    if (finding.Status == Status::Fail) ++counts.Fail;
  }
  counts.Pass = counts.Fail == 0;
  return counts;
}

nlohmann::ordered_json ToJSON(const Finding& finding) {
  nlohmann::ordered_json out;
  out["id"] = finding.ID;
  out["status"] = StatusText(finding.Status);
  out["title"] = finding.Title;
  // The key is left out when there is no fix, so readers must treat it as optional.
  if (!finding.Fix.empty()) out["fix"] = finding.Fix;
  return out;
}

nlohmann::ordered_json ToJSON(const Report& report) {
  nlohmann::ordered_json out;
  out["dir"] = report.Dir;
  out["engine"] = engine::ToJSON(report.Engine);
  out["findings"] = nlohmann::ordered_json::array();
  for (const Finding& finding : report.Findings) out["findings"].push_back(ToJSON(finding));
  out["summary"] = {{"ok", report.Summary.OK},
                    {"warn", report.Summary.Warn},
                    {"fail", report.Summary.Fail},
                    {"pass", report.Summary.Pass}};
  return out;
}

}  // namespace vantle::check
