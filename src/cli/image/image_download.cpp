#include <memory>
#include <optional>
#include <system_error>

#include "cli/image/image.h"
#include "cli/image/image_cache.h"
#include "cli/image/image_server.h"
#include "cli/output_lines.h"
#include "digest/fan_out.h"
#include "digest/sha256.h"
#include "digest/source_file.h"
#include "http/client.h"
#include "term/spinner.h"
#include "text/duration.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;

tl::unexpected<FetchFailure> failed(FetchFault fault, fs::path where = {}) {
  return tl::unexpected(FetchFailure{fault, std::move(where)});
}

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

// A tar an earlier run kept at the final path, when it is Morvale's: then
// nothing is fetched and the file stays. One that is not is left alone too.
std::optional<fs::path> reuseKept(term::Printer& p, const fs::path& kept, const catalog::Tar& tar) {
  std::error_code ec;
  if (!fs::is_regular_file(kept, ec) || fs::file_size(kept, ec) != static_cast<uintmax_t>(tar.Size) || ec) {
    return std::nullopt;
  }
  const std::string label = stepLabel(p, "sha256");
  auto file = digest::SourceFile::Open(kept);
  if (!file) return std::nullopt;
  auto bar = p.Progress(label + "checking the tar kept at " + kept.string(), file->Size());
  auto got = hashStream(*file, *bar);
  if (!got) {
    bar->End(term::KindWarn, label + (stopping() ? "interrupted" : "could not read it: " + got.error().message()));
    return std::nullopt;
  }
  if (*got != tar.SHA256) {
    bar->End(term::KindWarn, label + got->substr(0, 12) + " is not Morvale's tar (" + tar.SHA256.substr(0, 12) +
                                 "); it stays, and a new one is fetched.");
    return std::nullopt;
  }
  bar->End(term::KindOK, label + got->substr(0, 12) + " " + p.Green("matches Morvale's tar"));
  return kept;
}

// A tar is downloaded whole or not at all: with less room than its size
// in the cache folder, the download does not begin.
tl::expected<void, FetchFailure> checkRoom(term::Printer& p, const fs::path& cache, const catalog::Tar& tar) {
  std::error_code ec;
  const fs::space_info space = fs::space(cache, ec);
  if (ec || space.available >= static_cast<uintmax_t>(tar.Size)) return {};
  p.Line(term::KindFail, stepLabel(p, "Fetch") + "the image needs " + term::Size(tar.Size) + " in " +
                             cache.string() + ", and only " +
                             term::Size(static_cast<int64_t>(space.available)) + " is free there.");
  return failed(FetchFault::kNoSpace, cache);
}

// Where the body of the server's answer goes. The file is made before the
// request, so that nothing can fail once the body flows; the bar starts
// when the answer is known to be the file (status 200), and from then on
// every block goes to the file, the digest and the bar in one pass. Any
// other answer's body is dropped, and so is an answer that announces more
// than the image's size.
class tarReceiver : public io::Writer {
 public:
  tarReceiver(term::Printer& p, const catalog::Tar& tar, PartialFile& file) : p_(p), tar_(tar), file_(file) {}

  void Begin(const http::Head& head) {
    if (head.Status != 200) return;
    if (head.ContentLength > tar_.Size) {
      announced_ = head.ContentLength;
      return;
    }
    bar_ = p_.Progress(stepLabel(p_, "Fetch") + "from " + tar_.Host, tar_.Size);
    fan_.emplace(std::initializer_list<io::Writer*>{&file_, &hash_, bar_.get()});
  }

  Status Write(std::string_view data) override {
    if (announced_ > 0) return Fail("the answer is larger than the image");
    if (!started()) return {};
    received_ += static_cast<int64_t>(data.size());
    return fan_->Write(data);
  }

  bool started() const { return bar_ != nullptr; }
  int64_t announced() const { return announced_; }  // the too large length, or 0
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
  int64_t announced_ = 0;
};

// The file API's request for the tar, its body bound for receiver: never
// more than the image's size, given up when the server stops sending, and
// ended when Vantle is told to stop.
http::Request requestFor(const App& a, const catalog::Tar& tar, tarReceiver& receiver) {
  http::Request request;
  request.URL = rawFileURL(imageServerBase(tar.Host), tar);
  // The token goes to the image server alone: a redirect to object storage
  // on another host (or to plain HTTP) is followed without it.
  request.OriginHeaders = {"PRIVATE-TOKEN: " + a.Getenv("VANTLE_GITLAB_TOKEN")};
  request.Sink = &receiver;
  request.OnHead = [&receiver](const http::Head& head) { receiver.Begin(head); };
  request.MaxBody = tar.Size;
  request.LowSpeedBytes = a.Stall.BytesPerSecond;
  request.LowSpeedTime = a.Stall.Time;
  request.Stop = stopping;
  return request;
}

// Sends request with the app's client, or a default one when it has none.
Result<http::Response> send(const App& a, const http::Request& request) {
  if (a.HTTP != nullptr) return a.HTTP->Do(request);
  http::HostClient own(a.Getenv);
  return own.Do(request);
}

// Ends the bar, or prints a line when no bar began, with text.
void endFetch(term::Printer& p, tarReceiver& receiver, const std::string& text) {
  const std::string line = stepLabel(p, "Fetch") + text;
  if (receiver.started()) {
    receiver.bar().End(term::KindFail, line);
  } else {
    p.Line(term::KindFail, line);
  }
}

