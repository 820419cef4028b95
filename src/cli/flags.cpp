/*
 * Turns a command's arguments into typed option values. A declaration puts the default in a deque
 * slot, files a pointer to that slot under the option's name and hands the caller a reference, so
 * what Parse stores shows up in the caller's variable. Parse splits an argument into name and
 * value and Set converts it by type; errors go through Fail, which prints the message and the
 * usage. Usage, Defaults and Options read the same map, so options must be declared before Parse
 * runs.
 */
#include "cli/flags.h"

#include <fmt/format.h>

#include <limits>

#include "text/quote.h"

namespace vantle::cli {
namespace {

bool ParseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above every base ParseInt uses, so the caller's d >= base test rejects other characters too.
  return 99;
}

}  // namespace

bool ParseInt(std::string_view s, int64_t& out, bool& range_error) {
  range_error = false;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // An empty text or a lone sign is malformed, not out of range, so range_error stays false.
  if (s.empty()) return false;
  int base = 10;
  bool prefixed = false;
  // A single "0" is too short for a prefix and is read as decimal. "0x1F" gives 31 and "017" gives
  // 15, while "08" fails because 8 is no octal digit.
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16, prefixed = true, s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8, prefixed = true, s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2, prefixed = true, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
      prefixed = true;  // the leading 0 counts as a prefix for underscores
    }
  }
  // Underscores may only separate digits, or follow a base prefix.
  char previous = prefixed ? '_' : '^';
  bool any_digit = false;
  uint64_t value = 0;
  bool overflow = false;
  // The negative side reaches one further, so that -9223372036854775808 is accepted.
  const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (char c : s) {
    if (c == '_') {
      if (previous == '_' && !(prefixed && !any_digit)) return false;
      if (previous == '^') return false;
      previous = '_';
      continue;
    }
    int d = DigitValue(c);
    if (d >= base) return false;
    any_digit = true;
    previous = '0';
    // Tested before multiplying, so value cannot wrap. The loop goes on after an overflow because
    // a bad digit further along must still count as malformed rather than out of range.
    if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
    } else {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  if (previous == '_') return false;
  if (!any_digit) return false;
  if (overflow) {
    range_error = true;
    return false;
  }
  // Negated while unsigned, since a magnitude of 2^63 has no positive int64_t.
  out = negative ? static_cast<int64_t>(uint64_t(0) - value) : static_cast<int64_t>(value);
  return true;
}

// The writer is held by reference and must outlive the set.
FlagSet::FlagSet(std::string name, std::string usage_line, io::Writer& err)
    : name_(std::move(name)), usage_line_(std::move(usage_line)), err_(err) {}

bool& FlagSet::Bool(std::string name, bool value, std::string help) {
  // A deque does not move its elements when it grows at the end, which keeps both the stored
  // pointer and the returned reference good. Declaring a name twice redirects the option to the
  // new slot, and the first reference no longer changes.
  bool& slot = bools_.emplace_back(value);
  flags_[std::move(name)] = Flag{Type::kBool, std::move(help), value ? "true" : "false", &slot};
  return slot;
}

std::string& FlagSet::String(std::string name, std::string value, std::string help) {
  std::string& slot = strings_.emplace_back(value);
  flags_[std::move(name)] = Flag{Type::kString, std::move(help), value, &slot};
  return slot;
}

int64_t& FlagSet::Int(std::string name, int64_t value, std::string help) {
  int64_t& slot = ints_.emplace_back(value);
  flags_[std::move(name)] = Flag{Type::kInt, std::move(help), std::to_string(value), &slot};
  return slot;
}

text::Duration& FlagSet::Duration(std::string name, text::Duration value, std::string help) {
  text::Duration& slot = durations_.emplace_back(value);
  // The default is kept as text too; Defaults compares it with "0s" to decide whether to show it.
  flags_[std::move(name)] =
      Flag{Type::kDuration, std::move(help), text::FormatDuration(value), &slot};
  return slot;
}

