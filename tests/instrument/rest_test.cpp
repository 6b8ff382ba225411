// The instrument rests while nothing can sound: the tone paths, effects and shared stages stop,
// and the next note wakes them. Resting must never change what a listener hears: silence stays
// the same silence, tails and held notes play out, and a note after a long rest sounds like one
// after a short pause.

#include "instrument_fixture.h"

#include "support/measure.h"
#include "support/note_bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kRestRate = 48000.0;
constexpr int kBlock = 256;
constexpr float kNeverRests = 1e9f;

struct RestSetting
{
    const char* id;
    float value;
};

// Layer 1 alone (the second layer would add a partial of its own at a phase the free-running
// oscillators choose): a resonant saw through the delay, with a compressor that works hard.
void busySound(Instrument& inst)
{
    const RestSetting settings[] = {
        { "synth1OscWave", 4.0f },    { "synth1LowPassCutoff", 0.6f }, { "synth1LowPassRes", 0.5f },
        { "synth1AmpRelease", 0.2f }, { "synth1DelayMix", 0.3f },      { "synth1DelayFeedback", 0.3f },
        { "synth1DelayTime", 0.05f }, { "compThreshold", 0.1f },       { "compRatio", 0.8f },
        { "synth1Osc2Level", 0.0f },  { "synth1NoiseLevel", 0.0f },    { "synth2MixerMute", 1.0f },
        { "synth1SubLevel", 0.0f },
    };
    for (const RestSetting& s : settings)
        inst.graph.getParam(s.id)->setValue(s.value);
    inst.graph.setCompEnabled(true);
}

// Octave band levels of the left channel over `n` frames from `from`.
std::vector<double> bandLevels(const std::vector<float>& stereo, int from, int n, double hz)
{
    const std::vector<float> left = Instrument::channel(stereo, 0);
    return octaveBandLevels(left.data() + from, size_t(n), hz, kRestRate);
}

// Peak of the left channel over [from, from + n).
double peakOf(const std::vector<float>& stereo, int from, int n)
{
    return velmora::test::peakOf(stereo.data() + 2 * size_t(from), size_t(n), 2);
}
} // namespace

