/*
 * Carries out the check command: loads the app's settings, runs the engine and settings checks as
 * one report, and prints it as text or JSON. Questions to the engine are started early, on a
 * guessed engine, while check::Run detects the real one. projectFindings is added to the run as a
 * hook, so it is called once the engine is known and its findings follow the engine's. The exit
 * code depends on failures alone; warnings still pass.
 */
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "check/check.h"
#include "cli/check/handlers.h"
#include "cli/stack/stack_run.h"
#include "config/config.h"
#include "config/keys.h"
#include "engine/command_lines.h"
#include "engine/overlap.h"
#include "stack/names.h"
#include "stack/render.h"
#include "text/escapes.h"
#include "text/fields.h"
#include "version/version.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using check::Finding;
using check::Status;

const char kEditFix[] = "Fix: edit vantle.json, or start over with vantle init --force.";

// Gives one finding for each configured file, decided by the first test that settles it: a refused
// path, a missing file, one that cannot be read, keys without values, and otherwise OK.
std::vector<Finding> configFileFindings(const App& a, const config::Config& c) {
  std::vector<Finding> found;
  for (const config::ConfigFile& entry : c.ConfigFiles) {
    const std::string& path = entry.Path;
    // Only the path used for the lookup gets the host's separators; the messages show it as the
    // settings spell it.
    const fs::path file = fs::path(a.Dir) / fs::path(path).make_preferred();
    // Refused before it is read: the keys of a file elsewhere are none of
    // the app's business, and a pipe would never end.
    if (auto problem = config::ConfigFileProblem(a.Dir, path)) {
      found.push_back({"config.files", Status::Fail, problem->Title, {problem->Fix}});
      continue;
    }
    std::error_code ec;
    // The error_code form reports a failed lookup instead of throwing, so one bad path does not
    // end the whole check.
    const fs::file_status examined = fs::status(file, ec);
    if (ec || !fs::exists(examined)) {
      found.push_back({"config.files",
                       Status::Fail,
                       path + " is missing (a configuration file Morvale gives the app).",
                       {"Fix: create " + path +
                        " from its example, with test values only (never production values on a laptop)."}});
      continue;
    }
    // Gives the names of the keys, not their values, so the finding can list them without showing
    // a secret.
    auto missing = config::MissingKeys(file, entry.RequiredKeys);
    if (!missing) {
      found.push_back({"config.files", Status::Fail, path + " could not be read: " + missing.error().message(), {}});
    } else if (!missing->empty()) {
      found.push_back({"config.files",
                       Status::Fail,
                       fmt::format("{} has no value for: {}.", path, fmt::join(*missing, ", ")),
                       {"Fix: open " + path + " and fill those in with test values. Vantle never prints them."}});
    } else {
      found.push_back({"config.files", Status::OK, path + " is there, with its required keys filled in.", {}});
    }
  }
  return found;
}

// Compares the id of the local image with the catalog's. None of the outcomes is a failure, so the
// image alone never makes the check fail. It is called from a query started by projectFindings, at
// the same time as other work there.
Finding imageFinding(App& a, const engine::Context& ctx, const std::string& engine_bin, const config::Config& c,
                     engine::EarlyAnswers* early) {
  const std::string& image = c.Image;
  engine::Result r = askEngine(a, ctx, early, engine_bin, engine::ImageIDArgs(image));
  // A result that is not OK is read as the image being absent.
  if (!r.OK()) {
    return {"image",
            Status::Warn,
            image + " is not on this computer yet.",
            {"Fix: vantle image get (it checks the download against Morvale's), or use the stand-in for now: vantle "
             "up --fallback."}};
  }
  // White space around the id, such as a closing line break, would spoil the comparison with the
  // catalog.
  const std::string id(text::TrimSpace(r.Stdout));
  const std::string shown = catalog::ShortID(id);
  std::optional<catalog::Image> listed = a.Catalog().Find(image);
  if (listed && listed->Matches(id)) {
    return {"image", Status::OK, image + " is here and matches Morvale (" + shown + ").", {}};
  }
  // A listing without an id gives nothing to compare with, so it falls through to the Info answer.
  if (listed && !listed->ImageID.empty()) {
    return {"image",
            Status::Warn,
            image + " is here, but it is not the build Morvale runs (" + shown + ").",
            {"Fix: vantle image get replaces it with Morvale's own."}};
  }
  return {"image", Status::Info,
          image + " is here (" + shown + "); Vantle's catalog does not list it, so it cannot vouch for it.", {}};
}

