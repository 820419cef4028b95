// Feeds arbitrary bytes to the settings reader. Besides crashes and sanitizer
// reports it checks the round trip: a record that loads without error must
// come back unchanged from its own Marshal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantle::config::Loaded;
  Loaded first = vantle::config::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (first.error) {
    (void)first.error->message();
    if (first.config) (void)first.config->Validate();
    if (!first.config) return 0;
  }
  const auto& config = *first.config;
  (void)config.MorvaleFiles();
  (void)config.Major();
  (void)config.SignInEnv();
  (void)config.SignInNote();
  Loaded second = vantle::config::Parse(config.Marshal());
  if (!second.config || !(*second.config == config)) std::abort();
  return 0;
}
