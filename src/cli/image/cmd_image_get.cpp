#include <fmt/format.h>

#include <filesystem>
#include <functional>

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

// Why no tar was obtained; the lines that say so are printed already.
enum class obtainFailure {
  kNotMorvales,  // a tar arrived, but it is not Morvale's
  kCannotFetch,  // no tar could be had
};

using obtained = tl::expected<obtainedTar, obtainFailure>;

// The user's own tar: checked where it lies and never removed.
obtained fromFile(term::Printer& p, const std::string& given, const catalog::Image& image) {
  // The engine loads in the app's folder (-C), so a relative path would
  // name another file than the one checked here.
  std::error_code ec;
  fs::path file = fs::absolute(given, ec);
  if (ec) file = given;
  if (!checkTar(p, file, image)) {
    p.Println("");
    return tl::unexpected(obtainFailure::kNotMorvales);
  }
  return obtainedTar{file};
}

// The token road; the tar goes after loading unless it is kept.
obtained byToken(App& a, term::Printer& p, const getOptions& opts, const catalog::Image& image) {
  auto fetched = download(a, p, image);
  if (!fetched) {
    p.Fix(downloadHelp(image));
    p.Println("");
    return tl::unexpected(obtainFailure::kCannotFetch);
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

// The git road; the clone folder goes when the command ends unless it is
// kept.
obtained byGit(App& a, const engine::Context& ctx, term::Printer& p, const getOptions& opts,
               const catalog::Image& image) {
  if (engine::Result lfs = a.Runner->Output(ctx, a.Dir, "git", {"lfs", "version"}); !lfs.OK()) {
    p.Line(term::KindFail, stepLabel(p, "Fetch") + "Vantle needs a way in to " + image.Tar->Host +
                               " to download the image.");
    p.Fix(downloadHelp(image));
    p.Println("");
    return tl::unexpected(obtainFailure::kCannotFetch);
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
    return tl::unexpected(obtainFailure::kCannotFetch);
  }
  if (!checkTar(p, fetched.tar, image)) {
    cleanUp();
    p.Println("");
    return tl::unexpected(obtainFailure::kNotMorvales);
  }
  return obtainedTar{fetched.tar, std::move(cleanUp)};
}

// The tar by one of the three roads.
obtained obtain(App& a, const engine::Context& ctx, term::Printer& p, const getOptions& opts,
                const catalog::Image& image) {
  if (!opts.file.empty()) return fromFile(p, opts.file, image);
  const std::string token = a.Getenv ? a.Getenv("VANTLE_GITLAB_TOKEN") : "";
  if (!token.empty() && !opts.git) return byToken(a, p, opts, image);
  return byGit(a, ctx, p, opts, image);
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

// The options of image get, or the flag set's exit code.
tl::expected<std::pair<getOptions, std::vector<std::string>>, int> parseGetOptions(
    App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("image get", "image get [tag] [--file x.tar] [--git] [--https] [--keep] [--force]");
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
  if (!parsed.ok) return tl::unexpected(parsed.code);
  return std::pair{getOptions{file, git, https, keep, force}, parsed.positionals};
}

// The loaded image's id against the catalog's: the closing lines and the
// exit code.
int proveLoaded(App& a, const engine::Context& ctx, term::Printer& p, const std::string& bin,
                const std::string& tag, const catalog::Image& image, const getOptions& opts,
                const obtainedTar& tar) {
  std::string local = localID(a, ctx, bin, tag);
  if (!image.Matches(local)) {
    p.Line(term::KindFail, stepLabel(p, "Id") + "the loaded image's id is " + catalog::ShortID(local) +
                               ", not Morvale's " + catalog::ShortID(image.ImageID) +
                               ". Something is off; please report it.");
    p.Println("");
    return kExitFindings;
  }
  p.Line(term::KindOK, stepLabel(p, "Id") + catalog::ShortID(local) + " matches Morvale");
  p.Println("");
  p.Println("  " + p.Bold(tag + " is Morvale's own, byte for byte.") + " Next: " + p.Accent("vantle up"));
  if (opts.keep && tar.path != fs::path(opts.file)) p.Println("  " + p.Dim("The tar is kept at " + tar.path.string()));
  p.Println("");
  return kExitPass;
}

}  // namespace

int imageGet(App& a, const std::vector<std::string>& args) {
  auto parsed = parseGetOptions(a, args);
  if (!parsed) return parsed.error();
  const auto& [opts, positionals] = *parsed;

  const catalog::Catalog c = a.Catalog();
  const std::string tag = imageTag(a, c, positionals);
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

  auto tar = obtain(a, ctx, *p, opts, *image);
  if (!tar) return tar.error() == obtainFailure::kNotMorvales ? kExitFindings : kExitCannotRun;
  if (!load(a, ctx, *p, bin, tar->path, *image)) {
    p->Println("");
    tar->cleanUp();
    return kExitCannotRun;
  }
  const int code = proveLoaded(a, ctx, *p, bin, tag, *image, opts, *tar);
  tar->cleanUp();
  return code;
}

}  // namespace vantle::cli
