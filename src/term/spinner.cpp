/*
 * Draws progress for long steps as the printer's live line and replaces it with a final status
 * line. Spinner redraws from its own thread, Bar from the caller's Write, and both build their
 * line with functions that depend only on their arguments. The printer's lock guards the spinner's
 * text and the drawing, while stop_mu_ guards only the request to stop. Ending a spinner has a
 * fixed order: join the thread, erase the line, then print the result.
 */
#include "term/spinner.h"

#include <array>
#include <algorithm>

#include <fmt/format.h>

#include "term/columns.h"

namespace vantle::term {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::array<std::string_view, 10> kBraille = {
    "\u280b", "\u2819", "\u2839", "\u2838", "\u283c", "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};
constexpr std::array<std::string_view, 4> kAscii = {"|", "/", "-", "\\"};
constexpr int kBarCells = 24;
constexpr auto kBarInterval = std::chrono::milliseconds(100);
constexpr auto kShowTimeFrom = std::chrono::seconds(2);

std::string_view Ellipsis(const Printer& p) { return p.style().Unicode ? "\u2026" : "..."; }

// The final line's text, with the time spent when it is worth showing.
std::string FinalText(const Printer& p, std::string_view text, nanoseconds spent) {
  std::string out(text);
  if (spent >= kShowTimeFrom) out += " " + p.Dim(elapsed(spent));
  return out;
}

}  // namespace

// Fractions of a second are dropped and hours are not split off: 59.9 seconds gives "59s", 3725
// seconds gives "62m05s".
std::string elapsed(nanoseconds d) {
  auto total = duration_cast<seconds>(d).count();
  if (total < 60) return fmt::format("{}s", total);
  return fmt::format("{}m{:02d}s", total / 60, total % 60);
}

std::string SpinnerFrame(const Printer& p, uint64_t counter, std::string_view text,
                         nanoseconds since_start, int columns) {
  std::string_view frame = p.style().Unicode ? kBraille[counter % kBraille.size()]
                                             : kAscii[counter % kAscii.size()];
  std::string time = elapsed(since_start);
  std::string shown(text);
  // With 80 columns and the time "12s", the text gets 80 - 1 - 4 - 1 - 3 = 71 columns. On a very
  // narrow console the result is negative and is raised to 0, since the cast to size_t would turn
  // it into a huge width.
  if (columns > 0) {
    // Two blanks, the frame and a blank before the text; a blank and the
    // time after it; the last column stays free.
    int room = columns - 1 - 4 - 1 - static_cast<int>(time.size());
    shown = CutToColumns(text, static_cast<size_t>(std::max(room, 0)), Ellipsis(p));
  }
  return fmt::format("\r  {} {} {}\x1b[K", p.Accent(frame), shown, p.Dim(time));
}

std::string BarLine(const Printer& p, std::string_view label, int64_t n, int64_t total,
                    nanoseconds since_start, int columns) {
  // An unknown or zero total shows 0% and avoids a division by zero. Both divisions round down: 1
  // of 3 bytes is 33%, which fills 33 * 24 / 100 = 7 cells. At 150% the 36 cells are clamped to
  // 24.
  int64_t percent = total < 1 ? 0 : n * 100 / total;
  int filled = static_cast<int>(std::clamp<int64_t>(percent * kBarCells / 100, 0, kBarCells));
  std::string full, empty;
  for (int i = 0; i < filled; ++i) full += "\u2588";
  for (int i = filled; i < kBarCells; ++i) empty += "\u2591";
  std::string bar = p.Accent(full) + p.Dim(empty);

  double secs = std::chrono::duration<double>(since_start).count();
  std::string rate;
  // In the first half second the elapsed time is too short for a steady rate, and it may be zero.
  if (secs > 0.5) {
    rate = p.Dim("  " + Size(static_cast<int64_t>(static_cast<double>(n) / secs)) + "/s");
  }
  std::string line = fmt::format("  {} {} {} {:3d}%  {} of {}{}", p.Symbol(Kind::Step), label, bar, percent,
                                 Size(n), Size(total), rate);
  if (columns > 0) line = CutToColumns(line, static_cast<size_t>(std::max(columns - 1, 0)), Ellipsis(p));
  return "\r" + line + "\x1b[K";
}

Spinner::Spinner(Printer& p, std::string_view text) : p_(p), text_(text), start_(p.now()) {
  if (!p_.style().Live) {
    p_.Line(Kind::Step, text_);
    return;
  }
  // The signal handling is in place before the thread can draw its first frame.
  erase_ = std::make_unique<EraseOnSignal>(p_.writer().Fd());
  task_ = std::thread([this] { Draw(); });
}

Spinner::~Spinner() {
  // A spinner dropped without End must neither leave its thread running nor
  // its half-drawn line behind (the next output, or the shell's prompt,
  // would follow it).
  if (task_.joinable()) {
    stopDrawing();
    p_.ClearLive();
  }
}

// The caller must not hold the printer's lock: the thread may be waiting for it to draw a frame,
// and join would then never return.
void Spinner::stopDrawing() {
  {
    // Setting the flag under stop_mu_ keeps the thread from missing the notification between
    // testing stop_ and going to sleep.
    std::lock_guard lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  task_.join();
}

// Draws the first frame at once, then one per interval. The printer's lock is released before the
// wait, so other lines can be printed between frames, and a stop request ends the wait early.
void Spinner::Draw() {
  for (uint64_t counter = 0;; ++counter) {
    int columns = p_.columns();
    {
      std::lock_guard lock(p_.mutex());
      p_.ShowLiveUnlocked(SpinnerFrame(p_, counter, text_, p_.now() - start_, columns));
    }
    std::unique_lock lock(stop_mu_);
    if (stop_cv_.wait_for(lock, p_.spin_interval, [this] { return stop_; })) return;
  }
}

void Spinner::Update(std::string_view text) {
  std::lock_guard lock(p_.mutex());
  text_ = text;
}

void Spinner::End(Kind kind, std::string_view text) {
  if (ended_) return;
  ended_ = true;
  // The thread is joined before the erase, or it could draw one more frame after it. The signal
  // handling goes last, once no live line is left to erase.
  if (task_.joinable()) {
    stopDrawing();
    p_.ClearLive();
  }
  erase_.reset();
  p_.Line(kind, FinalText(p_, text, p_.now() - start_));
}

Bar::Bar(Printer& p, std::string_view label, int64_t total)
    : p_(p), label_(label), total_(total), start_(p.now()) {
  if (!p_.style().Live) p_.Line(Kind::Step, fmt::format("{} ({})", label_, Size(total_)));
}

Status Bar::Write(std::string_view data) {
  // Bytes are counted before the interval test, so a skipped redraw loses none of them.
  n_ += static_cast<int64_t>(data.size());
  if (!p_.style().Live) return {};
  auto now = p_.now();
  // A zero last_ means nothing was drawn yet, so the first Write draws immediately. Skipped calls
  // leave last_ alone and so do not postpone the next redraw.
  if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < kBarInterval) return {};
  last_ = now;
  p_.ShowLive(BarLine(p_, label_, n_, total_, now - start_, p_.columns()));
  return {};
}

// ClearLive does nothing without the live style, so the same two steps serve both.
void Bar::End(Kind kind, std::string_view text) {
  p_.ClearLive();
  p_.Line(kind, FinalText(p_, text, p_.now() - start_));
}

}  // namespace vantle::term
