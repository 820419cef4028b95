// Looking into the running example and judging it with the vantle program
// itself: logs, shell and test on a stack of their own. The tests run in the
// order written; the last one takes the stack down.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/shop_stack.h"
#include "support/temp_dir.h"

namespace vantle::e2e {
namespace {

// Runs the built vantle program as a child process against one example stack and checks its exit
// codes and output, in many places to the letter. Plain runs go through the stack's own helper,
// while two functions here add what it is not used for: input from a pipe, and a pseudo-terminal.
// The tests share the stack, so the one that edits vantle.json puts the old text back before its
// first check on the run, and the one that brings the stack down has to stay last.
inline constexpr char kLookName[] = "shop-e2e-look";
using LookTest = ShopTest<kLookName, kMount>;

// Keeps the order of the document, so comparing with a list also checks the order in which results
// are reported.
std::vector<std::string> Names(const nlohmann::json& doc) {
  std::vector<std::string> names;
  for (const auto& r : doc["results"]) names.push_back(r["name"]);
  return names;
}

// vantle with input from a pipe.
ShopStack::Run VantleWithInput(ShopStack& s, const std::vector<std::string>& args, std::string input) {
  // The stream holds plain pointers to these three, so they have to outlive the run below.
  io::StringWriter out, err;
  io::StringReader in(std::move(input));
  engine::Stream stream;
  stream.Dir = s.app().string();
  stream.Env = s.VantleEnv();
  stream.Stdin = &in;
  stream.Stdout = &out;
  stream.Stderr = &err;
  engine::ExecRunner runner;
  auto code = runner.Stream(engine::Context::WithTimeout(seconds(120)), stream, VANTLE_BINARY, args);
  // Code -1 marks a run that gave no exit code; the runner's error then follows whatever the
  // program wrote to stderr, so a failed check prints it.
  return {code ? *code : -1, out.str(), err.str() + (code ? "" : code.error().message())};
}

// vantle on a pseudo-terminal, as from a developer's console: typed is sent
// once, and everything until the program ends (or limit) is collected.
ShopStack::Run VantleOnTerminal(ShopStack& s, const std::vector<std::string>& args, const std::string& typed,
                                seconds limit) {
  std::vector<std::string> env = s.VantleEnv();
  env.push_back("TERM=xterm");
  int master = -1;
  // The child gets the terminal as its stdin, stdout and stderr; the parent keeps the master end,
  // through which it both types and reads.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {-1, "", "forkpty failed"};
  if (pid == 0) {
    // The child leaves with _exit, so it neither runs the test program's exit handlers nor flushes
    // its copied buffers a second time.
    if (::chdir(s.app().c_str()) != 0) ::_exit(126);
    // putenv stores the pointer and not a copy, so env has to stay alive until execv. A later
    // entry replaces an earlier one of the same name, which is why TERM is added last.
    for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv = {const_cast<char*>(VANTLE_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VANTLE_BINARY, argv.data());
    ::_exit(127);
  }
  std::string out;
  bool sent = false;
  const auto start = std::chrono::steady_clock::now();
  auto deadline = start + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // The short wait brings the loop round even when the program is silent, so that the typing
    // rule and the deadline below are still looked at.
    int ready = ::poll(&p, 1, 200);
    if (ready > 0) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      // On Linux this read fails with EIO instead of returning 0 once the other side is closed, so
      // both count as the end.
      if (n <= 0) break;  // the terminal's other side is closed: the program ended
      out.append(buffer, static_cast<size_t>(n));
    }
    // Typed once something (bash's prompt) has been shown, or after a while.
    const auto waited = std::chrono::steady_clock::now() - start;
    // A prompt shown after 0.3 s gets its input just after 1 s; a program that shows nothing gets
    // it after 8 s.
    if (!sent && ((!out.empty() && waited > seconds(1)) || waited > seconds(8))) {
      (void)!::write(master, typed.data(), typed.size());
      sent = true;
    }
  }
  // The terminal's other side closes as the program exits, a moment before
  // the program can be waited for.
  int status = 0;
  pid_t ended = 0;
  // Leaves at least 5 s for the exit: with a limit of 60 s, a loop that used all of it waits until
  // about 65 s, while one that ended at 3 s may wait until 60 s.
  const auto reaped_by = std::max(deadline, std::chrono::steady_clock::now() + seconds(5));
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < reaped_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running, so it is killed and then waited for without WNOHANG, which leaves no zombie
  // behind. The text collected so far is returned for the failure message.
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(master);
    return {-1, out, "vantle did not end in time"};
  }
  ::close(master);
  // The error text is empty because a terminal merges stdout and stderr into out.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ""};
}

