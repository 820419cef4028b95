#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <cerrno>
#include <csignal>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/child_process.h"
#include "engine/descriptors.h"
#include "engine/interrupt_watch.h"
#include "engine/launch.h"
#include "engine/runner.h"
#include "engine/unique_fd.h"

extern char** environ;

namespace vantle::engine {
namespace {

// How often a run under a context that can end looks at that context.
constexpr int kContextCheckMillis = 50;

vantle::Result<UniqueFd> openDevNull(int flags) {
  for (;;) {
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return Fail("open /dev/null: " + ErrnoText(errno));
  }
}

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The inherited environment followed by extra; for a repeated name the last
// entry wins and sits where that last entry stood.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> all;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) all.emplace_back(*e);
  all.insert(all.end(), extra.begin(), extra.end());
  std::unordered_map<std::string, bool> seen;
  std::vector<std::string> kept;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    std::string name = it->substr(0, it->find('='));
    if (seen.emplace(name, true).second) kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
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

// Copies a reader without a descriptor into the child's input pipe. A child
// that exits without reading everything makes write fail with EPIPE; SIGPIPE
// is blocked on this thread so that this does not end Vantle.
void feedInput(io::Reader* reader, UniqueFd pipe) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  char buffer[32 * 1024];
  for (;;) {
    auto n = reader->Read(buffer, sizeof buffer);
    if (!n || *n == 0) return;
    std::string_view chunk(buffer, *n);
    while (!chunk.empty()) {
      ssize_t w = ::write(pipe.get(), chunk.data(), chunk.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return;
      }
      chunk.remove_prefix(static_cast<size_t>(w));
    }
  }
}

// One output pipe of the child and the writer its bytes go to.
struct Sink {
  UniqueFd fd;
  io::Writer* writer;
};

// The status as the runner reports it: the exit status, or -1 for a child
// ended by a signal (there is no status then).
int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// The first failures met while copying; the copy itself goes on.
struct CopyOutcome {
  std::optional<Error> write_error;
  std::optional<Error> read_error;
};

// Reads whatever is ready on the sinks; a sink at end of input is closed.
void copyReady(std::vector<Sink>& sinks, std::vector<pollfd>& polled, CopyOutcome& outcome) {
  char buffer[32 * 1024];
  for (size_t i = 0; i < sinks.size(); ++i) {
    if (polled[i].revents == 0 || !sinks[i].fd) continue;
    ssize_t n = ::read(sinks[i].fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      // After a failed write the rest is drained unseen, so the child is
      // not blocked on a full pipe.
      if (sinks[i].writer != nullptr && !outcome.write_error) {
        if (auto st = sinks[i].writer->Write(std::string_view(buffer, static_cast<size_t>(n))); !st) {
          outcome.write_error = st.error();
        }
      }
    } else if (n == 0) {
      sinks[i].fd.reset();
    } else if (errno != EINTR && errno != EAGAIN) {
      if (!outcome.read_error) outcome.read_error = Error("read: " + ErrnoText(errno));
      sinks[i].fd.reset();
    }
  }
}

bool anyOpen(const std::vector<Sink>& sinks) {
  return std::any_of(sinks.begin(), sinks.end(), [](const Sink& s) { return bool(s.fd); });
}

// Copies every sink until all reached end of input, on this one thread, so
// that a writer shared by both outputs never sees two writes at once. When
// ctx ends the child (and its group) is asked to stop and its output is still
// read while it does; once it is killed, what is already in the pipes is
// delivered and a process still holding a pipe open is not waited for.
void copyAll(const Context& ctx, ChildProcess& child, std::vector<Sink>& sinks, CopyOutcome& outcome) {
  for (auto& s : sinks) ::fcntl(s.fd.get(), F_SETFL, ::fcntl(s.fd.get(), F_GETFL) | O_NONBLOCK);
  bool killed = false;
  while (anyOpen(sinks)) {
    if (ctx.Done()) child.Cancel();
    if (child.Cancelled() && !killed) killed = child.KillWhenGraceIsOver();
    std::vector<pollfd> polled;
    for (auto& s : sinks) polled.push_back(pollfd{s.fd ? s.fd.get() : -1, POLLIN, 0});
    int timeout = killed ? 0 : ctx.CanEnd() ? kContextCheckMillis : -1;
    int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      outcome.read_error = Error("poll: " + ErrnoText(errno));
      return;
    }
    if (ready == 0) {
      if (killed) return;
      continue;
    }
    copyReady(sinks, polled, outcome);
  }
}

