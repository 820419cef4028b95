/*
 * Checks one image against the catalog and turns the result into an exit code. With --file the
 * tar's digest is compared and no engine is needed; otherwise the id of the locally loaded image
 * is. A match gives kExitPass, a mismatch or an absent image kExitFindings, and kExitCannotRun
 * means that the catalog has nothing to compare with or that no engine runs.
 */
#include "cli/image/image.h"

namespace vantle::cli {

int imageVerify(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("image verify", "image verify [tag] [--file x.tar]");
  std::string& file = flags->String("file", "", "check a downloaded tar's sha256 instead of the loaded image");
  auto parsed = parse(*flags, args);
  if (!parsed.ok) return parsed.code;
  if (!file.empty()) {
    // Stops on a pipe or a device before anything opens it. A missing file passes here and fails
    // later in checkTar.
    if (std::string why = notATar(file); !why.empty()) return a.usageError("{}", why);
  }

  const catalog::Catalog c = a.Catalog();
  const std::string tag = imageTag(a, c, parsed.positionals);
  auto image = c.Find(tag);
  if (!image || image->ImageID.empty()) {
    a.errorf("Vantle's catalog has no image id for {}, so there is nothing to check it against (vantle image list "
             "shows what it knows).",
             tag);
    return kExitCannotRun;
  }

  auto p = a.printer();
  p->Title("image verify", tag);

  if (!file.empty()) {
    // checkTar reads image.Tar without testing it, so this must come first.
    if (!image->Tar) {
      a.errorf("Vantle's catalog has no tar for {}.", tag);
      return kExitCannotRun;
    }
    bool matches = checkTar(*p, file, *image);
    p->Println("");
    // checkTar has one false for every failure, so a file that cannot be opened also ends as
    // kExitFindings.
    return matches ? kExitPass : kExitFindings;
  }

  const engine::Context ctx = engine::Context::Background();
  auto [bin, running] = engineBin(a, ctx);
  if (!running) {
    a.errorf("no container engine is running; vantle check says more.");
    return kExitCannotRun;
  }
  std::string local = localID(a, ctx, bin, tag);
  if (image->Matches(local)) {
    p->Line(term::KindOK, tag + " " + p->Green("matches Morvale") + " " +
                              p->Dim("(image id " + catalog::ShortID(local) + ")"));
    p->Println("");
    return kExitPass;
  }
  // A local id that is set here belongs to another build under the same tag, hence the --force in
  // the advice.
  if (!local.empty()) {
    p->Line(term::KindFail, tag + " is here, but it is not the build Morvale runs (" + catalog::ShortID(local) +
                                ", Morvale's is " + catalog::ShortID(image->ImageID) + ").");
    p->Fix({"Fix: vantle image get --force replaces it with Morvale's own."});
  } else {
    p->Line(term::KindFail, tag + " is not on this computer.");
    p->Fix({"Fix: vantle image get"});
  }
  p->Println("");
  return kExitFindings;
}

}  // namespace vantle::cli
