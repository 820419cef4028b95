#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/client.h"
#include "text/wide.h"

// HostClient on Windows: WinHTTP, which verifies TLS against the Windows
// certificate store and knows the system's proxy. Redirects are followed
// here, not by WinHTTP, so that credentials stay with their origin, as the
// libcurl client does.

namespace vantle::http {
namespace {

constexpr int kMaxRedirects = 10;
using Clock = std::chrono::steady_clock;

// Closes a WinHTTP handle on every way out.
struct InternetCloser {
  void operator()(void* h) const { ::WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, InternetCloser>;

// Vantle's own words for the failures a user meets, the same on every
// Windows (Wine, for one, has no texts for WinHTTP's codes).
const char* knownErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
    case ERROR_WINHTTP_INVALID_URL: return "the address is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the address is neither http nor https";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "the request was cancelled";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection to the server was broken off";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer could not be read";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "the certificate has expired or is not valid yet";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "the certificate is for another name";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "the certificate's authority is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "the certificate has been revoked";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "a secure connection could not be set up";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the secure connection failed";
    default: return nullptr;
  }
}

// Whether a failed call ran out of time. Besides WinHTTP's own code, Wine
// passes the socket's time-out on as it is.
bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || code == ERROR_TIMEOUT; }

std::string errorText(DWORD code) {
  if (const char* known = knownErrorText(code)) return known;
  // WinHTTP's other codes are worded in its module, not the system's table.
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                               ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                               nullptr);
    std::string text = n > 0 ? text::Narrow(std::wstring_view(buffer, n)) : "";
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    if (!text.empty()) return text;
  }
  return text::WindowsErrorText(code);
}

