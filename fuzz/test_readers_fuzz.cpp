// Feeds arbitrary answers to what `vantle test` reads from the app container:
// the health check's form and its output, the error log's line count from
// wc -l, and the error log's new lines searched for PHP's fatal and parse
// errors. The input is cut at NUL bytes into the container's answers (see
// answer_runner.h); the health check is the first of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "answer_runner.h"
#include "cli/app.h"
#include "cli/stack/stack_run.h"
#include "cli/test/smoke_test.h"
#include "text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto answers = vantle::fuzz::SplitAtNul(input);
  vantle::fuzz::AnswerRunner runner(answers);

  vantle::cli::App app;
  app.Dir = "/nonexistent";
  app.Runner = &runner;
  vantle::cli::stackRun s;
  s.a = &app;
  s.c.Name = "fuzz";
  s.c.HealthCheck = answers.front();
  s.bin = "docker";
  s.pre = {"compose"};

  (void)vantle::cli::execForm(answers.front());
  (void)vantle::cli::healthResult(s);
  const std::optional<int64_t> before = vantle::cli::errorLogLines(s);
  (void)vantle::text::EncodeJSON(vantle::cli::ToJSON(vantle::cli::fatalResult(s, before)), vantle::text::HtmlEscape::kOn);
  (void)vantle::cli::fatalResult(s, static_cast<int64_t>(size % 7));
  (void)vantle::cli::fatalResult(s, std::nullopt);
  return 0;
}
