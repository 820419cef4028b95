/*
 * Shows the log files of one cron entry by running tail in the app container, and judges how such
 * a tail ended. findCron serves twice: cmdLogs uses it to route the command, and cmdCronLogs to
 * get the entry. The name is checked against the settings before compose is called, so a mistyped
 * one is answered with the entries that exist.
 */
#include "cli/stackcmds/cron_logs.h"

#include "cli/stack/compose_attached.h"
#include "engine/interrupts.h"
#include "text/quote.h"

namespace vantle::cli {

namespace {
constexpr std::string_view kCronPrefix = "cron:";
}  // namespace

// With follow, 137 (128 plus 9, SIGKILL) gives 0 if a new snapshot shows app missing or not
// running, and kExitCannotRun if app still runs. A code of 128 or less, such as tail's own 1,
// fails without a snapshot.
int tailEnded(const stackRun& s, int code, bool follow) {
  if (code == 0) return kExitPass;
  // A command killed with its container: compose reports 128 plus the signal.
  if (!follow || code <= 128 || engine::EndingSignal() != 0) return kExitCannotRun;
  auto snapshot = s.ps();
  // Without a snapshot nothing shows that the app stopped, so the code stays a failure.
  if (!snapshot) return kExitCannotRun;
  auto app = snapshot->find("app");
  const bool stopped = app == snapshot->end() || app->second.State != "running";
  return stopped ? kExitPass : kExitCannotRun;
}

std::array<std::string, 2> cronLogFiles(std::string_view name) {
  const std::string base = "/morvale/logs/cron-jobs/" + std::string(name);
  return {base + ".stdout.log", base + ".stderr.log"};
}

CronMatch findCron(const config::Config& c, const std::vector<std::string>& words) {
  CronMatch match;
  if (words.size() != 1 || !words[0].starts_with(kCronPrefix)) return match;
  // Set before the lookup, so that an unknown name, or "cron:" with nothing after it, is still
  // handled as a cron argument and not as a service.
  match.isCron = true;
  const std::string_view name = std::string_view(words[0]).substr(kCronPrefix.size());
  for (const config::CronEntry& entry : c.Cron) {
    if (entry.Name == name) {
      match.entry = entry;
      match.found = true;
      break;
    }
  }
  return match;
}

int cmdCronLogs(const stackRun& s, const std::string& argument, int64_t tail, bool follow) {
  CronMatch match = findCron(s.c, {argument});
  if (!match.found) {
    if (s.c.Cron.empty()) {
      s.a->errorf("vantle.json has no cron entries, so there is no {}", argument);
      return kExitCannotRun;
    }
    std::string entries;
    for (const config::CronEntry& entry : s.c.Cron) {
      if (!entries.empty()) entries += ", ";
      entries += std::string(kCronPrefix) + entry.Name;
    }
    s.a->errorf("vantle.json has no cron entry {}; it has {}",
                text::Quote(std::string_view(argument).substr(kCronPrefix.size())), entries);
    return kExitCannotRun;
  }

  std::vector<std::string> args = {"exec", "-T", "app", "tail", "-n", std::to_string(tail)};
  if (follow) args.push_back("-F");
  // The loop keeps the returned array alive until it ends, so its strings can be moved out.
  for (std::string& file : cronLogFiles(match.entry.Name)) args.push_back(std::move(file));
  auto code = composeAttached(s, nullptr, args);
  if (!code) return attachedFailure(*s.a, code.error());
  return tailEnded(s, *code, follow);
}

}  // namespace vantle::cli