std::string tooMuch(const catalog::Tar& tar) {
  return tar.Host + " sent more than the image's " + term::Size(tar.Size) + ", so the download was stopped.";
}

// Says why no answer came, or why its body broke off.
FetchFailure judgeBroken(term::Printer& p, const catalog::Tar& tar, const App& a, const Error& error,
                         tarReceiver& receiver, const fs::path& cache) {
  const std::string after = " after " + term::Size(receiver.received());
  if (stopping() || error.Is<http::ErrStopped>()) {
    endFetch(p, receiver, receiver.started() ? "interrupted" + after + "." : "interrupted.");
    return {FetchFault::kInterrupted, {}};
  }
  if (receiver.announced() > 0) {
    endFetch(p, receiver, tar.Host + " announced " + term::Size(receiver.announced()) + ", more than the image's " +
                              term::Size(tar.Size) + ", so nothing was fetched.");
    return {FetchFault::kServer, {}};
  }
  if (error.Is<http::ErrStalled>()) {
    const std::string floor = "less than " + term::Size(a.Stall.BytesPerSecond) + " a second for " +
                              text::FormatDuration(a.Stall.Time) + ".";
    endFetch(p, receiver, tar.Host + " stopped sending" + (receiver.started() ? after : "") + ": " + floor);
    return {FetchFault::kServer, {}};
  }
  if (!receiver.started()) {
    p.Line(term::KindFail, stepLabel(p, "Fetch") + "cannot reach " + tar.Host + ": " + error.message());
    return {FetchFault::kAccess, {}};
  }
  endFetch(p, receiver, "the download broke off" + after + ": " + error.message());
  if (error.Is<ErrNoSpace>()) return {FetchFault::kNoSpace, cache};
  return {FetchFault::kServer, {}};
}

// Says why an answer is not the whole file, when it is not.
tl::expected<void, FetchFailure> judgeAnswer(term::Printer& p, const catalog::Tar& tar,
                                             const http::Response& answer, tarReceiver& receiver) {
  const std::string fetch = stepLabel(p, "Fetch");
  const int status = answer.Status;
  if (status == 200 && answer.Truncated) {
    endFetch(p, receiver, tooMuch(tar));
    return failed(FetchFault::kServer);
  }
  if (status == 200 && !receiver.started()) {
    // The client owes the head before the body; without it nothing was kept.
    p.Line(term::KindFail, fetch + tar.Host + " answered, but its answer's head never arrived.");
    return failed(FetchFault::kServer);
  }
  if (status == 200) return {};
  if (status == 401 || status == 403) {
    p.Line(term::KindFail, fetch + tar.Host + " did not accept the token in VANTLE_GITLAB_TOKEN (it needs "
                                              "read_repository on " + tar.Project + ").");
    return failed(FetchFault::kAccess);
  }
  if (status == 404) {
    p.Line(term::KindFail, fetch + tar.Host + " says " + tar.Path + " is not there, or the token cannot see " +
                               tar.Project + ".");
    return failed(FetchFault::kAccess);
  }
  p.Line(term::KindFail, fetch + tar.Host + " answered " + statusLine(status) + ".");
  return failed(FetchFault::kServer);
}

// Compares the digest of what arrived with the catalog's; a file that is
// not Morvale's tar is removed at once.
bool verify(term::Printer& p, const catalog::Tar& tar, tarReceiver& receiver, PartialFile& file) {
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
    return false;
  }
  p.Line(term::KindOK, label + got.substr(0, 12) + " " + p.Green("matches Morvale's tar"));
  return true;
}

}  // namespace

tl::expected<DownloadedTar, FetchFailure> download(App& a, term::Printer& p, const catalog::Image& image) {
  const catalog::Tar& tar = *image.Tar;
  const std::string fetch = stepLabel(p, "Fetch");
  auto place = placeFor(a, tar);
  if (!place) {
    p.Line(term::KindFail, fetch + place.error().message());
    return failed(FetchFault::kLocal);
  }
  if (auto kept = reuseKept(p, place->final, tar)) return DownloadedTar{*kept, nullptr};
  if (stopping()) return failed(FetchFault::kInterrupted);
  if (auto room = checkRoom(p, place->cache, tar); !room) return tl::unexpected(room.error());
  removeStalePartials(place->cache);
  auto file = PartialFile::Create(place->final);
  if (!file) {
    p.Line(term::KindFail, fetch + file.error().message());
    return failed(file.error().Is<ErrNoSpace>() ? FetchFault::kNoSpace : FetchFault::kLocal, place->cache);
  }

  tarReceiver receiver(p, tar, **file);
  auto answer = send(a, requestFor(a, tar, receiver));
  if (!answer) return tl::unexpected(judgeBroken(p, tar, a, answer.error(), receiver, place->cache));
  if (auto judged = judgeAnswer(p, tar, *answer, receiver); !judged) return tl::unexpected(judged.error());
  receiver.bar().End(term::KindOK,
                     fetch + term::Size(receiver.received()) + " from " + tar.Host + " (" + tar.Project + ")");
  if (!verify(p, tar, receiver, **file)) return failed(FetchFault::kAccess);
  return DownloadedTar{(*file)->path(), std::move(*file)};
}

}  // namespace vantle::cli
