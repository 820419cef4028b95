// A command runner for fuzz targets that answers every command with one of
// the fuzzer's texts, picked by the command line, so that an input gives the
// same answers whatever order (or threads) the commands run in. A text that
// starts with "!" is a failure: exit code 1 and the rest on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runner.h"

namespace vantle::fuzz {

// The input cut at NUL bytes; at least one (maybe empty) text.
inline std::vector<std::string> SplitAtNul(std::string_view input) {
  std::vector<std::string> parts;
  for (;;) {
    auto nul = input.find('\0');
    parts.emplace_back(input.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    input.remove_prefix(nul + 1);
  }
}

class AnswerRunner : public engine::Runner {
 public:
  explicit AnswerRunner(std::vector<std::string> answers) : answers_(std::move(answers)) {}

  vantle::Result<std::string> LookPath(std::string_view name) override { return "/usr/bin/" + std::string(name); }

  engine::Result Output(const engine::Context&, std::string_view, std::string_view name,
                        const std::vector<std::string>& args) override {
    return answer(name, args);
  }

  vantle::Result<int> Stream(const engine::Context&, const engine::Stream& stream, std::string_view name,
                             const std::vector<std::string>& args) override {
    engine::Result r = answer(name, args);
    if (stream.Stdout != nullptr) (void)stream.Stdout->Write(r.Stdout);
    if (stream.Stderr != nullptr) (void)stream.Stderr->Write(r.Stderr);
    return r.Code;
  }

 private:
  engine::Result answer(std::string_view name, const std::vector<std::string>& args) const {
    std::string line(name);
    for (const std::string& arg : args) line += " " + arg;
    const std::string& text = answers_[std::hash<std::string>{}(line) % answers_.size()];
    engine::Result r;
    if (!text.empty() && text[0] == '!') {
      r.Stderr = text.substr(1);
      r.Code = 1;
    } else {
      r.Stdout = text;
    }
    return r;
  }

  const std::vector<std::string> answers_;
};

}  // namespace vantle::fuzz
