#include <memory>

#include "cli/stack/stack_run.h"
#include "cli/test/handlers.h"
#include "cli/test/smoke_test.h"
#include "text/escapes.h"

namespace vantle::cli {
namespace {

// Health does not matter here: a stack still starting is tested as it is.
bool isRunning(const Services& snapshot, std::string_view name) {
  auto it = snapshot.find(name);
  return it != snapshot.end() && it->second.State == "running";
}

// Every check in order, each printed as it comes when p is there.
std::vector<testResult> runChecks(const stackRun& s, http::Client& client, term::Printer* p) {
  // Counted before any request, so that only errors of this run count.
  const std::optional<int64_t> lines_before = errorLogLines(s);
  std::vector<testResult> results;
  auto add = [&](testResult r) {
    // The detail quotes the app (its health check's output, its error
    // log): on the console without control sequences, in JSON as it was.
    if (p) {
      p->Line(r.Pass ? term::KindOK : term::KindFail,
              fmt::format("{} {}", p->Bold(fmt::format("{:<14}", text::StripEscapes(r.Name))),
                          text::StripEscapes(r.Detail)));
    }
    results.push_back(std::move(r));
  };
  add(request(s, client, "/", 0, ""));
  add(healthResult(s));
  if (s.c.Test) {
    for (const config::Request& r : s.c.Test->Requests) add(request(s, client, r.Path, r.Status, r.Contains));
  }
  add(fatalResult(s, lines_before));
  return results;
}

int writeResultsJSON(App& a, const stackRun& s, const std::vector<testResult>& results, size_t failed) {
  // The document's members in alphabetical order of their keys.
  nlohmann::ordered_json doc;
  doc["name"] = s.c.Name;
  doc["pass"] = failed == 0;
  doc["results"] = nlohmann::ordered_json::array();
  for (const testResult& r : results) doc["results"].push_back(ToJSON(r));
  doc["url"] = appURL(s.c);
  return a.writeJSON(doc);
}

void printVerdict(term::Printer& p, size_t failed, size_t total) {
  p.Println("");
  if (failed > 0) {
    p.Println("  " + p.Bold(p.Red(fmt::format("{} of {} failed.", failed, total))) +
              " vantle logs app (or --apache) shows what the app said.");
  } else {
    p.Println("  " + p.Bold(p.Green(fmt::format("All {} passed.", total))) +
              " Morvale would not notice the difference.");
  }
  p.Println("");
}

}  // namespace

int cmdTest(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("test", "test [--json]");
  bool& json = flags->Bool("json", false, "print JSON (the stable contract)");
  if (auto parsed = parse(*flags, args); !parsed.ok) return parsed.code;

  auto [opened, code] = openSnapshot(a);
  if (!opened) return code;
  const stackRun& s = opened->stack;
  if (!isRunning(opened->services, "app") || !isRunning(opened->services, "proxy")) {
    a.errorf("{} is not running, so there is nothing to test. Run vantle up first.", s.c.Name);
    return kExitCannotRun;
  }

  std::unique_ptr<term::Printer> p;
  if (!json) {
    p = a.printer();
    p->Title("test", s.c.Name + " at " + appURL(s.c));
  }
  std::unique_ptr<http::Client> own_client;
  http::Client* client = a.HTTP;
  if (client == nullptr) {
    own_client = std::make_unique<http::HostClient>();
    client = own_client.get();
  }

  const std::vector<testResult> results = runChecks(s, *client, p.get());
  size_t failed = 0;
  for (const testResult& r : results) failed += r.Pass ? 0 : 1;
  const int verdict = failed > 0 ? kExitFindings : kExitPass;
  if (json) {
    if (int written = writeResultsJSON(a, s, results, failed); written != kExitPass) return written;
    return verdict;
  }
  printVerdict(*p, failed, results.size());
  return verdict;
}

}  // namespace vantle::cli
