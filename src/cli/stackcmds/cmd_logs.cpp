/*
 * Picks where the requested logs come from and streams them through an attached compose call. A
 * lone cron word goes to cmdCronLogs; --apache runs tail in the app container; anything else
 * becomes compose logs. The exit code of a tail is judged by tailEnded, while compose logs passes
 * only with 0.
 */
#include "cli/stack/apache_logs.h"
#include "cli/stack/compose_attached.h"
#include "cli/stack/stack_run.h"
#include "cli/stackcmds/cron_logs.h"
#include "cli/stackcmds/handlers.h"
#include "term/printer.h"

namespace vantle::cli {

int cmdLogs(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("logs", "logs [app|mysql|proxy|cron:<name>] [-f] [--tail 100] [--apache]");
  bool& follow = flags->Bool("f", false, "keep following (Ctrl+C stops)");
  int64_t& tail = flags->Int("tail", 100, "how many lines to start with", FlagSet::Bound::kNotNegative);
  bool& apache = flags->Bool(
      "apache", false, "Apache's error and access logs from /morvale/logs/apache (where Morvale keeps them)");
  auto parsed = parse(*flags, args);
  if (!parsed.ok) return parsed.code;
  const std::vector<std::string>& words = parsed.positionals;

  auto [opened, code] = openRenderedStack(a, engine::Context::Background());
  if (!opened) return code;
  const stackRun& s = *opened;

  // A cron argument wins over --apache: it names files of its own.
  if (findCron(s.c, words).isCron) return cmdCronLogs(s, words[0], tail, follow);

  std::vector<std::string> compose_args;
  if (apache) {
    compose_args = {"exec", "-T", "app", "tail", "-n", std::to_string(tail)};
    // With -F, tail follows the file names and keeps retrying, so it carries on when a log is
    // replaced by a new one.
    if (follow) compose_args.push_back("-F");
    compose_args.emplace_back(kApacheErrorLog);
    compose_args.emplace_back(kApacheAccessLog);
  } else {
    compose_args = {"logs", "--tail", std::to_string(tail)};
    if (follow) compose_args.push_back("--follow");
    // Compose colours its prefixes whatever the output is; a file or a pipe
    // must not receive escape sequences.
    if (!term::Detect(*a.Stdout, a.Getenv, a.GOOS, a.Plain).Color) compose_args.push_back("--no-color");
    // The words go to compose as service names, and with none it shows every service. Two words
    // such as "cron:a app" also arrive here, since findCron accepts exactly one.
    compose_args.insert(compose_args.end(), words.begin(), words.end());
  }
  auto ran = composeAttached(s, nullptr, compose_args);
  if (!ran) return attachedFailure(a, ran.error());
  if (apache) return tailEnded(s, *ran, follow);
  return *ran == 0 ? kExitPass : kExitCannotRun;
}

}  // namespace vantle::cli
