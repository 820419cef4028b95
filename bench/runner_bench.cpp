#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/context.h"
#include "engine/runner.h"

namespace {

// One query answered at once, under the context every command has and under
// one that can end (a deadline, an answer started early). Both should cost
// the program's own start: the second used to wait for a whole check
// interval once the program had closed its output.
void BM_OutputOfAQuickProgram(benchmark::State& state) {
  vantle::engine::ExecRunner runner;
  const bool can_end = state.range(0) != 0;
  auto ctx = can_end ? vantle::engine::Context::WithCancel() : vantle::engine::Context::Background();
  const std::vector<std::string> args{"-c", "echo answer"};
  for (auto _ : state) {
    auto result = runner.Output(ctx, "", "sh", args);
    if (result.Code != 0) state.SkipWithError("sh failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(can_end ? "context that can end" : "background context");
}
BENCHMARK(BM_OutputOfAQuickProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
