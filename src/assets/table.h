#pragma once

#include <cstddef>
#include <string_view>

namespace vantle::assets {

// One compiled-in file. The generated table is sorted by name.
struct Entry {
  std::string_view name;
  std::string_view data;
};

extern const Entry kEntries[];
extern const size_t kEntryCount;

}  // namespace vantle::assets
