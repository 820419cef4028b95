#include "cli/output_lines.h"
#include "cli/stack/stack_run.h"
#include "cli/stackcmds/handlers.h"
#include "stack/names.h"
#include "text/escapes.h"

namespace vantle::cli {

int cmdStatus(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("status", "status [--json]");
  bool& json = flags->Bool("json", false, "print JSON (the stable contract)");
  if (auto parsed = parse(*flags, args); !parsed.ok) return parsed.code;

  auto [opened, code] = openSnapshot(a);
  if (!opened) return code;
  const stackRun& s = opened->stack;
  const Services& snapshot = opened->services;

  std::vector<std::string> listed = {"app"};
  if (s.c.Database.MySQL) listed.push_back("mysql");
  listed.push_back("proxy");

  bool running = true, healthy = true, fallback = false;
  std::vector<service> services;
  for (const std::string& name : listed) {
    service svc;
    if (auto it = snapshot.find(name); it != snapshot.end()) {
      svc = it->second;
    } else {
      svc.Service = name;
      svc.State = "absent";
    }
    if (svc.State != "running") running = false;
    if (svc.State != "running" || (!svc.Health.empty() && svc.Health != "healthy")) healthy = false;
    if (name == "app" && !svc.label("lumeth.vantle.fallback").empty()) fallback = true;
    services.push_back(std::move(svc));
  }
  const int result = running && healthy ? kExitPass : kExitFindings;

  if (json) {
    nlohmann::ordered_json doc;
    doc["name"] = s.c.Name;
    doc["project"] = stack::Project(s.c);
    doc["image"] = s.c.Image;
    doc["fallback"] = fallback;
    doc["url"] = appURL(s.c);
    doc["running"] = running;
    doc["healthy"] = healthy;
    doc["services"] = nlohmann::ordered_json::array();
    for (const service& svc : services) doc["services"].push_back(ToJSON(svc));
    if (int written = a.writeJSON(doc); written != kExitPass) return written;
    return result;
  }

  auto p = a.printer();
  p->Title("status", s.c.Name);
  if (snapshot.empty()) {
    p->Line(term::KindInfo, s.c.Name + " is not running. Start it with vantle up.");
  } else {
    for (const service& svc : services) {
      term::Kind kind = term::KindFail;
      if (svc.State == "running" && (svc.Health.empty() || svc.Health == "healthy")) kind = term::KindOK;
      if (svc.State == "running" && svc.Health == "starting") kind = term::KindStep;
      // The engine's words, shown as they would be in JSON but without any
      // control sequence.
      std::string shown = text::StripEscapes(svc.State == "running" && !svc.Health.empty() ? svc.Health : svc.State);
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
      p->Line(kind, fmt::format("{}{:<10} {}", stepLabel(*p, label), shown, p->Dim(detail)));
    }
  }
  p->Println("");
  return result;
}

}  // namespace vantle::cli
