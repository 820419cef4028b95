/*
 * Looks images up in the catalog's pinned list and works out which fallback serves a reference.
 * FallbackFor tries the exact tag through Find, then the PHP line that LineOf reads from the
 * reference, and otherwise returns an error built from Lines. The id helpers reduce digests to one
 * bare form, so that Matches can compare ids written with or without their prefix.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "catalog/catalog.h"
#include "text/fields.h"

namespace vantle::catalog {
namespace {

constexpr std::string_view kDigestPrefix = "sha256:";

std::string_view withoutDigestPrefix(std::string_view id) {
  // An id that is only "sha256:" passes the length test and becomes empty, which Matches then
  // refuses.
  if (id.size() > 6 && id.starts_with(kDigestPrefix)) id.remove_prefix(kDigestPrefix.size());
  return id;
}

}  // namespace

std::optional<Image> Catalog::Find(std::string_view tag) const {
  // A digest after "@" is cut off before the comparison; without one, find gives npos and the
  // whole tag stays.
  tag = tag.substr(0, tag.find('@'));
  for (const auto& image : Images) {
    if (image.Tag == tag) return image;
  }
  return std::nullopt;
}

Fallback Catalog::FallbackFor(std::string_view reference) const {
  if (auto image = Find(reference); image && !image->Fallback.empty()) {
    return Fallback{image->Fallback, image->Line, std::nullopt};
  }
  // The tag is not pinned or has no fallback of its own, so the first image of the same line that
  // has one serves instead.
  std::string line = LineOf(reference);
  if (!line.empty()) {
    for (const auto& image : Images) {
      if (image.Line == line && !image.Fallback.empty()) return Fallback{image.Fallback, line, std::nullopt};
    }
  }
  // The line is returned beside the error and is empty when the reference names none.
  return Fallback{"", line,
                  Error(fmt::format("Vantle has no fallback for {} yet (it has one for PHP {})", reference,
                                    fmt::join(Lines(), " and ")))};
}

std::vector<std::string> Catalog::Lines() const {
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (const auto& image : Images) {
    // The set only filters duplicates; an image without a fallback does not mark its line as seen.
    if (!image.Fallback.empty() && seen.insert(image.Line).second) lines.push_back(image.Line);
  }
  // Plain text order, so a future "10.0" sorts after "8.5"; changing that
  // would change the wording of the no-fallback message.
  std::sort(lines.begin(), lines.end(), std::greater<>());
  return lines;
}

bool Image::Matches(std::string_view id) const {
  std::string bare = bareID(id);
  // The empty test keeps a blank id from matching an image whose ImageID or ConfigID is blank.
  return !bare.empty() && (bare == bareID(ImageID) || bare == bareID(ConfigID));
}

std::string LineOf(std::string_view reference) {
  // Compiled once, on the first call. The colon must stand right before the number, so
  // "host:5000/php:8.5.1-cli" skips the port, which has no dot after it, and gives "8.5".
  static const RE2 pattern(R"(:(\d+\.\d+))");
  std::string line;
  if (RE2::PartialMatch(re2::StringPiece(reference.data(), reference.size()), pattern, &line)) return line;
  return "";
}

std::string bareID(std::string_view id) { return std::string(withoutDigestPrefix(text::TrimSpace(id))); }

// Unlike bareID this does not trim, so leading white space would hide the prefix and count among
// the 12 characters.
std::string ShortID(std::string_view id) { return std::string(withoutDigestPrefix(id).substr(0, 12)); }

}  // namespace vantle::catalog