// "Port 8080 is" or "Ports 8080 and 3307 are".
std::string portWord(const std::vector<int>& ports) {
  if (ports.size() == 1) return fmt::format("Port {} is", ports.front());
  std::vector<std::string> numbers;
  for (int port : ports) numbers.push_back(std::to_string(port));
  return fmt::format("Ports {} are", fmt::join(numbers, " and "));
}

// owned: whether the project's own containers run (ownsPorts).
Finding portsFinding(App& a, bool owned, const config::Config& c) {
  // The project's own containers hold these ports while they run, so probing them would blame
  // another program.
  if (owned) {
    return {"ports", Status::OK, c.Name + " is running, so its ports are its own.", {}};
  }
  std::vector<int> tested = {static_cast<int>(c.HTTPPort)};
  // The database port counts only when the settings ask for MySQL. With 8080 and 3307 tested and
  // only 3307 in use, the title reads "Port 3307 is taken by another program."
  if (c.Database.MySQL) tested.push_back(static_cast<int>(c.Database.Port));
  std::vector<int> taken;
  for (int port : tested) {
    if (!portFree(a, port)) taken.push_back(port);
  }
  if (!taken.empty()) {
    return {"ports",
            Status::Fail,
            portWord(taken) + " taken by another program.",
            {"Fix: stop that program, or set http_port (or database.port) in vantle.json to a free port."}};
  }
  return {"ports", Status::OK, portWord(tested) + " free.", {}};
}

std::string capitalized(std::string text) {
  // Only a first letter from a to z is changed; empty text and any other first character stay as
  // they are.
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  }
  return text;
}

// The choices of a render from the settings alone, as status makes it.
stack::RenderChoices renderChoices(const App& a, const config::Config& c) {
  stack::RenderChoices choices;
  choices.BaseImage = c.Image;
  choices.VantleVersion = version::Get().Version;
  choices.images = stackImages(a);
  return choices;
}

