#include "cli/output_lines.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <fstream>
#include <sstream>

#include "text/escapes.h"
#include "text/fields.h"

namespace vantle::cli {

Status lineTap::Write(std::string_view data) {
  Status written = w_.Write(data);
  // Only the new bytes are searched: appending and rescanning the whole
  // buffer made a long line without a line end cost quadratic time.
  for (;;) {
    size_t end = data.find_first_of("\r\n");
    if (end == std::string_view::npos) break;
    endLine(data.substr(0, end));
    data.remove_prefix(end + 1);
  }
  size_t room = kMaxLine - buf_.size();
  if (data.size() > room) {
    cut_ += data.size() - room;
    data = data.substr(0, room);
  }
  buf_.append(data);
  return written;
}

void lineTap::endLine(std::string_view piece) {
  size_t room = kMaxLine - buf_.size();
  if (piece.size() > room) {
    cut_ += piece.size() - room;
    piece = piece.substr(0, room);
  }
  std::string_view line = piece;
  if (!buf_.empty()) {
    buf_.append(piece);
    line = buf_;
  }
  line = text::TrimSpace(line);
  if (fn_ && cut_ > 0) {
    std::string marked(line);
    if (!marked.empty()) marked += ' ';
    marked += fmt::format("[... {} bytes cut]", cut_);
    fn_(marked);
  } else if (fn_ && !line.empty()) {
    fn_(line);
  }
  // clear keeps the capacity: a tap's memory stays at one kept line.
  buf_.clear();
  cut_ = 0;
}

std::string stepLabel(const term::Printer& p, std::string_view label) {
  std::string padded(label);
  if (padded.size() < 6) padded.resize(6, ' ');
  return p.Bold(padded) + " ";
}

std::pair<std::string, bool> buildProgress(std::string_view line) {
  static const RE2 kStep(R"(^#\d+ \[(?:[^\]]*? )?(\d+/\d+)\] (.+)$)");
  std::string step, text_part;
  // The classic builder passes the build script's output on as it is, so a
  // line may look like a step and carry the app's control sequences.
  if (!RE2::FullMatch(text::StripEscapes(line), kStep, &step, &text_part)) return {"", false};
  std::string collapsed;
  for (const std::string& word : text::Fields(text_part)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  if (collapsed.size() > 48) {
    // Back to the start of the character that byte 45 falls in.
    size_t cut = 45;
    while (cut > 0 && (static_cast<unsigned char>(collapsed[cut]) & 0xC0) == 0x80) --cut;
    collapsed = collapsed.substr(0, cut) + "...";
  }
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

std::string dropProviderExit(std::string_view text) {
  std::string_view body = text;
  if (body.ends_with('\n')) body.remove_suffix(1);
  const size_t newline = body.rfind('\n');
  const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
  const std::string_view line = body.substr(start);
  // Podman may put a colour reset before it.
  static const RE2 kExit(R"((?:\x1b\[[0-9;]*m)*Error: executing .*: exit status [0-9]+)");
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), kExit)) return std::string(text);
  return std::string(text.substr(0, start));
}

}  // namespace vantle::cli
