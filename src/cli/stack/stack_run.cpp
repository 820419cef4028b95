/*
 * Opens a stack for a command: reads the settings, detects the engine, checks that it is usable
 * and, where asked, renders the compose file. To save time, questions can be put to the guessed
 * engine while detection still runs; askEngine later takes those answers if folder, program and
 * arguments fit, and otherwise asks afresh. The resulting stackRun carries settings, engine facts
 * and early answers to its compose calls. Functions that open a stack print their own error and
 * return an exit code beside an empty optional.
 */
#include "cli/stack/stack_run.h"

#include <filesystem>
#include <tuple>

#include "cli/output_lines.h"
#include "engine/command_lines.h"
#include "engine/detect.h"
#include "stack/files.h"
#include "stack/names.h"
#include "stack/render.h"
#include "text/fields.h"
#include "text/quote.h"
#include "version/version.h"

namespace vantle::cli {

std::string stackRun::engineBin() const { return info.Binary.empty() ? "docker" : info.Binary; }

// The words in pre belong to the compose command itself, so they must stand in front of everything
// else.
std::vector<std::string> stackRun::composeArgs(const std::vector<std::string>& args) const {
  std::vector<std::string> out = pre;
  for (auto& arg : stack::ComposeArgs(c, args)) out.push_back(std::move(arg));
  return out;
}

engine::Result stackRun::output(std::string_view name, const std::vector<std::string>& args) const {
  return askEngine(*a, ctx, early.get(), name, args);
}

// Without an early store this does nothing, and the later question simply runs at its normal time.
void stackRun::startEarly(std::string name, std::vector<std::string> args) const {
  if (early) early->Start(ctx, a->Dir, std::move(name), std::move(args));
}

engine::Result stackRun::compose(const std::vector<std::string>& args) const {
  engine::Result r = output(bin, composeArgs(args));
  // The banner goes first: dropProviderExit looks only at the last line, and a banner or blank
  // line after the exit message would hide it.
  r.Stdout = dropProviderBanner(r.Stdout);
  r.Stderr = dropProviderBanner(r.Stderr);
  if (info.Kind == engine::kKindPodman) r.Stderr = dropProviderExit(r.Stderr);
  return r;
}

// Both outputs share one writer, so their lines come mixed. They are passed on as they arrive,
// without the clean-up that compose() does.
Result<int> stackRun::composeTo(io::Writer& w, const std::vector<std::string>& env,
                                const std::vector<std::string>& args) const {
  engine::Stream stream;
  stream.Dir = a->Dir;
  stream.Env = env;
  for (auto& entry : info.ComposeEnv()) stream.Env.push_back(std::move(entry));
  stream.Stdout = &w;
  stream.Stderr = &w;
  return a->Runner->Stream(ctx, stream, bin, composeArgs(args));
}

namespace {

// Any answer of the status query counts as present; only a failure to find
// the file (or to ask) renders.
bool composeFileAnswers(const App& a) {
  std::error_code ec;
  auto present = std::filesystem::status(std::filesystem::path(a.Dir) / ".vantle" / "compose.yaml", ec);
  return !ec && present.type() != std::filesystem::file_type::not_found;
}

}  // namespace

// A cheap guess that looks only at the variable and the search path, not at whether the engine
// runs. " Podman " gives "podman"; an unknown word gives "", which turns the early questions off
// and leaves the complaint to engineUsable.
std::string likelyEngine(App& a) {
  std::string choice = text::Lower(text::TrimSpace(a.Getenv ? a.Getenv("VANTLE_ENGINE") : ""));
  if (choice == "docker" || choice == "podman") return choice;
  if (!choice.empty() && choice != "auto") return "";
  // With both installed docker is guessed, and openStack drops the answers if detection settles on
  // podman.
  for (const char* name : {"docker", "podman"}) {
    if (a.Runner->LookPath(name)) return name;
  }
  return "";
}

engine::Result askEngine(App& a, const engine::Context& ctx, engine::EarlyAnswers* early, std::string_view name,
                         const std::vector<std::string>& args) {
  if (early) {
    if (auto answer = early->Take(a.Dir, name, args)) return std::move(*answer);
  }
  return a.Runner->Output(ctx, a.Dir, name, args);
}

bool stackRun::rendered() const { return stack::CheckVantleDir(a->Dir) && composeFileAnswers(*a); }

// An existing compose file is left as it is, even when the settings have changed since it was
// written; this only fills in a missing one.
Status stackRun::ensureRendered() const {
  // A compose file found through a .vantle link is not this app's.
  if (auto checked = stack::CheckVantleDir(a->Dir); !checked) return checked;
  if (composeFileAnswers(*a)) return {};
  stack::RenderChoices choices;
  choices.BaseImage = c.Image;
  choices.VantleVersion = version::Get().Version;
  choices.StartInterval = info.TakesStartInterval();
  choices.images = stackImages(*a);
  return stack::Render(a->Dir, c, choices);
}

namespace {
// Shared by startPS and ps, because an early answer is found again by its arguments; a change to
// only one of them would lose it.
const std::vector<std::string> kPSArgs = {"ps", "-a", "--format", "json"};
}  // namespace

void stackRun::startPS() const {
  // Asked only when the file is already there. Before a render the question could only bring a
  // failure, which ps() might then take as its answer.
  if (rendered()) startEarly(bin, composeArgs(kPSArgs));
}

Result<Services> stackRun::ps() const {
  engine::Result r = compose(kPSArgs);
  if (!r.OK()) {
    std::string why = r.Err ? r.Err->message() : std::string(text::TrimSpace(r.Stderr));
    // Compose's own words are preferred to the runner's error, which is used only when the error
    // output is empty.
    if (r.Err && !r.Stderr.empty()) why = std::string(text::TrimSpace(r.Stderr));
    return Fail("compose ps failed: " + why);
  }
  return parsePS(r.Stdout);
}

engine::Info detect(App& a, const engine::Context& ctx) {
  std::string choice = a.Getenv ? a.Getenv("VANTLE_ENGINE") : "";
  return engine::DetectChoice(ctx, *a.Runner, choice);
}

namespace {

// Reads vantle.json; says what is wrong with it when it cannot be used.
std::optional<config::Config> loadSettings(App& a) {
  config::Loaded loaded = config::Load(a.Dir);
  if (!loaded.error) return std::move(*loaded.config);
  const Error& err = *loaded.error;
  if (err.Is<config::ErrNoSettings>()) {
    a.errorf("no vantle.json in {}. Run `vantle init` first (it asks nothing; it guesses, and you edit).", a.Dir);
  } else if (const auto* invalid = err.As<config::ValidationError>()) {
    std::string text = "vantle.json has problems:";
    for (const std::string& problem : invalid->Problems) text += "\n  - " + problem;
    a.writeError(text);
  } else {
    a.errorf("{}", err.message());
  }
  return std::nullopt;
}

// Asks the engine Vantle will likely find the caller's early questions,
// while the real detection runs; gives the engine guessed and the answers.
std::pair<std::string, std::shared_ptr<engine::EarlyAnswers>> foreseeEngine(App& a, const engine::Context& ctx,
                                                                            const config::Config& c,
                                                                            const Foresight& foresee) {
  if (!foresee) return {};
  std::string guessed = likelyEngine(a);
  if (guessed.empty()) return {};
  // Of the engine facts only the binary is known here, so a foresee callback should start
  // questions and not rely on Kind or other detected values.
  stackRun guess;
  guess.a = &a;
  guess.ctx = ctx;
  guess.c = c;
  guess.info.Binary = guessed;
  std::tie(guess.bin, guess.pre) = guess.info.ComposeCommand();
  guess.early = std::make_shared<engine::EarlyAnswers>(*a.Runner, engine::Queries::Overlapped);
  foresee(guess);
  // The guess itself ends here; the shared pointer keeps its answers alive for the real stackRun.
  return {guessed, guess.early};
}

// Whether the engine found can run the stack; says why not when it cannot.
bool engineUsable(App& a, const engine::Info& info) {
  if (!info.BadChoice.empty()) {
    a.errorf("{} is {}; it must be docker, podman or auto.", "VANTLE_ENGINE", text::Quote(info.BadChoice));
    return false;
  }
  if (!info.Running) {
    std::string what = info.Binary.empty() ? "No container engine is running"
                                           : "The container engine (" + info.Binary + ") is not running";
    a.errorf("{}. Start Podman (podman machine start) or Docker Desktop and try again; `vantle check` says more.",
             what);
    return false;
  }
  // Comes before the test for an empty Compose, so that the more exact message wins when both
  // apply.
  if (info.ComposeProvider == "podman-compose") {
    a.errorf(
        "podman compose runs podman-compose here, and Vantle needs Docker Compose v2. `vantle check` says how to "
        "get it.");
    return false;
  }
  if (info.Compose.empty()) {
    a.errorf("Docker Compose is missing. `vantle check` says how to get it.");
    return false;
  }
  if (info.SocketMissing) {
    a.errorf(
        "Podman's API socket is off, and Docker Compose talks to Podman through it. `vantle check` says how to turn "
        "it on.");
    return false;
  }
  return true;
}

}  // namespace

std::pair<std::optional<stackRun>, int> openStack(App& a, const engine::Context& ctx, const Foresight& foresee) {
  std::optional<config::Config> settings = loadSettings(a);
  if (!settings) return {std::nullopt, kExitCannotRun};
  auto [guessed, early] = foreseeEngine(a, ctx, *settings, foresee);

  engine::Info info = detect(a, ctx);
  if (!engineUsable(a, info)) return {std::nullopt, kExitCannotRun};

  stackRun s;
  s.a = &a;
  s.ctx = ctx;
  s.c = std::move(*settings);
  s.info = std::move(info);
  auto [bin, pre] = s.info.ComposeCommand();
  s.bin = std::move(bin);
  s.pre = std::move(pre);
  // Answers count only if the guess was right: those from docker say nothing about a stack that
  // runs on podman.
  if (!guessed.empty() && s.info.Binary == guessed) s.early = std::move(early);
  return {std::move(s), kExitPass};
}

std::pair<std::optional<stackRun>, int> openRenderedStack(App& a, const engine::Context& ctx,
                                                          const Foresight& foresee) {
  auto opened = openStack(a, ctx, foresee);
  if (!opened.first) return opened;
  // Must come before ensureRendered: once the render has written a new secrets file, secretsLost
  // would find it and stay silent.
  if (!opened.first->rendered()) warnIfSecretsLost(*opened.first);
  if (auto rendered = opened.first->ensureRendered(); !rendered) {
    a.errorf("cannot write {}: {}", ".vantle", rendered.error().message());
    return {std::nullopt, kExitCannotRun};
  }
  return opened;
}

std::pair<std::optional<snapshotStack>, int> openSnapshot(App& a) {
  // startPS is called on the guessed stack, so the ps() below can pick up an answer that was
  // already under way during detection.
  auto [opened, code] = openRenderedStack(a, engine::Context::Background(), &stackRun::startPS);
  if (!opened) return {std::nullopt, code};
  auto snapshot = opened->ps();
  if (!snapshot) {
    a.errorf("{}", snapshot.error().message());
    return {std::nullopt, kExitCannotRun};
  }
  return {snapshotStack{std::move(*opened), std::move(*snapshot)}, kExitPass};
}

// A variable that is set but empty counts as unset and keeps the pinned image.
stack::Images stackImages(const App& a) {
  stack::Images images = stack::PinnedImages();
  if (a.Getenv) {
    if (std::string proxy = a.Getenv("VANTLE_PROXY_IMAGE"); !proxy.empty()) images.Proxy = proxy;
    if (std::string mysql = a.Getenv("VANTLE_MYSQL_IMAGE"); !mysql.empty()) images.MySQL = mysql;
  }
  return images;
}

std::string appURL(const config::Config& c) { return "http://localhost:" + std::to_string(c.HTTPPort); }

std::vector<std::string> ownsPortsArgs(const config::Config& c) {
  return engine::ProjectContainersArgs(stack::Project(c));
}

bool ownsPorts(App& a, const engine::Context& ctx, const std::string& engine_bin, const config::Config& c,
               engine::EarlyAnswers* early) {
  engine::Result r = askEngine(a, ctx, early, engine_bin, ownsPortsArgs(c));
  // A failed query counts as not owning the ports, the same as an empty list.
  return r.OK() && !text::TrimSpace(r.Stdout).empty();
}

bool ownsPorts(const stackRun& s) { return ownsPorts(*s.a, s.ctx, s.engineBin(), s.c, s.early.get()); }

// Uses the same binary and arguments as ownsPorts, so that the later call finds this answer.
void startOwnsPorts(const stackRun& guess) { guess.startEarly(guess.engineBin(), ownsPortsArgs(guess.c)); }

}  // namespace vantle::cli
