#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "io/env.h"
#include "io/writer.h"
#include "term/console.h"

namespace vantle::term {

// How fancy output may be; decided once per printer by Detect.
struct Style {
  bool Color = false;    // colour, bold and dim escape sequences
  bool Unicode = false;  // Unicode symbols and spinner frames
  bool Live = false;     // lines may be redrawn in place
  bool Fancy = false;    // symbols instead of bracketed tags; hints indented by 4
};

// The kind of a status line: selects its symbol and colour.
enum class Kind { OK = 0, Warn = 1, Fail = 2, Info = 3, Step = 4 };
inline constexpr Kind KindOK = Kind::OK;
inline constexpr Kind KindWarn = Kind::Warn;
inline constexpr Kind KindFail = Kind::Fail;
inline constexpr Kind KindInfo = Kind::Info;
inline constexpr Kind KindStep = Kind::Step;

// The clock spinners and bars read; replaceable in tests.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Whether w writes to an open console.
bool IsTerminal(const io::Writer& w, ConsoleApi& console = HostConsole());

// The style for writer w from the plain flag, the environment and whether w
// is a console; first matching rule wins.
Style Detect(const io::Writer& w, const io::Getenv& getenv, std::string_view goos, bool plain,
             ConsoleApi& console = HostConsole());

class Spinner;
class Bar;

// Every human-readable line a command prints goes through one Printer. Each
// write holds the printer's lock, so a spinner's drawing thread never splits
// a line of the main flow. The lock is not re-entrant.
class Printer {
 public:
  Printer(io::Writer& w, Style style);
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  const Style& style() const { return style_; }
  io::Writer& writer() { return w_; }

  // Text wrapped in the escape sequence and a reset, when Color is on and
  // the text is not empty; otherwise the text unchanged. Takes no lock.
  std::string paint(std::string_view sequence, std::string_view text) const;
  std::string Bold(std::string_view text) const;
  std::string Dim(std::string_view text) const;
  std::string Green(std::string_view text) const;
  std::string Red(std::string_view text) const;
  std::string Yellow(std::string_view text) const;
  std::string Accent(std::string_view text) const;

  // The symbol of kind: the six-character tag when not Fancy, else the
  // (coloured) Unicode or ASCII-ish symbol. Takes no lock.
  std::string Symbol(Kind kind) const;

  // "  <symbol> <text>\n".
  void Line(Kind kind, std::string_view text);
  // Hint lines indented under the text of the status line above.
  void Fix(const std::vector<std::string>& lines);
  // The block that opens a command's output: empty line, "  Vantle <title>
  // <subtitle>", empty line.
  void Title(std::string_view title, std::string_view subtitle);
  // text and a newline.
  void Println(std::string_view text);

  // A running spinner showing text (see spinner.h).
  std::unique_ptr<Spinner> Spin(std::string_view text);
  // A progress bar for a transfer of total bytes (see spinner.h).
  std::unique_ptr<Bar> Progress(std::string_view label, int64_t total);

  // Writes whole lines (text that ends with a line feed). While a live line
  // (a spinner's frame, a bar) shows, it is erased first and drawn again
  // after, so streamed lines and the live line never garble each other.
  // Every line the printer prints goes through here.
  void WriteLines(std::string_view lines);
  // The same for a writer other than the printer's own that reaches the same
  // console (standard error beside standard output): the live line is
  // erased and redrawn on the printer's writer, the lines go to to.
  void WriteLines(io::Writer& to, std::string_view lines);

  // Draws line (no line end) in place of the live line. Live style only;
  // the caller holds the lock for the Unlocked form.
  void ShowLive(std::string_view line);
  void ShowLiveUnlocked(std::string_view line);
  // Erases the live line; later lines go straight through.
  void ClearLive();

  // Writes raw bytes under the lock, past the live-line bookkeeping.
  void WriteLocked(std::string_view data);
  std::mutex& mutex() { return mu_; }
  // Writes without taking the lock; the caller holds it.
  void WriteUnlocked(std::string_view data);

  // The clock and the spinner's redraw interval; tests replace them.
  Clock now;
  std::chrono::milliseconds spin_interval{90};
  // The console's width in columns, asked for each live line (the console
  // may be resized); unknown: 80.
  std::function<int()> columns;

 private:
  void writeLinesUnlocked(io::Writer& to, std::string_view lines);

  io::Writer& w_;
  Style style_;
  std::mutex mu_;
  std::string live_;  // the live line as last drawn; empty when none shows
};

// A Printer on w with the style Detect decides.
std::unique_ptr<Printer> New(io::Writer& w, const io::Getenv& getenv, std::string_view goos,
                             bool plain);

// A byte count for people: "1023 B", "2 KB", "1 MB", "1.0 GB".
std::string Size(int64_t n);

}  // namespace vantle::term
