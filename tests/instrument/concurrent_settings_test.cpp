// Settings the editor and the host's settings change from their own threads (tempo, bend
// ranges, MIDI send flags, the envelopes' lane and "Add" mode) while the audio thread renders
// and reads them. Run under ThreadSanitizer this shows any plain field written across threads.

#include "instrument_fixture.h"

#include "nodes/envelopes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::test;

TEST(ConcurrentSettings, ChangedFromAnotherThreadWhileRendering)
{
    Instrument inst;
    inst.prepare(48000.0, 128);
    VelmoraGraph& g = inst.graph;
    Sugar& sugar = *inst.sugar;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread audio([&] {
        ScopedFlushDenormals ftz;
        std::vector<float> out;
        for (int b = 0; !stop.load() || b < 40; ++b)
        {
            out.clear();
            inst.driver->renderHostBlock(128, out, [&](int offset, int) {
                if (offset != 0)
                    return;
                if (b % 16 == 0)
                    sugar.handleMidiEvent(0x90, 40 + b % 12, 100, 0);
                if (b % 16 == 8)
                    sugar.handleMidiEvent(0x80, 40 + (b - 8) % 12, 0, 0);
                sugar.handleMidiEvent(0xE0, 0, b % 128, 0);
                // What the processor asks before it forwards notes to the MIDI output.
                (void)sugar.isMidiOutputEnabled();
                (void)sugar.getPitchBendRange();
            });
            for (float v : out)
                if (!std::isfinite(v))
                    finite.store(false);
            blocks.fetch_add(1);
        }
    });

    while (blocks.load() < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int round = 0; round < 200; ++round)
    {
        const bool on = round % 2 != 0;
        sugar.setTempo(90.0f + static_cast<float>(round % 50));
        sugar.setPitchBendRange(1 + round % 24);
        g.setMasterBendRange(on ? 12.0f : 0.0f);
        g.setNoteBendRange(on ? 48.0f : 0.0f);
        sugar.setSendNotes(on);
        sugar.setSendArpeggiatorNotes(!on);
        sugar.setSendVelocity(on);
        sugar.setSendControls(on);
        sugar.setSendPolyPressure(on);
        sugar.setSendChannelPressure(on);
        for (VelmoraGraph::Layer& L : g.layers)
        {
            L.volumeEnvelope->setContinueFlag(on);
            L.filterEnvelope->setContinueFlag(on);
            L.modEnvelope->setContinueFlag(on);
        }
        g.layers[1].volumeEnvelope->followedLane.store(round % 2);
        g.layers[1].filterEnvelope->followedLane.store(round % 2);
        g.layers[1].modEnvelope->followedLane.store(round % 2);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    audio.join();

    EXPECT_TRUE(finite.load());
    // The last settings are the ones that hold.
    EXPECT_EQ(g.getTempo(), 90.0f + 199 % 50);
    EXPECT_EQ(sugar.getPitchBendRange(), 1 + 199 % 24);
    EXPECT_EQ(g.getMasterBendRange(), 12.0f);
    EXPECT_EQ(g.getNoteBendRange(), 48.0f);
    EXPECT_TRUE(sugar.getSendNotes());
    EXPECT_FALSE(sugar.getSendArpeggiatorNotes());
    EXPECT_TRUE(g.layers[0].volumeEnvelope->getContinueFlag());
}
