#pragma once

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
// On Windows the console's Ctrl+C and Ctrl+Break reach every program on the
// console, children included; Vantle outlives them while a child runs and
// counts them as SIGINT.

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

}  // namespace vantle::engine
