#include <algorithm>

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

int App::Run(std::vector<std::string> args) {
  // The style switches count wherever they stand, even after "--".
  auto style_switch = [](const std::string& s) { return s == "--plain" || s == "--no-color"; };
  auto removed = std::remove_if(args.begin(), args.end(), style_switch);
  if (removed != args.end()) Plain = true;
  args.erase(removed, args.end());

  // Folder options, only in front of the command; each resolves against the
  // folder of the moment, so "-C a -C b" ends in a/b.
  for (;;) {
    if (args.empty()) break;
    const std::string& first = args.front();
    if (first == "-C" || first == "--dir") {
      if (args.size() < 2) return usageError("{} needs a folder", first);
      Dir = resolveDir(Dir, args[1]);
      args.erase(args.begin(), args.begin() + 2);
    } else if (first.rfind("--dir=", 0) == 0) {
      Dir = resolveDir(Dir, std::string_view(first).substr(6));
      args.erase(args.begin());
    } else {
      break;
    }
  }

  if (args.empty()) {
    printUsage(*Stdout);
    return kExitPass;
  }
  const std::string first = args.front();
  if (first == "help" || first == "-h" || first == "--help") {
    if (args.size() == 1) {
      printUsage(*Stdout);
      return kExitPass;
    }
    // "help help" would ask for itself forever; a help word after a help
    // word just shows the usage.
    const std::string& topic = args[1];
    if (topic == "help" || topic == "-h" || topic == "--help") {
      printUsage(*Stdout);
      return kExitPass;
    }
    return Run({topic, "--help"});
  }
  if (first == "--version" || first == "-v") return cmdVersion(*this, {});

  for (const Command& c : commands()) {
    if (c.name == first) return c.handler(*this, std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return usageError("unknown command {} (run `vantle help`)", text::Quote(first));
}

}  // namespace vantle::cli
