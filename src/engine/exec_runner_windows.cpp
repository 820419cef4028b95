#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "engine/console_watch.h"
#include "engine/interrupts.h"
#include "engine/launch.h"
#include "engine/runner.h"
#include "engine/windows_handle.h"
#include "text/quote.h"
#include "text/wide.h"

// The Windows twin of exec_runner_posix.cpp, in the same steps: connect the
// streams, spawn, copy the output on the calling thread, wait. A job object
// holds the child and whatever it starts, so that a cancel ends the tree.

namespace vantle::engine {
namespace {

// How often a run under a context that can end looks at that context.
constexpr DWORD kContextCheckMillis = 50;

// How long a cancelled tree may take to go before its output is given up.
constexpr DWORD kKilledGraceMillis = 2000;

Error windowsError(std::string_view what, DWORD code) {
  return Error(std::string(what) + ": " + text::WindowsErrorText(code));
}

// One output pipe of the child, read overlapped, and the writer its bytes go to.
struct Sink {
  UniqueHandle pipe;
  io::Writer* writer = nullptr;
  UniqueHandle event;
  OVERLAPPED overlapped{};
  std::vector<char> buffer = std::vector<char>(32 * 1024);
  bool pending = false;
};

// The handles the child gets as its standard input, output and error, and
// the parent's ends of its pipes.
struct ChildStreams {
  UniqueHandle in, out, err;  // err may be empty: the child's error goes to out
  UniqueHandle feed;          // parent's end of the input pipe, for a reader without handle
  std::vector<std::unique_ptr<Sink>> sinks;

  HANDLE errorHandle() const { return err ? err.get() : out.get(); }
  void closeChildEnds() {
    in.reset();
    out.reset();
    err.reset();
  }
};

vantle::Result<UniqueHandle> openNul(DWORD access) {
  HANDLE h = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(windowsError("open NUL", ::GetLastError()));
  return UniqueHandle(h);
}

// A copy of the handle behind a C run-time descriptor (a console, a file),
// or NUL when the descriptor has none.
vantle::Result<UniqueHandle> copyOfDescriptor(int fd, DWORD nul_access) {
  auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr || reinterpret_cast<intptr_t>(h) == -2) return openNul(nul_access);
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return Fail(windowsError("duplicate handle", ::GetLastError()));
  }
  return UniqueHandle(copy);
}

// A pipe the parent reads overlapped, so that one thread serves both of the
// child's outputs; anonymous pipes cannot be read that way.
vantle::Result<std::unique_ptr<Sink>> makeSink(io::Writer* writer, UniqueHandle& child_end) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\vantle-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
  auto sink = std::make_unique<Sink>();
  sink->writer = writer;
  sink->pipe.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                      0, 64 * 1024, 0, nullptr));
  if (!sink->pipe) return Fail(windowsError("pipe", ::GetLastError()));
  child_end.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!child_end) return Fail(windowsError("pipe", ::GetLastError()));
  sink->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!sink->event) return Fail(windowsError("pipe", ::GetLastError()));
  sink->overlapped.hEvent = sink->event.get();
  return sink;
}

bool isFdWriter(io::Writer* w) { return w != nullptr && dynamic_cast<io::FdWriter*>(w) != nullptr; }

Status connectInput(io::Reader* in, ChildStreams& streams) {
  if (in == nullptr) {
    auto nul = openNul(GENERIC_READ);
    if (!nul) return Fail(nul.error());
    streams.in = std::move(*nul);
  } else if (auto* fd_reader = dynamic_cast<io::FdReader*>(in)) {
    // The console itself, so that an interactive child reads the keyboard.
    auto copy = copyOfDescriptor(fd_reader->Fd(), GENERIC_READ);
    if (!copy) return Fail(copy.error());
    streams.in = std::move(*copy);
  } else {
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) return Fail(windowsError("pipe", ::GetLastError()));
    streams.in.reset(read);
    streams.feed.reset(write);
  }
  return {};
}

