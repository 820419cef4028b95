/*
 * Validates a decoded catalog from the top down and stops at the first failure, returned as a
 * Status. Check walks the images in order and builds a location such as images[2], which the
 * helpers extend, so that a message points at the exact field. Text that came from the document is
 * mostly quoted in these messages.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "catalog/catalog.h"
#include "text/quote.h"

namespace vantle::catalog {
namespace {

bool isHexDigest(std::string_view text) {
  static const RE2 pattern("[0-9a-f]{64}");
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// An empty id passes, because both ids are optional; otherwise the 7 characters of the prefix are
// cut off before the digest is matched.
Status checkID(std::string_view where, std::string_view id) {
  if (id.empty() || (id.starts_with("sha256:") && isHexDigest(id.substr(7)))) return {};
  return Fail(fmt::format("{}: {} is not sha256: and 64 lower-case hex digits", where, text::Quote(id)));
}

Status checkTar(const std::string& where, const Tar& tar) {
  for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"host", tar.Host},
                            {"project", tar.Project},
                            {"ref", tar.Ref},
                            {"path", tar.Path}}) {
    if (value.empty()) return Fail(fmt::format("{}.{}: missing", where, key));
  }
  // The path names a file inside a clone folder and the cache folder, so it
  // may not climb out of either.
  bool inside = !tar.Path.starts_with('/') && tar.Path.find('\\') == std::string::npos;
  // Checks each part between slashes. The <= lets a trailing slash yield one last empty part: for
  // "a/" the second round starts at 2, equal to the size, and the empty part is refused, as is the
  // middle of "a//b".
  for (size_t start = 0; inside && start <= tar.Path.size();) {
    size_t end = std::min(tar.Path.find('/', start), tar.Path.size());
    std::string_view part = std::string_view(tar.Path).substr(start, end - start);
    inside = !part.empty() && part != "." && part != "..";
    start = end + 1;
  }
  if (!inside) return Fail(fmt::format("{}.path: {} is not a plain path inside the project", where, text::Quote(tar.Path)));
  if (!isHexDigest(tar.SHA256)) {
    return Fail(fmt::format("{}.sha256: {} is not 64 lower-case hex digits", where, text::Quote(tar.SHA256)));
  }
  // Size starts at 0, so a tar without the key is refused here too.
  if (tar.Size <= 0) return Fail(fmt::format("{}.size: {} is not a size in bytes", where, tar.Size));
  return {};
}

}  // namespace

Status Check(const Catalog& catalog) {
  // A document without a version keeps the default 0 and fails here.
  if (catalog.Version != 1) return Fail(fmt::format("version: Vantle reads version 1, not {}", catalog.Version));
  if (catalog.Images.empty()) return Fail("images: the list is empty");
  static const RE2 line_pattern(R"(\d+\.\d+)");
  std::set<std::string> tags;
  for (size_t i = 0; i < catalog.Images.size(); ++i) {
    const Image& image = catalog.Images[i];
    std::string where = fmt::format("images[{}]", i);
    if (image.Tag.empty()) return Fail(where + ".tag: missing");
    if (!tags.insert(image.Tag).second) return Fail(fmt::format("{}.tag: {} is listed twice", where, image.Tag));
    // The whole text must match, so "8.5" passes while "8.5.1" and an empty line do not.
    if (!RE2::FullMatch(image.Line, line_pattern)) {
      return Fail(fmt::format("{}.line: {} is not a PHP line such as 8.5", where, text::Quote(image.Line)));
    }
    if (auto st = checkID(where + ".image_id", image.ImageID); !st) return st;
    if (auto st = checkID(where + ".config_id", image.ConfigID); !st) return st;
    if (image.Tar) {
      if (auto st = checkTar(where + ".tar", *image.Tar); !st) return st;
    }
  }
  return {};
}

}  // namespace vantle::catalog
