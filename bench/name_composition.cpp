// Canonical composition of names with long runs of marks, as a preset's name, tag or author from
// any file may hold: one mark repeated, and marks of three classes in turn (which canonical order
// must sort). The time per name should grow in step with its length.

#include "platform/text_fold.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
std::string nameWithMarks(size_t bytes, bool mixed)
{
    const char* const marks[] = { "\xCC\x81", "\xCC\xA3", "\xCC\xA7" }; // acute, dot below, cedilla
    std::string name = "a";
    for (size_t i = 0; name.size() + 2 <= bytes; ++i)
        name += marks[mixed ? i % 3 : 0];
    return name;
}

void BM_ComposeOneMarkRepeated(benchmark::State& state)
{
    const std::string name = nameWithMarks(size_t(state.range(0)), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::platform::composed(name));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(name.size()));
}

void BM_ComposeMixedMarks(benchmark::State& state)
{
    const std::string name = nameWithMarks(size_t(state.range(0)), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::platform::composed(name));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(name.size()));
}

BENCHMARK(BM_ComposeOneMarkRepeated)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeMixedMarks)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
