#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "http/curl_library.h"

namespace vantle::http {
namespace {

// Redirects are followed here rather than by libcurl, so that credentials
// can be dropped when the answer sends the request elsewhere.
constexpr int kMaxRedirects = 10;

// Scheme, host and port of an address; empty texts when it does not parse.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::string urlPart(const CurlLibrary& curl, CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl.url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string text = value;
  curl.free(value);
  return text;
}

Origin originOf(const CurlLibrary& curl, const std::string& address) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl.url(), curl.url_cleanup);
  if (!url || curl.url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  Origin o{urlPart(curl, url.get(), CURLUPART_SCHEME), urlPart(curl, url.get(), CURLUPART_HOST),
           urlPart(curl, url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  std::transform(o.scheme.begin(), o.scheme.end(), o.scheme.begin(), ::tolower);
  std::transform(o.host.begin(), o.host.end(), o.host.begin(), ::tolower);
  return o;
}

bool isLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// One exchange's state, shared with libcurl's callbacks.
struct Exchange {
  const CurlLibrary* curl;
  CURL* handle;
  const Request* request;
  Response* response;
  const Origin* first = nullptr;  // where the request began, for StayOnOrigin
  bool following = false;  // redirects are followed, so a 3xx body is dropped
  bool headed = false;     // OnHead was called
  bool truncated = false;  // stopped on purpose at MaxBody
  bool headDone = false;   // the current answer's head has ended
  std::optional<Error> sinkError;
  bool stopped = false;    // Request::Stop said so

  long status() const {
    long code = 0;
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  bool redirecting() const {
    if (!following) return false;
    long code = status();
    char* location = nullptr;
    curl->easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    if (code < 300 || code >= 400 || location == nullptr) return false;
    return !request->StayOnOrigin || originOf(*curl, location) == *first;
  }
  void head() {
    if (headed) return;
    headed = true;
    curl_off_t length = -1;
    curl->easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response->Status = static_cast<int>(status());
    response->ContentLength = length;
    if (request->OnHead) request->OnHead(Head{response->Status, response->ContentLength});
  }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (x.redirecting()) return n;
  x.head();
  size_t keep = n;
  if (x.request->MaxBody >= 0) {
    const int64_t room = x.request->MaxBody - x.response->BodyBytes;
    if (static_cast<int64_t>(n) > room) {
      keep = static_cast<size_t>(std::max<int64_t>(room, 0));
      x.truncated = true;
    }
  }
  if (keep > 0) {
    if (x.request->Sink != nullptr) {
      if (auto written = x.request->Sink->Write(std::string_view(data, keep)); !written) {
        x.sinkError = written.error();
        return 0;
      }
    } else {
      x.response->Body.append(data, keep);
    }
    x.response->BodyBytes += static_cast<int64_t>(keep);
  }
  // A short count makes libcurl stop reading: the rest is not wanted.
  return x.truncated ? keep : n;
}

// A blank line ends an answer's head; an interim answer (100 Continue) is
// followed by the final one's status line.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) x.headDone = false;
  else if (line == "\r\n" || line == "\n") x.headDone = true;
  return size * count;
}

// libcurl's progress callback, which it calls about once a second even
// while nothing arrives: the place to ask whether to stop.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  if (x.request->Stop && x.request->Stop()) x.stopped = true;
  return x.stopped ? 1 : 0;
}

using Clock = std::chrono::steady_clock;

using HandlePtr = std::unique_ptr<CURL, void (*)(CURL*)>;
using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// The header lines one address gets. Credentials go only where the request
// began, and never in clear text over the network.
HeaderList headersFor(const CurlLibrary& curl, const Request& request, const Origin& first, const Origin& here) {
  HeaderList headers(nullptr, curl.slist_free_all);
  auto add = [&](const std::string& line) { headers.reset(curl.slist_append(headers.release(), line.c_str())); };
  for (const std::string& line : request.Headers) add(line);
  const bool sameOrigin = here == first;
  const bool safeChannel = here.scheme == "https" || isLoopback(here.host);
  if (sameOrigin && safeChannel) {
    for (const std::string& line : request.OriginHeaders) add(line);
  }
  return headers;
}

// What is asked, where the answer goes, and how: the options every exchange
// sets the same way.
void setExchange(const CurlLibrary& curl, CURL* h, const std::string& address, const Request& request,
                 curl_slist* headers, Exchange& x, char* problem) {
  curl.easy_setopt(h, CURLOPT_URL, address.c_str());
  curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                   request.Method == "GET" ? static_cast<const char*>(nullptr) : request.Method.c_str());
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &x);
  // The path goes out as written, dot segments too, as the app is asked.
  curl.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, problem);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
}

// Peers are always verified; the bundle and folder of SSL_CERT_FILE and
// SSL_CERT_DIR replace the system's store when they are set.
void setTrust(const CurlLibrary& curl, CURL* h, const std::string& caFile, const std::string& caDir) {
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl.easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  if (!caDir.empty()) curl.easy_setopt(h, CURLOPT_CAPATH, caDir.c_str());
}

// A developer behind a company proxy still reaches the app on this
// computer; the empty proxy turns the proxy variables off.
void setProxy(const CurlLibrary& curl, CURL* h, const Origin& here) {
  if (isLoopback(here.host)) curl.easy_setopt(h, CURLOPT_PROXY, "");
}

