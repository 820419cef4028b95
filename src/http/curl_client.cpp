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
  const Origin* first;     // where the request began, for StayOnOrigin
  bool following = false;  // redirects are followed, so a 3xx body is dropped
  bool headed = false;     // OnHead was called
  bool truncated = false;  // stopped on purpose at MaxBody
  bool headDone = false;   // the current answer's head has ended
  std::optional<Error> sinkError;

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

using Clock = std::chrono::steady_clock;

}  // namespace

Result<Response> CurlClient::Do(const Request& request) {
  auto loaded = LoadCurl();
  if (!loaded) return Fail(loaded.error());
  const CurlLibrary& curl = **loaded;

  const std::string caFile = getenv_ ? getenv_("SSL_CERT_FILE") : "";
  const std::string caDir = getenv_ ? getenv_("SSL_CERT_DIR") : "";
  const Origin first = originOf(curl, request.URL);
  const auto deadline = Clock::now() + request.Timeout;

  std::string address = request.URL;
  for (int hop = 0;; ++hop) {
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl.easy_init(), curl.easy_cleanup);
    if (!handle) return Fail("cannot start an HTTP request");
    CURL* h = handle.get();
    const Origin here = originOf(curl, address);
    if (here.host.empty()) return Fail("invalid address " + address);

    Response response;
    Exchange x{&curl, h, &request, &response, &first, false, false, false, false, std::nullopt};
    x.following = request.FollowRedirects;
    char problem[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl.slist_free_all);
    auto add = [&](const std::string& line) { headers.reset(curl.slist_append(headers.release(), line.c_str())); };
    for (const std::string& line : request.Headers) add(line);
    // Credentials go only where the request began, and never in clear text
    // over the network.
    const bool sameOrigin = here == first;
    const bool safeChannel = here.scheme == "https" || isLoopback(here.host);
    if (sameOrigin && safeChannel) {
      for (const std::string& line : request.OriginHeaders) add(line);
    }

    curl.easy_setopt(h, CURLOPT_URL, address.c_str());
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.Method == "GET" ? static_cast<const char*>(nullptr) : request.Method.c_str());
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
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
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) curl.easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    if (!caDir.empty()) curl.easy_setopt(h, CURLOPT_CAPATH, caDir.c_str());
    // A developer behind a company proxy still reaches the app on this
    // computer; the empty proxy turns the proxy variables off.
    if (isLoopback(here.host)) curl.easy_setopt(h, CURLOPT_PROXY, "");
    if (request.Timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Fail("timed out requesting " + address);
      curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }

    CURLcode code = curl.easy_perform(h);
    if (x.sinkError) return Fail(*x.sinkError);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && x.truncated)) {
      std::string detail = problem[0] != '\0' ? problem : curl.easy_strerror(code);
      std::string why = detail;
      if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
        why = "the certificate of " + here.host + " does not verify: " + detail;
      } else if (code == CURLE_OPERATION_TIMEDOUT) {
        why = "timed out requesting " + address + ": " + detail;
      } else if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR) {
        why = "the answer from " + here.host + " broke off after " + std::to_string(response.BodyBytes) +
              " bytes: " + detail;
      }
      if (!request.KeepBrokenBody || !x.headDone || x.redirecting()) return Fail(why);
      response.BodyError = why;
    }
    if (x.redirecting()) {
      if (hop + 1 >= kMaxRedirects) return Fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
      char* location = nullptr;
      curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      address = location;
      continue;
    }
    x.head();
    response.Truncated = x.truncated;
    response.URL = address;
    return response;
  }
}

}  // namespace vantle::http
