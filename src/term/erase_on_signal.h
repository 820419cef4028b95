#pragma once

namespace vantle::term {

// While a live line is on the console and no child program runs (the
// runner has its own handlers then), a Ctrl+C, SIGTERM or SIGHUP would end
// Vantle with the line half drawn, and the shell's prompt would follow it.
// This erases the line first, then ends Vantle by the same signal. Signals
// that had a handler or were ignored when it began are left alone.
class EraseOnSignal {
 public:
  explicit EraseOnSignal(int fd);
  ~EraseOnSignal();
  EraseOnSignal(const EraseOnSignal&) = delete;
  EraseOnSignal& operator=(const EraseOnSignal&) = delete;

 private:
  bool installed_[4] = {};
};

}  // namespace vantle::term
