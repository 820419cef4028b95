#include <string>
#include <string_view>

#include "catalog/settings.h"
#include "cli/output_lines.h"
#include "cli/up/up_run.h"
#include "engine/command_lines.h"
#include "engine/detect.h"
#include "engine/interrupts.h"
#include "stack/names.h"
#include "stack/render.h"
#include "term/spinner.h"
#include "text/fields.h"

namespace vantle::cli {
namespace {

constexpr std::string_view kEmulationNote = " It runs under emulation here, so give it a moment.";

// A whole number: an optional sign and decimal digits, nothing else.
bool isDecimal(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Morvale's image as the engine has it, compared with the catalog.
int inspected(upRun& u, imageChoice& choice) {
  App& a = u.application();
  term::Printer& p = *u.printer;
  const std::string& image = u.settings().Image;
  engine::Result r = u.opened->output(u.opened->engineBin(), engine::ImageIDArchArgs(image));
  // Comes before the result is judged: a command cut short by an interrupt would otherwise be
  // reported as an image that is not here.
  if (engine::EndingSignal() != 0) return kExitCannotRun;
  if (!r.OK()) {
    p.Line(term::KindFail, stepLabel(p, "Image") + image + " is not on this computer yet.");
    p.Fix({"Get it:  vantle image get   (downloads it with your " + std::string(catalog::kImageServerHost) +
               " access and checks it)",
           "Or try the stand-in now:  vantle up --fallback"});
    return kExitCannotRun;
  }
  std::string_view out = text::TrimSpace(r.Stdout);
  // The output is read as id|arch. Without a bar the whole text is the id and arch stays empty,
  // which leaves the platform unset below.
  std::string_view id = out, arch;
  if (auto bar = out.find('|'); bar != std::string_view::npos) {
    id = out.substr(0, bar);
    arch = out.substr(bar + 1);
  }
  choice.BaseImage = image;
  const std::string normal = engine::NormalizeArch(arch);
  std::string note;
  // Both architectures must be known and differ before a platform is set. An amd64 image on an
  // arm64 engine gives linux/amd64 and the emulation note; an unknown one on either side counts as
  // native.
  if (!normal.empty() && !u.opened->info.Arch.empty() && normal != u.opened->info.Arch) {
    choice.Platform = "linux/" + normal;
    note = kEmulationNote;
  }

  const catalog::Catalog cat = a.Catalog();
  const auto entry = cat.Find(image);
  const std::string local = catalog::ShortID(id);
  // A catalog entry without an image id has nothing to compare with, so it ends in the last
  // branch, as an image outside the catalog does. None of the three outcomes stops the run: a
  // different build only earns a warning.
  if (entry && !entry->ImageID.empty() && entry->Matches(id)) {
    p.Line(term::KindOK, stepLabel(p, "Image") + image + " " + p.Green("matches Morvale") + " " +
                             p.Dim("(" + local + ")") + note);
  } else if (entry && !entry->ImageID.empty()) {
    p.Line(term::KindWarn, stepLabel(p, "Image") + image + " is here, but it is not the build Morvale runs (" + local +
                               ", Morvale's is " + catalog::ShortID(entry->ImageID) + ")." + note);
    p.Fix({"Fix: vantle image get replaces it with Morvale's own."});
  } else {
    p.Line(term::KindInfo, stepLabel(p, "Image") + image + " (" + local +
                               "), not in Vantle's catalog, so Vantle cannot vouch for it." + note);
  }
  return kExitPass;
}

// The stand-in base, built here from the catalog's public PHP image.
int fallbackBuilt(upRun& u, imageChoice& choice) {
  App& a = u.application();
  term::Printer& p = *u.printer;
  const catalog::Fallback found = a.Catalog().FallbackFor(u.settings().Image);
  if (found.Err) {
    p.Line(term::KindFail, stepLabel(p, "Image") + found.Err->message() + ".");
    p.Fix({"Fix: set image in vantle.json to a line Vantle knows, or get Morvale's image with vantle image get."});
    return kExitCannotRun;
  }
  auto context = stack::RenderFallback(a.Dir);
  if (!context) {
    p.Line(term::KindFail, stepLabel(p, "Image") + "could not write the fallback's files: " + context.error().message());
    p.Fix({writeFix(context.error(), a.Dir)});
    return kExitCannotRun;
  }
  const std::string tag = stack::FallbackTag(found.Line);
  const std::string building = stepLabel(p, "Image") + "building the PHP " + found.Line + " stand-in";
  auto spinner = p.Spin(building + " (the first time takes a few minutes)");
  u.logLine("== vantle: building the fallback base " + tag + " from " + found.Reference);
  // Checked before the build starts, so that minutes of building are not spent on a run whose log
  // is already broken.
  if (u.logBroken()) return u.logUnwritable(*spinner, "Image");

  // The build's output and errors both go through this one tap, which also moves the spinner on
  // whenever a line holds progress.
  lineTap tap(*u.log, [&](std::string_view line) {
    if (auto [progress, ok] = buildProgress(line); ok) spinner->Update(building + ", " + progress);
  });
  engine::Stream stream;
  stream.Dir = a.Dir;
  stream.Env = {std::string(engine::kBuildProgressPlain)};
  for (auto& entry : u.opened->info.ComposeEnv()) stream.Env.push_back(std::move(entry));
  stream.Stdout = &tap;
  stream.Stderr = &tap;
  auto built = a.Runner->Stream(u.opened->ctx, stream, u.opened->engineBin(),
                                engine::BuildArgs(tag, found.Reference, context->string()));
  // The log is checked ahead of the exit code, so a full disk is not reported as a build that
  // failed.
  if (u.logBroken()) return u.logUnwritable(*spinner, "Image");
  if (built && *built == 0) {
    // Drops the digest for the message: name:tag@digest shows as name:tag, and a reference without
    // '@' stays whole.
    const std::string base = found.Reference.substr(0, found.Reference.find('@'));
    spinner->End(term::KindOK, stepLabel(p, "Image") + "the PHP " + found.Line + " stand-in, built on " + base +
                                   ". Close to Morvale, not the same: no oci8, imagick or ssmtp.");
    choice = {tag, found.Line, ""};
    return kExitPass;
  }
  if (engine::EndingSignal() != 0) return kExitCannotRun;
  spinner->End(term::KindFail, stepLabel(p, "Image") + "the stand-in did not build.");
  p.Fix(tail(u.logPath, 12));
  return kExitCannotRun;
}

}  // namespace

void upRun::logLine(const std::string& line) const { (void)log->Write(line + "\n"); }

// On kExitPass the choice is filled in; on any other code neither path has touched it, and the
// caller must stop.
int upRun::image(bool fallback, imageChoice& choice) {
  return fallback ? fallbackBuilt(*this, choice) : inspected(*this, choice);
}

std::string upRun::usernsMode(const std::string& base_image) {
  // Elsewhere no mapping is needed, and the empty answer also spares the container run below.
  if (!opened->info.RootlessPodman() || settings().Mode == "bake") return "";
  engine::Result r = application().Runner->Output(opened->ctx, application().Dir, opened->engineBin(),
                                        {"run", "--rm", "--entrypoint", "sh", base_image, "-c", "id -u morvale; id -g morvale"});
  // These ids stand unless the container gives exactly two whole numbers. Output of 1001 and 1001
  // on two lines yields keep-id:uid=1001,gid=1001; a failed run, a missing user or extra words
  // keep 1000 for both, so uid and gid are replaced together or not at all.
  std::string uid = "1000", gid = "1000";
  std::vector<std::string> ids = text::Fields(r.Stdout);
  if (r.OK() && ids.size() == 2 && isDecimal(ids[0]) && isDecimal(ids[1])) {
    uid = ids[0];
    gid = ids[1];
  }
  logLine("== vantle: rootless Podman, so the app runs with userns_mode keep-id:uid=" + uid + ",gid=" + gid +
          " (you are morvale inside)");
  return "keep-id:uid=" + uid + ",gid=" + gid;
}

}  // namespace vantle::cli
