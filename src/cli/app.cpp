/*
 * Gives the commands their shared plumbing for errors, options, printing, JSON and folders. A
 * command makes its option set with newFlags, hands it to parse, and goes on only if ok is set,
 * otherwise ending with the code it was given. Results go to Stdout, problems to Stderr.
 */
#include "cli/app.h"

#include "text/json.h"
#include "text/path.h"

namespace vantle::cli {

void App::writeError(std::string_view message) const {
  std::string line = "vantle: ";
  line.append(message).append("\n");
  (void)Stderr->Write(line);
}

std::unique_ptr<FlagSet> App::newFlags(std::string name, std::string usage_line) const {
  auto flags = std::make_unique<FlagSet>(std::move(name), std::move(usage_line), *Stderr);
  if (FlagProbe) flags->SetProbe(FlagProbe);
  return flags;
}

std::unique_ptr<term::Printer> App::printer() const {
  auto p = term::New(*Stdout, Getenv, GOOS, Plain);
  if (SpinnerClock) p->now = SpinnerClock;
  return p;
}

int App::writeJSON(const nlohmann::ordered_json& value) const {
  auto written = Stdout->Write(text::EncodeJSON(value, text::HtmlEscape::kOn));
  if (!written) {
    errorf("cannot write JSON: {}", written.error().message());
    return kExitCannotRun;
  }
  return kExitPass;
}

std::string resolveDir(std::string_view current, std::string_view folder) {
  if (text::IsAbsHost(folder)) return text::CleanHost(folder);
  return text::JoinHost(current, folder);
}

// Each round takes one positional off the front and parses what is left, so "web --json db" gives
// web and db with json set.
ParseOutcome parse(FlagSet& flags, const std::vector<std::string>& args) {
  ParseOutcome out;
  std::vector<std::string> rest = args;
  for (;;) {
    switch (flags.Parse(rest)) {
      case FlagSet::Outcome::kHelp:
        // Help ends the command too, but as a success.
        return {{}, kExitPass, false};
      case FlagSet::Outcome::kError:
        return {{}, kExitCannotRun, false};
      case FlagSet::Outcome::kOK:
        break;
    }
    rest = flags.Args();
    if (rest.empty()) break;
    // Words after "--" are taken whole; another round could read them as options.
    if (flags.dashdash()) {
      out.positionals.insert(out.positionals.end(), rest.begin(), rest.end());
      break;
    }
    out.positionals.push_back(rest.front());
    rest.erase(rest.begin());
  }
  out.ok = true;
  return out;
}

}  // namespace vantle::cli
