/*
 * Turns status lines, hints and titles into complete strings and writes them so that they never
 * mix with a live line. Detect fixes the style once, and the text helpers only read it, so they
 * need no lock. Output then passes through writeLinesUnlocked under mu_, which also guards live_,
 * the copy of the live line needed to redraw it. The public writing methods take that lock
 * themselves, so a caller already holding it must use the Unlocked forms.
 */
#include "term/printer.h"

#include "term/spinner.h"
#include "text/fixed.h"

namespace vantle::term {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kEraseLine = "\r\x1b[K";

// Adds the bit to the current mode instead of replacing it, so the other console settings survive:
// mode 3 becomes 7. A refused SetMode means no colour.
bool ConsoleTakesEscapes(int fd, ConsoleApi& console) {
  uint32_t mode = 0;
  if (!console.GetMode(fd, mode)) return false;
  if (mode & ConsoleApi::kVirtualTerminalProcessing) return true;
  return console.SetMode(fd, mode | ConsoleApi::kVirtualTerminalProcessing);
}

}  // namespace

bool IsTerminal(const io::Writer& w, ConsoleApi& console) {
  uint32_t mode = 0;
  return w.Fd() >= 0 && console.GetMode(w.Fd(), mode);
}

// The order of the tests matters: plain output beats the forced fancy style, and that beats the
// terminal check. A variable counts as set when it is not empty, so VANTLE_PLAIN=0 also selects
// plain output.
Style Detect(const io::Writer& w, const io::Getenv& getenv, std::string_view goos, bool plain,
             ConsoleApi& console) {
  if (plain) return {};
  if (!getenv("VANTLE_PLAIN").empty()) return {};
  bool no_color = !getenv("NO_COLOR").empty();
  // Tested before IsTerminal so that symbols and colour can be had in a pipe or file too. Live
  // stays off because redrawing in place makes no sense there.
  if (getenv("VANTLE_STYLE") == "fancy") {
    return Style{.Color = !no_color, .Unicode = true, .Live = false, .Fancy = true};
  }
  if (!IsTerminal(w, console)) return {};
  Style style{.Color = false, .Unicode = true, .Live = true, .Fancy = true};
  if (goos == "windows" && getenv("WT_SESSION").empty() && getenv("TERM_PROGRAM").empty()) {
    style.Unicode = false;
  }
  // Colour is settled last because asking a Windows console may change its mode; with NO_COLOR or
  // a dumb terminal the mode is left untouched.
  if (!no_color && getenv("TERM") != "dumb") {
    // Only Windows needs asking; elsewhere a console takes escape sequences.
    style.Color = goos != "windows" || ConsoleTakesEscapes(w.Fd(), console);
  }
  return style;
}

// Both w_ and the width callback refer to w without owning it, so the writer must outlive the
// printer.
Printer::Printer(io::Writer& w, Style style)
    : now([] { return std::chrono::steady_clock::now(); }),
      columns([&w] {
        int width = HostConsole().Columns(w.Fd());
        return width > 0 ? width : 80;
      }),
      w_(w),
      style_(style) {}

std::unique_ptr<Printer> New(io::Writer& w, const io::Getenv& getenv, std::string_view goos,
                             bool plain) {
  return std::make_unique<Printer>(w, Detect(w, getenv, goos, plain));
}

std::string Printer::paint(std::string_view sequence, std::string_view text) const {
  // Empty text gets no sequences, so an empty half of a progress bar adds nothing to the line.
  if (!style_.Color || text.empty()) return std::string(text);
  std::string out;
  out.reserve(sequence.size() + text.size() + kReset.size());
  out.append(sequence).append(text).append(kReset);
  return out;
}

std::string Printer::Bold(std::string_view t) const { return paint(kBold, t); }
std::string Printer::Dim(std::string_view t) const { return paint(kDim, t); }
std::string Printer::Green(std::string_view t) const { return paint(kGreen, t); }
std::string Printer::Red(std::string_view t) const { return paint(kRed, t); }
std::string Printer::Yellow(std::string_view t) const { return paint(kYellow, t); }
std::string Printer::Accent(std::string_view t) const { return paint(kCyan, t); }

