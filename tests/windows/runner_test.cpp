// The Windows runner against real Windows processes: the helper program
// child.exe (vantle_test_child.exe beside this test program).

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/runner.h"
#include "io/writer.h"
#include "support/temp_dir.h"

namespace vantle::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Starts a real child program through ExecRunner and compares what comes back with what was sent.
// The child's first argument picks its behaviour, such as args, streams or tree, and the rest are
// data for it. Output gathers both streams, the exit code and any error in a Result, while Stream
// uses the reader and writers the test supplies. A code of -1 means there is no exit code from the
// child: with Err set it could not be started, and after a cancel Err stays empty.
fs::path here() {
  wchar_t self[4 * MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, 4 * MAX_PATH);
  // The call returns the length without the terminator, so the string takes exactly n characters
  // of the buffer.
  return fs::path(std::wstring(self, n)).parent_path();
}

std::string child() { return (here() / "vantle_test_child.exe").string(); }

TEST(WindowsRunner, ArgumentsArriveWhole) {
  // Windows passes one command line, so these values test the quoting. An empty argument vanishes
  // unless quoted, and in "trailing \" the last backslash must be doubled or it would escape the
  // closing quote. The percent signs and ^&|<> must arrive unexpanded, as no shell stands between.
  const std::vector<std::string> args = {
      "plain",        "two words",     "",        "say \"hi\"",         "back\\slash",   "trailing\\",
      "trailing \\",  "\\\\server\\x", "\\\"",    "quote at end\"",     "tab\there",     "Jürgen ✓ 日本",
      "a\\\\\"b",     "%PATH%",        "^&|<>",   "C:\\Program Files\\",
  };
  ExecRunner runner;
  std::vector<std::string> call = {"args"};
  call.insert(call.end(), args.begin(), args.end());
  Result r = runner.Output(Context::Background(), "", child(), call);
  ASSERT_TRUE(r.OK()) << (r.Err ? r.Err->message() : r.Stderr);
  std::string expected;
  // The brackets make empty arguments and outer spaces visible: an empty one is printed as [].
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r.Stdout, expected);
}

TEST(WindowsRunner, BothStreamsAndTheExitCode) {
  ExecRunner runner;
  // A nonzero exit is a result, not an error, so Err stays empty in all three cases, and 255 must
  // not turn into -1.
  struct Case {
    std::string out, err, code;
    int expected;
  } cases[] = {{"out\n  two", "err\x01\n", "3", 3}, {"fine\n", "", "0", 0}, {"", "", "255", 255}};
  for (const auto& c : cases) {
    Result r = runner.Output(Context::Background(), "", child(), {"streams", c.out, c.err, c.code});
    EXPECT_EQ(r.Stdout, c.out);
    EXPECT_EQ(r.Stderr, c.err);
    EXPECT_EQ(r.Code, c.expected);
    EXPECT_FALSE(r.Err.has_value());
  }
  // One writer for both outputs: both arrive, through one pipe.
  io::StringWriter both;
  Stream s;
  s.Stdout = &both;
  s.Stderr = &both;
  auto code = runner.Stream(Context::Background(), s, child(), {"streams", "one ", "two", "4"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 4);
  // With a separate pipe for each output, the two parts could arrive in either order.
  EXPECT_EQ(both.str(), "one two");
}

TEST(WindowsRunner, EnvironmentEntriesReplaceWithoutRegardToCase) {
  ::SetEnvironmentVariableW(L"VANTLE_TEST_NAME", L"old");
  ExecRunner runner;
  // The child inherits "old" unless an entry spells the same name in whatever case; of two such
  // entries the later wins.
  struct Case {
    std::vector<std::string> env;
    std::string expected;
  } cases[] = {
      {{}, "old\n1\n"},
      {{"vantle_test_name=new ✓"}, "new ✓\n1\n"},
      {{"VANTLE_TEST_NAME=first", "Vantle_Test_Name=last"}, "last\n1\n"},
      {{"OTHER=x"}, "old\n1\n"},
  };
  for (const auto& c : cases) {
    io::StringWriter out;
    Stream s;
    s.Env = c.env;
    s.Stdout = &out;
    auto code = runner.Stream(Context::Background(), s, child(), {"env", "VANTLE_TEST_NAME"});
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_EQ(out.str(), c.expected);
  }
  ::SetEnvironmentVariableW(L"VANTLE_TEST_NAME", nullptr);
}

TEST(WindowsRunner, WorkingFolder) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "dossier été";
  fs::create_directory(folder);
  ExecRunner runner;
  Result r = runner.Output(Context::Background(), folder.string(), child(), {"cwd"});
  ASSERT_TRUE(r.OK()) << (r.Err ? r.Err->message() : r.Stderr);
  // Drops the newline after the folder and compares as paths, not as text.
  EXPECT_EQ(fs::path(r.Stdout.substr(0, r.Stdout.size() - 1)), folder);

  const std::string missing = (dir.path() / "missing").string();
  Result gone = runner.Output(Context::Background(), missing, child(), {"cwd"});
  EXPECT_EQ(gone.Code, -1);
  ASSERT_TRUE(gone.Err);
  // The message names the folder as well as the program, since here it is the folder that is
  // missing.
  EXPECT_EQ(gone.Err->message(), "cannot start " + child() + " in " + missing + ": No such file or directory");
}

