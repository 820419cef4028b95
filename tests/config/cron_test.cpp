/*
 * Holds the rules for cron entries against tables of input and expected results. CheckSchedule and
 * commandProblem each judge one part of an entry; validateCron goes through a whole list and gives
 * their texts again behind a label for the entry. Messages are compared in full, so a change of
 * wording has to be made in each table that quotes it. The last test turns to app folders and asks
 * whether their PHP code schedules anything.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/cron.h"
#include "support/temp_dir.h"

namespace vantle::config {
namespace {

using ::testing::ElementsAre;

TEST(CheckSchedule, Accepted) {
  for (const char* schedule : {"* * * * *", "*/5 * * * *", "0,30 2 1,15 * 0", "* * * * 7", "  0\t*/23  * * *  ",
                               "59 23 31 12 0", "*/59 */1 * * *", "00 05 * * *"}) {
    EXPECT_TRUE(CheckSchedule(schedule).has_value()) << schedule;
  }
}

TEST(CheckSchedule, Rejected) {
  struct Case {
    std::string schedule;
    std::string message;
  };
  const std::string five =
      " must have 5 fields (minute hour day-of-month month day-of-week), for example \"* * * * *\"";
  for (const Case& c : std::vector<Case>{
           {"* * * *", "schedule \"* * * *\"" + five},
           {"* * * * * *", "schedule \"* * * * * *\"" + five},
           {"", "schedule \"\"" + five},
           {"*/0 * * * *", "schedule \"*/0 * * * *\": the minute step \"0\" must be between 1 and 59"},
           {"*/60 * * * *", "schedule \"*/60 * * * *\": the minute step \"60\" must be between 1 and 59"},
           {"* */24 * * *", "schedule \"* */24 * * *\": the hour step \"24\" must be between 1 and 23"},
           {"*/100 * * * *",
            "schedule \"*/100 * * * *\": the minute field \"*/100\" is not one Morvale takes "
            "(*, */N or a list such as 0,30; no ranges or names)"},
           {"1-5 * * * *",
            "schedule \"1-5 * * * *\": the minute field \"1-5\" is not one Morvale takes "
            "(*, */N or a list such as 0,30; no ranges or names)"},
           {"* * * * mon",
            "schedule \"* * * * mon\": the day of week field \"mon\" is not one Morvale takes "
            "(* or a list such as 1,15; no ranges or names)"},
           {"* * * */2 *",
            "schedule \"* * * */2 *\": the month field \"*/2\" is not one Morvale takes "
            "(* or a list such as 1,15; no ranges or names)"},
           {"60 * * * *", "schedule \"60 * * * *\": the minute field \"60\" must hold numbers from 0 to 59"},
           {"* * 0 * *", "schedule \"* * 0 * *\": the day of month field \"0\" must hold numbers from 1 to 31"},
           {"0,,30 * * * *", "schedule \"0,,30 * * * *\": the minute field \"0,,30\" must hold numbers from 0 to 59"},
           {"* 24 * * *", "schedule \"* 24 * * *\": the hour field \"24\" must hold numbers from 0 to 23"},
           {"* * * 13, *", "schedule \"* * * 13, *\": the month field \"13,\" must hold numbers from 1 to 12"},
           {"* * * * 99999999999999999999",
            "schedule \"* * * * 99999999999999999999\": the day of week field \"99999999999999999999\" must hold "
            "numbers from 0 to 7"},
           {"60 * * * mon", "schedule \"60 * * * mon\": the minute field \"60\" must hold numbers from 0 to 59"},
       }) {
    Status got = CheckSchedule(c.schedule);
    // ASSERT, because error() may be read only when there is an error. It ends the whole test, so
    // the cases after a wrongly accepted schedule do not run.
    ASSERT_FALSE(got.has_value()) << c.schedule;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(CommandProblem, Table) {
  const std::string shell =
      "command has shell syntax (; & | < > $ ` or brackets). On Morvale the host's shell reads the command line, "
      "so those would run outside the app. Put the steps in a script in the app and name it, for example "
      "\"sh bin/nightly.sh\"";
  struct Case {
    std::string command;
    std::string problem;
  };
  // An empty problem means that the command is accepted. Blanks alone count as empty, and a line
  // break has a message of its own, apart from the one for shell syntax.
  for (const Case& c : std::vector<Case>{{"php artisan schedule:run", ""},
                                         {"sh bin/nightly.sh --quiet", ""},
                                         {"", "command is empty (Morvale requires one)"},
                                         {" \t", "command is empty (Morvale requires one)"},
                                         {"a\nb", "command must be one line"},
                                         {"a && b", shell},
                                         {"php x > out.log", shell},
                                         {"echo $HOME", shell},
                                         {"echo `id`", shell},
                                         {"(cd x)", shell},
                                         {"a; b", shell},
                                         {"a | b", shell}}) {
    EXPECT_EQ(commandProblem(c.command), c.problem) << c.command;
  }
}

TEST(ValidateCron, LabelsAndOrder) {
  std::vector<CronEntry> entries{
      {"nightly", "0 2 * * *", "sh bin/nightly.sh"},
      {"nightly", "* * * * *", "php artisan x"},
      {"", "* * * * *", "ok"},
      {"", "61 * * * *", ""},
      {"bad name", "* * *", "a;b"},
  };
  // Problems come in the order of the entries, and within an entry as name, schedule, command. An
  // entry is labelled by its name, or by its place counted from 1 when it has none: the fourth has
  // no name, a minute of 61 and no command, which makes three lines under "cron entry 4". Two
  // entries without a name are not reported as a repeated one, and of the two called nightly only
  // the second is.
  EXPECT_THAT(
      validateCron(entries),
      ElementsAre(
          "cron entry \"nightly\": name is used twice; each entry needs its own (it names the log files)",
          "cron entry 3: name must be letters, digits, - or _ (Morvale names its log files after it)",
          "cron entry 4: name must be letters, digits, - or _ (Morvale names its log files after it)",
          "cron entry 4: schedule \"61 * * * *\": the minute field \"61\" must hold numbers from 0 to 59",
          "cron entry 4: command is empty (Morvale requires one)",
          "cron entry \"bad name\": name must be letters, digits, - or _ (Morvale names its log files after it)",
          "cron entry \"bad name\": schedule \"* * *\" must have 5 fields (minute hour day-of-month month "
          "day-of-week), for example \"* * * * *\"",
          "cron entry \"bad name\": command has shell syntax (; & | < > $ ` or brackets). On Morvale the host's "
          "shell reads the command line, so those would run outside the app. Put the steps in a script in the app "
          "and name it, for example \"sh bin/nightly.sh\""));
}

TEST(ValidateCron, InvalidNameIsRememberedToo) {
  // An entry gets one problem for its name at most. Here the second "a b" is both malformed and
  // repeated, and the message about its form is the one given.
  EXPECT_THAT(validateCron({{"a b", "* * * * *", "x"}, {"a b", "* * * * *", "x"}}),
              ElementsAre("cron entry \"a b\": name must be letters, digits, - or _ (Morvale names its log files "
                          "after it)",
                          "cron entry \"a b\": name must be letters, digits, - or _ (Morvale names its log files "
                          "after it)"));
}

TEST(SchedulesSomething, Table) {
  struct Case {
    std::string name;
    bool artisan;
    std::string file;
    std::string contents;
    bool schedules;
  };
  // A match needs both the artisan file and a known call in the PHP file: $schedule->command( and
  // $schedule->call( count, $schedule->everyMinute( does not.
  for (const Case& c : std::vector<Case>{
           {"ConsoleFacade", true, "routes/console.php", "Schedule::command('x')->daily();", true},
           {"ConsoleVariable", true, "routes/console.php", "$schedule->call(fn () => 1);", true},
           {"Bootstrap", true, "bootstrap/app.php", "->withSchedule(function ($s) {})", true},
           {"Kernel", true, "app/Console/Kernel.php", "$schedule->command('inspire')", true},
           {"KernelOtherCall", true, "app/Console/Kernel.php", "$schedule->everyMinute()", false},
           {"BootstrapWithout", true, "bootstrap/app.php", "->withRouting()", false},
           {"NoArtisan", false, "routes/console.php", "Schedule::command('x');", false},
           {"NothingAtAll", true, "", "", false}}) {
    // A new folder for each case, so that no file of an earlier case can decide a later one.
    testing::TempDir dir;
    if (c.artisan) dir.Write("artisan", "#!/usr/bin/env php\n");
    if (!c.file.empty()) dir.Write(c.file, "<?php\n" + c.contents + "\n");
    EXPECT_EQ(schedulesSomething(dir.path()), c.schedules) << c.name;
  }
}

}  // namespace
}  // namespace vantle::config
