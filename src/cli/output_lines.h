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
// so output that redraws one line is seen line by line.
class lineTap : public io::Writer {
 public:
  lineTap(io::Writer& w, std::function<void(std::string_view)> fn) : w_(w), fn_(std::move(fn)) {}
  Status Write(std::string_view data) override;

 private:
  io::Writer& w_;
  std::function<void(std::string_view)> fn_;
  std::string buf_;
};

// The label in front of a stack step: padded to six characters, bold with
// colour, then a blank.
std::string stepLabel(const term::Printer& p, std::string_view label);

// "step 3/7: RUN ./build.sh" for a plain build-progress line, with the step's
// text cut to 48 bytes; nothing for other lines.
std::pair<std::string, bool> buildProgress(std::string_view line);

// The last n lines of a text, blank ones dropped after counting.
std::vector<std::string> lastLines(std::string_view text, size_t n);

// lastLines of a file's content; nothing when it cannot be read.
std::vector<std::string> tail(const std::filesystem::path& path, size_t n);

// Removes Podman's "external compose provider" banner (and, when it is
// there, blank lines too); other text is given back unchanged.
std::string dropProviderBanner(std::string_view text);

}  // namespace vantle::cli
