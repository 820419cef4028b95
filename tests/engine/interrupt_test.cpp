#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/end_like_child.h"
#include "engine/interrupt_watch.h"
#include "engine/interrupts.h"
#include "engine/runner.h"
#include "io/writer.h"
#include "support/processes.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vantle::engine {
namespace {

// This test program doubles as a stand-in for Vantle: started with
// VANTLE_TEST_CHILD_SCRIPT set, it runs that script through the runner
// (its output through a pipe, as a line tap gets it), says how the script
// ended, and ends the way Main does. It does so before the tests' main runs.

// Passes bytes on to a descriptor; not an FdWriter, so the runner puts a
// pipe between the child and it.
class PassOn : public io::Writer {
 public:
  explicit PassOn(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override { return io::FdWriter(fd_).Write(data); }

 private:
  int fd_;
};

int actAsVantle() {
  const char* script = std::getenv("VANTLE_TEST_CHILD_SCRIPT");
  if (script == nullptr) return 0;
  // Neither the stand-in nor its child leaves a core file for SIGQUIT.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  PassOn out(STDOUT_FILENO);
  Stream s;
  s.Stdout = &out;
  s.Stderr = &out;
  s.Interactive = std::getenv("VANTLE_TEST_INTERACTIVE") != nullptr;
  ExecRunner runner;
  auto code = runner.Stream(Context::Background(), s, "sh", {"-c", script});
  (void)out.Write(fmt::format("vantle: child ended with {}\n", code ? *code : -2));
  if (int signal = EndingSignal(); signal != 0) {
    // Ending: nothing more is started.
    auto again = runner.Stream(Context::Background(), s, "sh", {"-c", "echo ran again"});
    if (!again) {
      (void)out.Write(fmt::format("vantle: {}{}\n", again.error().message(),
                                  again.error().Is<Stopping>() ? ", recognised" : ""));
    }
    cli::endLikeChild(signal);
  }
  ::_exit(code ? *code : 99);
}

[[maybe_unused]] const int kActingAsVantle = actAsVantle();

// How the stand-in ended and what it printed.
struct Outcome {
  std::string output;
  int status = 0;
};

// Starts the stand-in in a process group of its own (as a shell starts a
// command), sends it signal once its child printed "started", and waits for
// it. to_group sends the signal to the whole group, as the terminal's keys
// do; otherwise to the stand-in alone.
Outcome runVantle(const std::string& script, bool interactive, int signal, bool to_group,
                  const std::string& log) {
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  env_texts.push_back("VANTLE_TEST_CHILD_SCRIPT=" + script);
  env_texts.push_back("LOG=" + log);
  if (interactive) env_texts.push_back("VANTLE_TEST_INTERACTIVE=1");
  std::vector<char*> envp;
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);

  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  // Signals this test program was started ignoring (SIGHUP under nohup) stay
  // ignored in the stand-in, as they should; the cases want them live.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, self.c_str(), &actions, &attributes, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);

  // The limit only keeps a broken build from hanging the suite.
  Outcome outcome;
  bool sent = false;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < limit) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    outcome.output.append(buffer, static_cast<size_t>(n));
    if (!sent && outcome.output.find("started") != std::string::npos) {
      ::kill(to_group ? -pid : pid, signal);
      sent = true;
    }
  }
  ::close(fds[0]);
  ::kill(-pid, SIGKILL);  // only does something when the stand-in hung
  EXPECT_EQ(::waitpid(pid, &outcome.status, 0), pid);
  return outcome;
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("exit {}", WEXITSTATUS(status));
}

