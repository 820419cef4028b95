/*
 * Runs the smoke test's checks that need the app's container, each through compose exec: the
 * health check, and a watch for PHP fatal errors in Apache's error log. The watch has two halves:
 * errorLogLines counts the log's lines beforehand, and fatalResult later reads only what came
 * after them, sorting the lines with fatalMessage. A check that cannot be carried out becomes a
 * failed result with the reason in its detail.
 */
#include <cstdint>

#include <fmt/format.h>

#include "cli/output_lines.h"
#include "cli/stack/apache_logs.h"
#include "cli/test/smoke_test.h"
#include "stack/names.h"
#include "text/fields.h"

namespace vantle::cli {

namespace {

// A fatal-error line longer than this is cut, to keep the result one line.
constexpr size_t kLineLimit = 110;
// With its three dots the cut text is 107 + 3 = 110 again: a message of 110 bytes stays whole, one
// of 111 keeps its first 107.
constexpr size_t kLineKept = 107;

// "1 fatal error", "3 fatal errors".
std::string plural(size_t n, std::string_view word) {
  if (n == 1) return "1 " + std::string(word);
  return fmt::format("{} {}s", n, word);
}

}  // namespace

std::optional<std::vector<std::string>> execForm(std::string_view health_check) {
  if (health_check.empty() || health_check.front() != '[') return std::nullopt;
  // With exceptions off, text that is not JSON gives a discarded value, which is no array. So a
  // shell test such as [ -f /tmp/ready ] also starts with a bracket but ends up in the shell form.
  auto list = nlohmann::json::parse(health_check, nullptr, false);
  if (!list.is_array() || list.empty()) return std::nullopt;
  std::vector<std::string> words;
  for (const auto& word : list) {
    if (!word.is_string()) return std::nullopt;
    words.push_back(word.get<std::string>());
  }
  return words;
}

testResult healthResult(const stackRun& s) {
  const std::string command = stack::HealthCheck(s.c);
  // The same two forms compose runs the check in.
  std::vector<std::string> args = {"exec", "-T", "app"};
  if (auto words = execForm(command)) {
    args.insert(args.end(), words->begin(), words->end());
  } else {
    args.insert(args.end(), {"sh", "-c", command});
  }
  engine::Result r = s.compose(args);
  testResult result{"Health check", r.OK(), ""};
  if (result.Pass) {
    result.Detail = command + " said yes";
    return result;
  }
  result.Detail = fmt::format("{} exited {}", command, r.Err ? -1 : r.Code);
  auto last = lastLines(r.Stdout + r.Stderr, 1);
  if (!last.empty()) result.Detail += ": " + last.front();
  return result;
}

std::optional<int64_t> errorLogLines(const stackRun& s) {
  engine::Result r = s.compose({"exec", "-T", "app", "wc", "-l", std::string(kApacheErrorLog)});
  if (!r.OK()) return std::nullopt;
  // The added " 0" makes empty output a count of 0.
  const std::string first = text::Fields(r.Stdout + " 0").front();
  int64_t n = 0;
  for (char c : first) {
    // The bound is tested before the multiplication, so n * 10 + 9 still fits; a longer number
    // gives no count rather than an overflow.
    if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<std::string_view> fatalMessage(std::string_view line) {
  line = text::TrimSpace(line);
  // The time stamp, and in Apache's own lines the module and level, the
  // process and the client, each in brackets before the message.
  while (line.starts_with('[')) {
    const size_t close = line.find(']');
    // An unclosed bracket leaves the line starting with '[', so neither prefix below matches and
    // it counts as no error.
    if (close == std::string_view::npos) break;
    line = text::TrimSpace(line.substr(close + 1));
  }
  if (line.starts_with("PHP Fatal error") || line.starts_with("PHP Parse error")) return line;
  return std::nullopt;
}

testResult fatalResult(const stackRun& s, std::optional<int64_t> lines_before) {
  testResult result{"PHP errors", false, ""};
  // Without the count every error already in the log would look new.
  if (!lines_before) {
    result.Detail = "the fatal-error watch could not run: the lines of " + std::string(kApacheErrorLog) +
                    " could not be counted";
    return result;
  }
  // tail numbers lines from 1: after 12 old lines, +13 starts at the first new one; after 0, +1
  // reads the whole log.
  engine::Result r = s.compose(
      {"exec", "-T", "app", "tail", "-n", "+" + std::to_string(*lines_before + 1), std::string(kApacheErrorLog)});
  if (!r.OK()) {
    result.Detail = "could not read " + std::string(kApacheErrorLog);
    return result;
  }
  std::vector<std::string> fatal;
  size_t start = 0;
  const std::string& out = r.Stdout;
  // Output that ends in a newline gives one last empty piece, which fatalMessage turns down.
  while (start <= out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (auto message = fatalMessage(std::string_view(out).substr(start, end - start))) fatal.emplace_back(*message);
    start = end + 1;
  }
  if (fatal.empty()) {
    result.Pass = true;
    result.Detail = "no fatal errors while testing";
    return result;
  }
  std::string first = fatal.front();
  if (first.size() > kLineLimit) first = first.substr(0, kLineKept) + "...";
  result.Detail = plural(fatal.size(), "fatal error") + " while testing: " + first;
  return result;
}

}  // namespace vantle::cli
