// The modulation matrix per 512-frame control block at the instrument's table sizes
// (34 sources x 113 destinations) with 0, 32 and 128 active slots. Active slots cycle through
// every shaping function (the power-law ones, 5 and 13, included); every fourth has a controller.

#include "engine/mod_matrix.h"
#include "engine/mod_test_graph.h"
#include "support/block_driver.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr int kSources = 34;
constexpr int kDestinations = 113;

std::vector<ModEndpoint> benchSources()
{
    std::vector<ModEndpoint> t;
    for (int i = 0; i < kSources - 2; ++i)
        t.emplace_back("Global", "S" + std::to_string(i), sourcePort(i), 1 + i % 4, i % 3 == 0 ? 2.0f : 1.0f, i & 1,
                       i % 5 == 0 ? 1 : 0);
    t.emplace_back("CV", "Constant", kModConstantPort, kModSourceCv, 1.0f, 0, 0);
    t.emplace_back();
    return t;
}

std::vector<ModEndpoint> benchDestinations()
{
    std::vector<ModEndpoint> t;
    for (int i = 0; i < kDestinations; ++i)
        t.emplace_back("synth1", "D" + std::to_string(i), destinationPort(i), 5 + i % 3, i % 7 == 0 ? 5.0f : 1.0f, 0,
                       0);
    return t;
}

void BM_ModMatrixProcess(benchmark::State& state)
{
    ScopedFlushDenormals ftz;
    ModTestGraph graph(benchSources(), benchDestinations());
    graph.polyphonic = true;
    ModMatrix matrix(&graph, graph.getModEndpoints());
    for (int s = 0; s < kSources - 2; ++s)
    {
        Float4* buffer = graph.getPort(sourcePort(s))->buffer;
        for (int i = 0; i < maxBlockFrames; ++i)
            buffer[i] = Float4(std::sin(0.01f * float(i + s)), 0.5f, -0.25f, 0.125f);
    }

    const int active = static_cast<int>(state.range(0));
    const int onlyFunction = static_cast<int>(state.range(1)); // 0: cycle through all
    for (int n = 0; n < active; ++n)
    {
        // Spread over the table so that reads hit different source ports.
        const int s = (n * 7) % (kSources - 1);
        const int d = (n * 13) % kDestinations;
        ModSlot slot;
        slot.source = static_cast<int16_t>(s);
        slot.destination = static_cast<int16_t>(d);
        slot.amount = static_cast<int16_t>(2000 + 50 * n);
        slot.function = static_cast<int16_t>(onlyFunction != 0 ? onlyFunction : 1 + n % kModFunctionCount);
        slot.functionParameter = static_cast<int16_t>(n % 2 == 0 ? 4000 : -3000);
        slot.controller = static_cast<int16_t>(n % 4 == 0 ? (s + 1) % (kSources - 2) : -1);
        slot.controllerAmount = 5000;
        slot.options = static_cast<int16_t>(n & 1);
        matrix.postSlot(kModCommandSetAndEnable, slot);
    }
    matrix.process();

    for (auto _ : state)
    {
        matrix.process();
        benchmark::ClobberMemory();
    }
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] = graph.timing.blockFrames;
}
} // namespace

// Args: active slots, shaping function (0 cycles through all thirteen).
BENCHMARK(BM_ModMatrixProcess)
    ->Args({ 0, 0 })
    ->Args({ 32, 0 })
    ->Args({ 128, 0 })
    ->Args({ 32, -1 })
    ->Args({ 32, kModExponential })
    ->Args({ 32, kModNormalisedExponential })
    ->Args({ 32, kModBounce })
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
