/*
 * Runs whole `vantle logs` and `vantle shell` command lines against a scripted Docker engine. Most
 * tests build a Fixture, add an answer for the compose call they care about, call Run and then
 * compare the streamed compose line, the exit code and both outputs. The two commands treat
 * failure differently: logs turns a compose failure into 2, while shell hands on the exit code of
 * the command it ran.
 */
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::FakeRunner;
using testing::RunFailure;
using testing::TempDir;

// Ends in a blank so that the rest of a command line, or a pattern, can be appended directly.
const std::string kCompose = "docker compose -f .vantle/compose.yaml -p vantle-shop ";

// A project folder, a working Docker engine and an app joined together. The order of the members
// matters: t is built from dir's path, and runner is declared before t so that it outlives the app
// that points to it.
struct Fixture {
  TempDir dir;
  FakeRunner runner;
  testing::TestApp t;

  explicit Fixture(const std::string& settings = R"({"name": "shop"})") : t(dir.str()) {
    dir.Write("vantle.json", settings);
    testing::ScriptDockerEngine(runner);
    t.app.Runner = &runner;
    // The default answer to each compose call: success with no output. Tests script a narrower
    // pattern afterwards to replace it for one subcommand.
    runner.On(kCompose + "*", Answer(""));
  }

  // The one compose run streamed, or "" when there was none.
  std::string Streamed() const {
    std::string line;
    for (const auto& call : runner.Calls()) {
      // Captured calls, such as detection or the ps snapshot, are passed over; if several were
      // streamed, the last one is returned.
      if (call.Streamed) line = call.Line;
    }
    return line;
  }
};

// Two entries, so that a message listing them also shows that they keep the order of the settings.
const std::string kCron = R"({"name": "shop", "cron": [
  {"name": "nightly", "schedule": "0 3 * * *", "command": "php artisan nightly"},
  {"name": "hourly", "schedule": "0 * * * *", "command": "php artisan hourly"}]})";

TEST(Logs, ComposeLineByArguments) {
  const std::string apache = "/morvale/logs/apache/error.log /morvale/logs/apache/access.log";
  const std::string nightly =
      "/morvale/logs/cron-jobs/nightly.stdout.log /morvale/logs/cron-jobs/nightly.stderr.log";
  // Without --apache or a leading cron: name the arguments go to compose logs; otherwise a tail
  // runs in the app container. A cron entry wins over --apache, and with --apache the service name
  // is ignored. A cron: name after a service is not looked up but passed to compose as it is.
  // Options are accepted after service names too.
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"logs"}, "logs --tail 100 --no-color"},
      {{"logs", "-f", "app"}, "logs --tail 100 --follow --no-color app"},
      {{"logs", "app", "-f"}, "logs --tail 100 --follow --no-color app"},
      {{"logs", "mysql", "--tail", "20", "proxy"}, "logs --tail 20 --no-color mysql proxy"},
      {{"logs", "--apache", "-f", "--tail", "20", "app"}, "exec -T app tail -n 20 -F " + apache},
      {{"logs", "--apache"}, "exec -T app tail -n 100 " + apache},
      {{"logs", "cron:nightly"}, "exec -T app tail -n 100 " + nightly},
      {{"logs", "--apache", "cron:nightly", "-f", "--tail=5"}, "exec -T app tail -n 5 -F " + nightly},
      {{"logs", "app", "cron:nightly"}, "logs --tail 100 --no-color app cron:nightly"},
  };
  for (const auto& c : cases) {
    Fixture f(kCron);
    EXPECT_EQ(f.t.Run(c.args), 0) << c.line << f.t.err.str();
    EXPECT_EQ(f.Streamed(), kCompose + c.line);
    EXPECT_EQ(f.t.out.str(), "");
    EXPECT_EQ(f.t.err.str(), "");
  }
}

TEST(Logs, ColourWhenTheOutputHasIt) {
  Fixture f;
  // The output is captured in memory and is no terminal, so the style has to be asked for. With
  // colour on, --no-color is left out of the compose line.
  f.t.env["VANTLE_STYLE"] = "fancy";
  EXPECT_EQ(f.t.Run({"logs"}), 0);
  EXPECT_EQ(f.Streamed(), kCompose + "logs --tail 100");
  // --plain and --no-color take it away again.
  Fixture g;
  g.t.env["VANTLE_STYLE"] = "fancy";
  EXPECT_EQ(g.t.Run({"logs", "--plain"}), 0);
  EXPECT_EQ(g.Streamed(), kCompose + "logs --tail 100 --no-color");
}

