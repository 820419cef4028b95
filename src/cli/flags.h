#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "io/writer.h"
#include "text/duration.h"

namespace vantle::cli {

// A command's options: booleans, texts, integers and durations with one or
// two dashes, values inline after "=" or (for non-booleans) in the next
// argument. Messages and usage go to the error writer; nothing exits.
class FlagSet {
 public:
  // How a parse ended.
  enum class Outcome { kOK, kHelp, kError };

  FlagSet(std::string name, std::string usage_line, io::Writer& err);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Declare an option; the returned reference stays valid for the set's life.
  bool& Bool(std::string name, bool value, std::string help);
  std::string& String(std::string name, std::string value, std::string help);
  int64_t& Int(std::string name, int64_t value, std::string help);
  text::Duration& Duration(std::string name, text::Duration value, std::string help);

  // Parses options from the front of args, stopping at the first argument
  // that is not an option, or just after "--". On kOK, Args() holds what is
  // left and dashdash() tells whether a "--" ended the options.
  Outcome Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return rest_; }
  bool dashdash() const { return dashdash_; }

  // Whether the named option appeared on the command line.
  bool Seen(const std::string& name) const { return seen_.count(name) > 0; }

  // "Usage: vantle <usage line>\n\nOptions:\n" and the listing.
  void Usage() const;

  // One declared option, as shell completion offers it.
  struct Option {
    std::string name;  // without dashes
    bool takes_value;  // every type but a boolean
    std::string help;
  };
  // The declared options, sorted by name.
  std::vector<Option> Options() const;

  // A probe set before Parse receives the set there instead of the
  // arguments, and Parse ends as a request for help that printed nothing:
  // the command stops before doing anything. Completion learns each
  // command's options this way, from the declarations that parse them.
  using Probe = std::function<void(const FlagSet&)>;
  void SetProbe(Probe probe) { probe_ = std::move(probe); }
  // The option listing alone, sorted by name.
  std::string Defaults() const;

 private:
  enum class Type { kBool, kString, kInt, kDuration };
  struct Flag {
    Type type;
    std::string help;
    std::string default_text;  // the default as %v would print it
    void* value;
  };

  Outcome Fail(const std::string& message);
  bool Set(Flag& flag, const std::string& value, std::string& why);

  std::string name_;
  std::string usage_line_;
  io::Writer& err_;
  std::map<std::string, Flag> flags_;
  std::deque<bool> bools_;
  std::deque<std::string> strings_;
  std::deque<int64_t> ints_;
  std::deque<text::Duration> durations_;
  std::vector<std::string> rest_;
  std::map<std::string, bool> seen_;
  bool dashdash_ = false;
  Probe probe_;
};

// Reads an integer as the option parser does: optional sign, then decimal,
// or 0x/0X, 0o/0O, 0b/0B, or a leading 0 for octal; underscores between
// digits. Returns false and sets range_error for a value that does not fit.
bool ParseInt(std::string_view text, int64_t& out, bool& range_error);

}  // namespace vantle::cli
