#pragma once

// Windows only: the runner's part of interrupts.h.

namespace vantle::engine {

// One per running child. While any child runs, Vantle outlives the
// console's Ctrl+C and Ctrl+Break, which reach the child from the console
// itself; closing the console window makes Vantle end as by SIGHUP.
class ConsoleWatch {
 public:
  ConsoleWatch();
  ~ConsoleWatch();
  ConsoleWatch(const ConsoleWatch&) = delete;
  ConsoleWatch& operator=(const ConsoleWatch&) = delete;

  // The child ended with exit_code. When a Ctrl+C reached Vantle and ended
  // the child too (Windows' code for it, or, for a program that is not
  // interactive, 130 as compose says it), Vantle ends by SIGINT.
  void Ended(unsigned long exit_code, bool interactive);
};

}  // namespace vantle::engine