TEST_F(LookTest, TestPassesWithTheFourResults) {
  ShopStack::Run text = stack().Vantle({"test", "--plain"});
  EXPECT_EQ(text.code, 0) << text.out << text.err;
  EXPECT_EQ(text.err, "");
  const std::string name = stack().settings().Name;
  // Position 0 means the output has to begin with this heading, blank line included.
  EXPECT_EQ(text.out.find(fmt::format("\n  Vantle test  {} at http://localhost:{}\n\n", name,
                                      stack().settings().HTTPPort)),
            0u)
      << text.out;
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(\n  \[ OK \] GET /          200 in \d+(\.\d+)?m?s\n)")))
      << text.out;
  EXPECT_NE(text.out.find("\n  [ OK ] Health check   "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n  [ OK ] GET /health.php 200, has \"ok\"\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n  [ OK ] PHP errors     no fatal errors while testing\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\n\n  All 4 passed. Morvale would not notice the difference.\n\n"), std::string::npos)
      << text.out;

  ShopStack::Run json = stack().Vantle({"test", "--json"});
  EXPECT_EQ(json.code, 0) << json.out << json.err;
  // With exceptions off, bad JSON or extra text around it gives a discarded value, which the
  // is_object check reports.
  auto doc = nlohmann::json::parse(json.out, nullptr, false);  // nothing but the document
  ASSERT_TRUE(doc.is_object()) << json.out;
  EXPECT_EQ(doc["pass"], true);
  EXPECT_EQ(doc["name"], name);
  EXPECT_EQ(Names(doc), (std::vector<std::string>{"GET /", "Health check", "GET /health.php", "PHP errors"}));
}

TEST_F(LookTest, TestFindsFatalErrorsWrongStatusesAndMissingText) {
  // A fatal error from before the run is not the run's.
  EXPECT_EQ(stack().Get("/broken.php").status, 500);

  const fs::path settings = stack().app() / "vantle.json";
  const std::string kept = testing::ReadFile(settings);
  config::Config c = stack().settings();
  c.Test = config::Test{{{"/broken.php", 500, ""}, {"/health.php", 404, ""}, {"/health.php", 200, "OK"}}};
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // vantle reads it.
  std::ofstream(settings, std::ios::trunc) << c.Marshal();
  ShopStack::Run json = stack().Vantle({"test", "--json"});
  // Restored before any check on the run, because a failing ASSERT returns at once and would leave
  // the changed settings to the later tests.
  std::ofstream(settings, std::ios::trunc) << kept;

  // Code 1 means that checks ran and some failed; 2 is for a command that could not do its work,
  // as in the last test.
  EXPECT_EQ(json.code, 1) << json.out << json.err;
  auto doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out << json.err;
  EXPECT_EQ(doc["pass"], false);
  // Two built-in checks, the three requests set above and the PHP errors make six. The indexes
  // below rely on it, hence ASSERT.
  ASSERT_EQ(doc["results"].size(), 6u) << json.out;
  // Expecting 500 makes the page pass; the error log still tells.
  EXPECT_EQ(doc["results"][2]["name"], "GET /broken.php");
  EXPECT_EQ(doc["results"][2]["pass"], true) << json.out;
  EXPECT_EQ(doc["results"][2]["detail"].get<std::string>().rfind("500 in ", 0), 0u) << json.out;
  EXPECT_EQ(doc["results"][3]["detail"], "answered 200, expected 404");
  // The page holds "ok" in small letters, so this also shows that the text search minds case.
  EXPECT_EQ(doc["results"][4]["detail"], "answered 200 without \"OK\"");
  const nlohmann::json php = doc["results"][5];
  EXPECT_EQ(php["name"], "PHP errors");
  EXPECT_EQ(php["pass"], false);
  const std::string detail = php["detail"];
  EXPECT_EQ(detail.rfind("1 fatal error while testing: PHP Fatal error", 0), 0u) << detail;
  // The prefix is 29 bytes long, so the whole detail may have at most 139.
  EXPECT_LE(detail.size(), std::string("1 fatal error while testing: ").size() + 110) << detail;
}