TEST(Logs, OutputsStayApartAndNothingOfOurOwn) {
  Fixture f;
  f.runner.On(kCompose + "logs *", Answer("app-1 | GET /\n", "warning: something\n"));
  EXPECT_EQ(f.t.Run({"logs", "app"}), 0);
  EXPECT_EQ(f.t.out.str(), "app-1 | GET /\n");
  EXPECT_EQ(f.t.err.str(), "warning: something\n");
  // The streamed call must be the last one: after a successful logs nothing else is run.
  auto calls = f.runner.Calls();
  ASSERT_TRUE(calls.back().Streamed);
  EXPECT_EQ(calls.back().Dir, f.dir.str());
  EXPECT_EQ(calls.back().Env, std::vector<std::string>{});  // Docker's compose needs no entries
  EXPECT_EQ(calls.back().Stdin, "");
  EXPECT_TRUE(fs::exists(f.dir.path() / ".vantle/compose.yaml"));  // rendered on the way
}

// Compose erases each log line before writing it, even into a file: a file
// gets the lines without the escape sequences, also when one arrives cut in
// two.
TEST(Logs, AFileGetsNoEscapeSequences) {
  Fixture f;
  f.runner.On(kCompose + "logs *", [](const FakeRunner::Call&) {
    return Answer("\x1b[2Kapp-1 | GET /\n\x1b[2Kapp-1 | \x1b[1;31mfatal\x1b[0m\n");
  });
  EXPECT_EQ(f.t.Run({"logs", "app"}), 0);
  // The erase sequence before each line and the colours around "fatal" are both gone, while the
  // text and the newlines stay.
  EXPECT_EQ(f.t.out.str(), "app-1 | GET /\napp-1 | fatal\n");
}