TEST(InstrumentRest, SilenceRestsAndSoundsTheSameAsWithoutResting)
{
    ScopedFlushDenormals ftz;
    Instrument resting, awake;
    awake.graph.restAfterSeconds = kNeverRests;
    resting.prepare(kRestRate, kBlock);
    awake.prepare(kRestRate, kBlock);
    const int frames = int(4.0 * kRestRate);
    const std::vector<float> a = resting.render(frames, kBlock);
    const std::vector<float> b = awake.render(frames, kBlock);
    EXPECT_TRUE(resting.graph.isResting());
    EXPECT_FALSE(awake.graph.isResting());
    // The output stage's dither and fade run on: the same bits either way.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

TEST(InstrumentRest, TailsAndHeldNotesPlayOutBeforeAnyRest)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        const char* name;
        std::vector<RestSetting> settings;
        std::vector<MidiEvent> events;
    };
    const int rate = int(kRestRate);
    const Case cases[] = {
        // A long feedback delay keeps echoing for seconds after the note: no rest at all.
        { "delay tail",
          { { "synth1DelayMix", 0.8f }, { "synth1DelayFeedback", 0.9f }, { "synth1DelayTime", 0.8f } },
          { { 100, 0x90, 45, 110 }, { rate / 4, 0x80, 45, 0 } } },
        // The chorus on a short note with a long release.
        { "chorus and release", { { "synth2ChorusMix", 1.0f }, { "synth1AmpRelease", 0.9f } },
          { { 100, 0x90, 52, 110 }, { rate / 4, 0x80, 52, 0 } } },
        // Sustain at zero: the amplifier is silent while the key is still down, then the key
        // goes up and the release of a second note follows.
        { "held silent key", { { "synth1AmpSustain", 0.0f }, { "synth1AmpDecay", 0.1f } },
          { { 100, 0x90, 40, 100 }, { 3 * rate, 0x90, 47, 100 }, { 3 * rate + rate / 2, 0x80, 47, 0 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Instrument resting, awake;
        awake.graph.restAfterSeconds = kNeverRests;
        for (Instrument* inst : { &resting, &awake })
        {
            for (const RestSetting& s : c.settings)
                inst->graph.getParam(s.id)->setValue(s.value);
            inst->prepare(kRestRate, kBlock);
        }
        const int frames = int(4.5 * kRestRate);
        const std::vector<float> a = resting.render(frames, kBlock, c.events);
        const std::vector<float> b = awake.render(frames, kBlock, c.events);
        ASSERT_EQ(a.size(), b.size());
        // Until the rest begins nothing differs, and it begins only once every stage is some
        // 180 dB down: the renders agree far below the output's last bit.
        double difference = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            difference = std::max(difference, double(std::fabs(a[i] - b[i])));
        EXPECT_LT(difference, 1e-8);
        EXPECT_GT(rms(a), 1e-3);
    }
}

TEST(InstrumentRest, ANoteAfterALongRestSoundsAsWithoutTheRest)
{
    ScopedFlushDenormals ftz;
    // The same two notes 6 s apart, with the graph resting in between and without. Only the
    // free-running phases and the drift differ, which no listener can tell apart.
    const int rate = int(kRestRate);
    const double hz = 110.0; // A2
    const int noteLength = rate / 2;
    const int first = 100, second = first + noteLength + 6 * rate;
    auto play = [&](bool mayRest, bool& rested) {
        Instrument inst;
        if (!mayRest)
            inst.graph.restAfterSeconds = kNeverRests;
        busySound(inst);
        inst.prepare(kRestRate, kBlock);
        inst.render(second - 1, kBlock, { { first, 0x90, 45, 100 }, { first + noteLength, 0x80, 45, 0 } });
        rested = inst.graph.isResting();
        std::vector<float> out =
            inst.render(rate, kBlock, { { second, 0x90, 45, 100 }, { second + noteLength, 0x80, 45, 0 } });
        EXPECT_FALSE(inst.graph.isResting());
        return out;
    };
    bool rested = false, awakeRested = true;
    const std::vector<float> afterRest = play(true, rested);
    const std::vector<float> reference = play(false, awakeRested);
    EXPECT_TRUE(rested);
    EXPECT_FALSE(awakeRested);
    ASSERT_TRUE(allFinite(afterRest));

    // Attack: the peak of the first 30 ms within 1 dB (no click, no jump from stale state). Three
    // cycles of the note: over one, its peak follows the phase the free-running oscillator starts
    // the note at, by 10 dB and more, whatever the rest did.
    // Body: every octave band within 0.5 dB (the compressor recovered, the filters settled as
    // they would have).
    const int attack = rate * 3 / 100;
    EXPECT_NEAR(toDb(peakOf(afterRest, 0, attack)), toDb(peakOf(reference, 0, attack)), 1.0);
    const std::vector<double> a = bandLevels(afterRest, rate / 10, rate / 4, hz);
    const std::vector<double> b = bandLevels(reference, rate / 10, rate / 4, hz);
    for (size_t k = 0; k < a.size(); ++k)
    {
        SCOPED_TRACE(k + 1);
        if (b[k] > -60.0)
        {
            EXPECT_NEAR(a[k], b[k], 0.5);
        }
    }
}

TEST(InstrumentRest, ChangesWakeTheGraphAndKeepItAwakeWhileTheySettle)
{
    ScopedFlushDenormals ftz;
    Instrument inst;
    inst.prepare(kRestRate, kBlock);
    inst.render(int(3.0 * kRestRate), kBlock);
    ASSERT_TRUE(inst.graph.isResting());

    // A parameter: awake at once, and for the whole rest delay after it.
    inst.graph.getParam("synth1LowPassCutoff")->setValue(0.2f);
    inst.render(kBlock, kBlock);
    EXPECT_FALSE(inst.graph.isResting());
    inst.render(int(0.9 * inst.graph.restAfterSeconds * kRestRate), kBlock);
    EXPECT_FALSE(inst.graph.isResting());
    inst.render(int(0.2 * inst.graph.restAfterSeconds * kRestRate), kBlock);
    EXPECT_TRUE(inst.graph.isResting());

    // A controller message does the same.
    inst.render(kBlock, kBlock, { { inst.rendered + 10, 0xB0, 1, 64 } });
    EXPECT_FALSE(inst.graph.isResting());

    // A note sounds in the block it arrives in, as it would without the rest.
    inst.render(int(2.0 * kRestRate), kBlock);
    ASSERT_TRUE(inst.graph.isResting());
    const std::vector<float> out = inst.render(kRestRate / 5, kBlock, { { inst.rendered + 10, 0x90, 45, 100 } });
    EXPECT_GT(peakOf(out, 0, kBlock), 1e-3);
}