TEST_F(LookTest, LogsShowTheAppAndApache) {
  ShopStack::Run app = stack().Vantle({"logs", "app"});
  EXPECT_EQ(app.code, 0) << app.err;
  EXPECT_NE(app.out.find("app-1"), std::string::npos) << app.out;
  // No colour in a pipe. (Compose 2.26 still starts each line with its own
  // erase-line sequence, which logs passes on unchanged.)
  EXPECT_FALSE(std::regex_search(app.out, std::regex("\x1b\\[[0-9;]*m")))
      << nlohmann::json(app.out.substr(0, 400)).dump();

  ShopStack::Run apache = stack().Vantle({"logs", "--apache", "--tail", "5"});
  EXPECT_EQ(apache.code, 0) << apache.err;
  EXPECT_NE(apache.out.find("==> /morvale/logs/apache/error.log <=="), std::string::npos) << apache.out;
  EXPECT_NE(apache.out.find("==> /morvale/logs/apache/access.log <=="), std::string::npos) << apache.out;
  EXPECT_NE(apache.out.find("\"GET /"), std::string::npos) << apache.out;
}

// Cron starts its runs at whole minutes, so this waits for up to 80 seconds.
TEST_F(LookTest, LogsShowACronEntrysFiles) {
  std::string shown;
  // Up to 60 seconds for the next whole minute, and 20 more for the run to write its logs. Running
  // out of time is no failure by itself: the checks below then judge the last output read.
  auto deadline = std::chrono::steady_clock::now() + seconds(80);
  ShopStack::Run cron;
  while (std::chrono::steady_clock::now() < deadline) {
    cron = stack().Vantle({"logs", "cron:schedule"});
    if (cron.out.find("shop:report ran as prisoner") != std::string::npos) break;
    std::this_thread::sleep_for(seconds(3));
  }
  EXPECT_EQ(cron.code, 0) << cron.err;
  EXPECT_NE(cron.out.find("==> /morvale/logs/cron-jobs/schedule.stdout.log <==\n"), std::string::npos) << cron.out;
  EXPECT_NE(cron.out.find("shop:report ran as prisoner"), std::string::npos) << cron.out;
  EXPECT_NE(cron.out.find("==> /morvale/logs/cron-jobs/schedule.stderr.log <==\n"), std::string::npos) << cron.out;
  EXPECT_NE(cron.out.find("shop:report wrote storage/logs/schedule.log"), std::string::npos) << cron.out;

  ShopStack::Run nope = stack().Vantle({"logs", "cron:nope"});
  EXPECT_EQ(nope.code, 2);
  EXPECT_EQ(nope.out, "");
  EXPECT_EQ(nope.err, "vantle: vantle.json has no cron entry \"nope\"; it has cron:schedule\n");
}

TEST_F(LookTest, ShellRunsCommandsAndPassesTheirExitCode) {
  ShopStack::Run morvale = stack().Vantle({"shell", "--user", "morvale", "id", "-un"});
  EXPECT_EQ(morvale.code, 0) << morvale.err;
  EXPECT_EQ(morvale.out, "morvale\n");

  ShopStack::Run failed = stack().Vantle({"shell", "false"});
  EXPECT_EQ(failed.code, 1) << failed.err;

  // Without --user the commands run as root, and the shell's own exit 4 has to come back as
  // vantle's code.
  ShopStack::Run script = VantleWithInput(stack(), {"shell"}, "echo one\nid -un\nexit 4\n");
  EXPECT_EQ(script.code, 4) << script.err;
  EXPECT_EQ(script.out, "one\nroot\n");
}

TEST_F(LookTest, ShellOnATerminalIsInteractive) {
  ShopStack::Run shell =
      VantleOnTerminal(stack(), {"shell"}, "tty; echo done-$((6*7)); exit 0\n", seconds(60));
  EXPECT_EQ(shell.code, 0) << shell.out << shell.err;
  // The terminal may echo the typed line, but that holds done-$((6*7)); only a shell that ran it
  // prints done-42.
  EXPECT_NE(shell.out.find("done-42"), std::string::npos) << shell.out;
  // Compose gave bash a terminal of its own: no -T.
  EXPECT_NE(shell.out.find("/dev/pts/"), std::string::npos) << shell.out;
  EXPECT_EQ(shell.out.find("not a tty"), std::string::npos) << shell.out;
}

TEST_F(LookTest, TestOfAStackThatIsDownCannotRun) {
  engine::Result down = stack().Compose({"down", "--remove-orphans"});
  ASSERT_TRUE(down.OK()) << down.Stderr;
  ShopStack::Run test = stack().Vantle({"test"});
  EXPECT_EQ(test.code, 2);
  EXPECT_EQ(test.out, "");
  EXPECT_EQ(test.err, "vantle: " + stack().settings().Name +
                          " is not running, so there is nothing to test. Run vantle up first.\n");
}

}  // namespace
}  // namespace vantle::e2e
