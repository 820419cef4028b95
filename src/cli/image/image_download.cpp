#include <memory>
#include <optional>

#include "cli/image/image.h"
#include "cli/image/image_cache.h"
#include "cli/image/image_server.h"
#include "cli/output_lines.h"
#include "digest/fan_out.h"
#include "digest/sha256.h"
#include "http/client.h"
#include "term/spinner.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;

// Tars under this size are no image: most likely the small text file git
// LFS keeps in place of the content.
constexpr int64_t kPointerSize = 1024;

// The file name the tar is kept under: the last element of its path.
Result<std::string> tarName(const catalog::Tar& tar) {
  std::string name = tar.Path.substr(tar.Path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return Fail("the catalog's path " + tar.Path + " names no file");
  return name;
}

// Where the body of the server's answer goes. Nothing is made before the
// answer is known to be the file (status 200): then the cache folder, the
// .partial file and the progress bar, and every block goes to the file, the
// digest and the bar in one pass. Any other answer's body is dropped.
class tarReceiver : public io::Writer {
 public:
  tarReceiver(App& a, term::Printer& p, const catalog::Tar& tar) : a_(a), p_(p), tar_(tar) {}

  void Begin(const http::Head& head) {
    if (head.Status != 200) return;
    started_ = true;
    auto name = tarName(tar_);
    if (!name) {
      setupError_ = name.error();
      return;
    }
    auto cache = cacheDir(a_);
    if (!cache) {
      setupError_ = cache.error();
      return;
    }
    removePartials(*cache);
    auto file = PartialFile::Create(*cache / *name);
    if (!file) {
      setupError_ = file.error();
      return;
    }
    file_ = std::move(*file);
    bar_ = p_.Progress(stepLabel(p_, "Fetch") + "from " + tar_.Host, tar_.Size);
    fan_.emplace(std::initializer_list<io::Writer*>{file_.get(), &hash_, bar_.get()});
  }

  Status Write(std::string_view data) override {
    if (!started_) return {};
    if (setupError_) return Fail(*setupError_);
    received_ += static_cast<int64_t>(data.size());
    return fan_->Write(data);
  }

  bool started() const { return started_; }
  const std::optional<Error>& setupError() const { return setupError_; }
  int64_t received() const { return received_; }
  term::Bar& bar() { return *bar_; }
  PartialFile& file() { return *file_; }
  std::string digest() { return hash_.Hex(); }

 private:
  App& a_;
  term::Printer& p_;
  const catalog::Tar& tar_;
  bool started_ = false;
  std::optional<Error> setupError_;
  std::unique_ptr<PartialFile> file_;
  std::unique_ptr<term::Bar> bar_;
  digest::Sha256 hash_;
  std::optional<digest::FanOut> fan_;
  int64_t received_ = 0;
};

}  // namespace

Result<fs::path> download(App& a, term::Printer& p, const catalog::Image& image) {
  const catalog::Tar& tar = *image.Tar;
  const std::string fetch = stepLabel(p, "Fetch");

  http::Request request;
  request.URL = rawFileURL(imageServerBase(tar.Host), tar);
  // The token goes to the image server alone: a redirect to object storage
  // on another host (or to plain HTTP) is followed without it.
  request.OriginHeaders = {"PRIVATE-TOKEN: " + a.Getenv("VANTLE_GITLAB_TOKEN")};
  tarReceiver receiver(a, p, tar);
  request.Sink = &receiver;
  request.OnHead = [&receiver](const http::Head& head) { receiver.Begin(head); };

  std::unique_ptr<http::Client> own;
  http::Client* client = a.HTTP;
  if (client == nullptr) {
    own = std::make_unique<http::HostClient>(a.Getenv);
    client = own.get();
  }
  auto answer = client->Do(request);

  if (receiver.setupError()) {
    const Error& why = *receiver.setupError();
    p.Line(term::KindFail, fetch + why.message());
    return Fail(why);
  }
  if (!answer) {
    if (!receiver.started()) {
      p.Line(term::KindFail, fetch + "cannot reach " + tar.Host + ": " + answer.error().message());
      return Fail(answer.error());
    }
    receiver.file().Discard();
    receiver.bar().End(term::KindFail, fetch + "the download broke off after " + term::Size(receiver.received()) +
                                           ": " + answer.error().message());
    return Fail(answer.error());
  }

  const int status = answer->Status;
  if (status == 200 && !receiver.started()) {
    // The client owes the head before the body; without it nothing was kept.
    p.Line(term::KindFail, fetch + tar.Host + " answered, but its answer's head never arrived.");
    return Fail("no head");
  }
  if (status != 200) {
    std::string line = statusLine(status);
    if (status == 401 || status == 403) {
      p.Line(term::KindFail, fetch + tar.Host + " did not accept the token in VANTLE_GITLAB_TOKEN (it needs "
                                                "read_repository on " + tar.Project + ").");
    } else if (status == 404) {
      p.Line(term::KindFail, fetch + tar.Host + " says " + tar.Path + " is not there, or the token cannot see " +
                                 tar.Project + ".");
    } else {
      p.Line(term::KindFail, fetch + tar.Host + " answered " + line + ".");
    }
    return Fail(line);
  }

  receiver.bar().End(term::KindOK,
                     fetch + term::Size(receiver.received()) + " from " + tar.Host + " (" + tar.Project + ")");

  const std::string label = stepLabel(p, "sha256");
  const std::string got = receiver.digest();
  if (got != tar.SHA256) {
    receiver.file().Discard();
    p.Line(term::KindFail, label + got.substr(0, 12) + " is not Morvale's tar (" + tar.SHA256.substr(0, 12) +
                               "). It was deleted; try again.");
    if (receiver.received() < kPointerSize) {
      p.Fix({"It was tiny, so it is probably a git LFS pointer, not the image: " + tar.Host +
             " may not serve LFS through the API here. Try --git."});
    }
    return Fail("sha256 mismatch");
  }
  auto kept = receiver.file().Commit();
  if (!kept) {
    p.Line(term::KindFail, label + kept.error().message());
    return kept;
  }
  p.Line(term::KindOK, label + got.substr(0, 12) + " " + p.Green("matches Morvale's tar"));
  return kept;
}

}  // namespace vantle::cli