bool isFdWriter(io::Writer* w) { return w != nullptr && dynamic_cast<io::FdWriter*>(w) != nullptr; }

// How a program ended: its exit code as the runner reports it, and the
// signal that ended it (0 when it exited).
struct Ended {
  int code;
  int signal;
};

// Whether a child gets the terminal: asked for, or given the console as its
// input (in a group of its own it would be stopped the moment it read).
bool isInteractive(bool asked, io::Reader* in) {
  if (asked) return true;
  auto* fd_reader = dynamic_cast<io::FdReader*>(in);
  return fd_reader != nullptr && ::isatty(fd_reader->Fd());
}

// A reader on a descriptor that is not open (Vantle was started with its
// input closed) gives no input, as no reader does.
bool closedDescriptor(io::Reader* in) {
  auto* fd_reader = dynamic_cast<io::FdReader*>(in);
  return fd_reader != nullptr && ::fcntl(fd_reader->Fd(), F_GETFD) < 0;
}

// The descriptors that end up as the child's 0, 1 and 2, and the parent's
// ends of its pipes. The child's ends it owns are closed once the child has
// its copies, or end of input would never come.
struct ChildStreams {
  int in = -1, out = -1, err = -1;
  UniqueFd child_in, child_out, child_err;
  UniqueFd feed;  // parent's end of the input pipe, for a reader without descriptor
  std::vector<Sink> sinks;

  void closeChildEnds() {
    child_in.reset();
    child_out.reset();
    child_err.reset();
  }
};

Status connectInput(io::Reader* in, ChildStreams& streams) {
  if (in == nullptr || closedDescriptor(in)) {
    auto null = openDevNull(O_RDONLY);
    if (!null) return Fail(null.error());
    streams.child_in = std::move(*null);
    streams.in = streams.child_in.get();
  } else if (auto* fd_reader = dynamic_cast<io::FdReader*>(in)) {
    // A descriptor is passed on as it is, so that an interactive child sees
    // the console itself.
    streams.in = fd_reader->Fd();
  } else {
    auto p = MakePipe();
    if (!p) return Fail(p.error());
    streams.child_in = std::move(p->read);
    streams.feed = std::move(p->write);
    streams.in = streams.child_in.get();
  }
  return {};
}

Status connectOutput(io::Writer* w, UniqueFd& child_end, int& fd, std::vector<Sink>& sinks) {
  if (w == nullptr) {
    auto null = openDevNull(O_WRONLY);
    if (!null) return Fail(null.error());
    child_end = std::move(*null);
    fd = child_end.get();
  } else if (isFdWriter(w)) {
    fd = w->Fd();
  } else {
    auto p = MakePipe();
    if (!p) return Fail(p.error());
    child_end = std::move(p->write);
    fd = child_end.get();
    sinks.push_back(Sink{std::move(p->read), w});
  }
  return {};
}

vantle::Result<ChildStreams> connectStreams(const Launch& launch) {
  ChildStreams streams;
  if (auto st = connectInput(launch.in, streams); !st) return Fail(st.error());
  if (auto st = connectOutput(launch.out, streams.child_out, streams.out, streams.sinks); !st) return Fail(st.error());
  if (launch.err != nullptr && launch.err == launch.out && !isFdWriter(launch.err)) {
    // One pipe for both: the child's interleaving is kept, and one reader
    // means one writer call at a time.
    streams.err = streams.out;
  } else if (auto st = connectOutput(launch.err, streams.child_err, streams.err, streams.sinks); !st) {
    return Fail(st.error());
  }
  return streams;
}

// A child in a session of its own is out of reach of the terminal's keys
// and of the hang-up, which Vantle passes on, and has no terminal to stop
// on: ssh asking a question under git would otherwise wait for good
// behind a spinner. An interactive one shares the terminal's foreground
// group with Vantle and gets them directly.
// The child starts with no blocked signals and the ones Vantle catches or
// SIGPIPE at their defaults, whatever this process set for itself.
void setSignalsAndSession(SpawnAttributes& attributes, const InterruptWatch& watch, bool interactive) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults = watch.DefaultInChild();
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (!interactive) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(attributes.get(), flags);
}

