// `vantle __complete`: what a shell's completion script offers. The words
// before the cursor come as arguments, the word being typed last behind "="
// (never an empty argument, which older PowerShell drops). The answer is one
// candidate a line, "value<TAB>help", or ":files" or ":dirs" for the shell's
// own completion of names. It never runs an outside program.
#include <exception>

#include "catalog/catalog.h"
#include "cli/commands.h"
#include "cli/image/handlers.h"
#include "config/config.h"
#include "io/writer.h"

namespace vantle::cli {
namespace {

struct Candidate {
  std::string value;
  std::string help;
};

// What a shell should offer for the word being typed: candidates, or its
// own completion of file or folder names.
struct Answer {
  std::vector<Candidate> candidates;
  std::string directive;  // ":files", ":dirs" or empty
};

// Values that an option or a positional argument takes, where Vantle knows
// them. A row with an empty option is for the first positional argument.
enum class Source { kList, kFiles, kCatalogTags, kServices };
struct Values {
  std::string_view command;  // "logs", "image get"
  std::string_view option;   // "mode"; empty: the first positional argument
  Source source;
  std::vector<Candidate> list = {};
};

const std::vector<Values>& valueTable() {
  static const std::vector<Values> kTable = {
      {"init", "mode", Source::kList,
       {{"mount", "your folder is mounted, for developers"}, {"bake", "code copied in, for testers"}}},
      {"init", "sign-in", Source::kList,
       {{"none", "no sign-in"}, {"fake", "KIVRAN's fake driver"}, {"cas", "the CAS sign-in"}}},
      {"init", "image", Source::kCatalogTags},
      {"shell", "user", Source::kList,
       {{"morvale", "owns the code"}, {"prisoner", "runs Apache"}, {"root", "as Morvale's build does"}}},
      {"logs", "", Source::kServices},
      {"image get", "", Source::kCatalogTags},
      {"image get", "file", Source::kFiles},
      {"image verify", "", Source::kCatalogTags},
      {"image verify", "file", Source::kFiles},
  };
  return kTable;
}

// Commands whose options end at their first positional argument: what
// follows it is a command line of its own.
bool optionsEndAtFirstWord(std::string_view command) { return command == "shell"; }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void keepMatching(std::vector<Candidate>& out, const std::vector<Candidate>& all, std::string_view current) {
  for (const Candidate& c : all) {
    if (startsWith(c.value, current)) out.push_back(c);
  }
}

// The options a command declares, learnt by running its handler with a
// probe that stops it inside its first parse, before it does anything.
std::vector<FlagSet::Option> optionsOf(App& a, Handler handler) {
  io::DiscardWriter discard;
  App probe = a;
  probe.Stdout = &discard;
  probe.Stderr = &discard;
  std::vector<FlagSet::Option> options;
  probe.FlagProbe = [&options](const FlagSet& flags) { options = flags.Options(); };
  (void)handler(probe, {});
  return options;
}

std::vector<Candidate> catalogTags(const App& a) {
  std::vector<Candidate> out;
  try {
    catalog::Catalog c = a.Catalog();
    for (const catalog::Image& image : c.Images) out.push_back({image.Tag, ""});
  } catch (const std::exception&) {
    // A broken catalog is reported by the commands that use it.
  }
  return out;
}

std::vector<Candidate> services(const App& a) {
  std::vector<Candidate> out = {
      {"app", "the app (Apache and PHP)"}, {"mysql", "the database"}, {"proxy", "HAProxy in front"}};
  config::Loaded loaded = config::Load(a.Dir);
  if (loaded.config) {
    for (const config::CronEntry& entry : loaded.config->Cron) {
      out.push_back({"cron:" + entry.Name, "the cron entry's runs"});
    }
  }
  return out;
}

Answer valuesFor(const App& a, std::string_view command, std::string_view option, std::string_view current,
                 std::string_view prefix) {
  Answer answer;
  for (const Values& row : valueTable()) {
    if (row.command != command || row.option != option) continue;
    std::vector<Candidate> all;
    switch (row.source) {
      case Source::kList: all = row.list; break;
      case Source::kFiles: answer.directive = ":files"; return answer;
      case Source::kCatalogTags: all = catalogTags(a); break;
      case Source::kServices: all = services(a); break;
    }
    for (Candidate& c : all) c.value = std::string(prefix) + c.value;
    keepMatching(answer.candidates, all, current);
  }
  return answer;
}

std::string dashed(const std::string& name) { return (name.size() == 1 ? "-" : "--") + name; }

// The word being typed, after a command (or "image <word>") and its
// arguments so far.
Answer afterCommand(App& a, const std::string& command, Handler handler, const std::vector<std::string>& args,
                    const std::string& current) {
  std::vector<FlagSet::Option> options = optionsOf(a, handler);
  auto find = [&options](std::string_view name) -> const FlagSet::Option* {
    for (const auto& o : options) {
      if (o.name == name) return &o;
    }
    return nullptr;
  };

  bool options_over = false;
  int positionals = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (options_over || word.size() < 2 || word[0] != '-') {
      ++positionals;
      if (optionsEndAtFirstWord(command)) options_over = true;
      continue;
    }
    if (word == "--") {
      options_over = true;
      continue;
    }
    std::string name = word.substr(word[1] == '-' ? 2 : 1);
    if (name.find('=') != std::string::npos) continue;
    const FlagSet::Option* option = find(name);
    if (option == nullptr || !option->takes_value) continue;
    if (i + 1 == args.size()) return valuesFor(a, command, name, current, "");
    ++i;
  }

