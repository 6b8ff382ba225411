// Settings the editor and the host's settings change from their own threads (tempo, bend
// ranges, MIDI send flags, the envelopes' lane and "Add" mode) while the audio thread renders
// and reads them. Run under ThreadSanitizer this shows any plain field written across threads.

#include "instrument_fixture.h"

#include "nodes/envelopes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The audio thread: renders 128-frame host blocks with a note every 16 blocks, calling
// `perBlock` at the start of each block's first sub-block, until stopped (at least 40 blocks).
class BackgroundRender
{
public:
    BackgroundRender(Instrument& inst, std::function<void(int block)> perBlock)
        : thread([this, &inst, perBlock] {
              ScopedFlushDenormals ftz;
              Sugar& sugar = *inst.sugar;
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
                      if (perBlock)
                          perBlock(b);
                  });
                  for (float v : out)
                      if (!std::isfinite(v))
                          finite.store(false);
                  blocks.fetch_add(1);
              }
          })
    {
        while (blocks.load() < 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Stops and joins; returns whether every rendered sample was finite.
    bool finish()
    {
        stop.store(true);
        thread.join();
        return finite.load();
    }

private:
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread thread;
};
} // namespace

TEST(ConcurrentSettings, ChangedFromAnotherThreadWhileRendering)
{
    Instrument inst;
    inst.prepare(48000.0, 128);
    VelmoraGraph& g = inst.graph;
    Sugar& sugar = *inst.sugar;

    BackgroundRender audio(inst, [&](int b) {
        sugar.handleMidiEvent(0xE0, 0, b % 128, 0);
        // What the processor asks before it forwards notes to the MIDI output.
        (void)sugar.isMidiOutputEnabled();
        (void)sugar.getPitchBendRange();
    });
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
    EXPECT_TRUE(audio.finish());
    // The last settings are the ones that hold.
    EXPECT_EQ(g.getTempo(), 90.0f + 199 % 50);
    EXPECT_EQ(sugar.getPitchBendRange(), 1 + 199 % 24);
    EXPECT_EQ(g.getMasterBendRange(), 12.0f);
    EXPECT_EQ(g.getNoteBendRange(), 48.0f);
    EXPECT_TRUE(sugar.getSendNotes());
    EXPECT_FALSE(sugar.getSendArpeggiatorNotes());
    EXPECT_TRUE(g.layers[0].volumeEnvelope->getContinueFlag());
}

// What a host's state restore does from its own thread while the audio thread renders: every
// switch, the tuning and the voicing change. Under ThreadSanitizer any field the render reads
// that one of them writes plainly shows up here.
TEST(ConcurrentSettings, SwitchesFromAnotherThreadWhileRendering)
{
    Instrument inst;
    inst.prepare(48000.0, 128);
    VelmoraGraph& g = inst.graph;

    BackgroundRender audio(inst, nullptr);
    for (int round = 0; round < 120; ++round)
    {
        const bool on = round % 2 != 0;
        g.setMonoPoly(on);
        g.setDefaultAccentEnabled(!on);
        g.setBaseFrequency(on ? 432.0f : 440.0f);
        g.setVoiceAllocationMode(round % 4);
        g.setHold(0.0f);
        g.setKeyboardCorrection(on ? 0.5f : 0.0f);
        g.setCompEnabled(on);
        g.setChorusExpand(on);
        g.setDelayStereo(on);
        for (int layer = 0; layer < 2; ++layer)
        {
            g.setFilterOrder(layer, round % 3);
            g.setOscCrossover(layer, on);
            g.setSubOctave(layer, round % 3);
            g.setLegatoMode(layer, round % 3);
            g.setAccent(layer, on);
            g.setSubFilterMode(layer, round % 3);
            g.setOsc2Octave(layer, round % 3);
        }
        g.syncLfoPhases(static_cast<float>(round) * 0.25f);
        g.restartSyncedLfos(static_cast<float>(round) * 0.25f);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_TRUE(audio.finish());

    // The host stopped processing and now restores and saves at once: what was just set reads
    // back before any render carries it out (a saved state must not lose it).
    g.setMonoPoly(false);
    g.setGlideOnLegato(true);
    g.setHold(1.0f);
    g.setKeyboardCorrection(0.25f);
    g.setOsc2Octave(1, 2);
    EXPECT_FALSE(g.isMonoPolyOn());
    EXPECT_TRUE(g.isGlideOnLegato());
    EXPECT_TRUE(g.isHoldOn());
    EXPECT_FLOAT_EQ(g.getKeyboardCorrection(), 0.25f);
    EXPECT_EQ(g.getOsc2Octave(1), 2);
    g.setHold(0.0f);

    // Values set while the other thread rendered are carried out by the next render.
    inst.render(128, 128);
    // The last settings are the ones that hold.
    EXPECT_EQ(g.getOsc2Octave(0), 119 % 3);
    EXPECT_EQ(g.getSubFilterMode(1), 119 % 3);
    EXPECT_TRUE(g.isCompEnabled());
    EXPECT_EQ(g.getFilterOrder(1), 119 % 3);
    EXPECT_EQ(g.getLegatoMode(0), 119 % 3);
    EXPECT_EQ(g.getBaseFrequency(), 432.0f);
    EXPECT_FALSE(g.isDefaultAccentEnabled());
}