// A failed load gives a single finding and returns, since everything after it needs the settings.
// Otherwise the order is settings, configuration files, paths, image, ports, with the last two
// only when the engine runs.
std::vector<Finding> projectFindings(App& a, const engine::Context& ctx, const engine::Info& info,
                                     const config::Loaded& loaded, engine::EarlyAnswers* early) {
  if (loaded.error) {
    const Error& err = *loaded.error;
    // A folder without settings is a warning, so the check can still pass before vantle init has
    // been run.
    if (err.Is<config::ErrNoSettings>()) {
      return {{"config.vantle-json",
               Status::Warn,
               "No vantle.json here yet, so Vantle does not know this app's Morvale settings.",
               {"Fix: run vantle init (or vantle init --from-drovik if the app has Drovik's vantle kit)."}}};
    }
    if (const auto* invalid = err.As<config::ValidationError>()) {
      // The last problem first: validation lists the basic ones first, and
      // they end up right above the edit line.
      std::vector<std::string> fix;
      // Problems A, B and C come out as "- C", "- B", "- A", followed by the edit line.
      for (auto it = invalid->Problems.rbegin(); it != invalid->Problems.rend(); ++it) fix.push_back("- " + *it);
      fix.emplace_back(kEditFix);
      return {{"config.vantle-json", Status::Fail, "vantle.json has problems:", std::move(fix)}};
    }
    if (err.Is<config::ErrNoAppFolder>()) {
      return {{"config.vantle-json", Status::Fail, capitalized(err.message()) + ".",
               {"Fix: run vantle in the app's folder, or name that folder with -C."}}};
    }
    return {{"config.vantle-json", Status::Fail, err.message(), {kEditFix}}};
  }
  const config::Config& c = *loaded.config;
  // "Ready" must mean that up can write the stack: whatever would stop the
  // render stops the check too, in the render's own words.
  std::vector<Finding> found;
  // A failure here does not return: the files, paths and ports are still checked, so one run shows
  // all of these problems together.
  if (auto renderable = stack::CheckRender(a.Dir, c, renderChoices(a, c)); !renderable) {
    // Editing vantle.json would not get rid of a foreign entry, so that case has its own fix.
    const bool foreign = renderable.error().Is<stack::ErrForeignEntry>();
    found.push_back({"config.vantle-json", Status::Fail, renderable.error().message(),
                     {foreign ? "Fix: remove it; Vantle makes its own on the next vantle up." : kEditFix}});
  } else {
    found.push_back({"config.vantle-json", Status::OK,
                     fmt::format("vantle.json: {} on {}, {} mode.", c.Name, c.Image, c.Mode), {}});
  }
  // The image and the project's containers are separate questions to the
  // engine: both are asked at once, while the configuration files are read.
  const std::string engine_bin = engine::EngineProgram(info);
  // The queries hold engine_bin and the settings by reference, so both must outlive them. Each
  // future stays empty if its query is not started.
  std::future<Finding> image;
  std::future<bool> owned;
  if (info.Running) {
    // Other images are not asked about and get no image finding; the valid() test below relies on
    // that.
    if (c.Image.starts_with("morvale/")) {
      image = engine::StartQuery(engine::Queries::Overlapped,
                                 [&a, &ctx, &engine_bin, &c, early] { return imageFinding(a, ctx, engine_bin, c, early); });
    }
    owned = engine::StartQuery(engine::Queries::Overlapped,
                               [&a, &ctx, &engine_bin, &c, early] { return ownsPorts(a, ctx, engine_bin, c, early); });
  }
  for (Finding& finding : configFileFindings(a, c)) found.push_back(std::move(finding));
  for (const config::PathProblem& problem : config::PathProblems(a.Dir, c)) {
    found.push_back({"config.paths", Status::Fail, problem.Title, {problem.Fix}});
  }
  // This return must come before owned.get(): with no running engine that future was never filled,
  // and calling get() on it is not allowed.
  if (!info.Running) return found;
  // Collected in a fixed order, so the report reads the same whichever answer arrives first.
  if (image.valid()) found.push_back(image.get());
  found.push_back(portsFinding(a, owned.get(), c));
  return found;
}

term::Kind kindOf(Status status) {
  switch (status) {
    case Status::OK:
      return term::KindOK;
    case Status::Warn:
      return term::KindWarn;
    case Status::Fail:
      return term::KindFail;
    case Status::Info:
      return term::KindInfo;
  }
  return term::KindInfo;
}

// "1 warning", "3 warnings".
std::string plural(int n, std::string_view word) {
  // Every count but 1 takes an s, so 0 gives "0 warnings".
  if (n == 1) return fmt::format("1 {}", word);
  return fmt::format("{} {}s", n, word);
}

// Copies what the checks need from the App. BinfmtDir is not set here, as check::Run fills it in
// when it is empty; addConfigChecks adds what comes from the settings.
check::Env checkEnv(const App& a) {
  check::Env env;
  env.Runner = a.Runner;
  env.Dir = a.Dir;
  env.Home = a.Home;
  env.GOOS = a.GOOS;
  env.GOARCH = a.GOARCH;
  env.Getenv = a.Getenv;
  return env;
}

