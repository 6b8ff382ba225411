// First-time drawing of the editor's art: what a page pays the first time it shows (a knob strip,
// a meter strip, a page background with its labels). Each iteration draws afresh, bypassing the
// image cache. Budget: well under 100 ms for a knob strip and for a page background.

#include "lookandfeel/velmora_art.h"

#include <benchmark/benchmark.h>

using namespace velmora;

namespace
{
void drawImage(benchmark::State& state, const char* name)
{
    for (auto _ : state)
    {
        auto image = art::renderImage(name);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}

void drawDefaultPage(benchmark::State& state, const char* page)
{
    const auto layout = art::defaultPageArt(page);
    for (auto _ : state)
    {
        auto image = art::renderPageBackground(layout);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}
} // namespace

BENCHMARK_CAPTURE(drawImage, knobFaceA, "knobFaceA")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drawImage, knobFaceC, "knobFaceC")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drawImage, modulatorLedStrip, "modulatorLedStrip")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drawImage, cvLamp, "cvLamp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drawImage, thinMeter, "thinMeter")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drawImage, vuMeter, "vuMeter")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drawImage, meterFaceVu, "meterFaceVu")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drawDefaultPage, synth1, "synth1")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drawDefaultPage, controllers1, "controllers1")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(drawDefaultPage, output, "output")->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
