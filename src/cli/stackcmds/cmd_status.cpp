/*
 * Reports the state of a stack from a single snapshot, as text or as JSON. readState lays the
 * snapshot over the services the settings call for and sums them up in flags. The exit code comes
 * from those flags before anything is printed, so both forms share it, and a stopped stack gives
 * kExitFindings.
 */
#include "cli/output_lines.h"
#include "cli/stack/stack_run.h"
#include "cli/stackcmds/handlers.h"
#include "stack/names.h"

namespace vantle::cli {
namespace {

// The listed services as the snapshot has them, and what they add up to.
struct stackState {
  std::vector<service> services;
  // Both flags start true and one service is enough to clear them; since app and proxy are listed
  // in every case, they never stay true for want of services.
  bool running = true;
  bool healthy = true;
  bool fallback = false;
};

// The settings decide what is listed, not the snapshot: a container of another service is left
// out, and a listed service without one is entered as "absent".
stackState readState(const stackRun& s, const Services& snapshot) {
  std::vector<std::string> listed = {"app"};
  if (s.c.Database.MySQL) listed.push_back("mysql");
  listed.push_back("proxy");

  stackState state;
  for (const std::string& name : listed) {
    service svc;
    if (auto it = snapshot.find(name); it != snapshot.end()) {
      svc = it->second;
    } else {
      svc.Service = name;
      svc.State = "absent";
    }
    if (svc.State != "running") state.running = false;
    // An empty Health counts as healthy while the service runs. With mysql running but "starting",
    // running stays true and healthy turns false, so status still ends with kExitFindings.
    if (svc.State != "running" || (!svc.Health.empty() && svc.Health != "healthy")) state.healthy = false;
    if (name == "app" && !svc.label("lumeth.vantle.fallback").empty()) state.fallback = true;
    // The move empties svc, so every check on it has to come before this line.
    state.services.push_back(std::move(svc));
  }
  return state;
}

// An ordered_json keeps its keys in the order they are set, so moving a line here changes the
// printed document.
int writeStateJSON(App& a, const stackRun& s, const stackState& state) {
  nlohmann::ordered_json doc;
  doc["name"] = s.c.Name;
  doc["project"] = stack::Project(s.c);
  doc["image"] = s.c.Image;
  doc["fallback"] = state.fallback;
  doc["url"] = appURL(s.c);
  doc["running"] = state.running;
  doc["healthy"] = state.healthy;
  doc["services"] = nlohmann::ordered_json::array();
  for (const service& svc : state.services) doc["services"].push_back(ToJSON(svc));
  return a.writeJSON(doc);
}

// One line per service: its label, its state or health, and where it is.
void printService(term::Printer& p, const stackRun& s, const service& svc, bool fallback) {
  // Failure is the default: running with "unhealthy" keeps KindFail, and so does a service that is
  // "exited" or "absent".
  term::Kind kind = term::KindFail;
  if (svc.State == "running" && (svc.Health.empty() || svc.Health == "healthy")) kind = term::KindOK;
  if (svc.State == "running" && svc.Health == "starting") kind = term::KindStep;
  std::string shown = svc.State == "running" && !svc.Health.empty() ? svc.Health : svc.State;
  std::string label, detail;
  if (svc.Service == "app") {
    label = "App";
    detail = (fallback ? "the stand-in for " : "") + s.c.Image;
  } else if (svc.Service == "mysql") {
    label = "MySQL";
    detail = fmt::format("127.0.0.1:{}, database {}", s.c.Database.Port, s.c.Database.Name);
  } else {
    label = "Proxy";
    detail = appURL(s.c);
  }
  p.Line(kind, fmt::format("{}{:<10} {}", stepLabel(p, label), shown, p.Dim(detail)));
}

}  // namespace

int cmdStatus(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("status", "status [--json]");
  bool& json = flags->Bool("json", false, "print JSON (the stable contract)");
  if (auto parsed = parse(*flags, args); !parsed.ok) return parsed.code;

  auto [opened, code] = openSnapshot(a);
  if (!opened) return code;
  const stackRun& s = opened->stack;
  const stackState state = readState(s, opened->services);
  const int result = state.running && state.healthy ? kExitPass : kExitFindings;

  if (json) {
    // A failed write takes precedence over the stack's own result.
    if (int written = writeStateJSON(a, s, state); written != kExitPass) return written;
    return result;
  }
  auto p = a.printer();
  p->Title("status", s.c.Name);
  // This looks at the snapshot because state.services is never empty: it would show a stack
  // without containers as a list of absent services.
  if (opened->services.empty()) {
    p->Line(term::KindInfo, s.c.Name + " is not running. Start it with vantle up.");
  } else {
    for (const service& svc : state.services) printService(*p, s, svc, state.fallback);
  }
  p->Println("");
  return result;
}

}  // namespace vantle::cli