Status connectOutput(io::Writer* w, UniqueHandle& child_end, ChildStreams& streams) {
  if (w == nullptr) {
    auto nul = openNul(GENERIC_WRITE);
    if (!nul) return Fail(nul.error());
    child_end = std::move(*nul);
  } else if (isFdWriter(w)) {
    auto copy = copyOfDescriptor(w->Fd(), GENERIC_WRITE);
    if (!copy) return Fail(copy.error());
    child_end = std::move(*copy);
  } else {
    auto sink = makeSink(w, child_end);
    if (!sink) return Fail(sink.error());
    streams.sinks.push_back(std::move(*sink));
  }
  return {};
}

vantle::Result<ChildStreams> connectStreams(const Launch& launch) {
  ChildStreams streams;
  if (auto st = connectInput(launch.in, streams); !st) return Fail(st.error());
  if (auto st = connectOutput(launch.out, streams.out, streams); !st) return Fail(st.error());
  // One pipe for both: the child's interleaving is kept, and one reader
  // means one writer call at a time.
  if (launch.err != nullptr && launch.err == launch.out && !isFdWriter(launch.err)) return streams;
  if (auto st = connectOutput(launch.err, streams.err, streams); !st) return Fail(st.error());
  return streams;
}

// Appends arg to a command line so that the C run-time's parser (and
// CommandLineToArgvW) gives it back whole: quotes only when needed,
// backslashes doubled only before a quote.
void appendArgument(std::wstring& line, const std::wstring& arg) {
  line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program's own name is parsed without escapes: quotes only.
vantle::Result<std::wstring> commandLine(std::string_view name, const std::vector<std::string>& args) {
  auto program = text::Widen(name);
  if (!program) return Fail(program.error());
  std::wstring line = program->find_first_of(L" \t") == std::wstring::npos ? *program : L"\"" + *program + L"\"";
  for (const std::string& arg : args) {
    auto wide = text::Widen(arg);
    if (!wide) return Fail(wide.error());
    appendArgument(line, *wide);
  }
  return line;
}

// cmd runs a batch file and reads its arguments with rules of its own, which
// no quoting makes safe for every text; such arguments are refused.
Status checkBatchArguments(const std::string& path, const std::vector<std::string>& args) {
  std::string lower = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  if (lower != ".bat" && lower != ".cmd") return {};
  for (const std::string& arg : args) {
    if (arg.find_first_of("\"%!^&|<>()\r\n") != std::string::npos) {
      return Fail(fmt::format("cannot start {}: the argument {} cannot be passed to a batch file safely", path,
                              text::Quote(arg)));
    }
  }
  return {};
}

std::wstring nameOf(const std::wstring& entry) {
  // Entries such as "=C:=C:\work" keep a folder per drive; their name
  // starts with the first equals sign.
  size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Vantle's environment with extra added; names are compared without regard
// to case, as Windows does, and the later entry wins. The block is sorted by
// name, as Windows expects of it.
vantle::Result<std::wstring> environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> all;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) all.emplace_back(e);
    ::FreeEnvironmentStringsW(block);
  }
  for (const std::string& entry : extra) {
    auto wide = text::Widen(entry);
    if (!wide) return Fail(wide.error());
    all.push_back(*wide);
  }
  std::vector<std::wstring> kept;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const std::wstring name = nameOf(*it);
    bool seen = std::any_of(kept.begin(), kept.end(), [&](const std::wstring& k) { return sameName(nameOf(k), name); });
    if (!seen) kept.push_back(*it);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring na = nameOf(a), nb = nameOf(b);
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                  TRUE) == CSTR_LESS_THAN;
  });
  std::wstring joined;
  for (const std::wstring& e : kept) joined.append(e).push_back(L'\0');
  joined.push_back(L'\0');
  return joined;
}

// Handles are made inheritable only while the spawn that needs them runs, so
// a program another thread starts at the same time inherits none of them.
std::mutex& spawnMutex() {
  static std::mutex mu;
  return mu;
}