TEST(WindowsRunner, LooksProgramsUpWithTheirExtensions) {
  // Copied into a string because changing PATH may invalidate the pointer getenv returns. PATH
  // then holds just the test folder, so a match can come from nowhere else.
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::_putenv_s("PATH", here().string().c_str());
  ExecRunner runner;
  auto found = runner.LookPath("vantle_test_child");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(fs::path(*found), fs::path(child()));
  auto upper = runner.LookPath("VANTLE_TEST_CHILD.EXE");
  EXPECT_TRUE(upper) << upper.error().message();
  // A path without its extension finds the program too.
  auto by_path = runner.LookPath((here() / "vantle_test_child").string());
  EXPECT_TRUE(by_path);
  auto missing = runner.LookPath("vantle-no-such-program");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), R"(exec: "vantle-no-such-program": executable file not found in %PATH%)");
  Result r = runner.Output(Context::Background(), "", "vantle-no-such-program", {});
  EXPECT_EQ(r.Code, -1);
  EXPECT_EQ(r.Stdout, "");
  ASSERT_TRUE(r.Err);
  ::_putenv_s("PATH", old_path.c_str());
}

TEST(WindowsRunner, InputComesFromTheReaderOrIsEmpty) {
  ExecRunner runner;
  io::StringReader in("line one\nline two ✓\n");
  io::StringWriter out;
  Stream s;
  s.Stdin = &in;
  s.Stdout = &out;
  // A child that copies until the end of input exits only once the runner closes its end of the
  // pipe after the last byte.
  ASSERT_TRUE(runner.Stream(Context::Background(), s, child(), {"copy"}));
  EXPECT_EQ(out.str(), "line one\nline two ✓\n");
  // No input: the end of input at once, not the console.
  Result r = runner.Output(Context::Background(), "", child(), {"copy"});
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.Stdout, "");
}

bool running(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  // A process that is already gone cannot be opened, which counts as not running.
  if (h == nullptr) return false;
  // Termination may finish a little after the request, so the process gets five seconds to end;
  // only a timeout means it is alive.
  bool alive = ::WaitForSingleObject(h, 5000) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
}

TEST(WindowsRunner, CancelEndsTheWholeTree) {
  testing::TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  Context ctx = Context::WithCancel();
  std::thread canceller([&] {
    std::error_code ec;
    // Waits until the pid has been written, so that the cancel meets a complete tree. A missing
    // file sets ec and an empty one has size 0; both keep the loop going. After 200 rounds of 50
    // ms, about ten seconds, it cancels anyway so the test cannot hang here.
    for (int i = 0; i < 200 && (fs::file_size(pid_file, ec) == 0 || ec); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ctx.Cancel();
  });
  ExecRunner runner;
  const auto start = std::chrono::steady_clock::now();
  Result r = runner.Output(ctx, "", child(), {"tree", pid_file.string()});
  // Joined before the first assertion, because leaving the test with a joinable thread would
  // terminate the whole program.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.Code, -1);
  EXPECT_FALSE(r.Err.has_value());
  std::ifstream in(pid_file);
  DWORD grandchild = 0;
  in >> grandchild;
  // Zero means no pid was read. Without this stop, running would fail to open process 0 and the
  // test would pass for nothing.
  ASSERT_NE(grandchild, 0u);
  EXPECT_FALSE(running(grandchild));
}

TEST(WindowsRunner, ADeadlineStopsALongRunningChild) {
  ExecRunner runner;
  const auto start = std::chrono::steady_clock::now();
  Result r = runner.Output(Context::WithTimeout(std::chrono::milliseconds(300)), "", child(), {"sleep"});
  // The limit is far above the 300 ms deadline, to allow for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.Code, -1);
  EXPECT_FALSE(r.OK());
}

TEST(WindowsRunner, BatchFilesGetNoArgumentCmdWouldRead) {
  testing::TempDir dir;
  const fs::path script = dir.Write("hello.cmd", "@echo hello\r\n");
  ExecRunner runner;
  // cmd would read the ampersand as the start of a second command, calc. The call must be refused
  // before anything starts, hence -1 together with Err.
  Result r = runner.Output(Context::Background(), "", script.string(), {"a&calc"});
  EXPECT_EQ(r.Code, -1);
  ASSERT_TRUE(r.Err);
  EXPECT_THAT(r.Err->message(), HasSubstr("cannot be passed to a batch file safely"));
}

}  // namespace
}  // namespace vantle::engine
