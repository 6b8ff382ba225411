// The matrix on the real instrument: every source into every destination, at the extremes of
// every field, must leave the instrument's output finite.

#include "engine/mod_matrix.h"
#include "engine/mod_slot_text.h"

#include "instrument/instrument_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace velmora;
using namespace velmora::test;

TEST(ModMatrixInstrument, EveryRoutingAtExtremeDepthsKeepsTheOutputFinite)
{
    ScopedFlushDenormals ftz;
    Instrument inst;
    inst.prepare(48000.0, 256);
    // Takes up whatever is printed during the many rounds, so the test's own output stays
    // readable.
    CaptureStdout quiet;
    ModMatrix matrix(&inst.graph, inst.graph.getModEndpoints());
    const int S = matrix.getNumSources();
    const int D = matrix.getNumDestinations();

    std::vector<ModSlot> routings;
    for (int s = 0; s < S; ++s)
        for (int d = 0; d < D; ++d)
        {
            ModSlot slot;
            slot.source = static_cast<int16_t>(s);
            slot.destination = static_cast<int16_t>(d);
            // Checked with the other fields at their defaults, so a pair is left out for its
            // source and destination and not for an extreme value set later.
            if (isAcceptableModSlot(matrix, slot))
                routings.push_back(slot);
        }

    const int amounts[] = { 32767, -32768, 10000 };
    std::string failures;
    float peak = 0.0f;
    int round = 0;
    // Runs from -1 up to and including kModFunctionCount, one past the last index below the count;
    // 0 is skipped.
    for (int function = -1; function <= kModFunctionCount; ++function)
    {
        if (function == 0)
            continue;
        // Routings go in batches of at most kOutputCount, the size of the output pool. The round
        // number carries on across functions, so signs, amounts and notes shift against the
        // batches.
        for (size_t first = 0; first < routings.size(); first += ModMatrix::kOutputCount, ++round)
        {
            const int parameter = round % 2 == 0 ? 32767 : -32768;
            const int note = 48 + round % 24;
            matrix.requestClearAll();
            for (size_t i = first; i < std::min(routings.size(), first + ModMatrix::kOutputCount); ++i)
            {
                ModSlot slot = routings[i];
                slot.amount = static_cast<int16_t>(amounts[(i + round) % 3]);
                slot.function = static_cast<int16_t>(function);
                slot.functionParameter = static_cast<int16_t>(parameter);
                slot.options = static_cast<int16_t>(i & 1);
                // The remainder keeps the controller a valid source index, and the factor 7
                // spreads it over the sources.
                slot.controller = static_cast<int16_t>((i * 7) % S);
                slot.controllerAmount = static_cast<int16_t>(amounts[(i + 1) % 3]);
                matrix.postSlot(kModCommandSetAndEnable, slot);
            }
            std::vector<float> out;
            bool noteOn = true;
            for (int block = 0; block < 3; ++block)
                inst.driver->renderHostBlock(256, out, [&](int, int) {
                    // The note starts in the first sub-block only, ahead of matrix.process, so the
                    // matrix already runs with a sounding voice.
                    if (noteOn)
                        inst.sugar->handleMidiEvent(0x90, static_cast<uint8_t>(note), 127, 0);
                    noteOn = false;
                    matrix.process(); // as the processor does, before each sub-block renders
                });
            inst.sugar->handleMidiEvent(0x80, static_cast<uint8_t>(note), 0, 0);
            // A NaN never enters the peak, because std::max keeps its first argument when the
            // comparison fails. Finiteness therefore needs its own check below.
            for (const float v : out)
                peak = std::max(peak, std::fabs(v));
            // Failures are collected as text instead of stopping the test, so one run names every
            // bad combination.
            if (!std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }))
                failures += "function " + std::to_string(function) + ", parameter " + std::to_string(parameter) +
                            ", routings from " + std::to_string(first) + "\n";
        }
    }
    EXPECT_EQ(failures, "");
    // Silence is finite too; without this check an instrument that never sounded would pass.
    EXPECT_GT(peak, 0.0f) << "the instrument sounded";
}
