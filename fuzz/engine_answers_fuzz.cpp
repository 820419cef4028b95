// Feeds arbitrary answers to engine detection: the engine's JSON description,
// its component list, Podman's one-line description and compose's version
// and banners. The first byte picks the engine choice; the rest is cut at
// NUL bytes into the answers (see answer_runner.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "answer_runner.h"
#include "engine/detect.h"
#include "text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* choices[] = {"docker", "podman", "auto", "Docker "};
  vantle::fuzz::AnswerRunner runner(vantle::fuzz::SplitAtNul(input));
  // The socket probe answers from the path alone: no connection is made.
  // One query after another gives the same record as overlapped queries (the
  // unit tests prove it) without starting threads, which would cost most of
  // each run; one input in eight still overlaps them.
  using vantle::engine::Queries;
  const Queries how = (data[0] & 0xe0) == 0xe0 ? Queries::Overlapped : Queries::OneAfterAnother;
  vantle::engine::Info info = vantle::engine::DetectChoice(
      vantle::engine::Context::Background(), runner, choices[data[0] % 4],
      [](std::string_view path) { return path.size() % 2 == 0; }, how);
  (void)vantle::text::EncodeJSON(vantle::engine::ToJSON(info), vantle::text::HtmlEscape::kOn);
  (void)vantle::engine::NormalizeArch(info.Arch);
  auto compose = vantle::engine::ParseComposeVersion(input);
  (void)vantle::engine::MajorVersion(compose.Version);
  return 0;
}
