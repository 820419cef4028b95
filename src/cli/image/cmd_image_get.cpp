#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "cli/image/image.h"
#include "cli/output_lines.h"
#include "engine/command_lines.h"
#include "engine/interrupts.h"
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

// Where the tar came from.
enum class tarOrigin {
  kUserFile,  // --file: the user's, never touched
  kFetched,   // a fresh download, kept or removed at the end
  kKept,      // a tar an earlier run kept: the user's now, never removed
  kCloned,    // the git road's clone folder, kept or removed at the end
};

// The tar the engine loads (the very file that was checked) and what to do
// with it when the command ends.
struct obtainedTar {
  fs::path path;
  tarOrigin origin = tarOrigin::kUserFile;
  std::unique_ptr<PartialFile> fresh;  // kFetched: the download, still locked
  std::optional<fs::path> clone;       // kCloned: the clone folder

  // Keeps (with --keep) or removes what the command made. Gives where the
  // tar is kept when that is to be shown: not for the user's own file.
  Result<std::optional<fs::path>> finish(bool keep) {
    std::optional<fs::path> shown;
    if (origin == tarOrigin::kFetched && fresh) {
      if (!keep) {
        fresh->Discard();
      } else if (auto kept = fresh->Keep(); kept) {
        shown = *kept;
      } else {
        return Fail(kept.error());
      }
    }
    if (origin == tarOrigin::kCloned && clone && !keep) {
      std::error_code ec;
      fs::remove_all(*clone, ec);
    }
    if (keep && (origin == tarOrigin::kKept || origin == tarOrigin::kCloned)) shown = path;
    return shown;
  }
};

// Why no tar was obtained; the lines that say so are printed already.
enum class obtainFailure {
  kNotMorvales,  // a tar arrived, but it is not Morvale's
  kCannotFetch,  // no tar could be had
};

using obtained = tl::expected<obtainedTar, obtainFailure>;

// The advice that follows a failed road, then the closing empty line.
void advise(term::Printer& p, const FetchFailure& failure, const catalog::Image& image) {
  if (auto lines = fetchAdvice(failure, image); !lines.empty()) p.Fix(lines);
  p.Println("");
}

// The user's own tar: checked where it lies and never removed.
obtained fromFile(term::Printer& p, const std::string& given, const catalog::Image& image) {
  // The engine loads in the app's folder (-C), so a relative path would
  // name another file than the one checked here.
  std::error_code ec;
  fs::path file = fs::absolute(given, ec);
  if (ec) file = given;
  if (!checkTar(p, file, image)) {
    p.Println("");
    return tl::unexpected(stopping() ? obtainFailure::kCannotFetch : obtainFailure::kNotMorvales);
  }
  return obtainedTar{file, tarOrigin::kUserFile, nullptr, std::nullopt};
}

// The token road.
obtained byToken(App& a, term::Printer& p, const catalog::Image& image) {
  auto fetched = download(a, p, image);
  if (!fetched) {
    advise(p, fetched.error(), image);
    return tl::unexpected(obtainFailure::kCannotFetch);
  }
  const tarOrigin origin = fetched->fresh ? tarOrigin::kFetched : tarOrigin::kKept;
  return obtainedTar{fetched->path, origin, std::move(fetched->fresh), std::nullopt};
}

// The git road. A clone that failed never stays, --keep or not: only a
// whole tar is worth keeping.
obtained byGit(App& a, const engine::Context& ctx, term::Printer& p, const getOptions& opts,
               const catalog::Image& image) {
  if (engine::Result lfs = a.Runner->Output(ctx, a.Dir, "git", {"lfs", "version"}); !lfs.OK()) {
    p.Line(term::KindFail, stepLabel(p, "Fetch") + "Vantle needs a way in to " + image.Tar->Host +
                               " to download the image.");
    advise(p, {FetchFault::kAccess, {}}, image);
    return tl::unexpected(obtainFailure::kCannotFetch);
  }
  GitFetch fetched = gitLFS(a, ctx, p, opts.https ? GitTransport::kHTTPS : GitTransport::kSSH, image);
  if (fetched.err) {
    std::error_code ec;
    if (fetched.clone) fs::remove_all(*fetched.clone, ec);
    advise(p, fetched.failure, image);
    return tl::unexpected(obtainFailure::kCannotFetch);
  }
  obtainedTar got{fetched.tar, tarOrigin::kCloned, nullptr, fetched.clone};
  if (!checkTar(p, fetched.tar, image)) {
    (void)got.finish(opts.keep && !stopping());
    p.Println("");
    return tl::unexpected(stopping() ? obtainFailure::kCannotFetch : obtainFailure::kNotMorvales);
  }
  return got;
}