// An address taken apart; empty scheme when it does not parse.
struct Address {
  std::string scheme, host, path;  // path with its query
  INTERNET_PORT port = 0;
  bool operator==(const Address& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

Address parse(const std::string& url) {
  Address a;
  auto wide = text::Widen(url);
  if (!wide) return a;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!::WinHttpCrackUrl(wide->c_str(), 0, 0, &parts)) return a;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return a;
  a.scheme = parts.nScheme == INTERNET_SCHEME_HTTPS ? "https" : "http";
  a.host = text::Narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
  std::transform(a.host.begin(), a.host.end(), a.host.begin(), ::tolower);
  a.port = parts.nPort;
  a.path = text::Narrow(std::wstring_view(parts.lpszUrlPath, parts.dwUrlPathLength)) +
           text::Narrow(std::wstring_view(parts.lpszExtraInfo, parts.dwExtraInfoLength));
  if (a.path.empty()) a.path = "/";
  return a;
}

bool isLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// A Location header made absolute against the address that sent it.
std::string resolve(const Address& base, const std::string& base_url, const std::string& location) {
  if (location.starts_with("http://") || location.starts_with("https://")) return location;
  if (location.starts_with("//")) return base.scheme + ":" + location;
  const std::string origin = base_url.substr(0, base_url.find('/', base.scheme.size() + 3));
  if (location.starts_with("/")) return origin + location;
  std::string dir = base.path.substr(0, base.path.find('?'));
  return origin + dir.substr(0, dir.rfind('/') + 1) + location;
}

// Whether host is named by NO_PROXY: "*", a host, or a domain suffix.
bool bypassed(const std::string& host, const std::string& no_proxy) {
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t end = std::min(no_proxy.find(',', start), no_proxy.size());
    std::string entry = no_proxy.substr(start, end - start);
    entry.erase(0, entry.find_first_not_of(' '));
    entry.erase(entry.find_last_not_of(' ') + 1);
    if (entry.starts_with(".")) entry.erase(0, 1);
    std::transform(entry.begin(), entry.end(), entry.begin(), ::tolower);
    if (entry == "*" || entry == host ||
        (!entry.empty() && host.size() > entry.size() && host.ends_with("." + entry))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The proxy the variables name for this address, as libcurl reads them; ""
// when they name none.
std::string proxyFromEnvironment(const io::Getenv& getenv, const Address& a) {
  auto first = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (std::string v = getenv(n); !v.empty()) return v;
    }
    return std::string();
  };
  if (bypassed(a.host, first({"NO_PROXY", "no_proxy"}))) return "";
  std::string proxy = a.scheme == "https" ? first({"HTTPS_PROXY", "https_proxy"}) : first({"http_proxy"});
  if (proxy.empty()) proxy = first({"ALL_PROXY", "all_proxy"});
  if (size_t scheme = proxy.find("://"); scheme != std::string::npos) proxy.erase(0, scheme + 3);
  if (!proxy.empty() && proxy.back() == '/') proxy.pop_back();
  return proxy;
}

Result<Handle> openSession(const io::Getenv& getenv, const Address& a) {
  void* session = nullptr;
  if (isLoopback(a.host)) {
    // A developer behind a company proxy still reaches the app on this computer.
    session = ::WinHttpOpen(L"Vantle", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  } else if (std::string proxy = getenv ? proxyFromEnvironment(getenv, a) : ""; !proxy.empty()) {
    auto wide = text::Widen(proxy);
    if (!wide) return Fail("invalid proxy " + proxy);
    session = ::WinHttpOpen(L"Vantle", WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide->c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
  } else {
    // The system's settings, automatic configuration included; systems
    // before Windows 8.1 know only the fixed ones.
    session = ::WinHttpOpen(L"Vantle", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
      session = ::WinHttpOpen(L"Vantle", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    }
  }
  if (session == nullptr) return Fail("cannot start an HTTP request: " + errorText(::GetLastError()));
  return Handle(session);
}

// One exchange with one address: its request handle and what the caller asked.
struct Exchange {
  const Request& request;
  const Address& here;
  const std::string& address;
  std::optional<Clock::time_point> deadline;
  Handle session, connection, handle;
};

// What is left of the time limit, as WinHTTP's time-outs take it.
int millisLeft(const Exchange& x) {
  if (!x.deadline) return 0;  // no limit
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*x.deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
}

bool timedOut(const Exchange& x) { return x.deadline && Clock::now() >= *x.deadline; }

bool hasFloor(const Request& request) { return request.LowSpeedBytes > 0 && request.LowSpeedTime.count() > 0; }

Error stallError(const Exchange& x) {
  return Error(x.here.host + " stopped sending: less than " + std::to_string(x.request.LowSpeedBytes) +
                   " bytes a second for " + std::to_string(x.request.LowSpeedTime.count()) + " seconds",
               std::make_shared<ErrStalled>());
}

Error stoppedError(const Exchange& x) {
  return Error("the request to " + x.here.host + " was stopped", std::make_shared<ErrStopped>());
}

// WinHTTP's receive time-out: the time left, or the speed floor's time when
// that is shorter, so that a server that sends nothing at all is given up.
int receiveMillis(const Exchange& x) {
  int limit = millisLeft(x);
  if (!hasFloor(x.request)) return limit;
  const auto floor = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(x.request.LowSpeedTime).count());
  return limit == 0 ? floor : std::min(limit, floor);
}

Error failure(const Exchange& x, DWORD code) {
  const std::string detail = errorText(code);
  if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
      code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID || code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID) {
    return Error("the certificate of " + x.here.host + " does not verify: " + detail);
  }
  if (isTimeout(code) && hasFloor(x.request) && !timedOut(x)) return stallError(x);
  if (isTimeout(code) || timedOut(x)) return Error("timed out requesting " + x.address + ": " + detail);
  return Error("cannot reach " + x.address + ": " + detail);
}

Status addHeaders(Exchange& x, const Address& first) {
  std::vector<std::string> lines = x.request.Headers;
  // Credentials go only where the request began, and never in clear text
  // over the network.
  if (x.here == first && (x.here.scheme == "https" || isLoopback(x.here.host))) {
    lines.insert(lines.end(), x.request.OriginHeaders.begin(), x.request.OriginHeaders.end());
  }
  for (const std::string& line : lines) {
    auto wide = text::Widen(line + "\r\n");
    if (!wide) return Fail(wide.error());
    if (!::WinHttpAddRequestHeaders(x.handle.get(), wide->c_str(), DWORD(-1), WINHTTP_ADDREQ_FLAG_ADD)) {
      return Fail(failure(x, ::GetLastError()));
    }
  }
  return {};
}

// Connects, sends the request and reads the answer's head.
Status send(const io::Getenv& getenv, Exchange& x, const Address& first) {
  auto session = openSession(getenv, x.here);
  if (!session) return Fail(session.error());
  x.session = std::move(*session);
  const int limit = millisLeft(x);
  ::WinHttpSetTimeouts(x.session.get(), limit, limit, limit, receiveMillis(x));
  auto host = text::Widen(x.here.host);
  auto method = text::Widen(x.request.Method);
  auto path = text::Widen(x.here.path);
  if (!host || !method || !path) return Fail("invalid address " + x.address);
  x.connection.reset(::WinHttpConnect(x.session.get(), host->c_str(), x.here.port, 0));
  if (!x.connection) return Fail(failure(x, ::GetLastError()));
  // The path goes out as written: already escaped, dot segments kept.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (x.here.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
  x.handle.reset(::WinHttpOpenRequest(x.connection.get(), method->c_str(), path->c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!x.handle) return Fail(failure(x, ::GetLastError()));
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(x.handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  if (auto added = addHeaders(x, first); !added) return added;
  if (!::WinHttpSendRequest(x.handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(x.handle.get(), nullptr)) {
    return Fail(failure(x, ::GetLastError()));
  }
  return {};
}

std::optional<std::string> header(const Exchange& x, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(x.handle.get(), which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(x.handle.get(), which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return text::Narrow(value);
}

Head headOf(const Exchange& x) {
  Head head;
  if (auto status = header(x, WINHTTP_QUERY_STATUS_CODE)) head.Status = std::atoi(status->c_str());
  if (auto length = header(x, WINHTTP_QUERY_CONTENT_LENGTH)) head.ContentLength = std::atoll(length->c_str());
  return head;
}

std::string brokeOff(const Exchange& x, const Response& response, const std::string& why) {
  return "the answer from " + x.here.host + " broke off after " + std::to_string(response.BodyBytes) + " bytes: " + why;
}

// Reads the body into the sink or the response, up to MaxBody. A failing
// sink is an error; a body that broke off (a reading error, the time limit)
// gives the reason, "" when the body came whole.
Result<std::string> readBody(Exchange& x, Response& response) {
  std::vector<char> buffer(64 * 1024);
  // The floor is kept over windows of its time: a trickle below it stalls
  // too, not only a server that sends nothing (the receive time-out).
  auto window = Clock::now();
  int64_t windowBytes = 0;
  for (;;) {
    if (timedOut(x)) return failure(x, ERROR_WINHTTP_TIMEOUT).message();
    // WinHTTP's reads cannot be stopped from outside; Stop is asked between
    // them, and the receive time-out bounds how long one waits.
    if (x.request.Stop && x.request.Stop()) return Fail(stoppedError(x));
    if (hasFloor(x.request) && Clock::now() - window >= x.request.LowSpeedTime) {
      if (windowBytes < x.request.LowSpeedBytes * x.request.LowSpeedTime.count()) return Fail(stallError(x));
      window = Clock::now();
      windowBytes = 0;
    }
    DWORD n = 0;
    if (!::WinHttpReadData(x.handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n)) {
      DWORD code = ::GetLastError();
      if (isTimeout(code) && hasFloor(x.request) && !timedOut(x)) return Fail(stallError(x));
      if (isTimeout(code)) return failure(x, code).message();
      return brokeOff(x, response, errorText(code));
    }
    if (n == 0) break;
    size_t keep = n;
    if (x.request.MaxBody >= 0) {
      const int64_t room = x.request.MaxBody - response.BodyBytes;
      if (static_cast<int64_t>(n) > room) {
        keep = static_cast<size_t>(std::max<int64_t>(room, 0));
        response.Truncated = true;
      }
    }
    if (x.request.Sink != nullptr) {
      if (auto written = x.request.Sink->Write(std::string_view(buffer.data(), keep)); !written) {
        return Fail(written.error());
      }
    } else {
      response.Body.append(buffer.data(), keep);
    }
    response.BodyBytes += static_cast<int64_t>(keep);
    windowBytes += static_cast<int64_t>(n);
    // The rest is not wanted.
    if (response.Truncated) return std::string();
  }
  if (response.ContentLength >= 0 && response.BodyBytes < response.ContentLength) {
    return brokeOff(x, response, "the connection closed early");
  }
  return std::string();
}

}  // namespace

Result<Response> HostClient::Do(const Request& request) {
  const Address first = parse(request.URL);
  std::optional<Clock::time_point> deadline;
  if (request.Timeout.count() > 0) deadline = Clock::now() + request.Timeout;
  std::string address = request.URL;
  for (int hop = 0;; ++hop) {
    const Address here = parse(address);
    if (here.scheme.empty() || here.host.empty()) return Fail("invalid address " + address);
    Exchange x{request, here, address, deadline, Handle(), Handle(), Handle()};
    if (request.Stop && request.Stop()) return Fail(stoppedError(x));
    if (auto sent = send(getenv_, x, first); !sent) return Fail(sent.error());
    const Head head = headOf(x);
    if (request.FollowRedirects && head.Status >= 300 && head.Status < 400) {
      if (auto location = header(x, WINHTTP_QUERY_LOCATION)) {
        std::string next = resolve(here, address, *location);
        // A redirect off the first address is itself the answer then.
        if (!request.StayOnOrigin || parse(next) == first) {
          if (hop + 1 >= kMaxRedirects) return Fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
          address = std::move(next);
          continue;
        }
      }
    }
    Response response;
    response.Status = head.Status;
    response.ContentLength = head.ContentLength;
    response.URL = address;
    if (request.OnHead) request.OnHead(head);
    auto broken = readBody(x, response);
    if (!broken) return Fail(broken.error());
    if (!broken->empty()) {
      if (!request.KeepBrokenBody) return Fail(*broken);
      response.BodyError = *broken;
    }
    return response;
  }
}

}  // namespace vantle::http
