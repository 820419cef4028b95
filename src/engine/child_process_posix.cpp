#if !defined(_WIN32)

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "engine/child_process.h"

namespace vantle::engine {
namespace {

// How often a wait that can be cancelled looks at its context.
constexpr int kPollMillis = 50;

void pause() { ::poll(nullptr, 0, kPollMillis); }

// A descriptor that becomes readable when the process ends, or -1 where the
// kernel has none (before Linux 5.3, or refused by a sandbox).
int openEndedFd(pid_t pid) {
#if defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, bool own_group, InterruptWatch& watch)
    : pid_(pid), own_group_(own_group), watch_(watch), ended_fd_(openEndedFd(pid)) {
  watch_.Watch(pid_, own_group_);
}

ChildProcess::~ChildProcess() {
  if (reaped_) return;
  signal(SIGKILL);
  if (ended(true) >= 0) (void)reap();
}

void ChildProcess::signal(int number) {
  // Once the child is reaped its id may be given to another process; a group
  // id is not, while any of the group lives.
  if (own_group_) ::kill(-pid_, number);
  else if (!reaped_) ::kill(pid_, number);
}

void ChildProcess::Cancel() {
  if (cancelled_) return;
  cancelled_ = std::chrono::steady_clock::now();
  signal(SIGTERM);
}

bool ChildProcess::KillWhenGraceIsOver() {
  if (killed_) return true;
  if (!cancelled_ || std::chrono::steady_clock::now() < *cancelled_ + kGrace) return false;
  killed_ = true;
  signal(SIGKILL);
  return true;
}

int ChildProcess::ended(bool block) {
  // WNOWAIT leaves the child a zombie, so that its id stays taken until the
  // signal handler can no longer reach it.
  for (;;) {
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (rc == 0) return info.si_pid == pid_ ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

vantle::Result<int> ChildProcess::reap() {
  for (;;) {
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    int ended_by = 0, exit_code = 0;
    if (rc == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)) ended_by = info.si_status;
    if (rc == 0 && info.si_code == CLD_EXITED) exit_code = info.si_status;
    if (rc != 0 && errno == EINTR) continue;
    watch_.Forget(ended_by, exit_code);
    break;
  }
  for (;;) {
    if (::waitpid(pid_, &status_, 0) == pid_) {
      reaped_ = true;
      return status_;
    }
    if (errno != EINTR) {
      reaped_ = true;
      return Fail("wait: " + ErrnoText(errno));
    }
  }
}

void ChildProcess::waitAWhile() {
  // A child usually ends a moment after closing its output: sleeping a
  // whole check interval then would add that much to every query.
  if (!ended_fd_) return pause();
  pollfd p{ended_fd_.get(), POLLIN, 0};
  ::poll(&p, 1, kPollMillis);
}

void ChildProcess::finishGroup() {
  if (!own_group_ || !cancelled_) return;
  // What the child started may still be stopping; it gets the same grace.
  while (::kill(-pid_, 0) == 0) {
    if (killed_) return;
    KillWhenGraceIsOver();
    pause();
  }
}

vantle::Result<int> ChildProcess::Wait(const Context& ctx) {
  if (reaped_) return status_;
  auto failed = [this] {
    int error = errno;
    reaped_ = true;  // nothing more can be learnt about it
    watch_.Forget(0);
    return Fail("wait: " + ErrnoText(error));
  };
  if (!ctx.CanEnd() && !cancelled_) {
    if (ended(true) < 0) return failed();
    return reap();
  }
  for (;;) {
    int state = ended(false);
    if (state < 0) return failed();
    if (state == 1) {
      auto status = reap();
      finishGroup();
      return status;
    }
    if (ctx.Done()) Cancel();
    KillWhenGraceIsOver();
    waitAWhile();
  }
}

}  // namespace vantle::engine

#endif
