#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/runner.h"
#include "engine/unique_fd.h"

extern char** environ;

namespace vantle::engine {
namespace {

// How often a run under a context that can end looks at that context.
constexpr int kContextCheckMillis = 50;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

vantle::Result<Pipe> makePipe() {
  int fds[2];
#if defined(__APPLE__)
  // macOS has no pipe2; nothing else runs concurrently that could fork
  // between the two calls and leak the ends, as Vantle spawns from one thread.
  if (::pipe(fds) != 0) return Fail("pipe: " + ErrnoText(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
#endif
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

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

class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  // A child is always waited for, so none is left as a zombie on an early return.
  ~Child() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      (void)waitBlocking();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void kill() { ::kill(pid_, SIGKILL); }

  // Waits for the exit, killing the child if ctx ends first.
  vantle::Result<int> wait(const Context& ctx) {
    if (reaped_) return status_;
    if (!ctx.CanEnd()) return waitBlocking();
    for (;;) {
      pid_t r = ::waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return status_;
      }
      if (r < 0 && errno != EINTR) return waitFailed();
      if (ctx.Done()) {
        kill();
        return waitBlocking();
      }
      ::poll(nullptr, 0, kContextCheckMillis);
    }
  }

  vantle::Result<int> waitBlocking() {
    for (;;) {
      if (::waitpid(pid_, &status_, 0) == pid_) {
        reaped_ = true;
        return status_;
      }
      if (errno != EINTR) return waitFailed();
    }
  }

 private:
  vantle::Result<int> waitFailed() {
    reaped_ = true;  // nothing more can be learnt about it
    return Fail("wait: " + ErrnoText(errno));
  }

  pid_t pid_;
  int status_ = 0;
  bool reaped_ = false;
};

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

int pollTimeout(const Context& ctx) {
  if (!ctx.CanEnd()) return -1;
  return kContextCheckMillis;
}

// Copies every sink until all reached end of input, on this one thread, so
// that a writer shared by both outputs never sees two writes at once. When
// ctx ends the child is killed, reaped, and what is already in the pipes is
// delivered; a grandchild still holding a pipe open is not waited for.
void copyAll(const Context& ctx, Child& child, std::vector<Sink>& sinks, CopyOutcome& outcome) {
  for (auto& s : sinks) ::fcntl(s.fd.get(), F_SETFL, ::fcntl(s.fd.get(), F_GETFL) | O_NONBLOCK);
  bool ended = false;
  while (anyOpen(sinks)) {
    if (!ended && ctx.Done()) {
      child.kill();
      (void)child.waitBlocking();
      ended = true;
    }
    std::vector<pollfd> polled;
    for (auto& s : sinks) polled.push_back(pollfd{s.fd ? s.fd.get() : -1, POLLIN, 0});
    int ready = ::poll(polled.data(), polled.size(), ended ? 0 : pollTimeout(ctx));
    if (ready < 0) {
      if (errno == EINTR) continue;
      outcome.read_error = Error("poll: " + ErrnoText(errno));
      return;
    }
    if (ready == 0) {
      if (ended) return;
      continue;
    }
    copyReady(sinks, polled, outcome);
  }
}

bool isFdWriter(io::Writer* w) { return w != nullptr && dynamic_cast<io::FdWriter*>(w) != nullptr; }

// Runs the program at path and reports its exit status (or why it could not).
vantle::Result<int> run(const Context& ctx, const std::string& path, std::string_view name,
                        const std::vector<std::string>& args, std::string_view dir,
                        const std::vector<std::string>& env, io::Reader* in, io::Writer* out,
                        io::Writer* err) {
  // Descriptors that end up as the child's 0, 1 and 2. The ones the parent
  // no longer needs after the start are closed by their owners below.
  UniqueFd child_in, child_out, child_err;
  int in_fd = -1, out_fd = -1, err_fd = -1;
  UniqueFd feed;  // parent's end of the input pipe, for a reader without descriptor
  std::vector<Sink> sinks;

  if (in == nullptr) {
    auto null = openDevNull(O_RDONLY);
    if (!null) return Fail(null.error());
    child_in = std::move(*null);
    in_fd = child_in.get();
  } else if (auto* fd_reader = dynamic_cast<io::FdReader*>(in)) {
    // A descriptor is passed on as it is, so that an interactive child sees
    // the console itself.
    in_fd = fd_reader->Fd();
  } else {
    auto p = makePipe();
    if (!p) return Fail(p.error());
    child_in = std::move(p->read);
    feed = std::move(p->write);
    in_fd = child_in.get();
  }

  auto connectOutput = [&](io::Writer* w, UniqueFd& child_end, int& fd) -> Status {
    if (w == nullptr) {
      auto null = openDevNull(O_WRONLY);
      if (!null) return Fail(null.error());
      child_end = std::move(*null);
      fd = child_end.get();
    } else if (isFdWriter(w)) {
      fd = w->Fd();
    } else {
      auto p = makePipe();
      if (!p) return Fail(p.error());
      child_end = std::move(p->write);
      fd = child_end.get();
      sinks.push_back(Sink{std::move(p->read), w});
    }
    return {};
  };
  if (auto st = connectOutput(out, child_out, out_fd); !st) return Fail(st.error());
  if (err != nullptr && err == out && !isFdWriter(err)) {
    // One pipe for both: the child's interleaving is kept, and one reader
    // means one writer call at a time.
    err_fd = out_fd;
  } else if (auto st = connectOutput(err, child_err, err_fd); !st) {
    return Fail(st.error());
  }

  SpawnFileActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), in_fd, STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), out_fd, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_fd, STDERR_FILENO);
  std::string dir_text(dir);
  if (!dir_text.empty()) ::posix_spawn_file_actions_addchdir_np(actions.get(), dir_text.c_str());

  // The child starts with no blocked signals and SIGPIPE at its default,
  // whatever this process set for itself.
  SpawnAttributes attributes;
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &pipe_only);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts;
  argv_texts.emplace_back(name);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = pointers(argv_texts);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (!env.empty()) {
    env_texts = mergeEnvironment(env);
    envp = pointers(env_texts);
  }

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(),
                         env.empty() ? environ : envp.data());
  if (rc != 0) {
    if (!dir_text.empty() && ::access(dir_text.c_str(), F_OK) != 0) {
      return Fail(fmt::format("chdir {}: {}", dir_text, ErrnoText(errno)));
    }
    return Fail(fmt::format("fork/exec {}: {}", path, ErrnoText(rc)));
  }
  Child child(pid);
  // The parent's copies of the child's ends must go, or end of input would
  // never come.
  child_in.reset();
  child_out.reset();
  child_err.reset();

  JoiningThread feeder;
  if (feed) feeder.start(std::thread(feedInput, in, std::move(feed)));

  CopyOutcome outcome;
  copyAll(ctx, child, sinks, outcome);
  auto status = child.wait(ctx);
  feeder.join();
  if (!status) return Fail(status.error());
  int code = exitCode(*status);
  // A non-zero exit says more than a failed copy, which it often causes.
  if (code != 0) return code;
  if (outcome.read_error) return Fail(*outcome.read_error);
  if (outcome.write_error) return Fail(*outcome.write_error);
  return code;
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
  auto code = run(ctx, *path, name, args, dir, {}, nullptr, &out, &err);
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
  return run(ctx, *path, name, args, stream.Dir, stream.Env, stream.Stdin, stream.Stdout, stream.Stderr);
}

}  // namespace vantle::engine

#endif
