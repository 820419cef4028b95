/*
 * Answers lookups in the compiled-in table by binary search, which holds only while the entries
 * stay sorted by name in string_view order. Must goes through Find and turns its empty result into
 * an exception. The views handed out refer to the table's own text, so nothing is copied.
 */
#include "assets/assets.h"

#include <algorithm>

#include "assets/table.h"

namespace vantle::assets {
namespace {

const Entry* Begin() { return kEntries; }
const Entry* End() { return kEntries + kEntryCount; }

}  // namespace

std::optional<std::string_view> Find(std::string_view name) {
  auto it = std::lower_bound(Begin(), End(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it == End() || it->name != name) return std::nullopt;
  return it->data;
}

std::string_view Must(std::string_view name) {
  if (auto data = Find(name)) return *data;
  throw MissingAsset(std::string(name));
}

std::vector<std::string_view> List(std::string_view folder) {
  std::vector<std::string_view> names;
  auto it = std::lower_bound(Begin(), End(), folder,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  // Names sharing a prefix sit next to each other in sorted order, so the first mismatch ends the
  // scan; an empty folder lists the whole table.
  for (; it != End() && it->name.substr(0, folder.size()) == folder; ++it) names.push_back(it->name);
  return names;
}

}  // namespace vantle::assets
