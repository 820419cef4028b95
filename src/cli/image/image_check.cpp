#include "cli/image/image.h"
#include "cli/output_lines.h"
#include "digest/fan_out.h"
#include "digest/sha256.h"
#include "digest/source_file.h"
#include "term/spinner.h"

namespace vantle::cli {

bool checkTar(term::Printer& p, const std::filesystem::path& path, const catalog::Image& image) {
  const std::string label = stepLabel(p, "sha256");
  auto file = digest::SourceFile::Open(path);
  if (!file) {
    p.Line(term::KindFail, label + "cannot open " + path.string() + ": " + file.error().message());
    return false;
  }
  auto bar = p.Progress(label + "checking", file->Size());
  digest::Sha256 hash;
  digest::FanOut both{&hash, bar.get()};
  if (auto read = file->CopyTo(both); !read) {
    bar->End(term::KindFail, label + "could not read " + path.string() + ": " + read.error().message());
    return false;
  }
  const std::string got = hash.Hex();
  const std::string& want = image.Tar->SHA256;
  if (got == want) {
    bar->End(term::KindOK, label + got.substr(0, 12) + " " + p.Green("matches Morvale's tar"));
    return true;
  }
  bar->End(term::KindFail, label + got.substr(0, 12) + " is not Morvale's tar (" + want.substr(0, 12) +
                               "). Do not load it; download it again.");
  return false;
}

}  // namespace vantle::cli
