/*
 * Starts real programs, mostly short sh scripts, through ExecRunner and checks the text, exit
 * code, signal or error that comes back. Output captures a run into a Result, while Stream
 * connects the readers and writers set in a Stream and returns a code or an error. Some of those
 * writers and readers act in the middle of a run: they cancel its context, throw, or notice
 * overlapping calls. Several tests change state of the whole process, such as environment
 * variables, descriptor 0, the current folder or the SIGCHLD action, and put it back at their end,
 * so they must not run in parallel within one process.
 */
#include <fcntl.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/runner.h"
#include "error/error.h"
#include "io/writer.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "text/fields.h"

namespace vantle::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// With -c, sh takes the text as its program, and $$ in it is the id of that same shell, which some
// scripts print or kill.
std::vector<std::string> script(std::string text) { return {"-c", std::move(text)}; }

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, because the pointer from getenv may no longer hold it
    // afterwards. A variable that was not set leaves old_ empty, and the destructor then removes
    // it instead of leaving an empty value behind.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ExecRunnerOutput, ReportsStreamsAndStatus) {
  // The first script ends its output without a newline and puts byte 1 in its error text, so
  // trimming or cleaning of captured text would show up here.
  struct Case {
    std::string name, script, out, err;
    int code;
  } cases[] = {
      {"both streams and status 3", "printf 'out\\n  two'; printf 'err\\001\\n' >&2; exit 3", "out\n  two",
       "err\001\n", 3},
      {"success", "echo fine", "fine\n", "", 0},
      {"killed by a signal has no status", "echo before; kill -9 $$", "before\n", "", -1},
  };
  ExecRunner runner;
  for (const auto& c : cases) {
    Result r = runner.Output(Context::Background(), "", "sh", script(c.script));
    EXPECT_EQ(r.Stdout, c.out) << c.name;
    EXPECT_EQ(r.Stderr, c.err) << c.name;
    EXPECT_EQ(r.Code, c.code) << c.name;
    // Err is kept for runs that could not start. The script that kills itself with signal 9 did
    // run, so it gives Code -1, the text printed before, and no Err.
    EXPECT_FALSE(r.Err.has_value()) << c.name;
    EXPECT_EQ(r.OK(), c.code == 0) << c.name;
  }
}

TEST(ExecRunnerOutput, MissingProgramFailsToRun) {
  ExecRunner runner;
  Result r = runner.Output(Context::Background(), "", "vantle-no-such-program", {});
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, "");
  // A death by signal gives -1 as well, so Code alone does not tell the two apart; Err does.
  EXPECT_EQ(r.Code, -1);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->message(), R"(cannot run "vantle-no-such-program": it is in no folder of the search path (PATH))");
  EXPECT_FALSE(r.OK());

  // Stream has no Result to put the failure in, so it returns the error in place of the code, with
  // the same message.
  auto streamed = runner.Stream(Context::Background(), Stream{}, "vantle-no-such-program", {});
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().message(), r.Err->message());
}

TEST(ExecRunnerOutput, RunsInTheGivenFolderOrTheCurrentOne) {
  testing::TempDir temp;
  ExecRunner runner;
  // pwd -P prints the path with symbolic links resolved, so the expected paths are made canonical
  // as well; a temporary folder reached through a link would differ otherwise.
  Result here = runner.Output(Context::Background(), "", "sh", script("pwd -P"));
  EXPECT_EQ(here.Stdout, std::filesystem::canonical(std::filesystem::current_path()).string() + "\n");
  Result there = runner.Output(Context::Background(), temp.str(), "sh", script("pwd -P"));
  EXPECT_EQ(there.Stdout, std::filesystem::canonical(temp.path()).string() + "\n");

  std::string missing = temp.str() + "/absent";
  Result nowhere = runner.Output(Context::Background(), missing, "sh", script("pwd"));
  EXPECT_EQ(nowhere.Code, -1);
  ASSERT_TRUE(nowhere.Err.has_value());
  // ENOENT is about the folder here, not the program: sh was found, which is why the message holds
  // its full path and the folder.
  EXPECT_EQ(nowhere.Err->message(), "cannot start " + runner.LookPath("sh").value() + " in " + missing + ": " +
                                        ErrnoText(ENOENT));
}

