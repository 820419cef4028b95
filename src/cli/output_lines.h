#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/writer.h"
#include "term/printer.h"

namespace vantle::cli {

// A writer that passes everything on to w and hands each complete, trimmed,
// non-empty line to fn. A carriage return ends a line as a line feed does,
// so output that redraws one line is seen line by line. Only the first 64
// KiB of a line are kept: the rest is counted and dropped, and fn gets the
// kept part followed by " [... <n> bytes cut]". Each byte is looked at once.
class lineTap : public io::Writer {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;

  lineTap(io::Writer& w, std::function<void(std::string_view)> fn) : w_(w), fn_(std::move(fn)) {}
  Status Write(std::string_view data) override;

 private:
  // Hands the line made of buf_ and piece to fn, and starts a new one.
  void endLine(std::string_view piece);

  io::Writer& w_;
  std::function<void(std::string_view)> fn_;
  std::string buf_;  // the kept start of the line not yet ended
  size_t cut_ = 0;   // bytes of that line dropped past kMaxLine
};

// The label in front of a stack step: padded to six characters, bold with
// colour, then a blank.
std::string stepLabel(const term::Printer& p, std::string_view label);

// "step 3/7: RUN ./build.sh" for a plain build-progress line, with the step's
// text cut to 48 bytes (at a character boundary); nothing for other lines.
std::pair<std::string, bool> buildProgress(std::string_view line);

// The last n lines of a text, blank ones dropped after counting.
std::vector<std::string> lastLines(std::string_view text, size_t n);

// lastLines of a file's content; nothing when it cannot be read.
std::vector<std::string> tail(const std::filesystem::path& path, size_t n);

// Removes Podman's "external compose provider" banner (and, when it is
// there, blank lines too); other text is given back unchanged.
std::string dropProviderBanner(std::string_view text);

// Removes the line podman compose adds to the error output when its provider
// fails ("Error: executing /usr/libexec/docker/cli-plugins/docker-compose ...:
// exit status 1"), when it is the last; it would otherwise stand where the
// failed command's own last words belong.
std::string dropProviderExit(std::string_view text);

}  // namespace vantle::cli
