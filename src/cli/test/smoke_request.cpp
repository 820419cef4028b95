#include <chrono>

#include <fmt/format.h>

#include "cli/test/smoke_test.h"
#include "text/duration.h"
#include "text/quote.h"

namespace vantle::cli {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The path as it goes on the wire, or what is wrong with it. The path is
// the developer's text from vantle.json: control characters and broken
// escapes make no address, while blanks and other bytes that a URL cannot
// carry as they are get escaped rather than refused, as a browser would. A
// fragment is never sent.
Result<std::string> wirePath(std::string_view path) {
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return Fail(fmt::format("the path {} holds a control character, which no web address can carry; "
                              "change it under test.requests in vantle.json",
                              text::Quote(path)));
    }
  }
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '#') break;
    if (c == '%') {
      if (i + 2 >= path.size() || !isHex(path[i + 1]) || !isHex(path[i + 2])) {
        return Fail(fmt::format("the path {} has {} where a % must start two hexadecimal digits; "
                                "write a percent sign as %25 under test.requests in vantle.json",
                                text::Quote(path), text::Quote(path.substr(i, 3))));
      }
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || std::string_view(" \"<>\\^`{|}").find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", byte);
      continue;
    }
    out += c;
  }
  return out;
}

// The App's clock when it has one (tests fix it), else the steady one.
std::function<std::chrono::nanoseconds()> stopwatch(const App& a) {
  if (a.Now) {
    auto start = a.Now();
    return [&a, start] { return std::chrono::duration_cast<std::chrono::nanoseconds>(a.Now() - start); };
  }
  auto start = std::chrono::steady_clock::now();
  return [start] { return std::chrono::steady_clock::now() - start; };
}

}  // namespace

nlohmann::ordered_json ToJSON(const testResult& r) {
  nlohmann::ordered_json out;
  out["name"] = r.Name;
  out["pass"] = r.Pass;
  out["detail"] = r.Detail;
  return out;
}

testResult request(const stackRun& s, http::Client& client, std::string_view path, int64_t expected_status,
                   std::string_view expected_text) {
  testResult result{"GET " + std::string(path), false, ""};
  auto wire = wirePath(path);
  if (!wire) {
    result.Detail = wire.error().message();
    return result;
  }

  http::Request req;
  req.URL = fmt::format("http://127.0.0.1:{}{}", s.c.HTTPPort, *wire);
  // A redirect is the app's answer; following it would judge another page.
  req.FollowRedirects = false;
  req.Timeout = kRequestLimit;
  req.MaxBody = kMaxBodyRead;
  // A page that breaks off half-way still answered: it is judged as read.
  req.KeepBrokenBody = true;
  auto elapsed = stopwatch(*s.a);
  auto answer = client.Do(req);
  if (!answer) {
    result.Detail = "no answer: " + answer.error().message();
    return result;
  }
  const auto took = std::chrono::round<std::chrono::milliseconds>(elapsed());
  const int64_t status = answer->Status;

  if (expected_status != 0 && status != expected_status) {
    result.Detail = fmt::format("answered {}, expected {}", status, expected_status);
    return result;
  }
  if (expected_status == 0 && status >= 500) {
    result.Detail = fmt::format("answered {}, a server error", status);
    return result;
  }
  if (!expected_text.empty()) {
    // A plain, case-sensitive search in what was read.
    result.Pass = answer->Body.find(expected_text) != std::string::npos;
    result.Detail = result.Pass ? fmt::format("{}, has {}", status, text::Quote(expected_text))
                                : fmt::format("answered {} without {}", status, text::Quote(expected_text));
    return result;
  }
  result.Pass = true;
  result.Detail = fmt::format("{} in {}", status, text::FormatDuration(took));
  return result;
}

}  // namespace vantle::cli
