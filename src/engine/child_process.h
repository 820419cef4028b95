#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "engine/context.h"
#include "engine/interrupt_watch.h"
#include "engine/unique_fd.h"
#include "error/error.h"

namespace vantle::engine {

// A started child process, waited for on every way out. A child in a process
// group of its own is signalled as a group, so that what it started (compose
// as the docker CLI's plugin, the provider of podman compose) goes with it.
class ChildProcess {
 public:
  // How long a cancelled child has between SIGTERM and SIGKILL.
  static constexpr std::chrono::seconds kGrace{2};

  // watch must have been made before the spawn; the child is watched from now.
  ChildProcess(pid_t pid, bool own_group, InterruptWatch& watch);
  // Kills (SIGKILL, the group too) and reaps a child not yet waited for:
  // on an exception nothing may wait on a child that will not end.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Asks the child (and its group) to stop with SIGTERM, once; the grace
  // starts with the first call.
  void Cancel();
  // After Cancel: SIGKILL to the child (and its group) once the grace is
  // over. True once that is done.
  bool KillWhenGraceIsOver();
  bool Cancelled() const { return cancelled_.has_value(); }

  // Waits for the end and gives the wait status; cancels the child when ctx
  // ends first, and after a cancel also waits out the rest of its group.
  vantle::Result<int> Wait(const Context& ctx);

 private:
  void signal(int number);
  // 1 when the child has ended (not yet reaped), 0 while it runs, -1 on error.
  int ended(bool block);
  vantle::Result<int> reap();
  void finishGroup();
  // Sleeps until the child ends or a context check is due, whichever is first.
  void waitAWhile();

  pid_t pid_;
  bool own_group_;
  InterruptWatch& watch_;
  // Readable once the child has ended; not open where the system has none.
  UniqueFd ended_fd_;
  int status_ = 0;
  bool reaped_ = false;
  bool killed_ = false;
  std::optional<std::chrono::steady_clock::time_point> cancelled_;
};

}  // namespace vantle::engine
