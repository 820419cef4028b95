// Feeds arbitrary text to what reads compose's, the builders' and git's
// output: the container list in both shapes compose versions print, the
// provider banner filter, the last lines of a log, and the line tap with the
// build- and git-progress readers behind it (fed in pieces, as a pipe
// delivers it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/image/image.h"
#include "cli/output_lines.h"
#include "cli/stack/services.h"
#include "io/writer.h"
#include "text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto services = vantle::cli::parsePS(text)) {
    for (const auto& [name, service] : *services) {
      (void)vantle::text::EncodeJSON(vantle::cli::ToJSON(service), vantle::text::HtmlEscape::kOn);
      (void)service.label("lumeth.vantle.fallback");
    }
  }
  (void)vantle::cli::dropProviderBanner(text);
  (void)vantle::cli::lastLines(text, size % 13);

  vantle::io::DiscardWriter sink;
  size_t lines = 0;
  vantle::cli::lineTap tap(sink, [&](std::string_view line) {
    ++lines;
    (void)vantle::cli::buildProgress(line);
    (void)vantle::cli::gitProgress(line);
  });
  // Pieces of 1 to 64 bytes, the sizes taken from the text itself.
  for (size_t at = 0; at < size;) {
    size_t piece = 1 + static_cast<unsigned char>(text[at]) % 64;
    (void)tap.Write(text.substr(at, piece));
    at += piece;
  }
  return 0;
}
