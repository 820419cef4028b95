// Feeds arbitrary documents to the image catalog's reader (the built-in
// catalog's and a VANTLE_CATALOG file's), then asks the loaded catalog what
// the commands ask it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = vantle::catalog::LoadFrom(text);
  if (!loaded) {
    (void)loaded.error().message();
    return 0;
  }
  for (const auto& image : loaded->Images) {
    (void)loaded->Find(image.Tag);
    (void)loaded->FallbackFor(image.Tag);
    (void)image.Matches(image.ImageID);
    (void)vantle::catalog::ShortID(image.ImageID);
  }
  (void)loaded->Lines();
  (void)loaded->FallbackFor(text);
  (void)vantle::catalog::LineOf(text);
  return 0;
}
