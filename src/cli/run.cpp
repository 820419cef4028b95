#include <algorithm>
#include <optional>

#include "cli/app.h"
#include "cli/commands.h"
#include "text/quote.h"

namespace vantle::cli {

void App::printUsage(io::Writer& w) const {
  std::string text =
      "Vantle: run Morvale on your own computer.\n"
      "\n"
      "Usage: vantle [-C folder] <command> [options] [--plain]\n"
      "\n"
      "Commands:\n";
  for (const Command& c : commands()) text += fmt::format("  {:<8} {}\n", c.name, c.description);
  text +=
      "\n"
      "Exit codes: 0 pass, 1 findings or a failed test, 2 cannot run.\n"
      "Run `vantle <command> --help` for a command's options.\n";
  (void)w.Write(text);
}

namespace {

// Strips the global options and calls one handler.
int dispatch(App& a, std::vector<std::string> args);

// Points the App's standard output at a watch for as long as it lives.
class WatchedStdout {
 public:
  explicit WatchedStdout(App& a) : a_(a), original_(a.Stdout), watch_(*a.Stdout) { a.Stdout = &watch_; }
  ~WatchedStdout() { a_.Stdout = original_; }
  WatchedStdout(const WatchedStdout&) = delete;
  WatchedStdout& operator=(const WatchedStdout&) = delete;
  std::optional<Error> failure() const { return watch_.failure(); }

 private:
  App& a_;
  io::Writer* original_;
  io::FailureWatch watch_;
};

}  // namespace

int App::Run(std::vector<std::string> args) {
  // Output that went nowhere (a full disk, a closed pipe) means the command
  // did not do what was asked, even where a handler does not check each
  // write. A handler that failed already said why.
  int code;
  std::optional<Error> failure;
  {
    WatchedStdout watched(*this);
    code = dispatch(*this, std::move(args));
    failure = watched.failure();
  }
  if (failure && code != kExitCannotRun) {
    errorf("cannot write to standard output: {}", failure->message());
    return kExitCannotRun;
  }
  return code;
}

namespace {

int dispatch(App& a, std::vector<std::string> args) {
  // The style switches count wherever they stand, even after "--".
  auto style_switch = [](const std::string& s) { return s == "--plain" || s == "--no-color"; };
  auto removed = std::remove_if(args.begin(), args.end(), style_switch);
  if (removed != args.end()) a.Plain = true;
  args.erase(removed, args.end());

  // Folder options, only in front of the command; each resolves against the
  // folder of the moment, so "-C a -C b" ends in a/b.
  for (;;) {
    if (args.empty()) break;
    const std::string& first = args.front();
    if (first == "-C" || first == "--dir") {
      if (args.size() < 2) return a.usageError("{} needs a folder", first);
      a.Dir = resolveDir(a.Dir, args[1]);
      args.erase(args.begin(), args.begin() + 2);
    } else if (first.rfind("--dir=", 0) == 0) {
      a.Dir = resolveDir(a.Dir, std::string_view(first).substr(6));
      args.erase(args.begin());
    } else {
      break;
    }
  }

  if (args.empty()) {
    a.printUsage(*a.Stdout);
    return kExitPass;
  }
  const std::string first = args.front();
  if (first == "__complete") return cmdComplete(a, std::vector<std::string>(args.begin() + 1, args.end()));
  if (first == "help" || first == "-h" || first == "--help") {
    if (args.size() == 1) {
      a.printUsage(*a.Stdout);
      return kExitPass;
    }
    // "help help" would ask for itself forever; a help word after a help
    // word just shows the usage.
    const std::string& topic = args[1];
    if (topic == "help" || topic == "-h" || topic == "--help") {
      a.printUsage(*a.Stdout);
      return kExitPass;
    }
    return dispatch(a, {topic, "--help"});
  }
  if (first == "--version" || first == "-v") return cmdVersion(a, {});

  for (const Command& c : commands()) {
    if (c.name == first) return c.handler(a, std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return a.usageError("unknown command {} (run `vantle help`)", text::Quote(first));
}

}  // namespace
}  // namespace vantle::cli
