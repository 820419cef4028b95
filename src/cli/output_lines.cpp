#include "cli/output_lines.h"

#include <re2/re2.h>

#include <fstream>
#include <sstream>

#include "text/escapes.h"
#include "text/fields.h"

namespace vantle::cli {

Status lineTap::Write(std::string_view data) {
  Status written = w_.Write(data);
  buf_.append(data);
  size_t start = 0;
  for (;;) {
    size_t end = buf_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    std::string_view line = text::TrimSpace(std::string_view(buf_).substr(start, end - start));
    if (!line.empty() && fn_) fn_(line);
    start = end + 1;
  }
  buf_.erase(0, start);
  return written;
}

std::string stepLabel(const term::Printer& p, std::string_view label) {
  std::string padded(label);
  if (padded.size() < 6) padded.resize(6, ' ');
  return p.Bold(padded) + " ";
}

std::pair<std::string, bool> buildProgress(std::string_view line) {
  static const RE2 kStep(R"(^#\d+ \[(?:[^\]]*? )?(\d+/\d+)\] (.+)$)");
  std::string step, text_part;
  if (!RE2::FullMatch(line, kStep, &step, &text_part)) return {"", false};
  std::string collapsed;
  for (const std::string& word : text::Fields(text_part)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  if (collapsed.size() > 48) collapsed = collapsed.substr(0, 45) + "...";
  return {"step " + step + ": " + collapsed, true};
}

std::vector<std::string> lastLines(std::string_view text, size_t n) {
  std::string normal;
  normal.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normal += text[i];
  }
  while (!normal.empty() && normal.back() == '\n') normal.pop_back();
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = normal.find('\n', start);
    pieces.push_back(normal.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  size_t from = pieces.size() > n ? pieces.size() - n : 0;
  std::vector<std::string> out;
  for (size_t i = from; i < pieces.size(); ++i) {
    if (!text::TrimSpace(pieces[i]).empty()) out.push_back(pieces[i]);
  }
  return out;
}

std::vector<std::string> tail(const std::filesystem::path& path, size_t n) {
  // Only the end of the file is read: a build log may run to megabytes, and
  // the few lines shown are within its last stretch.
  constexpr std::streamoff kWindow = 256 * 1024;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > kWindow ? size - kWindow : 0;
  in.seekg(from);
  std::string content(static_cast<size_t>(size - from), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));
  // A line cut at the window's start is not a line of the file.
  if (from > 0) content.erase(0, content.find('\n') == std::string::npos ? 0 : content.find('\n') + 1);
  return lastLines(text::StripEscapes(content), n);
}

std::string dropProviderBanner(std::string_view text) {
  constexpr std::string_view kPhrase = "external compose provider";
  if (text.find(kPhrase) == std::string_view::npos) return std::string(text);
  static const RE2 kColour(R"(\x1b\[[0-9;]*m)");
  std::string out;
  bool first = true;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string plain(line);
    RE2::GlobalReplace(&plain, kColour, "");
    if (line.find(kPhrase) == std::string_view::npos && !text::TrimSpace(plain).empty()) {
      if (!first) out += '\n';
      out.append(line);
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace vantle::cli
