/*
 * Checks from outside whether a process has ended, and picks process ids out of a program's
 * output. ProcessGone repeats the single check goneNow, which probes with signal 0 and then reads
 * the state in /proc, until it holds or the time is up.
 */
#include "support/processes.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantle::testing {
namespace {

bool goneNow(pid_t pid) {
  // Only ESRCH means gone; EPERM, for one, comes from a process that exists but may not be
  // signalled.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // "pid (comm) state ...": the state follows the last parenthesis.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream content;
  content << stat.rdbuf();
  std::string text = content.str();
  // The name may itself hold parentheses, hence the search from the end: in "12 (a) b) Z 1" the
  // state is two places after the last one.
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

bool ProcessGone(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!goneNow(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::poll(nullptr, 0, 20);
  }
  return true;
}

std::vector<pid_t> NumbersAfter(std::string_view text, std::string_view word) {
  std::vector<pid_t> out;
  std::string key = std::string(word) + " ";
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    // atol stops at the first character that is no digit, so "started 12, ready" gives 12 for
    // "started"; text without a number there gives 0.
    out.push_back(static_cast<pid_t>(std::atol(std::string(text.substr(at + key.size(), 12)).c_str())));
  }
  return out;
}

}  // namespace vantle::testing
