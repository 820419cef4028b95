/*
 * Computes a tar's SHA-256 in one streamed pass and judges it against the catalog. checkTar opens
 * the file and starts the bar, and hashStream feeds the blocks to the stop check, the digest and
 * that bar together. A stop request surfaces as an ordinary read error, so callers ask stopping()
 * to tell the two apart.
 */
#include "cli/image/image.h"
#include "cli/output_lines.h"
#include "digest/fan_out.h"
#include "digest/sha256.h"
#include "digest/source_file.h"
#include "term/spinner.h"

namespace vantle::cli {
namespace {

// Fails every block once Vantle is told to stop, so that a long read ends
// within one block.
class stopCheck : public io::Writer {
 public:
  Status Write(std::string_view) override {
    if (stopping()) return Fail("interrupted");
    return {};
  }
};

}  // namespace

Result<std::string> hashStream(digest::SourceFile& file, io::Writer& beside) {
  digest::Sha256 hash;
  stopCheck stop;
  digest::FanOut all{&stop, &hash, &beside};
  // The digest is taken only after a complete read; a partial one is never returned.
  if (auto read = file.CopyTo(all); !read) return Fail(read.error());
  return hash.Hex();
}

// The image must have a Tar, since its SHA256 is read without a test.
bool checkTar(term::Printer& p, const std::filesystem::path& path, const catalog::Image& image) {
  const std::string label = stepLabel(p, "sha256");
  auto file = digest::SourceFile::Open(path);
  if (!file) {
    p.Line(term::KindFail, label + "cannot open " + path.string() + ": " + file.error().message());
    return false;
  }
  auto bar = p.Progress(label + "checking", file->Size());
  auto got = hashStream(*file, *bar);
  if (!got) {
    bar->End(term::KindFail,
             label + (stopping() ? "interrupted" : "could not read " + path.string() + ": " + got.error().message()));
    return false;
  }
  const std::string& want = image.Tar->SHA256;
  // The whole digests are compared; the 12 characters printed are only for the reader.
  if (*got == want) {
    bar->End(term::KindOK, label + got->substr(0, 12) + " " + p.Green("matches Morvale's tar"));
    return true;
  }
  bar->End(term::KindFail, label + got->substr(0, 12) + " is not Morvale's tar (" + want.substr(0, 12) +
                               "). Do not load it; download it again.");
  return false;
}

}  // namespace vantle::cli