// The image and the project's containers, asked about while the engine is
// detected, on the engine it will most likely be; none without valid settings
// or an engine on the path.
std::shared_ptr<engine::EarlyAnswers> startEarlyQueries(App& a, const config::Loaded& loaded) {
  if (loaded.error || !loaded.config) return nullptr;
  const std::string guessed = likelyEngine(a);
  if (guessed.empty()) return nullptr;
  // Shared, because the hook made in addConfigChecks keeps it until the run is over.
  auto early = std::make_shared<engine::EarlyAnswers>(*a.Runner, engine::Queries::Overlapped);
  const auto ctx = engine::Context::Background();
  // The same condition and the same ImageIDArgs as in projectFindings and imageFinding; keep them
  // in step, so that the question asked early is the one asked later.
  if (loaded.config->Image.starts_with("morvale/")) {
    early->Start(ctx, a.Dir, guessed, engine::ImageIDArgs(loaded.config->Image));
  }
  early->Start(ctx, a.Dir, guessed, ownsPortsArgs(*loaded.config));
  return early;
}

// Must be called before check::Run, which hands env to its own checks as well as to the hook.
// Without settings, MorvaleFiles and NeedsAmd64 keep their defaults.
void addConfigChecks(App& a, check::Env& env, std::shared_ptr<const config::Loaded> loaded,
                     std::shared_ptr<engine::EarlyAnswers> early) {
  if (loaded->config) {
    env.MorvaleFiles = loaded->config->MorvaleFiles();
    env.NeedsAmd64 = loaded->config->NeedsAmd64();
  }
  // Added even when loading failed, because projectFindings is what reports that failure. The hook
  // shares ownership of loaded and early, but holds the App by reference, so the App must outlive
  // the run.
  env.Extra.push_back([&a, loaded, early](const engine::Context& ctx, const check::Env&, const engine::Info& info) {
    return projectFindings(a, ctx, info, *loaded, early.get());
  });
}

void printReport(const App& a, const check::Report& report) {
  auto p = a.printer();
  // Findings quote the engine's own words, and the folder's name is the
  // app's: neither may reach the console as control sequences.
  p->Title("check", text::StripEscapes(report.Dir));
  for (const Finding& finding : report.Findings) {
    p->Line(kindOf(finding.Status), text::StripEscapes(finding.Title));
    // An OK finding's fix lines are not printed here, though the JSON keeps them.
    if (finding.Status == Status::OK || finding.Fix.empty()) continue;
    std::vector<std::string> fix;
    for (const std::string& line : finding.Fix) fix.push_back(text::StripEscapes(line));
    p->Fix(fix);
  }
  p->Println("");
  const check::ReportCounts& counts = report.Summary;
  std::string verdict;
  // Failures outrank warnings: with 2 failures and 3 warnings the verdict speaks only of "2
  // things" to fix. Info findings do not affect it.
  if (counts.Fail > 0) {
    verdict = p->Red(p->Bold(plural(counts.Fail, "thing"))) +
              " to fix before Vantle can run Morvale here. Fix the first one, then run vantle check again.";
  } else if (counts.Warn > 0) {
    verdict = p->Green(p->Bold("Ready,")) + fmt::format(" with {} worth reading above.", plural(counts.Warn, "warning"));
  } else {
    verdict = p->Green(p->Bold("Ready.")) + " This computer can be Morvale's twin.";
  }
  p->Println("  " + verdict);
  p->Println("");
}

}  // namespace

int cmdCheck(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("check", "check [--json]");
  // A reference to the option's own value, so it must be read after parse and while flags is
  // alive.
  bool& json = flags->Bool("json", false, "print JSON (the stable contract)");
  if (auto parsed = parse(*flags, args); !parsed.ok) return parsed.code;

  check::Env env = checkEnv(a);
  auto loaded = std::make_shared<const config::Loaded>(config::Load(a.Dir));
  // The early queries start here, before check::Run, so that they overlap with engine detection.
  addConfigChecks(a, env, loaded, startEarlyQueries(a, *loaded));
  const check::Report report = check::Run(engine::Context::Background(), std::move(env));
  const int result = report.Summary.Pass ? kExitPass : kExitFindings;
  if (json) {
    // A failed write outranks the result of the check, so the code is then 2 even if everything
    // passed.
    if (int written = a.writeJSON(check::ToJSON(report)); written != kExitPass) return written;
    return result;
  }
  printReport(a, report);
  return result;
}

}  // namespace vantle::cli