TEST(ExecRunnerStream, LaterEnvironmentEntryWins) {
  // Gives the process a known value to inherit, whatever the tests were started with. The cases
  // that do not set the variable expect this 1.
  ScopedEnv inherited("DOCKER_BUILDKIT", "1");
  // want is the value, then the number of entries. With 1 inherited and the entries 0 and 2 added,
  // the child must print "2 1": the last entry replaces the earlier ones.
  struct Case {
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {{}, "1 1\n"},
      {{"DOCKER_BUILDKIT=0"}, "0 1\n"},
      {{"DOCKER_BUILDKIT=0", "DOCKER_BUILDKIT=2"}, "2 1\n"},
      {{"OTHER=x"}, "1 1\n"},
  };
  ExecRunner runner;
  for (const auto& c : cases) {
    io::StringWriter out;
    Stream s;
    s.Env = c.env;
    s.Stdout = &out;
    // The value, and how many entries of that name the program got.
    auto code = runner.Stream(Context::Background(), s, "sh",
                              script("printf '%s %s\\n' \"$DOCKER_BUILDKIT\" \"$(env | grep -c '^DOCKER_BUILDKIT=')\""));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(out.str(), c.want) << ::testing::PrintToString(c.env);
  }
}

// Replaces this process's standard input with a pipe holding text, so that a
// child that inherited it would read that text.
class ScopedStdin {
 public:
  // The text is written before anything reads it, so it must fit in the pipe's buffer or the write
  // would block for good. Closing the write end afterwards lets a reader meet the end of input
  // after the text instead of waiting for more.
  explicit ScopedStdin(std::string_view text) {
    // A second descriptor for the real input keeps it open while the pipe takes over number 0, and
    // the destructor copies it back.
    saved_ = ::dup(STDIN_FILENO);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~ScopedStdin() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ExecRunnerStream, NoInputReadsEndOfInput) {
  ScopedStdin leaked("from vantle's own input\n");
  ExecRunner runner;
  io::StringWriter out;
  // Stdin stays unset in this run, and the Output call below passes no input either. In both, cat
  // must meet the end of input at once, so that "end" is all that is printed.
  Stream s;
  s.Stdout = &out;
  auto code = runner.Stream(Context::Background(), s, "sh", script("cat; echo end"));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(out.str(), "end\n");

  Result captured = runner.Output(Context::Background(), "", "sh", script("cat; echo end"));
  EXPECT_EQ(captured.Stdout, "end\n");
}

// Vantle started with its input closed (vantle shell <&-) hands the child an
// empty input, as with no input at all, rather than failing to start it.
TEST(ExecRunnerStream, AClosedInputIsAnEmptyInput) {
  // Checked before descriptor 0 is closed, so that a failure here leaves the process as it was.
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ::close(STDIN_FILENO);
  // This reader names a descriptor that is no longer open, the next one a number that is never
  // valid. While 0 is free, the next descriptor this process opens gets that number, so a pipe
  // made for the run can land on it.
  io::FdReader closed(STDIN_FILENO);
  io::FdReader none(-1);
  ExecRunner runner;
  for (io::FdReader* in : {&closed, &none}) {
    io::StringWriter out;
    Stream s;
    s.Stdin = in;
    s.Stdout = &out;
    auto code = runner.Stream(Context::Background(), s, "sh", script("cat; echo end"));
    // An ASSERT would return from the test and skip the lines that restore descriptor 0. The
    // message after << is evaluated only on failure, so error() is not called on a run that
    // succeeded.
    EXPECT_TRUE(code.has_value()) << code.error().message();
    EXPECT_EQ(out.str(), "end\n") << in->Fd();
  }
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

TEST(ExecRunnerStream, FeedsAReaderLargerThanAPipe) {
  // With the three bytes added below, this is 300 * 1024 + 3 = 307203 bytes, far more than the
  // 65536 a Linux pipe holds by default. The input can only get through while the child is reading
  // it.
  std::string input(300 * 1024, 'x');
  input += "end";
  io::StringReader in(input);
  io::StringWriter out;
  Stream s;
  s.Stdin = &in;
  s.Stdout = &out;
  ExecRunner runner;
  auto code = runner.Stream(Context::Background(), s, "sh", script("wc -c"));
  ASSERT_TRUE(code.has_value());
  // Some versions of wc pad the number with blanks, hence the trimming.
  EXPECT_EQ(text::TrimSpace(out.str()), std::to_string(input.size()));

  // A child that stops reading early must not take Vantle down with SIGPIPE.
  io::StringReader again(input);
  // The first reader has been used up, so this run needs a new one. head exits with 0 after three
  // bytes, and the unread rest must not turn that into a failure.
  io::StringWriter head;
  s.Stdin = &again;
  s.Stdout = &head;
  code = runner.Stream(Context::Background(), s, "sh", script("head -c 3"));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(head.str(), "xxx");
}

// Fails the test when two writes overlap; records what it got. Deliberately
// without a lock: a second thread writing would be a data race that
// ThreadSanitizer reports.
class OneAtATimeWriter : public io::Writer {
 public:
  Status Write(std::string_view data) override {
    // exchange marks the writer busy and returns the earlier mark in one step. If that was already
    // true, another Write has not finished yet. overlapped_ is never reset, so one overlap in
    // thousands of writes is still seen at the end.
    if (busy_.exchange(true)) overlapped_ = true;
    text_.append(data);
    ++writes_;
    busy_.store(false);
    return {};
  }
  std::string text_;
  int writes_ = 0;
  std::atomic<bool> busy_{false};
  std::atomic<bool> overlapped_{false};
};

// The lines of text that start with prefix, in order.
std::vector<std::string> linesWith(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  size_t start = 0;
  // A final newline adds no empty line, while a last line without one still counts: "a\n" gives
  // one line and "a\nb" gives two. An empty prefix matches every line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.starts_with(prefix)) out.push_back(line);
    // Needed because npos + 1 wraps round to 0, which would start the search again from the top.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Builds what the scripts' counting loops print: prefix "out " and count 2 give "out 0" and "out
// 1".
std::vector<std::string> numbered(std::string_view prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

TEST(ExecRunnerStream, OneWriterForBothStreamsGetsEveryByteOneWriteAtATime) {
  // Must equal the 3000 written in the script's loop.
  constexpr int kLines = 3000;
  OneAtATimeWriter shared;
  Stream s;
  s.Stdout = &shared;
  s.Stderr = &shared;
  ExecRunner runner;
  auto code = runner.Stream(
      Context::Background(), s, "sh",
      script("i=0; while [ $i -lt 3000 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done; exit 4"));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 4);
  EXPECT_FALSE(shared.overlapped_.load());
  // How many writes the bytes arrive in depends on timing, so only their presence is checked.
  EXPECT_GT(shared.writes_, 0);
  // Order is checked within each stream only. How lines of the two streams interleave depends on
  // when each pipe is read.
  EXPECT_EQ(linesWith(shared.text_, "out "), numbered("out ", kLines));
  EXPECT_EQ(linesWith(shared.text_, "err "), numbered("err ", kLines));
  // No line was cut into another: every line is one of the two kinds.
  EXPECT_EQ(linesWith(shared.text_, "").size(), 2u * kLines);
  EXPECT_TRUE(shared.text_.ends_with("\n"));
}

TEST(ExecRunnerStream, TwoWritersGetTheirOwnStreams) {
  io::StringWriter out, err;
  Stream s;
  s.Stdout = &out;
  s.Stderr = &err;
  ExecRunner runner;
  auto code = runner.Stream(Context::Background(), s, "sh",
                            script("i=0; while [ $i -lt 2000 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done"));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // The expected text is built in full and compared as a whole, so a line that is lost, doubled or
  // sent to the wrong writer fails the test.
  std::string want_out, want_err;
  for (int i = 0; i < 2000; ++i) {
    want_out += "out " + std::to_string(i) + "\n";
    want_err += "err " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(out.str(), want_out);
  EXPECT_EQ(err.str(), want_err);
}

// Cancels its context as soon as the child says it started.
class CancelOnStart : public io::Writer {
 public:
  // The context is held by value, so the tests rely on Cancel on one copy ending a run that was
  // given another.
  explicit CancelOnStart(Context ctx) : ctx_(std::move(ctx)) {}
  Status Write(std::string_view data) override {
    text_.append(data);
    // Searches all text so far, because one word may be split over two writes. Once it is found,
    // each later write cancels again, so Cancel has to bear repeated calls.
    if (text_.find("started") != std::string::npos) ctx_.Cancel();
    return {};
  }
  std::string text_;

 private:
  Context ctx_;
};

// Cancels its context when the runner first reads from it; then gives end
// of input.
class CancelOnRead : public io::Reader {
 public:
  explicit CancelOnRead(Context ctx) : ctx_(std::move(ctx)) {}
  vantle::Result<size_t> Read(char*, size_t) override {
    ctx_.Cancel();
    return size_t{0};
  }

 private:
  Context ctx_;
};

TEST(ExecRunnerContext, EndingTheContextKillsTheChild) {
  ExecRunner runner;
  Context ctx = Context::WithCancel();
  CancelOnStart out(ctx);
  Stream s;
  s.Stdout = &out;
  // exec turns the shell into the sleep, so there is a single process to end.
  auto code = runner.Stream(ctx, s, "sh", script("echo started; exec sleep 60"));
  ASSERT_TRUE(code.has_value());
  // Cancelling is not reported as an error: the run returns a code, and -1 says that a signal
  // ended the child.
  EXPECT_EQ(*code, -1);
  EXPECT_EQ(out.text_, "started\n");

  // A shell whose sleeping child still holds the output pipe.
  Context second = Context::WithCancel();
  CancelOnStart held(second);
  s.Stdout = &held;
  // Without exec the sleep is a separate process that inherited the pipe. If the shell alone were
  // killed, the end of output would not come until the sleep was over.
  code = runner.Stream(second, s, "sh", script("echo started; sleep 20; echo finished"));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, -1);
  EXPECT_EQ(held.text_, "started\n");

  // A child that closed its outputs is killed while it is waited for.
  Context third = Context::WithCancel();
  // This child writes nothing that could trigger a cancel, so the cancel comes from the input side
  // instead.
  CancelOnRead cancel_on_read(third);
  Stream quiet;
  quiet.Stdin = &cancel_on_read;
  code = runner.Stream(third, quiet, "sh", script("exec >/dev/null 2>&1; exec sleep 60"));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, -1);

  // The context is already over when the run begins. That counts as a run that was ended, with
  // Code -1 and no Err, not as a failure to start.
  Result expired = runner.Output(Context::WithTimeout(std::chrono::seconds(0)), "", "sh", script("exec sleep 60"));
  EXPECT_EQ(expired.Code, -1);
  EXPECT_FALSE(expired.Err.has_value());
}

TEST(ExecRunnerContext, CancellingStopsTheWholeGroupGently) {
  // Each script prints $!, the id of its background sleep, so the test can look for that process
  // later. output is what follows that first line. In the second case the trap prints after the
  // cancel, so the runner has to go on reading. In the third the sleep inherits the ignored
  // SIGTERM, so SIGTERM ends neither process.
  struct Case {
    std::string name, script;
    int code;
    std::string output;
  } cases[] = {
      {"a grandchild goes with its parent", "sleep 300 & echo \"started $!\"; wait", -1, ""},
      {"a child that catches SIGTERM finishes its cleanup",
       "trap 'echo stopping; exit 3' TERM; sleep 300 & echo \"started $!\"; wait", 3, "stopping\n"},
      {"a child that ignores SIGTERM is killed after the grace",
       "trap '' TERM; sleep 300 & echo \"started $!\"; wait", -1, ""},
  };
  ExecRunner runner;
  for (const auto& c : cases) {
    Context ctx = Context::WithCancel();
    CancelOnStart out(ctx);
    Stream s;
    s.Stdout = &out;
    auto code = runner.Stream(ctx, s, "sh", script(c.script));
    ASSERT_TRUE(code.has_value()) << c.name;
    EXPECT_EQ(*code, c.code) << c.name;
    auto grandchildren = testing::NumbersAfter(out.text_, "started");
    ASSERT_EQ(grandchildren.size(), 1u) << c.name;
    // Skips the "started" line, whose number differs from run to run.
    EXPECT_EQ(out.text_.substr(out.text_.find('\n') + 1), c.output) << c.name;
    // Checked before the kill below, which only clears away a survivor and would hide it if it
    // came first.
    EXPECT_TRUE(testing::ProcessGone(grandchildren[0])) << c.name;
    ::kill(grandchildren[0], SIGKILL);
  }
}

TEST(ExecRunner, ProcessGroupOfItsOwnUnlessInteractive) {
  if (!std::filesystem::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc here";
  // The shell's own id and its process group, from /proc.
  const std::string says = "read -r pid comm state ppid group rest < /proc/$$/stat; echo \"$pid $group\"";
  ExecRunner runner;
  Result captured = runner.Output(Context::Background(), "", "sh", script(says));
  auto own = text::Fields(captured.Stdout);
  ASSERT_EQ(own.size(), 2u) << captured.Stdout;
  // The id of a process group is the id of its leader, so equal numbers mean that the shell leads
  // a group of its own.
  EXPECT_EQ(own[0], own[1]);

  for (bool interactive : {false, true}) {
    io::StringWriter out;
    Stream s;
    s.Stdout = &out;
    s.Interactive = interactive;
    ASSERT_TRUE(runner.Stream(Context::Background(), s, "sh", script(says)));
    auto ids = text::Fields(out.str());
    ASSERT_EQ(ids.size(), 2u) << out.str();
    // An interactive child stays in this process's group; from a background group, reading the
    // terminal would stop it.
    if (interactive) EXPECT_EQ(ids[1], std::to_string(::getpgrp()));
    else EXPECT_EQ(ids[0], ids[1]);
  }
}

// Throws on the first write, as a failing callback of a line tap would.
class ThrowingWriter : public io::Writer {
 public:
  // Throws rather than returning a failed Status, so the runner is left by unwinding and not
  // through its normal error path.
  Status Write(std::string_view) override { throw std::runtime_error("callback failed"); }
};

TEST(ExecRunner, AnExceptionKillsTheChildBeforeWaitingForItsInput) {
  // More input than a pipe holds, for a child that never reads it: the
  // thread feeding it stays blocked until the child is gone.
  io::StringReader in(std::string(1 << 20, 'x'));
  ThrowingWriter out;
  Stream s;
  s.Stdin = &in;
  s.Stdout = &out;
  ExecRunner runner;
  // The child's "started" is what triggers the throw. The exception has to reach the caller, and
  // waiting for the child before killing it would take the 600 seconds of its sleep.
  EXPECT_THROW((void)runner.Stream(Context::Background(), s, "sh", script("echo started; exec sleep 600")),
               std::runtime_error);
}

TEST(ExecRunner, WorksWhenStartedWithChildSignalsIgnored) {
  // While SIGCHLD is ignored, the kernel discards the status of ended children and waiting for
  // them fails with ECHILD. A program inherits this setting from whoever started it, so the runner
  // must obtain the 3 in spite of it.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  ExecRunner runner;
  Result r = runner.Output(Context::Background(), "", "sh", script("echo fine; exit 3"));
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(r.Code, 3);
  EXPECT_FALSE(r.Err.has_value()) << r.Err->message();
  EXPECT_EQ(r.Stdout, "fine\n");
}

TEST(ExecRunner, ReportsTheSignalThatEndedAProgram) {
  ExecRunner runner;
  Result killed = runner.Output(Context::Background(), "", "sh", script("kill -TERM $$"));
  EXPECT_EQ(killed.Code, -1);
  EXPECT_EQ(killed.Signal, SIGTERM);
  // A shell reports a program ended by SIGTERM as 128 + 15 = 143. Here 143 is an ordinary exit
  // code, so Signal stays 0 and the two endings remain distinct.
  Result exited = runner.Output(Context::Background(), "", "sh", script("exit 143"));
  EXPECT_EQ(exited.Code, 143);
  EXPECT_EQ(exited.Signal, 0);
}

TEST(ExecRunner, ConcurrentRunsKeepTheirPipesToThemselves) {
  // A pipe end inherited by a sibling started at the same moment would hold
  // back this run's end of input until the sibling ended; two such siblings
  // would wait on each other for ever.
  constexpr int kThreads = 4, kRuns = 25;
  // The threads only count bad runs; the single check comes after all of them have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the thread runs. What is captured by reference
    // lives until the joins below.
    threads.emplace_back([&, t] {
      ExecRunner runner;
      for (int i = 0; i < kRuns; ++i) {
        // Each run gets its own text, such as "run 2.7", so input that reached another run's cat
        // would be noticed.
        std::string input = "run " + std::to_string(t) + "." + std::to_string(i) + "\n";
        io::StringReader in(input);
        io::StringWriter out;
        Stream s;
        s.Stdin = &in;
        s.Stdout = &out;
        auto code = runner.Stream(Context::Background(), s, "cat", {});
        // The test for a missing code comes first, since *code may only be read when there is one.
        if (!code || *code != 0 || out.str() != input) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ExecRunnerLookPath, SearchesLikeTheShell) {
  testing::TempDir temp;
  temp.Write("bin/tool", "#!/bin/sh\n");
  temp.Write("bin/plain", "text\n");
  std::filesystem::permissions(temp.path() / "bin/tool", std::filesystem::perms::owner_all);
  // No execute bit is set at all, so not even root can run this file.
  std::filesystem::permissions(temp.path() / "bin/plain", std::filesystem::perms::owner_read);
  std::filesystem::create_directories(temp.path() / "bin/folder");
  std::string bin = temp.str() + "/bin";
  // A name without a slash is looked up in the folders of PATH, and unsuitable entries are passed
  // over, so a plain file and a folder get the same message as a missing program. A name with a
  // slash is taken as a path whatever PATH holds, and its message gives the exact reason. The
  // slash ending the first PATH is not doubled in the result.
  struct Case {
    std::string path_var, name, want, error;
  } cases[] = {
      {"/nowhere:" + bin + "/", "tool", bin + "/tool", ""},
      {bin, "plain", "", R"(cannot run "plain": it is in no folder of the search path (PATH))"},
      {bin, "folder", "", R"(cannot run "folder": it is in no folder of the search path (PATH))"},
      {"/nowhere", bin + "/tool", bin + "/tool", ""},
      {"/nowhere", bin + "/plain", "", "cannot run \"" + bin + "/plain\": " + ErrnoText(EACCES)},
      {"/nowhere", bin + "/folder", "", "cannot run \"" + bin + "/folder\": " + ErrnoText(EISDIR)},
      {"/nowhere", "", "", R"(cannot run "": it is in no folder of the search path (PATH))"},
  };
  ExecRunner runner;
  for (const auto& c : cases) {
    // Set anew for each case and restored at the end of the pass, also when an ASSERT leaves the
    // test early.
    ScopedEnv path("PATH", c.path_var);
    auto found = runner.LookPath(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().message();
      EXPECT_EQ(*found, c.want);
    } else {
      ASSERT_FALSE(found.has_value()) << c.name;
      EXPECT_EQ(found.error().message(), c.error);
    }
  }
}

TEST(ExecRunnerLookPath, RefusesAProgramFoundRelativeToTheCurrentFolder) {
  testing::TempDir temp;
  temp.Write("tool", "#!/bin/sh\n");
  std::filesystem::permissions(temp.path() / "tool", std::filesystem::perms::owner_all);
  auto before = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  ExecRunner runner;
  // An empty PATH, a dot and an empty entry between two colons are three ways to name the current
  // folder, and the tool is there for each of them.
  for (std::string path_var : {"", ".", "/nowhere::/also-nowhere"}) {
    ScopedEnv path("PATH", path_var);
    auto found = runner.LookPath("tool");
    ASSERT_FALSE(found.has_value()) << path_var;
    EXPECT_EQ(found.error().message(), R"(cannot run "tool": the search path finds it only in the current folder, which Vantle does not run programs from)");
  }
  // Leaves the folder while temp still exists, since temp is destroyed just after this.
  std::filesystem::current_path(before);
}

// Listing the folder opens a descriptor that is counted too. It adds the same one to each call, so
// two results can still be compared.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(ExecRunner, LeavesNoDescriptorOpen) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
  ExecRunner runner;
  size_t before = openDescriptors();
  io::StringReader in("input");
  io::StringWriter out;
  Stream s;
  s.Stdin = &in;
  s.Stdout = &out;
  s.Stderr = &out;
  (void)runner.Stream(Context::Background(), s, "sh", script("cat; echo err >&2; exit 1"));
  (void)runner.Output(Context::Background(), "", "sh", script("echo out"));
  (void)runner.Output(Context::Background(), "/vantle-absent-folder", "sh", script("echo out"));
  (void)runner.Output(Context::Background(), "", "vantle-no-such-program", {});
  (void)runner.Output(Context::WithTimeout(std::chrono::seconds(0)), "", "sh", script("exec sleep 60"));
  // The runs above end in different ways: a non-zero exit, a normal capture, an absent folder, a
  // missing program and an expired context. Each must close the pipes it opened, even if the child
  // never started.
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace vantle::engine
