#include <sys/resource.h>

#include <string>

#include <benchmark/benchmark.h>

#include "cli/output_lines.h"
#include "io/writer.h"

namespace {

// The largest resident size of the process so far, in KiB.
long peakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A builder printing one line of state.range(0) bytes without a line end,
// in the runner's 32 KiB reads, then its end. The time per byte stays flat
// as the line grows (a linear scan), and so does the memory.
void BM_LineTapEndlessLine(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0));
  const std::string chunk(32 * 1024, 'x');
  vantle::io::DiscardWriter sink;
  size_t lines = 0;
  long before = peakResidentKiB();
  for (auto _ : state) {
    vantle::cli::lineTap tap(sink, [&](std::string_view) { ++lines; });
    for (size_t written = 0; written < total; written += chunk.size()) (void)tap.Write(chunk);
    (void)tap.Write("\n");
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peakResidentKiB() - before);
}
BENCHMARK(BM_LineTapEndlessLine)->RangeMultiplier(4)->Range(1 << 20, 64 << 20)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
