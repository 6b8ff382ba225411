// The instrument's sound at its output port: a note sounds in both channels at its pitch, and
// without notes the signal path is silent.

#include "instrument_fixture.h"

#include "support/measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kRate = 48000.0;

// Layer 1 only, oscillator 1 as a sine through open filters: one clean partial per note.
void singleSineRender(VelmoraGraph& g)
{
    const struct
    {
        const char* id;
        float value;
    } settings[] = {
        { "synth1OscWave", 1.0f },        { "synth1Osc2Level", 0.0f },   { "synth1SubLevel", 0.0f },
        { "synth1NoiseLevel", 0.0f },     { "synth1LowPassCutoff", 1.0f }, { "synth1LowPassRes", 0.0f },
        { "synth1HighPassCutoff", 0.0f }, { "synth1HighPassRes", 0.0f },  { "synth1AmpSustain", 1.0f },
        { "synth2MixerMute", 1.0f },
    };
    for (const auto& s : settings)
        g.getParam(s.id)->setValue(s.value);
}

double pitchOf(const std::vector<float>& stereo, double lo, double hi)
{
    const std::vector<float> left = Instrument::channel(stereo, 0);
    // Skip the attack; a quarter second of steady tone.
    const std::vector<float> steady(left.end() - 12000, left.end());
    return peakFrequency(steady, kRate, lo, hi);
}
} // namespace

TEST(InstrumentRender, OneNoteSoundsInBothChannels)
{
    ScopedFlushDenormals ftz;
    Instrument inst;
    inst.prepare(kRate, 256);
    const std::vector<float> out = inst.render(24000, 256, { { 100, 0x90, 45, 100 } });
    ASSERT_TRUE(allFinite(out));
    const std::vector<float> left = Instrument::channel(out, 0);
    const std::vector<float> right = Instrument::channel(out, 1);
    EXPECT_GT(rms(left), 0.05);
    EXPECT_GT(rms(right), 0.05);
    EXPECT_LE(peak(out), 1.0);
}

// Inputs that only their node reads share blocks; one without sources reads a block of zeros
// that all such inputs share, so no node may write into it, whatever plays.
TEST(InstrumentRender, SharedInputsWithoutSourcesStaySilentThroughNotesAndEffects)
{
    ScopedFlushDenormals ftz;
    Instrument inst;
    inst.prepare(kRate, 256);
    for (const char* id : { "synth1DelayMix", "synth1DelayFeedback", "synth1DelayStereo" })
        if (Param* p = inst.graph.getParam(id))
            p->setValue(0.7f);
    const std::vector<float> out = inst.render(48000, 256,
                                               { { 100, 0x90, 45, 127 }, { 9000, 0x90, 57, 90 }, { 20000, 0x80, 45, 0 },
                                                 { 30000, 0xE0, 0, 100 }, { 36000, 0xB0, 1, 127 } });
    EXPECT_GT(rms(Instrument::channel(out, 0)), 0.01);

    int shared = 0, silent = 0;
    for (int i = 0; i < inst.graph.getPortIndexMax(); ++i)
    {
        Port* port = inst.graph.getPort(i);
        if (!port->gathersInShared())
            continue;
        ++shared;
        // Read by nobody but its node, recorded by nobody.
        EXPECT_FALSE(port->hasDestinations()) << port->getName() << " " << i;
        EXPECT_EQ(port->history, nullptr) << port->getName() << " " << i;
        if (!port->isSourceless())
            continue;
        ++silent;
        const Float4* block = port->getBuffer();
        for (int f = 0; f < maxBlockFrames; ++f)
            ASSERT_TRUE(allLanes(block[f] == Float4(0.0f))) << port->getName() << " " << i << " frame " << f;
    }
    EXPECT_GT(shared, 0);
    EXPECT_GT(silent, 0);
}

TEST(InstrumentRender, NoNoteLeavesTheSignalPathSilent)
{
    ScopedFlushDenormals ftz;
    Instrument inst;
    inst.prepare(kRate, 128);
    double finalLevel = 0.0;
    std::vector<float> out;
    for (int block = 0; block < 375; ++block) // one second
    {
        inst.driver->renderHostBlock(128, out);
        // The saturators start on curve 1 and cross-fade to curve 0 over the first block,
        // whose zero crossing is exact only to about 3e-8.
        if (block == 0)
            continue;
        // The finished stereo signal that reaches the output stage, every oversampled frame.
        for (int port : { 312, 575 })
            for (int i = 0; i < 512; ++i)
                for (int lane = 0; lane < 4; ++lane)
                    finalLevel = std::max(finalLevel, double(std::fabs(inst.graph.getPort(port)->buffer[i][lane])));
    }
    EXPECT_EQ(finalLevel, 0.0);
    // The output stage adds only its last-bit dither (a zero sample becomes at most ~5.4e-8).
    EXPECT_LT(peak(out), 2e-7);
}

TEST(InstrumentRender, NotesPlayAtTheirPitch)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        uint8_t note;
        double hz;
    };
    for (const Case c : { Case { 69, 440.0 }, Case { 45, 110.0 }, Case { 57, 220.0 } })
    {
        SCOPED_TRACE(int(c.note));
        Instrument inst;
        singleSineRender(inst.graph);
        inst.prepare(kRate, 256);
        const std::vector<float> out = inst.render(36000, 256, { { 10, 0x90, c.note, 100 } });
        EXPECT_NEAR(centsBetween(pitchOf(out, c.hz * 0.8, c.hz * 1.25), c.hz), 0.0, 3.0);
    }
}