TEST(Logs, ExitCodes) {
  // Compose's 1 and 130 both become 2, with nothing added to what compose itself said. Only when
  // compose could not be started does Vantle write a message of its own.
  struct Case {
    std::string name;
    engine::Result answer;
    int code;
    std::string err;
  } cases[] = {
      {"compose failed", Answer("", "no such service: nope\n", 1), 2, "no such service: nope\n"},
      {"compose interrupted", Answer("", "", 130), 2, ""},
      {"compose did not start", RunFailure("cannot start /usr/bin/docker: Permission denied"), 2,
       "vantle: cannot start /usr/bin/docker: Permission denied\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.runner.On(kCompose + "logs *", c.answer);
    EXPECT_EQ(f.t.Run({"logs", "nope"}), c.code) << c.name;
    EXPECT_EQ(f.t.err.str(), c.err) << c.name;
  }
}

TEST(Logs, UnknownCronEntry) {
  // Names are matched exactly: "Nightly" is not nightly, and "cron:" asks for an entry with an
  // empty name. Settings without any entries get a different message, as there is nothing to list.
  struct Case {
    std::string settings;
    std::string arg;
    std::string message;
  } cases[] = {
      {kCron, "cron:weekly", "vantle: vantle.json has no cron entry \"weekly\"; it has cron:nightly, cron:hourly\n"},
      {kCron, "cron:", "vantle: vantle.json has no cron entry \"\"; it has cron:nightly, cron:hourly\n"},
      {kCron, "cron:Nightly", "vantle: vantle.json has no cron entry \"Nightly\"; it has cron:nightly, cron:hourly\n"},
      {R"({"name": "shop"})", "cron:weekly", "vantle: vantle.json has no cron entries, so there is no cron:weekly\n"},
  };
  for (const auto& c : cases) {
    Fixture f(c.settings);
    // --apache alone would be a valid request, so this also shows that it does not hide an unknown
    // cron name.
    EXPECT_EQ(f.t.Run({"logs", "--apache", c.arg}), 2) << c.arg;
    EXPECT_EQ(f.t.err.str(), c.message);
    EXPECT_EQ(f.t.out.str(), "");
    EXPECT_EQ(f.Streamed(), "");
  }
}

TEST(Logs, OptionErrorsAndRefusals) {
  Fixture f;
  EXPECT_EQ(f.t.Run({"logs", "--tail"}), 2);
  EXPECT_THAT(f.t.err.str(), ::testing::StartsWith("flag needs an argument: -tail\nUsage: vantle logs "));
  // The option error comes before any compose call.
  EXPECT_FALSE(f.runner.Ran(kCompose + "*"));

  // Built by hand because Fixture writes a vantle.json. No engine is scripted either, and the
  // missing settings are what gets reported.
  TempDir empty;
  testing::TestApp t(empty.str());
  FakeRunner runner;
  t.app.Runner = &runner;
  EXPECT_EQ(t.Run({"logs"}), 2);
  EXPECT_THAT(t.err.str(), ::testing::StartsWith("vantle: no vantle.json in "));
}

// The stack going down ends every follow the same way: compose's own logs
// --follow ends with 0, and so does a tail in the app container that was
// killed with it. A tail killed while the app still runs, a tail that was not
// following, and compose's own refusal are failures as before.
TEST(Logs, FollowingEndsAlikeWhenTheAppStops) {
  const std::string exited = R"({"Service":"app","State":"exited","ExitCode":137})";
  const std::string running = R"({"Service":"app","State":"running"})";
  // 137 and 143 are 128 plus the signal number, 9 for a kill and 15 for a polite stop. They are
  // forgiven only when following and when the app is no longer running; an empty snapshot, with no
  // app container left, counts as stopped. Exit code 1 is a failure even with the app gone.
  struct Case {
    std::vector<std::string> args;
    int compose_code;
    std::string app;  // the snapshot after compose ended
    int code;
  } cases[] = {
      {{"logs", "-f"}, 0, exited, 0},
      {{"logs", "-f", "--apache"}, 137, exited, 0},
      {{"logs", "-f", "--apache"}, 143, "", 0},
      {{"logs", "-f", "cron:nightly"}, 137, exited, 0},
      {{"logs", "-f", "--apache"}, 137, running, 2},
      {{"logs", "--apache"}, 137, exited, 2},
      {{"logs", "-f", "--apache"}, 1, exited, 2},
  };
  for (const auto& c : cases) {
    Fixture f(kCron);
    f.runner.On(kCompose + "exec *", Answer("", "", c.compose_code));
    f.runner.On(kCompose + "logs *", Answer("", "", c.compose_code));
    f.runner.On(kCompose + "ps -a --format json", Answer(c.app));
    EXPECT_EQ(f.t.Run(c.args), c.code) << ::testing::PrintToString(c.args) << " " << c.compose_code;
    EXPECT_EQ(f.t.err.str(), "");
  }
}

// A negative count means nothing to either tail: compose shows every line,
// tail -n -5 the last five. Both are refused alike; zero lines is a count.
TEST(Logs, RefusesANegativeCount) {
  // In the first two rows "-5" is an argument of its own: it is taken as the value of --tail, not
  // as another option.
  struct Case {
    std::vector<std::string> args;
    std::string value;
  } cases[] = {
      {{"logs", "--tail", "-5", "app"}, "-5"},
      {{"logs", "--tail", "-5", "--apache"}, "-5"},
      {{"logs", "-f", "--tail=-1", "cron:nightly"}, "-1"},
  };
  for (const auto& c : cases) {
    Fixture f(kCron);
    EXPECT_EQ(f.t.Run(c.args), 2) << c.value;
    EXPECT_THAT(f.t.err.str(), ::testing::StartsWith("invalid value \"" + c.value +
                                                     "\" for flag -tail: value out of range\nUsage: vantle logs "));
    EXPECT_EQ(f.t.out.str(), "");
    EXPECT_FALSE(f.runner.Ran(kCompose + "*"));
  }
  // Zero is the lowest count accepted, and it reaches tail unchanged.
  Fixture none;
  EXPECT_EQ(none.t.Run({"logs", "--tail", "0", "--apache"}), 0) << none.t.err.str();
  EXPECT_EQ(none.Streamed(), kCompose + "exec -T app tail -n 0 /morvale/logs/apache/error.log "
                                        "/morvale/logs/apache/access.log");
}

TEST(Shell, ComposeLineByArguments) {
  // Options end at the first word that is not one, so --user after ls belongs to ls. A "--" ends
  // them as well and is itself dropped. With no command, bash runs. The -T is there because the
  // input is not a terminal.
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"shell"}, "exec -T app bash"},
      {{"shell", "--user", "morvale", "ls", "-la"}, "exec -T --user morvale app ls -la"},
      {{"shell", "--user=prisoner"}, "exec -T --user prisoner app bash"},
      {{"shell", "ls", "--user", "x"}, "exec -T app ls --user x"},
      {{"shell", "--", "ls", "-la"}, "exec -T app ls -la"},
      {{"shell", "--", "--user", "x"}, "exec -T app --user x"},
      {{"shell", "sh", "-c", "echo 'a b'"}, "exec -T app sh -c echo 'a b'"},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.t.Run(c.args), 0) << c.line << f.t.err.str();
    EXPECT_EQ(f.Streamed(), kCompose + c.line);
  }
  Fixture quoted;
  EXPECT_EQ(quoted.t.Run({"shell", "sh", "-c", "echo 'a b'"}), 0);
  // The recorded line joins arguments with blanks and cannot show where one ends, so the argument
  // itself is compared.
  EXPECT_EQ(quoted.runner.Calls().back().Args.back(), "echo 'a b'");  // one argument, as typed
}

