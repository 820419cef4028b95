#pragma once

// POSIX only: the runner's part of interrupts.h.

#include <sys/types.h>

#include <signal.h>
#include <cstddef>

#include "engine/interrupts.h"

namespace vantle::engine {

// The runner's side of interrupts.h: one per running child, on the thread that
// runs it. Begin installs the handlers before the spawn; Watch lets them
// reach the child; Forget comes before the child is reaped, so that no signal
// goes to a process id that is free again.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signals a child must start with at their default action: those
  // Vantle catches now, and SIGPIPE.
  sigset_t DefaultInChild() const;
  // Passes signals on to the child: to its process group when own_group,
  // else to the child alone (it shares the terminal's group with Vantle).
  void Watch(pid_t pid, bool own_group);
  // Stops passing signals on; ended_by is the signal that ended the child,
  // 0 when it exited with exit_code.
  void Forget(int ended_by, int exit_code = 0);

 private:
  size_t slot_;  // index in the table the handler reads; kNoSlot when none
  bool own_group_ = false;
};

}  // namespace vantle::engine
