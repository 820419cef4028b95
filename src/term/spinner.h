#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "term/erase_on_signal.h"
#include "term/printer.h"

namespace vantle::term {

// The time spent on a step: "12s" below a minute, else "1m05s".
std::string elapsed(std::chrono::nanoseconds d);

// One frame of a live spinner, from its state: "\r  <frame> <text> <time>\x1b[K".
// With columns above 0 the text is cut so that the frame stays within one
// column less than that (a frame that wrapped would leave a row behind at
// every redraw).
std::string SpinnerFrame(const Printer& p, uint64_t counter, std::string_view text,
                         std::chrono::nanoseconds since_start, int columns = 0);

// The redrawn line of a live bar, from its state. Over 100% the bar stays 24
// cells full and the percentage shows the true figure. columns cuts the
// line as for SpinnerFrame.
std::string BarLine(const Printer& p, std::string_view label, int64_t n, int64_t total,
                    std::chrono::nanoseconds since_start, int columns = 0);

// Shows that a long step is alive. Live: a thread redraws the line every
// spin_interval until End, as the printer's live line, so lines printed
// meanwhile appear above it. Not live: one line at the start, one at the end.
// Dropped without End (an early return, an exception), it erases its line.
class Spinner {
 public:
  Spinner(Printer& p, std::string_view text);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Changes the text the next frame shows; prints nothing.
  void Update(std::string_view text);
  // Stops the drawing, erases the line and prints the final status line,
  // with the time spent when it is at least two seconds. Call once.
  void End(Kind kind, std::string_view text);

 private:
  void Draw();
  void stopDrawing();

  Printer& p_;
  std::string text_;  // guarded by the printer's lock
  std::chrono::steady_clock::time_point start_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  bool ended_ = false;
  std::unique_ptr<EraseOnSignal> erase_;  // while the line is live
  std::thread task_;
};

// A transfer's progress line, drawn from Write on the caller's thread at most
// every 100 ms. Not live: a line at the start with the expected size, and one
// at the end.
class Bar : public io::Writer {
 public:
  Bar(Printer& p, std::string_view label, int64_t total);

  Status Write(std::string_view data) override;
  void End(Kind kind, std::string_view text);

 private:
  Printer& p_;
  std::string label_;
  int64_t total_;
  int64_t n_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace vantle::term