  if (!options_over && startsWith(current, "-")) {
    size_t dashes = startsWith(current, "--") ? 2 : 1;
    if (size_t eq = current.find('='); eq != std::string::npos) {
      std::string name = current.substr(dashes, eq - dashes);
      const FlagSet::Option* option = find(name);
      if (option == nullptr || !option->takes_value) return {};
      return valuesFor(a, command, name, current, current.substr(0, eq + 1));
    }
    std::vector<Candidate> all;
    for (const auto& o : options) all.push_back({dashed(o.name), o.help});
    Answer answer;
    keepMatching(answer.candidates, all, current);
    return answer;
  }
  if (positionals == 0) return valuesFor(a, command, "", current, "");
  return {};
}

const std::vector<Candidate> kGlobalOptions = {
    {"-C", "work on the app in this folder"},
    {"--dir", "work on the app in this folder"},
    {"--plain", "bracketed tags instead of symbols, no colours"},
    {"--no-color", "bracketed tags instead of symbols, no colours"},
    {"--help", "the usage text"},
    {"--version", "Vantle's version"},
};

Answer complete(App& a, std::vector<std::string> words, const std::string& current) {
  // The style switches count wherever they stand.
  std::erase_if(words, [](const std::string& s) { return s == "--plain" || s == "--no-color"; });
  size_t i = 0;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "-C" || word == "--dir") {
      if (i + 1 == words.size()) return {{}, ":dirs"};
      a.Dir = resolveDir(a.Dir, words[i + 1]);
      i += 2;
    } else if (startsWith(word, "--dir=")) {
      a.Dir = resolveDir(a.Dir, std::string_view(word).substr(6));
      ++i;
    } else {
      break;
    }
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));

  Answer answer;
  if (words.empty()) {
    if (startsWith(current, "--dir=")) return {{}, ":dirs"};
    if (startsWith(current, "-")) {
      keepMatching(answer.candidates, kGlobalOptions, current);
      return answer;
    }
    std::vector<Candidate> all;
    for (const Command& c : commands()) all.push_back({std::string(c.name), std::string(c.description)});
    all.push_back({"help", "a command's options"});
    keepMatching(answer.candidates, all, current);
    return answer;
  }

  const std::string& first = words[0];
  std::vector<std::string> rest(words.begin() + 1, words.end());
  if (first == "help" || first == "-h" || first == "--help") {
    if (!rest.empty()) return {};
    std::vector<Candidate> all;
    for (const Command& c : commands()) all.push_back({std::string(c.name), std::string(c.description)});
    keepMatching(answer.candidates, all, current);
    return answer;
  }
  for (const Command& c : commands()) {
    if (c.name != first) continue;
    if (c.name != "image") return afterCommand(a, first, c.handler, rest, current);
    if (rest.empty()) {
      std::vector<Candidate> all;
      for (const ImageCommand& sub : imageCommands()) {
        all.push_back({std::string(sub.name), std::string(sub.description)});
      }
      keepMatching(answer.candidates, all, current);
      return answer;
    }
    for (const ImageCommand& sub : imageCommands()) {
      if (sub.name == rest[0] || sub.alias == rest[0]) {
        return afterCommand(a, "image " + std::string(sub.name), sub.handler,
                            std::vector<std::string>(rest.begin() + 1, rest.end()), current);
      }
    }
    return {};
  }
  return {};
}

}  // namespace

int cmdComplete(App& a, const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  std::string current;
  if (!words.empty() && startsWith(words.back(), "=")) {
    current = words.back().substr(1);
    words.pop_back();
  }
  // A copy: the folder options move only the completion's own App.
  App own = a;
  Answer answer = complete(own, std::move(words), current);
  std::string out;
  if (!answer.directive.empty()) out = answer.directive + "\n";
  for (const Candidate& c : answer.candidates) {
    out += c.value;
    if (!c.help.empty()) out += "\t" + c.help;
    out += "\n";
  }
  (void)a.Stdout->Write(out);
  return kExitPass;
}

}  // namespace vantle::cli
