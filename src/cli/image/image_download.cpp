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

// Where the tar lands: the cache folder and the file's final path in it.
struct tarPlace {
  fs::path cache;
  fs::path final;
};

Result<tarPlace> placeFor(const App& a, const catalog::Tar& tar) {
  auto name = tarName(tar);
  if (!name) return Fail(name.error());
  auto cache = cacheDir(a);
  if (!cache) return Fail(cache.error());
  return tarPlace{*cache, *cache / *name};
}

// Where the body of the server's answer goes. The file is made before the
// request, so that nothing can fail once the body flows; the bar starts
// when the answer is known to be the file (status 200), and from then on
// every block goes to the file, the digest and the bar in one pass. Any
// other answer's body is dropped.
class tarReceiver : public io::Writer {
 public:
  tarReceiver(term::Printer& p, const catalog::Tar& tar, PartialFile& file) : p_(p), tar_(tar), file_(file) {}

  void Begin(const http::Head& head) {
    if (head.Status != 200) return;
    bar_ = p_.Progress(stepLabel(p_, "Fetch") + "from " + tar_.Host, tar_.Size);
    fan_.emplace(std::initializer_list<io::Writer*>{&file_, &hash_, bar_.get()});
  }

  Status Write(std::string_view data) override {
    if (!started()) return {};
    received_ += static_cast<int64_t>(data.size());
    return fan_->Write(data);
  }

  bool started() const { return bar_ != nullptr; }
  int64_t received() const { return received_; }
  term::Bar& bar() { return *bar_; }
  std::string digest() { return hash_.Hex(); }

 private:
  term::Printer& p_;
  const catalog::Tar& tar_;
  PartialFile& file_;
  std::unique_ptr<term::Bar> bar_;
  digest::Sha256 hash_;
  std::optional<digest::FanOut> fan_;
  int64_t received_ = 0;
};

// The file API's request for the tar, its body bound for receiver.
http::Request requestFor(const App& a, const catalog::Tar& tar, tarReceiver& receiver) {
  http::Request request;
  request.URL = rawFileURL(imageServerBase(tar.Host), tar);
  // The token goes to the image server alone: a redirect to object storage
  // on another host (or to plain HTTP) is followed without it.
  request.OriginHeaders = {"PRIVATE-TOKEN: " + a.Getenv("VANTLE_GITLAB_TOKEN")};
  request.Sink = &receiver;
  request.OnHead = [&receiver](const http::Head& head) { receiver.Begin(head); };
  return request;
}

// Sends request with the app's client, or a default one when it has none.
Result<http::Response> send(const App& a, const http::Request& request) {
  if (a.HTTP != nullptr) return a.HTTP->Do(request);
  http::CurlClient own(a.Getenv);
  return own.Do(request);
}

// Says why an answer is not the file, when it is not: no answer, a broken
// body, or a status other than 200.
Status judgeAnswer(term::Printer& p, const catalog::Tar& tar, const Result<http::Response>& answer,
                   tarReceiver& receiver) {
  const std::string fetch = stepLabel(p, "Fetch");
  if (!answer) {
    if (!receiver.started()) {
      p.Line(term::KindFail, fetch + "cannot reach " + tar.Host + ": " + answer.error().message());
      return Fail(answer.error());
    }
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
  if (status == 200) return {};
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

// Compares the digest of what arrived with the catalog's and gives the
// file its final name when they match; removes it when they do not.
Result<fs::path> verifyAndKeep(term::Printer& p, const catalog::Tar& tar, tarReceiver& receiver, PartialFile& file) {
  const std::string label = stepLabel(p, "sha256");
  const std::string got = receiver.digest();
  if (got != tar.SHA256) {
    file.Discard();
    p.Line(term::KindFail, label + got.substr(0, 12) + " is not Morvale's tar (" + tar.SHA256.substr(0, 12) +
                               "). It was deleted; try again.");
    if (receiver.received() < kPointerSize) {
      p.Fix({"It was tiny, so it is probably a git LFS pointer, not the image: " + tar.Host +
             " may not serve LFS through the API here. Try --git."});
    }
    return Fail("sha256 mismatch");
  }
  auto kept = file.Commit();
  if (!kept) {
    p.Line(term::KindFail, label + kept.error().message());
    return kept;
  }
  p.Line(term::KindOK, label + got.substr(0, 12) + " " + p.Green("matches Morvale's tar"));
  return kept;
}

}  // namespace

Result<fs::path> download(App& a, term::Printer& p, const catalog::Image& image) {
  const catalog::Tar& tar = *image.Tar;
  const std::string fetch = stepLabel(p, "Fetch");
  auto place = placeFor(a, tar);
  if (!place) {
    p.Line(term::KindFail, fetch + place.error().message());
    return Fail(place.error());
  }
  removePartials(place->cache);
  auto file = PartialFile::Create(place->final);
  if (!file) {
    p.Line(term::KindFail, fetch + file.error().message());
    return Fail(file.error());
  }

  tarReceiver receiver(p, tar, **file);
  auto answer = send(a, requestFor(a, tar, receiver));
  if (auto judged = judgeAnswer(p, tar, answer, receiver); !judged) return Fail(judged.error());
  receiver.bar().End(term::KindOK,
                     fetch + term::Size(receiver.received()) + " from " + tar.Host + " (" + tar.Project + ")");
  return verifyAndKeep(p, tar, receiver, **file);
}

}  // namespace vantle::cli
