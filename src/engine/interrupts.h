#pragma once

#include "error/error.h"

namespace vantle::engine {

// While a child runs, Vantle does not die before it of the signals that stop
// programs. SIGINT and SIGQUIT (the terminal's keys) do nothing to Vantle
// itself; they are passed on to children that run in a process group of
// their own, which the terminal does not reach. SIGTERM and SIGHUP are
// passed on to every child, and Vantle ends by them once the command is over.
// Handlers are installed when the first run begins and the previous
// dispositions come back when the last run ends, counted across threads. A
// signal that was ignored when the first run began stays ignored (nohup).
// Between runs Vantle keeps the dispositions it was started with.
// On Windows the console's Ctrl+C and Ctrl+Break reach every program on the
// console, children included; Vantle outlives them while a child runs and
// counts them as SIGINT.

// The signal Vantle should end by once the command has finished and cleaned
// up its console, or 0: SIGTERM or SIGHUP received while a child ran, or
// SIGINT or SIGQUIT that reached Vantle and ended a child too (a child that
// caught the key and exited decided the key was not fatal, as a shell does).
// A child of a group of its own, which had the key only from Vantle, also
// ends by it when it exits with 128 plus the key's number: compose's way of
// saying it was cancelled.
// Once it is set the runner starts no more programs.
int EndingSignal();

// Detail of the error a run gives when Vantle is ending on a signal.
struct Stopping : ErrorDetail {
  explicit Stopping(int s) : Signal(s) {}
  int Signal;
};

}  // namespace vantle::engine
