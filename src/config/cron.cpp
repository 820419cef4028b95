/*
 * Checks cron entries against what the platform accepts, and detects whether a Laravel app defines
 * scheduled tasks. validateCron gathers messages for all entries, with at most one each about an
 * entry's name, schedule and command. The schedule check splits the text into five fields and
 * pairs them by position with a table of limits, stopping at the first bad field. Nothing here
 * runs a command or changes an entry.
 */
#include "config/cron.h"

#include <array>
#include <cstdint>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "config/guess.h"
#include "io/read_file.h"
#include "text/fields.h"
#include "text/quote.h"

namespace vantle::config {
namespace {

struct FieldRule {
  std::string_view name;
  int smallest;
  int largest;
  bool steps;
};

// The order is that of the fields in a schedule, since CheckSchedule pairs entry i with field i.
// Day of week accepts both 0 and 7.
constexpr std::array<FieldRule, 5> kFields{{
    {"minute", 0, 59, true},
    {"hour", 0, 23, true},
    {"day of month", 1, 31, false},
    {"month", 1, 12, false},
    {"day of week", 0, 7, false},
}};

// Whole decimal numbers only; false for an empty item or one too large to
// hold, which the caller reports as out of range either way.
bool ParseNumber(std::string_view digits, std::int64_t& out) {
  if (digits.empty()) return false;
  out = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
    // Tested after each digit, so the value cannot overflow however long the text is: 9999999
    // fails at its seventh digit.
    if (out > 1000000) return false;
  }
  return true;
}

Status CheckField(std::string_view schedule, const FieldRule& rule, std::string_view field) {
  static const RE2 stepped(R"(\*(/\d{1,2})?|[\d,]+)");
  static const RE2 plain(R"(\*|[\d,]+)");
  if (!RE2::FullMatch(field, rule.steps ? stepped : plain)) {
    return Fail(fmt::format("schedule {}: the {} field {} is not one Morvale takes ({}; no ranges or names)",
                            text::Quote(schedule), rule.name, text::Quote(field),
                            rule.steps ? "*, */N or a list such as 0,30" : "* or a list such as 1,15"));
  }
  if (field == "*") return {};
  if (field.starts_with("*/")) {
    std::string_view digits = field.substr(2);
    std::int64_t step = 0;
    ParseNumber(digits, step);
    if (step < 1 || step > rule.largest) {
      return Fail(fmt::format("schedule {}: the {} step {} must be between 1 and {}",
                              text::Quote(schedule), rule.name, text::Quote(digits), rule.largest));
    }
    return {};
  }
  // Walks the list comma by comma. In 0,,30 the middle item is empty, so ParseNumber returns false
  // and the whole field is refused; a trailing comma fails the same way, through an empty last
  // item.
  size_t start = 0;
  while (true) {
    size_t comma = field.find(',', start);
    std::string_view item = field.substr(start, comma == std::string_view::npos ? field.npos : comma - start);
    std::int64_t value = 0;
    if (!ParseNumber(item, value) || value < rule.smallest || value > rule.largest) {
      return Fail(fmt::format("schedule {}: the {} field {} must hold numbers from {} to {}",
                              text::Quote(schedule), rule.name, text::Quote(field), rule.smallest,
                              rule.largest));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

// A file that cannot be read counts as no match, so an app need not have all the files searched.
bool FileMatches(const std::filesystem::path& file, const RE2& pattern) {
  Result<std::string> contents = io::ReadRegularFile(file);
  return contents && RE2::PartialMatch(*contents, pattern);
}

}  // namespace

std::vector<std::string> validateCron(const std::vector<CronEntry>& entries) {
  static const RE2 name_pattern("[a-zA-Z0-9_-]+");
  std::vector<std::string> problems;
  std::set<std::string> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CronEntry& e = entries[i];
    std::string label = e.Name.empty() ? fmt::format("cron entry {}", i + 1)
                                       : fmt::format("cron entry \"{}\"", e.Name);
    // An empty name fails this pattern too, so entries without one get this message and not the
    // one about repeats.
    if (!RE2::FullMatch(e.Name, name_pattern)) {
      problems.push_back(label + ": name must be letters, digits, - or _ (Morvale names its log files after it)");
    } else if (seen.count(e.Name) > 0) {
      problems.push_back(label + ": name is used twice; each entry needs its own (it names the log files)");
    }
    seen.insert(e.Name);
    if (Status s = CheckSchedule(e.Schedule); !s) {
      problems.push_back(fmt::format("{}: {}", label, s.error().message()));
    }
    if (std::string problem = commandProblem(e.Command); !problem.empty()) {
      problems.push_back(fmt::format("{}: {}", label, problem));
    }
  }
  return problems;
}

Status CheckSchedule(std::string_view schedule) {
  std::vector<std::string> fields = text::Fields(schedule);
  if (fields.size() != kFields.size()) {
    return Fail(fmt::format(
        "schedule {} must have 5 fields (minute hour day-of-month month day-of-week), for example \"* * * * *\"",
        text::Quote(schedule)));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (Status s = CheckField(schedule, kFields[i], fields[i]); !s) return s;
  }
  return {};
}

std::string commandProblem(std::string_view command) {
  if (text::TrimSpace(command).empty()) return "command is empty (Morvale requires one)";
  if (command.find_first_of("\r\n") != std::string_view::npos) return "command must be one line";
  if (command.find_first_of(";&|<>$`()") != std::string_view::npos) {
    return "command has shell syntax (; & | < > $ ` or brackets). On Morvale the host's shell reads "
           "the command line, so those would run outside the app. Put the steps in a script in the "
           "app and name it, for example \"sh bin/nightly.sh\"";
  }
  return "";
}

bool schedulesSomething(const std::filesystem::path& dir) {
  if (!isFile(dir / "artisan")) return false;
  static const RE2 console(R"(Schedule::|\$schedule->)");
  static const RE2 bootstrap(R"(->withSchedule\()");
  // In Kernel.php a bare $schedule-> is not enough: one of the four listed calls must follow it.
  static const RE2 kernel(R"(\$schedule->(command|call|job|exec)\()");
  return FileMatches(dir / "routes" / "console.php", console) ||
         FileMatches(dir / "bootstrap" / "app.php", bootstrap) ||
         FileMatches(dir / "app" / "Console" / "Kernel.php", kernel);
}

}  // namespace vantle::config
