#include <chrono>
#include <optional>
#include <string>

#include "cli/output_lines.h"
#include "cli/up/up_run.h"
#include "engine/info.h"
#include "engine/interrupts.h"
#include "http/client.h"
#include "text/escapes.h"
#include "text/fields.h"

namespace vantle::cli {
namespace {

using Clock = std::chrono::steady_clock;

// now + limit, held at the clock's end rather than wrapping round (--wait
// takes up to about 2.5 million hours).
Clock::time_point deadlineAfter(Clock::time_point now, text::Duration limit) {
  if (limit > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + limit;
}

}  // namespace

std::string describe(const service& s) {
  if (s.State.empty()) return "no container";
  if (!s.Health.empty()) return s.State + ", " + s.Health;
  if (s.State == "exited") return "exited with " + std::to_string(s.ExitCode);
  return s.State;
}

std::pair<service, bool> upRun::waitFor(const std::string& name, text::Duration limit) {
  const auto deadline = deadlineAfter(application().Now(), limit);
  service last;
  // When the snapshots began to fail, one after the other. (A flag beside a
  // plain time point: GCC's -Wmaybe-uninitialized misreads an optional one.)
  bool failing = false;
  Clock::time_point failingSince{};
  engineSilent.reset();
  for (;;) {
    if (engine::EndingSignal() != 0) return {last, false};
    auto snapshot = opened->ps();
    if (snapshot) {
      failing = false;
      auto it = snapshot->find(name);
      last = it == snapshot->end() ? service{} : it->second;
      if (last.Health == "healthy") return {last, true};
      if (last.State == "running" && last.Health.empty()) return {last, true};
      if (last.Health == "unhealthy" || last.State == "exited" || last.State == "dead") return {last, false};
      if (last.Health == "starting") nudgeHealth(name);
    } else {
      // A snapshot may fail once; an engine that no longer answers would
      // otherwise be waited for until the limit and blamed on the app.
      const auto now = application().Now();
      if (!failing) failingSince = now;
      failing = true;
      if (now - failingSince >= kEngineSilence || now > deadline) {
        engineSilent = snapshot.error();
        return {last, false};
      }
    }
    if (application().Now() > deadline) return {last, false};
    application().Sleep(kPollPause);
  }
}

void upRun::nudgeHealth(const std::string& name) {
  if (opened->info.Kind != engine::kKindPodman || !application().Runner->LookPath("podman")) return;
  auto known = ids.find(name);
  if (known == ids.end()) {
    engine::Result r = opened->compose({"ps", "-a", "-q", name});
    std::string id(text::TrimSpace(r.Stdout));
    if (!r.OK() || id.empty()) return;
    known = ids.emplace(name, id).first;
  }
  const std::string& id = known->second;
  engine::Result r =
      application().Runner->Output(opened->ctx, application().Dir, "podman", {"healthcheck", "run", id});
  logLine("== vantle: podman healthcheck run " + name + " (" + id + "): exit " + std::to_string(r.Code) + " " +
          std::string(text::TrimSpace(r.Stdout + r.Stderr)));
}

std::vector<std::string> upRun::serviceLogs(const std::string& name, int n) const {
  engine::Result r = opened->compose({"logs", "--no-color", "--tail", std::to_string(n), name});
  // Compose erases each line before writing it, even to a pipe.
  return lastLines(text::StripEscapes(r.Stdout + r.Stderr), static_cast<size_t>(n));
}

std::string upRun::lastHealthOutput() const {
  engine::Result ps = opened->compose({"ps", "-a", "-q", "app"});
  std::string id(text::TrimSpace(ps.Stdout));
  if (!ps.OK() || id.empty()) return "";
  engine::Result r = application().Runner->Output(
      opened->ctx, application().Dir, opened->engineBin(),
      {"inspect", "--format", "{{if .State.Health}}{{range .State.Health.Log}}{{.Output}}{{end}}{{end}}", id});
  // What the app's health check printed, shown under Vantle's own lines.
  std::vector<std::string> last = lastLines(text::StripEscapes(r.Stdout), 1);
  return last.empty() ? "" : std::string(text::TrimSpace(last.back()));
}

Result<int> upRun::probe(text::Duration limit) const {
  http::HostClient fallback;
  http::Client& client = application().HTTP != nullptr ? *application().HTTP : fallback;
  const auto deadline = deadlineAfter(application().Now(), limit);
  http::Request request;
  request.URL = "http://127.0.0.1:" + std::to_string(settings().HTTPPort) + "/";
  request.Timeout = std::chrono::seconds(10);
  // Any answer from the proxy's own address proves it answers; a front page
  // that sends the browser to a sign-in elsewhere must not send Vantle there.
  request.StayOnOrigin = true;
  for (;;) {
    auto answer = client.Do(request);
    const bool late = application().Now() > deadline;
    if (!answer) {
      if (late) return Fail(answer.error());
      application().Sleep(kPollPause);
      continue;
    }
    // A 503 is the proxy saying the app is not in its pool yet.
    if (answer->Status == 503 && !late) {
      application().Sleep(kPollPause);
      continue;
    }
    return answer->Status;
  }
}

}  // namespace vantle::cli
