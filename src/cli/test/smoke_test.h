#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/stack/stack_run.h"
#include "http/client.h"

namespace vantle::cli {

// One check of `vantle test`: "GET <path>", "Health check" or "PHP errors".
struct testResult {
  std::string Name;
  bool Pass = false;
  std::string Detail;  // one line saying what was seen
};

// name, pass, detail: the element of the JSON document's results.
nlohmann::ordered_json ToJSON(const testResult& r);

// The limits every smoke-test request runs under.
inline constexpr std::chrono::seconds kRequestLimit{15};
inline constexpr int64_t kMaxBodyRead = 4 * 1024 * 1024;

// Asks the app for path through the proxy's published port, without
// following redirects, and judges the answer: an expected status (0: any
// below 500) and a text the body must contain ("": no body test).
testResult request(const stackRun& s, http::Client& client, std::string_view path, int64_t expected_status,
                   std::string_view expected_text);

// The exec form of a health check: a JSON list of at least one text.
std::optional<std::vector<std::string>> execForm(std::string_view health_check);

// Runs the app's health check inside its container.
testResult healthResult(const stackRun& s);

// The number of lines in Apache's error log now; nothing when they cannot be
// counted.
std::optional<int64_t> errorLogLines(const stackRun& s);

// The message of an error-log line when its own level is a PHP fatal or
// parse error: the text after its time stamp (and Apache's bracketed
// fields), from "PHP " on. A line that only quotes such an error is none.
std::optional<std::string_view> fatalMessage(std::string_view line);

// Looks for PHP fatal and parse errors in the error log after its first
// lines_before lines; without that count the watch could not run.
testResult fatalResult(const stackRun& s, std::optional<int64_t> lines_before);

}  // namespace vantle::cli