// The speed floor and the stop question, when the request has them.
void setWatch(const CurlLibrary& curl, CURL* h, const Request& request, Exchange& x) {
  if (request.LowSpeedBytes > 0) {
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.LowSpeedBytes));
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<int64_t>(request.LowSpeedTime.count(), 1)));
  }
  if (request.Stop) {
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  }
}

// What is left of the request's time limit for this exchange; an error
// once it has run out.
Status setTimeLimit(const CurlLibrary& curl, CURL* h, const Request& request, Clock::time_point deadline,
                    const std::string& address) {
  if (request.Timeout.count() <= 0) return {};
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return Fail("timed out requesting " + address);
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  return {};
}

// libcurl's failure in words that name what went wrong and where.
std::string failureText(CURLcode code, const std::string& detail, const Origin& here, const std::string& address,
                        int64_t received) {
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
    return "the certificate of " + here.host + " does not verify: " + detail;
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return "timed out requesting " + address + ": " + detail;
  if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR) {
    return "the answer from " + here.host + " broke off after " + std::to_string(received) + " bytes: " + detail;
  }
  return detail;
}

// One exchange with one address: the answer, or where it sends the request
// next (redirect set), or the error.
struct HopOutcome {
  Response response;
  std::string redirect;
};

// Everything one request shares across its redirects.
struct Journey {
  const CurlLibrary& curl;
  const Request& request;
  Origin first;
  std::string caFile, caDir;
  Clock::time_point deadline;
};

// A time-out with the speed floor set, before the request's own time limit
// ran out, is the floor's: libcurl gives both the same code.
bool stalled(const Journey& j, CURLcode code) {
  if (code != CURLE_OPERATION_TIMEDOUT || j.request.LowSpeedBytes <= 0) return false;
  return j.request.Timeout.count() <= 0 || Clock::now() < j.deadline;
}

Error stallError(const Request& request, const Origin& here) {
  return Error(here.host + " stopped sending: less than " + std::to_string(request.LowSpeedBytes) +
                   " bytes a second for " + std::to_string(request.LowSpeedTime.count()) + " seconds",
               std::make_shared<ErrStalled>());
}

// How a performed exchange ended: the answer (a broken body kept when the
// request allows it), a redirect, or the error. response is the one the
// exchange's callbacks filled.
Result<HopOutcome> outcomeOf(const Journey& j, CURL* h, CURLcode code, Exchange& x, const char* problem,
                             const Origin& here, const std::string& address, Response& response) {
  if (x.sinkError) return Fail(*x.sinkError);
  if (x.stopped) return Fail(Error("the request to " + here.host + " was stopped", std::make_shared<ErrStopped>()));
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && x.truncated)) {
    std::string detail = problem[0] != '\0' ? problem : j.curl.easy_strerror(code);
    Error why = stalled(j, code) ? stallError(j.request, here)
                                 : Error(failureText(code, detail, here, address, response.BodyBytes));
    if (!j.request.KeepBrokenBody || !x.headDone || x.redirecting()) return Fail(why);
    response.BodyError = why.message();
  }
  if (x.redirecting()) {
    char* location = nullptr;
    j.curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    return HopOutcome{{}, location};
  }
  x.head();
  response.Truncated = x.truncated;
  response.URL = address;
  return HopOutcome{std::move(response), ""};
}

Result<HopOutcome> hop(const Journey& j, const std::string& address) {
  const CurlLibrary& curl = j.curl;
  HandlePtr handle(curl.easy_init(), curl.easy_cleanup);
  if (!handle) return Fail("cannot start an HTTP request");
  CURL* h = handle.get();
  const Origin here = originOf(curl, address);
  if (here.host.empty()) return Fail("invalid address " + address);

  Response response;
  Exchange x{};
  x.curl = &curl;
  x.handle = h;
  x.request = &j.request;
  x.response = &response;
  x.first = &j.first;
  x.following = j.request.FollowRedirects;
  char problem[CURL_ERROR_SIZE] = {};
  HeaderList headers = headersFor(curl, j.request, j.first, here);
  setExchange(curl, h, address, j.request, headers.get(), x, problem);
  setTrust(curl, h, j.caFile, j.caDir);
  setProxy(curl, h, here);
  setWatch(curl, h, j.request, x);
  if (auto limited = setTimeLimit(curl, h, j.request, j.deadline, address); !limited) return Fail(limited.error());

  CURLcode code = curl.easy_perform(h);
  return outcomeOf(j, h, code, x, problem, here, address, response);
}

}  // namespace

Result<Response> CurlClient::Do(const Request& request) {
  auto loaded = LoadCurl();
  if (!loaded) return Fail(loaded.error());
  const CurlLibrary& curl = **loaded;
  const Journey journey{curl,
                        request,
                        originOf(curl, request.URL),
                        getenv_ ? getenv_("SSL_CERT_FILE") : "",
                        getenv_ ? getenv_("SSL_CERT_DIR") : "",
                        Clock::now() + request.Timeout};

  std::string address = request.URL;
  for (int hops = 1;; ++hops) {
    auto outcome = hop(journey, address);
    if (!outcome) return Fail(outcome.error());
    if (outcome->redirect.empty()) return std::move(outcome->response);
    if (hops >= kMaxRedirects) return Fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    address = outcome->redirect;
  }
}

}  // namespace vantle::http
