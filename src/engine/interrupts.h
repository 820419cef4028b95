#pragma once

#include <sys/types.h>

#include <signal.h>
#include <cstddef>

#include "error/error.h"

namespace vantle::engine {

// While a child runs, Vantle does not die before it of the signals that stop
// programs. SIGINT and SIGQUIT (the terminal's keys) are passed on to
// children that run in a process group of their own, which the terminal does
// not reach, and Vantle ends by them once the command is over; only while an
// interactive child (a shell) runs, that child decides what a key means.
// SIGTERM and SIGHUP are passed on to every child, and Vantle ends by them
// once the command is over.
// Handlers are installed when the first run begins and the previous
// dispositions come back when the last run ends, counted across threads. A
// signal that was ignored when the first run began stays ignored (nohup).
// Between runs Vantle keeps the dispositions it was started with.

// The signal Vantle should end by once the command has finished and cleaned
// up its console, or 0: SIGTERM or SIGHUP received while a child ran, SIGINT
// or SIGQUIT received while no interactive child ran, or a key that reached
// Vantle and ended an interactive child too (one that caught the key and
// exited decided the key was not fatal, as a shell does).
// Once it is set the runner starts no more programs, and a child started in
// the instant before is given the signal as soon as it is watched.
int EndingSignal();

// While one lives, a stop signal (the terminal's keys too) does not end
// Vantle at once: it sets EndingSignal, so that work Vantle does itself, in
// process (a download, a digest), can notice, remove what it made and
// return; Main then ends by the signal. Children are passed signals as
// described above. Counted across threads with the runs' handlers; a signal
// ignored when the first of them began stays ignored.
class DeferStops {
 public:
  DeferStops();
  ~DeferStops();
  DeferStops(const DeferStops&) = delete;
  DeferStops& operator=(const DeferStops&) = delete;
};

// Detail of the error a run gives when Vantle is ending on a signal.
struct Stopping : ErrorDetail {
  explicit Stopping(int s) : Signal(s) {}
  int Signal;
};

// The runner's side of the above: one per running child, on the thread that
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