TEST(InstrumentRender, TuningReferenceMovesEveryOscillatorByTheWholeOffset)
{
    ScopedFlushDenormals ftz;
    Instrument inst;
    singleSineRender(inst.graph);
    inst.graph.setBaseFrequency(432.0f);
    inst.prepare(kRate, 256);
    const std::vector<float> out = inst.render(36000, 256, { { 10, 0x90, 69, 100 } });
    EXPECT_NEAR(centsBetween(pitchOf(out, 380.0, 480.0), 432.0), 0.0, 3.0);
}

TEST(InstrumentRender, ReadOutsFollowTheSound)
{
    ScopedFlushDenormals ftz;
    Instrument inst;
    inst.prepare(kRate, 256);
    inst.graph.getParam("synth1SatType")->setValue(2.0f);
    inst.graph.getParam("synth1SatDrive")->setValue(0.5f);
    inst.render(12000, 256, { { 10, 0x90, 45, 100 } });
    VelmoraGraph& g = inst.graph;
    EXPECT_GT(g.getOutputLevelDb(0), -40.0f);
    EXPECT_GT(g.getOutputLevelDb(1), -40.0f);
    EXPECT_LE(g.getOutputLevelDb(0), 12.0f);
    EXPECT_GT(g.getMeterValue(0), 0.0f);
    EXPECT_GT(g.getMeterValue(2), g.getMeterValue(0) * 0.99f); // peak at least the RMS
    EXPECT_GT(g.getSaturationAmount(0), 0.0f);
    EXPECT_EQ(g.getSaturationAmount(1), 0.0f); // layer 2 runs curve 0
    EXPECT_LE(g.getCompressorReduction(), 0.0f);
    for (int layer : { 0, 1 })
        for (int i : { 0, 1, 2 })
        {
            EXPECT_GE(g.getLfoOutput(layer, i), 0.0f);
            EXPECT_LE(g.getLfoOutput(layer, i), 1.0f);
        }
    EXPECT_TRUE(std::isfinite(g.getRandomOutput(1, 1)));
    EXPECT_EQ(g.getRandomMode(0, 0), 0);
    EXPECT_EQ(g.getLfoOutput(0, 3), 0.0f);
    EXPECT_TRUE(std::isfinite(g.getOutputCorrelation()));
}

// Each instance's analogue drift is its own sequence: a second instance built and played on the
// same thread neither continues the first one's nor changes it, so both render alike.
TEST(InstrumentRender, InstancesDoNotShareTheirDrift)
{
    ScopedFlushDenormals ftz;
    const std::vector<MidiEvent> notes = { { 0, 0x90, 45, 100 }, { 12000, 0x80, 45, 0 } };
    std::vector<float> first;
    {
        Instrument a;
        a.prepare(kRate, 256);
        first = a.render(24000, 256, notes);
    }
    Instrument b;
    b.prepare(kRate, 256);
    const std::vector<float> second = b.render(24000, 256, notes);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_GT(rms(first), 1e-3);
    EXPECT_EQ(first, second);
}

// Noise, ladder noise and dither draw from each graph's own generator, seeded at start: two
// instances with one seed render alike even when their blocks interleave on one thread, and
// another seed gives other noise of the same level.
TEST(InstrumentRender, TheSeedPinsTheNoiseOfEachInstance)
{
    ScopedFlushDenormals ftz;
    const auto noisy = [](Instrument& inst) {
        inst.graph.getParam("synth1NoiseLevel")->setValue(1.0f);
        inst.graph.getParam("synth1Osc1Level")->setValue(0.0f);
        inst.graph.getParam("synth1Osc2Level")->setValue(0.0f);
        inst.graph.getParam("synth1SubLevel")->setValue(0.0f);
        inst.graph.getParam("synth1LowPassCutoff")->setValue(1.0f);
        inst.graph.getParam("synth1AmpSustain")->setValue(1.0f);
        inst.prepare(kRate, 256);
    };
    Instrument a(77), b(77), c(78);
    for (Instrument* inst : { &a, &b, &c })
        noisy(*inst);
    const std::vector<MidiEvent> note = { { 0, 0x90, 45, 100 } };
    std::vector<float> outA, outB, outC;
    for (int chunk = 0; chunk < 4; ++chunk)
    {
        const std::vector<MidiEvent> events = chunk == 0 ? note : std::vector<MidiEvent> {};
        for (auto [inst, out] : { std::pair { &a, &outA }, std::pair { &b, &outB }, std::pair { &c, &outC } })
        {
            const std::vector<float> part = inst->render(6000, 256, events);
            out->insert(out->end(), part.begin(), part.end());
        }
    }
    EXPECT_GT(rms(outA), 1e-3);
    EXPECT_EQ(outA, outB);
    EXPECT_NE(outA, outC);
    EXPECT_NEAR(20.0 * std::log10(rms(outC) / rms(outA)), 0.0, 1.0);
}
