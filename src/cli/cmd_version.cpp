/*
 * Tells which build of Vantle this is, as one line of text or, with --json, as a JSON object. Both
 * forms are filled from the same version::Info, and a failed write ends with exit code 2.
 */
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/commands.h"
#include "version/version.h"

namespace vantle::cli {

int cmdVersion(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("version", "version [--json]");
  bool& json = flags->Bool("json", false, "print JSON (the stable contract)");
  if (auto parsed = parse(*flags, args); !parsed.ok) return parsed.code;

  version::Info info = version::Get();
  if (json) {
    // An ordered document keeps the keys in the order they are added.
    nlohmann::ordered_json doc;
    doc["version"] = info.Version;
    doc["commit"] = info.Commit;
    doc["modified"] = info.Modified;
    doc["toolchain"] = info.Toolchain;
    doc["os"] = info.OS;
    doc["arch"] = info.Arch;
    return a.writeJSON(doc);
  }
  // A modified build has the suffix joined to its commit, as in "commit abc123-modified".
  std::string line = fmt::format("vantle {} (commit {}{}, {}, {}/{})\n", info.Version, info.Commit,
                                 info.Modified ? "-modified" : "", info.Toolchain, info.OS, info.Arch);
  if (auto written = a.Stdout->Write(line); !written) {
    a.errorf("cannot write to standard output: {}", written.error().message());
    return kExitCannotRun;
  }
  return kExitPass;
}

}  // namespace vantle::cli
