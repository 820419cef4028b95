#include <filesystem>
#include <memory>

#include "cli/output_lines.h"
#include "cli/stack/stack_run.h"
#include "cli/up/handlers.h"
#include "cli/up/up_run.h"
#include "engine/command_lines.h"
#include "engine/interrupts.h"
#include "io/file_writer.h"
#include "stack/files.h"
#include "stack/render.h"
#include "term/line_writer.h"
#include "version/version.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;

// The step loop: the first step that fails ends the run, and the run's log
// tells the rest.
int runSteps(upRun& u) {
  int (upRun::*steps[])() = {&upRun::build, &upRun::mysql, &upRun::app, &upRun::proxy};
  for (auto step : steps) {
    if (step == &upRun::mysql && !u.settings().Database.MySQL) continue;
    // Interrupted: Main ends Vantle the way compose ended, with nothing more said.
    if (engine::EndingSignal() != 0) return kExitCannotRun;
    int code = (u.*step)();
    if (engine::EndingSignal() != 0) return kExitCannotRun;
    if (code != kExitPass) {
      term::Printer& p = *u.printer;
      // A log that could not be written does not hold the whole story.
      if (u.logBroken()) return code;
      p.Println("");
      p.Println("  " + p.Dim("The whole story is in .vantle/up.log. Run vantle up again after a fix; vantle "
                             "down stops what did start."));
      p.Println("");
      return code;
    }
  }
  return kExitPass;
}

// Makes .vantle and opens its up.log for writing; on failure says why, with
// the fix, and gives no file.
std::unique_ptr<io::FileWriter> openUpLog(App& a, std::string& path) {
  auto folder = stack::MakeVantleDir(a.Dir);
  if (!folder) {
    a.errorf("cannot write {}: {}", ".vantle", folder.error().message());
    (void)a.Stderr->Write(writeFix(folder.error(), a.Dir) + "\n");
    return nullptr;
  }
  path = (*folder / "up.log").string();
  auto file = io::FileWriter::Create(path, 0666);
  if (!file) {
    a.errorf("cannot write {}: {}", path, file.error().message());
    (void)a.Stderr->Write(writeFix(file.error(), a.Dir) + "\n");
    return nullptr;
  }
  return std::move(*file);
}

// Writes the stack's files for the image chosen.
int renderStack(App& a, upRun& u, const imageChoice& choice) {
  stack::RenderChoices render;
  render.BaseImage = choice.BaseImage;
  render.FallbackLabel = choice.FallbackLabel;
  render.Platform = choice.Platform;
  render.VantleVersion = version::Get().Version;
  render.UsernsMode = u.usernsMode(choice.BaseImage);
  render.StartInterval = u.opened->info.TakesStartInterval();
  render.images = stackImages(a);
  if (auto rendered = stack::Render(a.Dir, u.settings(), render); !rendered) {
    term::Printer& p = *u.printer;
    p.Line(term::KindFail, stepLabel(p, "Build") + "could not write .vantle: " + rendered.error().message());
    p.Fix({writeFix(rendered.error(), a.Dir)});
    return kExitCannotRun;
  }
  return kExitPass;
}

}  // namespace

int cmdUp(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("up", "up [--fallback] [--verbose] [--wait 5m]");
  bool& fallback =
      flags->Bool("fallback", false, "use the stand-in PHP image instead of Morvale's (for when you cannot get Morvale's yet)");
  bool& verbose = flags->Bool("verbose", false, "also show the build and compose output (it is always in .vantle/up.log)");
  text::Duration& wait = flags->Duration("wait", std::chrono::minutes(5), "how long to wait for the app's health check",
                                          FlagSet::Bound::kPositive);
  if (auto parsed = parse(*flags, args); !parsed.ok) return parsed.code;

  // The preflight's and the image step's questions, asked while the engine
  // is detected.
  auto foresee = [&fallback](const stackRun& guess) {
    startOwnsPorts(guess);
    if (!fallback) guess.startEarly(guess.engineBin(), engine::ImageIDArchArgs(guess.c.Image));
  };
  auto [opened, code] = openStack(a, engine::Context::Background(), foresee);
  if (!opened) return code;
  stackRun& s = *opened;

  auto p = a.printer();
  p->Title("up", s.c.Name + " on " + s.c.Image);
  if (int preflight = upPreflight(a, s, *p); preflight != kExitPass) return preflight;

  std::string logPath;
  auto file = openUpLog(a, logPath);
  if (!file) return kExitCannotRun;
  // On the console that shows the steps, the copy goes around the spinner
  // line by line; anywhere else it is the log's bytes as they come.
  term::LineWriter console(*p, a.Stderr);
  io::Writer& copy = term::SameConsole(*a.Stdout, *a.Stderr) ? static_cast<io::Writer&>(console) : *a.Stderr;
  io::TeeWriter both(*file, copy);
  io::FailureWatch log(verbose ? static_cast<io::Writer&>(both) : *file);

  upRun u;
  u.opened = &s;
  u.printer = p.get();
  u.log = &log;
  u.logPath = logPath;
  u.wait = wait;

  imageChoice choice;
  if (int chosen = u.image(fallback, choice); chosen != kExitPass) return chosen;
  if (int rendered = renderStack(a, u, choice); rendered != kExitPass) return rendered;

  if (int steps = runSteps(u); steps != kExitPass) return steps;
  u.done(choice);
  return kExitPass;
}

}  // namespace vantle::cli
