// Feeds arbitrary answers to engine detection: the engine's JSON description,
// its component list, Podman's one-line description and compose's version
// and banners. The first byte picks the engine; the rest is cut at NUL bytes
// into answers, and each query gets the one its command line picks, so that
// an input gives the same answers whatever order the queries run in.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/detect.h"
#include "engine/runner.h"

namespace {

class AnswerRunner : public vantle::engine::Runner {
 public:
  explicit AnswerRunner(std::vector<std::string> answers) : answers_(std::move(answers)) {}

  vantle::Result<std::string> LookPath(std::string_view name) override { return "/usr/bin/" + std::string(name); }

  vantle::engine::Result Output(const vantle::engine::Context&, std::string_view, std::string_view name,
                                const std::vector<std::string>& args) override {
    vantle::engine::Result r;
    std::string line(name);
    for (const std::string& arg : args) line += " " + arg;
    const std::string& answer = answers_[std::hash<std::string>{}(line) % answers_.size()];
    // An answer's first byte says whether the program failed, as a query
    // with exit code 1 and the rest on standard error.
    if (!answer.empty() && answer[0] == '!') {
      r.Stderr = answer.substr(1);
      r.Code = 1;
    } else {
      r.Stdout = answer;
    }
    return r;
  }

  vantle::Result<int> Stream(const vantle::engine::Context&, const vantle::engine::Stream&, std::string_view,
                             const std::vector<std::string>&) override {
    return 0;
  }

 private:
  const std::vector<std::string> answers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view whole = input;
  std::vector<std::string> answers;
  for (;;) {
    auto nul = input.find('\0');
    answers.emplace_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  const char* choices[] = {"docker", "podman", "auto", "Docker "};
  AnswerRunner runner(std::move(answers));
  // The socket probe answers from the path alone: no connection is made.
  vantle::engine::Info info = vantle::engine::DetectChoice(
      vantle::engine::Context::Background(), runner, choices[data[0] % 4],
      [](std::string_view path) { return path.size() % 2 == 0; });
  auto compose = vantle::engine::ParseComposeVersion(whole);
  (void)vantle::engine::MajorVersion(compose.Version);
  (void)vantle::engine::ToJSON(info).dump();
  (void)vantle::engine::NormalizeArch(info.Arch);
  return 0;
}
