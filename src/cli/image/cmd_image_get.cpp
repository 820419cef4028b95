#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <variant>

#include "cli/image/image.h"
#include "cli/output_lines.h"
#include "engine/command_lines.h"
#include "engine/runner.h"
#include "term/spinner.h"
#include "text/fields.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;

struct getOptions {
  std::string file;
  bool git = false;
  bool https = false;
  bool keep = false;
  bool force = false;
};

// Where the tar came from and what to undo when the command ends.
struct obtainedTar {
  fs::path path;
  std::function<void()> cleanUp = [] {};
};

// The tar by one of the three roads, or the exit code that ends the command
// (its lines already printed).
std::variant<obtainedTar, int> obtain(App& a, const engine::Context& ctx, term::Printer& p,
                                      const getOptions& opts, const catalog::Image& image) {
  if (!opts.file.empty()) {
    // The engine loads in the app's folder (-C), so a relative path would
    // name another file than the one checked here.
    std::error_code ec;
    fs::path file = fs::absolute(opts.file, ec);
    if (ec) file = opts.file;
    if (!checkTar(p, file, image)) {
      p.Println("");
      return kExitFindings;
    }
    return obtainedTar{file};
  }

  const std::string token = a.Getenv ? a.Getenv("VANTLE_GITLAB_TOKEN") : "";
  if (!token.empty() && !opts.git) {
    auto fetched = download(a, p, image);
    if (!fetched) {
      p.Fix(downloadHelp(image));
      p.Println("");
      return kExitCannotRun;
    }
    obtainedTar got{*fetched};
    if (!opts.keep) {
      got.cleanUp = [path = *fetched] {
        std::error_code ec;
        fs::remove(path, ec);
      };
    }
    return got;
  }

  if (engine::Result lfs = a.Runner->Output(ctx, a.Dir, "git", {"lfs", "version"}); !lfs.OK()) {
    p.Line(term::KindFail, stepLabel(p, "Fetch") + "Vantle needs a way in to " + image.Tar->Host +
                               " to download the image.");
    p.Fix(downloadHelp(image));
    p.Println("");
    return kExitCannotRun;
  }
  GitFetch fetched =
      gitLFS(a, ctx, p, opts.https ? GitTransport::kHTTPS : GitTransport::kSSH, image);
  std::function<void()> cleanUp = [] {};
  if (fetched.clone && !opts.keep) {
    cleanUp = [clone = *fetched.clone] {
      std::error_code ec;
      fs::remove_all(clone, ec);
    };
  }
  if (fetched.err) {
    cleanUp();
    p.Fix(downloadHelp(image));
    p.Println("");
    return kExitCannotRun;
  }
  if (!checkTar(p, fetched.tar, image)) {
    cleanUp();
    p.Println("");
    return kExitFindings;
  }
  return obtainedTar{fetched.tar, std::move(cleanUp)};
}

// Loads the tar into the engine behind a spinner; false after printing why.
bool load(App& a, const engine::Context& ctx, term::Printer& p, const std::string& bin, const fs::path& tar,
          const catalog::Image& image) {
  const std::string label = stepLabel(p, "Load");
  auto spin = p.Spin(label + bin + " load: " + term::Size(image.Tar->Size) + " into the engine");
  engine::Result r = a.Runner->Output(ctx, a.Dir, bin, engine::LoadArgs(tar.string()));
  if (!r.OK()) {
    std::string why(text::TrimSpace(r.Stderr + r.Stdout));
    if (why.empty() && r.Err) why = r.Err->message();
    spin->End(term::KindFail, label + "the engine would not load it: " + why);
    return false;
  }
  spin->End(term::KindOK, label + "loaded into " + bin);
  return true;
}

}  // namespace

int imageGet(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("image get", "image get [tag] [--file x.tar] [--git] [--https] [--keep] [--force]");
  getOptions opts;
  std::string& file =
      flags->String("file", "", "use a tar you downloaded yourself (from the project's page in your browser)");
  bool& git = flags->Bool("git", false,
                          "download with git LFS over SSH with your own key, even when VANTLE_GITLAB_TOKEN is set "
                          "(without a token, git is the way)");
  bool& https =
      flags->Bool("https", false, "with --git, clone over HTTPS (your git credential manager signs in) instead of SSH");
  bool& keep = flags->Bool("keep", false, "keep the downloaded tar in Vantle's cache folder");
  bool& force = flags->Bool("force", false, "load it again even when the image here already matches");
  auto parsed = parse(*flags, args);
  if (!parsed.ok) return parsed.code;
  opts = {file, git, https, keep, force};

  const catalog::Catalog c = a.Catalog();
  const std::string tag = imageTag(a, c, parsed.positionals);
  auto image = c.Find(tag);
  if (!image || !image->Tar) {
    a.errorf("Vantle's catalog has no download for {}. It knows: {}. For the others, vantle up --fallback runs the "
             "stand-in.",
             tag, fmt::join(downloadable(c), ", "));
    return kExitCannotRun;
  }

  const engine::Context ctx = engine::Context::Background();
  auto [bin, running] = engineBin(a, ctx);
  if (!running) {
    a.errorf("no container engine is running, so there is nowhere to load the image. Start it, then try again "
             "(vantle check says more).");
    return kExitCannotRun;
  }

  auto p = a.printer();
  p->Title("image get", tag);

  if (std::string local = localID(a, ctx, bin, tag); image->Matches(local) && !opts.force) {
    p->Line(term::KindOK, tag + " is already here and " + p->Green("matches Morvale") + " " +
                              p->Dim("(" + catalog::ShortID(local) + ")") + ". Nothing to do.");
    p->Println("");
    return kExitPass;
  }

  auto obtained = obtain(a, ctx, *p, opts, *image);
  if (const int* code = std::get_if<int>(&obtained)) return *code;
  obtainedTar& tar = std::get<obtainedTar>(obtained);

  if (!load(a, ctx, *p, bin, tar.path, *image)) {
    p->Println("");
    tar.cleanUp();
    return kExitCannotRun;
  }

  std::string local = localID(a, ctx, bin, tag);
  if (!image->Matches(local)) {
    p->Line(term::KindFail, stepLabel(*p, "Id") + "the loaded image's id is " + catalog::ShortID(local) +
                                ", not Morvale's " + catalog::ShortID(image->ImageID) +
                                ". Something is off; please report it.");
    p->Println("");
    tar.cleanUp();
    return kExitFindings;
  }
  p->Line(term::KindOK, stepLabel(*p, "Id") + catalog::ShortID(local) + " matches Morvale");
  p->Println("");
  p->Println("  " + p->Bold(tag + " is Morvale's own, byte for byte.") + " Next: " + p->Accent("vantle up"));
  if (opts.keep && tar.path != fs::path(opts.file)) p->Println("  " + p->Dim("The tar is kept at " + tar.path.string()));
  p->Println("");
  tar.cleanUp();
  return kExitPass;
}

}  // namespace vantle::cli