// A started child: its process, and the job that holds it and what it starts.
struct Started {
  UniqueHandle process;
  UniqueHandle job;
};

// Puts the suspended child in a job before it runs a single instruction, so
// nothing it starts escapes a cancel. Without a job (refused by an outer one
// that allows no nesting) a cancel ends the child alone.
UniqueHandle jobFor(HANDLE process) {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job && !::AssignProcessToJobObject(job.get(), process)) job.reset();
  return job;
}

Error spawnError(const Launch& launch, DWORD code) {
  if (!launch.dir.empty()) {
    auto dir = text::Widen(launch.dir);
    DWORD attributes = dir ? ::GetFileAttributesW(dir->c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) return Error(fmt::format("cannot start {} in {}: {}", launch.path, launch.dir, ErrnoText(ENOENT)));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Error(fmt::format("cannot start {} in {}: {}", launch.path, launch.dir, ErrnoText(ENOTDIR)));
    }
  }
  return windowsError("cannot start " + launch.path, code);
}

// Starts the program with its handles, folder and environment.
vantle::Result<Started> spawn(const Launch& launch, const ChildStreams& streams) {
  if (auto st = checkBatchArguments(launch.path, launch.args); !st) return Fail(st.error());
  auto path = text::Widen(launch.path);
  auto line = commandLine(launch.name, launch.args);
  auto dir = text::Widen(launch.dir);
  if (!path || !line || !dir) return Fail(!path ? path.error() : !line ? line.error() : dir.error());
  std::optional<std::wstring> env;
  if (!launch.env.empty()) {
    auto block = environmentBlock(launch.env);
    if (!block) return Fail(block.error());
    env = std::move(*block);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams.in.get();
  startup.hStdOutput = streams.out.get();
  startup.hStdError = streams.errorHandle();
  PROCESS_INFORMATION info{};
  BOOL created;
  DWORD code = 0;
  {
    std::lock_guard lock(spawnMutex());
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    created = ::CreateProcessW(path->c_str(), line->data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, env ? env->data() : nullptr,
                               dir->empty() ? nullptr : dir->c_str(), &startup, &info);
    code = ::GetLastError();
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
  }
  if (!created) return Fail(spawnError(launch, code));
  Started started{UniqueHandle(info.hProcess), jobFor(info.hProcess)};
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  return started;
}

// A started child, ended and waited for on every way out.
class ChildProcess {
 public:
  ChildProcess(Started started, bool interactive, ConsoleWatch& watch)
      : started_(std::move(started)), interactive_(interactive), watch_(watch) {}
  ~ChildProcess() {
    if (waited_) return;
    Cancel();
    ::WaitForSingleObject(started_.process.get(), INFINITE);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Ends the child and all it started, once, and gives them a moment to go.
  void Cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (!started_.job || !::TerminateJobObject(started_.job.get(), 1)) {
      ::TerminateProcess(started_.process.get(), 1);
    }
    ::WaitForSingleObject(started_.process.get(), kKilledGraceMillis);
  }
  bool Cancelled() const { return cancelled_; }

  // Waits for the end (cancelling when ctx ends first) and gives the exit
  // code: -1 when the child was ended by a cancel, as a killed POSIX child.
  vantle::Result<int> Wait(const Context& ctx) {
    for (;;) {
      DWORD waited = ::WaitForSingleObject(started_.process.get(), ctx.CanEnd() ? kContextCheckMillis : INFINITE);
      if (waited == WAIT_OBJECT_0) break;
      if (waited == WAIT_FAILED) return Fail(windowsError("wait", ::GetLastError()));
      if (ctx.Done()) Cancel();
    }
    waited_ = true;
    DWORD code = 0;
    if (!::GetExitCodeProcess(started_.process.get(), &code)) return Fail(windowsError("wait", ::GetLastError()));
    watch_.Ended(code, interactive_);
    if (cancelled_) return -1;
    return static_cast<int>(code);
  }

 private:
  Started started_;
  bool interactive_;
  ConsoleWatch& watch_;
  bool cancelled_ = false;
  bool waited_ = false;
};

// The first failures met while copying; the copy itself goes on.
struct CopyOutcome {
  std::optional<Error> write_error;
  std::optional<Error> read_error;
};

// Starts the next read of a sink; a sink at end of input is closed.
void startRead(Sink& sink, CopyOutcome& outcome) {
  ::ResetEvent(sink.event.get());
  if (::ReadFile(sink.pipe.get(), sink.buffer.data(), static_cast<DWORD>(sink.buffer.size()), nullptr,
                 &sink.overlapped) ||
      ::GetLastError() == ERROR_IO_PENDING) {
    sink.pending = true;
    return;
  }
  DWORD code = ::GetLastError();
  if (code != ERROR_BROKEN_PIPE && !outcome.read_error) outcome.read_error = windowsError("read", code);
  sink.pipe.reset();
}

// Delivers a finished read and starts the next.
void finishRead(Sink& sink, CopyOutcome& outcome) {
  sink.pending = false;
  DWORD n = 0;
  if (!::GetOverlappedResult(sink.pipe.get(), &sink.overlapped, &n, FALSE)) {
    DWORD code = ::GetLastError();
    if (code != ERROR_BROKEN_PIPE && code != ERROR_OPERATION_ABORTED && !outcome.read_error) {
      outcome.read_error = windowsError("read", code);
    }
    sink.pipe.reset();
    return;
  }
  // After a failed write the rest is drained unseen, so the child is not
  // blocked on a full pipe.
  if (n > 0 && !outcome.write_error) {
    if (auto st = sink.writer->Write(std::string_view(sink.buffer.data(), n)); !st) outcome.write_error = st.error();
  }
  startRead(sink, outcome);
}

// Gives up the reads still waiting, for a child that was killed while
// something it started still holds its pipe.
void abandonReads(std::vector<std::unique_ptr<Sink>>& sinks) {
  for (auto& sink : sinks) {
    if (!sink->pipe || !sink->pending) continue;
    ::CancelIoEx(sink->pipe.get(), &sink->overlapped);
    DWORD n = 0;
    ::GetOverlappedResult(sink->pipe.get(), &sink->overlapped, &n, TRUE);
    sink->pipe.reset();
  }
}

// Copies every sink until all reached end of input, on this one thread, so
// that a writer shared by both outputs never sees two writes at once. When
// ctx ends the child's tree is ended; what is already in the pipes is still
// delivered, and a process still holding a pipe open is not waited for.
void copyAll(const Context& ctx, ChildProcess& child, std::vector<std::unique_ptr<Sink>>& sinks, CopyOutcome& outcome) {
  for (auto& sink : sinks) startRead(*sink, outcome);
  for (;;) {
    std::vector<HANDLE> events;
    std::vector<Sink*> waiting;
    for (auto& sink : sinks) {
      if (sink->pipe && sink->pending) {
        events.push_back(sink->event.get());
        waiting.push_back(sink.get());
      }
    }
    if (events.empty()) return;
    if (ctx.Done()) child.Cancel();
    DWORD timeout = child.Cancelled() ? 0 : ctx.CanEnd() ? kContextCheckMillis : INFINITE;
    DWORD ready = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
    if (ready == WAIT_TIMEOUT) {
      if (child.Cancelled()) return abandonReads(sinks);
      continue;
    }
    if (ready >= WAIT_OBJECT_0 + events.size()) {
      if (!outcome.read_error) outcome.read_error = windowsError("wait", ::GetLastError());
      return abandonReads(sinks);
    }
    finishRead(*waiting[ready - WAIT_OBJECT_0], outcome);
  }
}

// Joins a thread on every way out.
class JoiningThread {
 public:
  JoiningThread() = default;
  ~JoiningThread() { join(); }
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;
  void start(std::thread thread) { thread_ = std::move(thread); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Copies a reader without a handle into the child's input pipe; a child that
// exits without reading everything breaks the pipe, which ends the copy.
void feedInput(io::Reader* reader, UniqueHandle pipe) {
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    auto n = reader->Read(buffer.data(), buffer.size());
    if (!n || *n == 0) return;
    std::string_view chunk(buffer.data(), *n);
    while (!chunk.empty()) {
      DWORD written = 0;
      if (!::WriteFile(pipe.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr)) return;
      chunk.remove_prefix(written);
    }
  }
}

// Delivers the child's output until it is all read, then waits for its end.
vantle::Result<int> collect(const Context& ctx, ChildProcess& child, std::vector<std::unique_ptr<Sink>>& sinks,
                            JoiningThread& feeder) {
  CopyOutcome outcome;
  copyAll(ctx, child, sinks, outcome);
  auto code = child.Wait(ctx);
  feeder.join();
  if (!code) return Fail(code.error());
  // A non-zero exit says more than a failed copy, which it often causes.
  if (*code != 0) return code;
  if (outcome.read_error) return Fail(*outcome.read_error);
  if (outcome.write_error) return Fail(*outcome.write_error);
  return code;
}

const char* signalName(int signal) {
  switch (signal) {
    case 1: return "Hangup";
    case 2: return "Interrupt";
    default: return "Terminated";
  }
}

// Runs the program and reports its exit code (or why it could not run).
vantle::Result<int> run(const Context& ctx, const Launch& launch) {
  auto streams = connectStreams(launch);
  if (!streams) return Fail(streams.error());
  ConsoleWatch watch;
  if (int ending = EndingSignal(); ending != 0) {
    return Fail(Error(fmt::format("{} not started: Vantle is stopping ({})", launch.name, signalName(ending)),
                      std::make_shared<Stopping>(ending)));
  }
  auto started = spawn(launch, *streams);
  if (!started) return Fail(started.error());
  // Declared before the child, so that on an exception the child is ended
  // before the thread feeding it is joined.
  JoiningThread feeder;
  ChildProcess child(std::move(*started), launch.interactive, watch);
  streams->closeChildEnds();
  if (streams->feed) feeder.start(std::thread(feedInput, launch.in, std::move(streams->feed)));
  return collect(ctx, child, streams->sinks, feeder);
}

// Collects one output of Output; called from the copying thread only.
class BufferWriter : public io::Writer {
 public:
  explicit BufferWriter(std::string& buffer) : buffer_(buffer) {}
  Status Write(std::string_view data) override {
    buffer_.append(data);
    return {};
  }

 private:
  std::string& buffer_;
};

// Whether a child gets the console as its input: asked for, or given the
// console as its input.
bool isInteractive(bool asked, io::Reader* in) {
  if (asked) return true;
  auto* fd_reader = dynamic_cast<io::FdReader*>(in);
  if (fd_reader == nullptr) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_reader->Fd())), &mode) != 0;
}

}  // namespace

Result ExecRunner::Output(const Context& ctx, std::string_view dir, std::string_view name,
                          const std::vector<std::string>& args) {
  Result result;
  auto path = LookPath(name);
  if (!path) {
    result.Code = -1;
    result.Err = path.error();
    return result;
  }
  BufferWriter out(result.Stdout), err(result.Stderr);
  const std::vector<std::string> no_env;
  auto code = run(ctx, Launch{*path, name, args, dir, no_env, nullptr, &out, &err, false});
  if (!code) {
    result.Code = -1;
    result.Err = code.error();
  } else {
    result.Code = *code;
  }
  return result;
}

vantle::Result<int> ExecRunner::Stream(const Context& ctx, const engine::Stream& stream, std::string_view name,
                                       const std::vector<std::string>& args) {
  auto path = LookPath(name);
  if (!path) return Fail(path.error());
  return run(ctx, Launch{*path, name, args, stream.Dir, stream.Env, stream.Stdin, stream.Stdout, stream.Stderr,
                          isInteractive(stream.Interactive, stream.Stdin)});
}

}  // namespace vantle::engine