// Starts the program with its descriptors, folder, signals and environment.
vantle::Result<pid_t> spawn(const Launch& launch, const ChildStreams& streams, const InterruptWatch& watch) {
  SpawnFileActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), streams.in, STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), streams.out, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), streams.err, STDERR_FILENO);
  std::string dir_text(launch.dir);
  if (!dir_text.empty()) ::posix_spawn_file_actions_addchdir_np(actions.get(), dir_text.c_str());
  SpawnAttributes attributes;
  setSignalsAndSession(attributes, watch, launch.interactive);

  std::vector<std::string> argv_texts;
  argv_texts.emplace_back(launch.name);
  argv_texts.insert(argv_texts.end(), launch.args.begin(), launch.args.end());
  auto argv = pointers(argv_texts);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (!launch.env.empty()) {
    env_texts = mergeEnvironment(launch.env);
    envp = pointers(env_texts);
  }

  pid_t pid = 0;
  int rc;
  {
    auto lock = LockSpawning();
    rc = ::posix_spawn(&pid, launch.path.c_str(), actions.get(), attributes.get(), argv.data(),
                       launch.env.empty() ? environ : envp.data());
  }
  if (rc == 0) return pid;
  if (!dir_text.empty() && ::access(dir_text.c_str(), F_OK) != 0) {
    return Fail(fmt::format("cannot start {} in {}: {}", launch.path, dir_text, ErrnoText(errno)));
  }
  return Fail(fmt::format("cannot start {}: {}", launch.path, ErrnoText(rc)));
}

// Delivers the child's output until it is all read, then waits for its end.
vantle::Result<Ended> collect(const Context& ctx, ChildProcess& child, std::vector<Sink>& sinks,
                              JoiningThread& feeder) {
  CopyOutcome outcome;
  copyAll(ctx, child, sinks, outcome);
  auto status = child.Wait(ctx);
  feeder.join();
  if (!status) return Fail(status.error());
  Ended ended{exitCode(*status), WIFSIGNALED(*status) ? WTERMSIG(*status) : 0};
  // A non-zero exit says more than a failed copy, which it often causes.
  if (ended.code != 0) return ended;
  if (outcome.read_error) return Fail(*outcome.read_error);
  if (outcome.write_error) return Fail(*outcome.write_error);
  return ended;
}

// Runs the program and reports how it ended (or why it could not).
vantle::Result<Ended> run(const Context& ctx, const Launch& launch) {
  auto streams = connectStreams(launch);
  if (!streams) return Fail(streams.error());
  InterruptWatch watch;
  if (int ending = EndingSignal(); ending != 0) {
    return Fail(Error(fmt::format("{} not started: Vantle is stopping ({})", launch.name, ::strsignal(ending)),
                      std::make_shared<Stopping>(ending)));
  }
  auto pid = spawn(launch, *streams, watch);
  if (!pid) return Fail(pid.error());
  // Declared before the child, so that on an exception the child is killed
  // before the thread feeding it is joined: a child that does not read would
  // otherwise keep that thread, and the caller, waiting.
  JoiningThread feeder;
  ChildProcess child(*pid, !launch.interactive, watch);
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
  auto ended = run(ctx, Launch{*path, name, args, dir, no_env, nullptr, &out, &err, false});
  if (!ended) {
    result.Code = -1;
    result.Err = ended.error();
  } else {
    result.Code = ended->code;
    result.Signal = ended->signal;
  }
  return result;
}

vantle::Result<int> ExecRunner::Stream(const Context& ctx, const engine::Stream& stream, std::string_view name,
                                       const std::vector<std::string>& args) {
  auto path = LookPath(name);
  if (!path) return Fail(path.error());
  auto ended = run(ctx, Launch{*path, name, args, stream.Dir, stream.Env, stream.Stdin, stream.Stdout,
                                stream.Stderr, isInteractive(stream.Interactive, stream.Stdin)});
  if (!ended) return Fail(ended.error());
  return ended->code;
}

}  // namespace vantle::engine

#endif