// The casts rely on flag.type matching the slot the declaration made. A value that does not
// convert leaves the slot as it was.
bool FlagSet::Set(Flag& flag, const std::string& value, std::string& why) {
  why = "parse error";
  switch (flag.type) {
    case Type::kBool:
      return ParseBool(value, *static_cast<bool*>(flag.value));
    case Type::kString:
      *static_cast<std::string*>(flag.value) = value;
      return true;
    case Type::kInt: {
      int64_t n = 0;
      bool range = false;
      if (!ParseInt(value, n, range)) {
        if (range) why = "value out of range";
        return false;
      }
      *static_cast<int64_t*>(flag.value) = n;
      return true;
    }
    case Type::kDuration: {
      auto d = text::ParseDuration(value);
      if (!d) return false;
      *static_cast<text::Duration*>(flag.value) = *d;
      return true;
    }
  }
  return false;
}

FlagSet::Outcome FlagSet::Fail(const std::string& message) {
  (void)err_.Write(message + "\n");
  Usage();
  return Outcome::kError;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  if (probe_) {
    probe_(*this);
    return Outcome::kHelp;
  }
  // These two start afresh on each parse; option values and seen_ carry over from an earlier call
  // on the same set.
  rest_.clear();
  dashdash_ = false;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty argument or a lone "-" ends the options and stays in rest_ as a positional.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        dashdash_ = true;
        // Steps over the "--" so that it does not land in rest_.
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + s);
    bool has_value = false;
    std::string value;
    // Splits at the first "=", so "--file=a=b" gives file the value "a=b", and "--file=" counts as
    // an empty value, not a missing one.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Looked at after the map, so a command may declare its own h or help.
      if (name == "help" || name == "h") {
        Usage();
        return Outcome::kHelp;
      }
      return Fail("flag provided but not defined: -" + name);
    }
    Flag& flag = it->second;
    std::string why;
    if (flag.type == Type::kBool) {
      // A boolean does not take the next argument: "--git false" sets git to true and leaves
      // "false" as the first positional. Turning it off needs "--git=false".
      if (!has_value) value = "true";
      if (!Set(flag, value, why)) {
        return Fail(fmt::format("invalid boolean value {} for -{}: {}", text::Quote(value), name, why));
      }
    } else {
      if (!has_value && i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--file --git" sets file to
        // "--git".
        value = args[++i];
        has_value = true;
      }
      if (!has_value) return Fail("flag needs an argument: -" + name);
      if (!Set(flag, value, why)) {
        return Fail(fmt::format("invalid value {} for flag -{}: {}", text::Quote(value), name, why));
      }
    }
    seen_[name] = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOK;
}

std::vector<FlagSet::Option> FlagSet::Options() const {
  std::vector<Option> out;
  // The map's order gives the sorting by name.
  for (const auto& [name, flag] : flags_) out.push_back({name, flag.type != Type::kBool, flag.help});
  return out;
}

void FlagSet::Usage() const {
  (void)err_.Write(fmt::format("Usage: vantle {}\n\nOptions:\n", usage_line_) + Defaults());
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    // A name in back quotes inside the help text names the value.
    std::string help = flag.help;
    std::string value_name;
    if (size_t open = help.find('`'); open != std::string::npos) {
      if (size_t close = help.find('`', open + 1); close != std::string::npos) {
        value_name = help.substr(open + 1, close - open - 1);
        // The name stays in the help without its quotes: "read `path` first" becomes "read path
        // first". A single unpaired quote changes nothing.
        help = help.substr(0, open) + value_name + help.substr(close + 1);
      }
    }
    if (value_name.empty()) {
      switch (flag.type) {
        case Type::kBool: break;
        case Type::kString: value_name = "string"; break;
        case Type::kInt: value_name = "int"; break;
        case Type::kDuration: value_name = "duration"; break;
      }
    }
    if (!value_name.empty()) line += " " + value_name;
    // Four characters is a one-letter boolean such as "  -f", whose help fits on the same line
    // after a tab; longer entries put it on the next line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : help) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    // A zero default goes without saying and is left out of the listing.
    bool zero = (flag.type == Type::kBool && flag.default_text == "false") ||
                (flag.type == Type::kString && flag.default_text.empty()) ||
                (flag.type == Type::kInt && flag.default_text == "0") ||
                (flag.type == Type::kDuration && flag.default_text == "0s");
    if (!zero) {
      if (flag.type == Type::kString) {
        line += " (default " + text::Quote(flag.default_text) + ")";
      } else {
        line += " (default " + flag.default_text + ")";
      }
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace vantle::cli