std::string Printer::Symbol(Kind kind) const {
  if (!style_.Fancy) {
    switch (kind) {
      case Kind::OK: return "[ OK ]";
      case Kind::Warn: return "[WARN]";
      case Kind::Fail: return "[FAIL]";
      case Kind::Info: return "[INFO]";
      case Kind::Step: return "[ .. ]";
    }
    // Reached only by a value outside the enumerators, which then reads as a step.
    return "[ .. ]";
  }
  bool u = style_.Unicode;
  switch (kind) {
    case Kind::OK: return Green(u ? "\u2713" : "\u221a");
    case Kind::Warn: return Yellow("!");
    case Kind::Fail: return Red(u ? "\u2717" : "\u00d7");
    case Kind::Info: return Accent(u ? "\u2022" : "\u00b7");
    case Kind::Step: return Accent(u ? "\u203a" : ">");
  }
  return "";
}

void Printer::WriteUnlocked(std::string_view data) {
  // A console that refuses a write has nowhere to report it; commands go on.
  (void)w_.Write(data);
}

void Printer::WriteLocked(std::string_view data) {
  std::lock_guard lock(mu_);
  WriteUnlocked(data);
}

// The caller holds mu_. Erasing, writing and redrawing happen under that one lock, so no frame can
// slip in between. The lines must end with a line feed: the stored live line starts with a
// carriage return and would otherwise be drawn over the last of them.
void Printer::writeLinesUnlocked(io::Writer& to, std::string_view lines) {
  if (live_.empty()) {
    (void)to.Write(lines);
    return;
  }
  WriteUnlocked(kEraseLine);
  (void)to.Write(lines);
  WriteUnlocked(live_);
}

void Printer::WriteLines(std::string_view lines) {
  std::lock_guard lock(mu_);
  writeLinesUnlocked(w_, lines);
}

void Printer::WriteLines(io::Writer& to, std::string_view lines) {
  std::lock_guard lock(mu_);
  writeLinesUnlocked(to, lines);
}

void Printer::ShowLiveUnlocked(std::string_view line) {
  // Without the live style live_ stays empty, which sends later lines straight through
  // writeLinesUnlocked.
  if (!style_.Live) return;
  live_ = line;
  WriteUnlocked(live_);
}

void Printer::ShowLive(std::string_view line) {
  std::lock_guard lock(mu_);
  ShowLiveUnlocked(line);
}

void Printer::ClearLive() {
  std::lock_guard lock(mu_);
  if (!style_.Live) return;
  // Forgetting the line under the same lock as the erase keeps a later WriteLines from drawing it
  // again.
  live_.clear();
  WriteUnlocked(kEraseLine);
}

void Printer::Line(Kind kind, std::string_view text) {
  std::string line = "  " + Symbol(kind) + " ";
  line.append(text).append("\n");
  WriteLines(line);
}

void Printer::Fix(const std::vector<std::string>& lines) {
  // Matches the start of the text in Line: two blanks, the symbol and a blank make 4 columns with
  // a one-column symbol and 9 with a six-character tag.
  std::string_view indent = style_.Fancy ? "    " : "         ";
  std::string out;
  for (const std::string& line : lines) {
    out.append(indent).append(style_.Color ? Dim(line) : line).append("\n");
  }
  WriteLines(out);
}

void Printer::Title(std::string_view title, std::string_view subtitle) {
  std::string name = style_.Color ? Bold(Accent("Vantle")) : "Vantle";
  std::string heading = style_.Color ? Bold(title) : std::string(title);
  std::string sub;
  if (!subtitle.empty()) sub = "  " + (style_.Color ? Dim(subtitle) : std::string(subtitle));
  WriteLines("\n  " + name + " " + heading + sub + "\n\n");
}

void Printer::Println(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteLines(line);
}

// The spinner keeps a reference to this printer and may draw from its own thread, so it must be
// gone before the printer is.
std::unique_ptr<Spinner> Printer::Spin(std::string_view text) {
  return std::make_unique<Spinner>(*this, text);
}

std::unique_ptr<Bar> Printer::Progress(std::string_view label, int64_t total) {
  return std::make_unique<Bar>(*this, label, total);
}

// The unit is chosen from n before dividing, and only gigabytes keep a decimal: 1610612736 /
// 1073741824 gives "1.5 GB", while 5242880 gives "5 MB". Negative counts fall through to plain
// bytes.
std::string Size(int64_t n) {
  constexpr int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  if (n >= kGB) return text::Fixed(static_cast<double>(n) / static_cast<double>(kGB), 1) + " GB";
  if (n >= kMB) return text::Fixed(static_cast<double>(n) / static_cast<double>(kMB), 0) + " MB";
  if (n < kKB) return std::to_string(n) + " B";
  return text::Fixed(static_cast<double>(n) / static_cast<double>(kKB), 0) + " KB";
}

}  // namespace vantle::term