TEST(Shell, PassesInputAndTheCommandsExitCode) {
  Fixture f;
  f.t.in = io::StringReader("id -un\nexit 3\n");
  f.runner.On(kCompose + "exec *", Answer("root\n", "bash: warning\n", 3));
  // The command's own 3 comes back, where logs would have given 2.
  EXPECT_EQ(f.t.Run({"shell"}), 3);
  EXPECT_EQ(f.runner.Calls().back().Stdin, "id -un\nexit 3\n");
  EXPECT_EQ(f.t.out.str(), "root\n");
  EXPECT_EQ(f.t.err.str(), "bash: warning\n");
  // A shell needs the stack up started; it renders nothing.
  EXPECT_FALSE(fs::exists(f.dir.path() / ".vantle"));

  // A command that merely fails, like false, gives its code without a message from Vantle.
  Fixture g;
  g.runner.On(kCompose + "exec *", Answer("", "", 1));
  EXPECT_EQ(g.t.Run({"shell", "false"}), 1);
  EXPECT_EQ(g.t.err.str(), "");
}

TEST(Shell, ProblemsCannotRun) {
  Fixture f;
  // Here docker itself could not run, so there is no exit code to hand on: the result is 2, with a
  // message from Vantle.
  f.runner.On(kCompose + "exec *", RunFailure("cannot run \"docker\": it is in no folder of the search path (PATH)"));
  EXPECT_EQ(f.t.Run({"shell", "true"}), 2);
  EXPECT_EQ(f.t.err.str(), "vantle: cannot run \"docker\": it is in no folder of the search path (PATH)\n");

  Fixture help;
  EXPECT_EQ(help.t.Run({"shell", "--help"}), 0);
  EXPECT_THAT(help.t.err.str(), ::testing::StartsWith("Usage: vantle shell [--user morvale] [command...]\n"));
  EXPECT_EQ(help.Streamed(), "");

  // An unknown option before the command is refused rather than passed on to the container.
  Fixture bad;
  EXPECT_EQ(bad.t.Run({"shell", "--root", "ls"}), 2);
  EXPECT_THAT(bad.t.err.str(), ::testing::StartsWith("flag provided but not defined: -root\n"));
  EXPECT_EQ(bad.Streamed(), "");
}

// Opens a pseudo-terminal, so that the shell's input is a real terminal although no one is typing.
TEST(Shell, TerminalInputGetsATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // A line, then the end-of-file character: the scripted runner reads the
  // input to its end.
  ASSERT_EQ(::write(master, "ls\n\x04", 4), 4);
  io::FdReader console(slave);
  Fixture f;
  // Only the input is replaced; the outputs are still captured in memory. The input alone
  // therefore decides that -T is left out of the line below.
  f.t.app.Stdin = &console;
  EXPECT_EQ(f.t.Run({"shell"}), 0);
  EXPECT_EQ(f.Streamed(), kCompose + "exec app bash");
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace vantle::cli