TEST(Interrupts, VantleOutlivesItsChildAndEndsAsItDid) {
  if (!std::filesystem::exists("/proc/self/exe")) GTEST_SKIP() << "no /proc here";
  // The child's cleanup takes a moment and then prints, which it could not
  // do through a pipe whose reader had already died.
  auto catches = [](std::string_view signal, int code = 0) {
    return fmt::format(
        "trap 'sleep 0.5; echo \"cleaning up\"; echo cleaned >> \"$LOG\"; exit {}' {}\n"
        "echo \"started $$\"\n"
        "while :; do sleep 0.1; done\n",
        code, signal);
  };
  const std::string dies = "echo \"started $$\"\nwhile :; do sleep 0.1; done\n";
  struct Case {
    std::string name, script;
    bool interactive;
    int signal;
    bool to_group;
    std::string log, end, last;
  } cases[] = {
      // The key was meant for Vantle: the child cleans up, and Vantle ends.
      {"Ctrl+C, a child that catches it", catches("INT"), false, SIGINT, true, "cleaned\n", "signal 2",
       "vantle: child ended with 0\nvantle: sh not started: Vantle is stopping (Interrupt), recognised\n"},
      // Compose's way: it cancels and exits with 130.
      {"Ctrl+C, a child that catches it and says it was interrupted", catches("INT", 130), false, SIGINT, true,
       "cleaned\n", "signal 2",
       "vantle: child ended with 130\nvantle: sh not started: Vantle is stopping (Interrupt), recognised\n"},
      {"Ctrl+C, a child that dies of it", dies, false, SIGINT, true, "", "signal 2",
       "vantle: child ended with -1\nvantle: sh not started: Vantle is stopping (Interrupt), recognised\n"},
      {"Ctrl+\\, a child that dies of it", dies, false, SIGQUIT, true, "", "signal 3",
       "vantle: child ended with -1\nvantle: sh not started: Vantle is stopping (Quit), recognised\n"},
      {"SIGTERM to Vantle alone", catches("TERM"), false, SIGTERM, false, "cleaned\n", "signal 15",
       "vantle: child ended with 0\nvantle: sh not started: Vantle is stopping (Terminated), recognised\n"},
      {"SIGHUP to Vantle alone", dies, false, SIGHUP, false, "", "signal 1",
       "vantle: child ended with -1\nvantle: sh not started: Vantle is stopping (Hangup), recognised\n"},
      {"Ctrl+C, an interactive child that catches it", catches("INT"), true, SIGINT, true,
       "cleaned\n", "exit 0", "vantle: child ended with 0\n"},
      {"Ctrl+C, an interactive child that ends with 130 of its own", catches("INT", 130), true, SIGINT, true,
       "cleaned\n", "exit 130", "vantle: child ended with 130\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir temp;
    std::string log = temp.str() + "/log";
    Outcome got = runVantle(c.script, c.interactive, c.signal, c.to_group, log);
    EXPECT_EQ(describe(got.status), c.end) << c.name;
    EXPECT_TRUE(got.output.ends_with(c.last)) << c.name << ": " << got.output;
    EXPECT_EQ(testing::ReadFile(log), c.log) << c.name;
    auto children = testing::NumbersAfter(got.output, "started");
    ASSERT_EQ(children.size(), 1u) << c.name << ": " << got.output;
    EXPECT_TRUE(testing::ProcessGone(children[0])) << c.name;
    // A survivor must not outlive the test either.
    ::kill(-children[0], SIGKILL);
    ::kill(children[0], SIGKILL);
  }
}

// A program started in Vantle's place of a run: in a session of its own, as
// the runner starts one that is not interactive, or in this process's group.
pid_t startChild(const char* script, bool own_session) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | (own_session ? POSIX_SPAWN_SETSID : 0));
  const char* argv[] = {"sh", "-c", script, nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

// Waits until pid has ended, leaving it to be reaped.
void awaitEnd(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// Each moment runs in a process of its own, since a key leaves Vantle ending
// for good. The process says what went wrong and exits 1, or exits 0.
void require(bool ok, std::string_view what) {
  if (ok) return;
  std::string line = std::string(what) + "\n";
  (void)!::write(2, line.data(), line.size());
  ::_exit(1);
}

// A key pressed at any moment of a run ends Vantle: in the instant a program
// starts, before it is watched (it then gets the key as soon as it is), and
// after it ended, before it is forgotten. Only an interactive child, which
// had the key from the terminal too, decides for itself. Between runs the
// key has its default effect and ends Vantle at once.
TEST(Interrupts, AKeyAtAnyMomentOfARun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InterruptWatch watch;
        ::raise(SIGINT);
        require(EndingSignal() == SIGINT, "a key before the child is watched is lost");
        pid_t child = startChild("sleep 5; exit 7", true);
        require(child > 0, "cannot start sh");
        watch.Watch(child, true);
        awaitEnd(child);
        watch.Forget(0);
        int status = 0;
        ::waitpid(child, &status, 0);
        require(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT, "the child never had the key");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "the instant a program starts";
  EXPECT_EXIT(
      {
        InterruptWatch watch;
        pid_t child = startChild("exit 0", true);
        require(child > 0, "cannot start sh");
        watch.Watch(child, true);
        awaitEnd(child);
        ::raise(SIGINT);
        watch.Forget(0, 0);
        ::waitpid(child, nullptr, 0);
        require(EndingSignal() == SIGINT, "a key after the child exited is lost");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "between a program's end and the next";
  EXPECT_EXIT(
      {
        InterruptWatch watch;
        pid_t child = startChild("sleep 5", false);
        require(child > 0, "cannot start sh");
        watch.Watch(child, false);
        ::raise(SIGINT);
        require(EndingSignal() == 0, "a shell's key ended Vantle");
        ::kill(child, SIGKILL);
        awaitEnd(child);
        watch.Forget(SIGKILL);
        ::waitpid(child, nullptr, 0);
        require(EndingSignal() == 0, "a shell's key ended Vantle once it was gone");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "an interactive child decides";
  EXPECT_EXIT(::raise(SIGINT), ::testing::KilledBySignal(SIGINT), "") << "while no program runs";
}

// What the stand-in and its child print when the stand-in is started on a
// terminal of its own, as from a developer's console.
std::string onATerminal(const std::string& script, bool interactive) {
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
  env_texts.push_back("VANTLE_TEST_CHILD_SCRIPT=" + script);
  if (interactive) env_texts.push_back("VANTLE_TEST_INTERACTIVE=1");
  std::vector<char*> envp;
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};

  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    ::execve(self.c_str(), argv, envp.data());
    ::_exit(127);
  }
  std::string out;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < limit) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the stand-in ended and its side of the terminal closed
    out.append(buffer, static_cast<size_t>(n));
  }
  ::kill(pid, SIGKILL);  // only does something when the stand-in hung
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return out;
}

// A program that is not interactive has no terminal it could wait on (ssh
// asking about a host key under git would stop for good); an interactive one
// has Vantle's.
TEST(Interrupts, OnlyAnInteractiveChildHasTheTerminal) {
  if (!std::filesystem::exists("/proc/self/exe")) GTEST_SKIP() << "no /proc here";
  const std::string script =
      "if (: </dev/tty) 2>/dev/null; then echo \"child has a terminal\"; else echo \"child has none\"; fi";
  EXPECT_THAT(onATerminal(script, false), ::testing::HasSubstr("child has none"));
  EXPECT_THAT(onATerminal(script, true), ::testing::HasSubstr("child has a terminal"));
}

}  // namespace
}  // namespace vantle::engine