// The tar by one of the three roads.
obtained obtain(App& a, const engine::Context& ctx, term::Printer& p, const getOptions& opts,
                const catalog::Image& image) {
  if (!opts.file.empty()) return fromFile(p, opts.file, image);
  const std::string token = a.Getenv ? a.Getenv("VANTLE_GITLAB_TOKEN") : "";
  if (!token.empty() && !opts.git) return byToken(a, p, image);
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
    spin->End(term::KindFail, label + (stopping() ? "interrupted" : "the engine would not load it: " + why));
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
// exit code. The tar is kept or removed before the lines that say where.
int proveLoaded(App& a, const engine::Context& ctx, term::Printer& p, const std::string& bin,
                const std::string& tag, const catalog::Image& image, const getOptions& opts, obtainedTar& tar) {
  std::string local = localID(a, ctx, bin, tag);
  if (!image.Matches(local)) {
    p.Line(term::KindFail, stepLabel(p, "Id") + "the loaded image's id is " + catalog::ShortID(local) +
                               ", not Morvale's " + catalog::ShortID(image.ImageID) +
                               ". Something is off; please report it.");
    p.Println("");
    (void)tar.finish(opts.keep);
    return kExitFindings;
  }
  p.Line(term::KindOK, stepLabel(p, "Id") + catalog::ShortID(local) + " matches Morvale");
  auto kept = tar.finish(opts.keep);
  p.Println("");
  p.Println("  " + p.Bold(tag + " is Morvale's own, byte for byte.") + " Next: " + p.Accent("vantle up"));
  if (!kept) p.Println("  " + p.Dim("The tar could not be kept: " + kept.error().message()));
  if (kept && *kept) p.Println("  " + p.Dim("The tar is kept at " + (*kept)->string()));
  p.Println("");
  return kExitPass;
}

// Loads the tar and proves it; the exit code. Once Vantle is told to stop,
// nothing more is said.
int loadAndProve(App& a, const engine::Context& ctx, term::Printer& p, const std::string& bin,
                 const std::string& tag, const catalog::Image& image, const getOptions& opts, obtainedTar& tar) {
  if (!load(a, ctx, p, bin, tar.path, image) || stopping()) {
    p.Println("");
    (void)tar.finish(opts.keep);
    return kExitCannotRun;
  }
  return proveLoaded(a, ctx, p, bin, tag, image, opts, tar);
}

}  // namespace

int imageGet(App& a, const std::vector<std::string>& args) {
  auto parsed = parseGetOptions(a, args);
  if (!parsed) return parsed.error();
  const auto& [opts, positionals] = *parsed;
  if (!opts.file.empty()) {
    if (std::string why = notATar(opts.file); !why.empty()) return a.usageError("{}", why);
  }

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
  // From here a stop signal lets the command remove what it made before
  // Vantle ends by it.
  engine::DeferStops deferred;

  if (std::string local = localID(a, ctx, bin, tag); image->Matches(local) && !opts.force) {
    p->Line(term::KindOK, tag + " is already here and " + p->Green("matches Morvale") + " " +
                              p->Dim("(" + catalog::ShortID(local) + ")") + ". Nothing to do.");
    p->Println("");
    return kExitPass;
  }
  if (stopping()) return kExitCannotRun;

  auto tar = obtain(a, ctx, *p, opts, *image);
  if (!tar) return tar.error() == obtainFailure::kNotMorvales ? kExitFindings : kExitCannotRun;
  return loadAndProve(a, ctx, *p, bin, tag, *image, opts, *tar);
}

}  // namespace vantle::cli
