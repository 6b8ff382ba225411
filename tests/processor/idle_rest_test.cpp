// An idle plug-in rests as the bare instrument does: the values the processor re-sends to the
// graph every block must not keep it awake, every real change (host automation, a switch, MIDI,
// a program) wakes it in the block it arrives in, and a note after a rest sounds as one played
// without the rest.

#include "processor_fixture.h"

#include "platform/random_seed.h"
#include "processor/factory_presets.h"
#include "support/measure.h"
#include "support/note_bands.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kIdleRestRate = 48000.0;
constexpr int kIdleRestBlock = 256;
constexpr int kRate1 = 48000;

// A processor driven by a host whose transport plays (or stands) through every block.
struct IdleRig
{
    explicit IdleRig(bool mayRest, bool playing = true)
    {
        p = freshProcessor(kIdleRestBlock);
        head.playing = playing;
        p->setPlayHead(&head);
        if (!mayRest)
            p->getGraph().restAfterSeconds = 1e9f;
    }
    ~IdleRig() { p->setPlayHead(nullptr); }

    // Renders `frames` (whole blocks) and returns the left channel; `events` frames count from
    // the start of this call.
    std::vector<float> render(int frames, const std::vector<std::pair<int, juce::MidiMessage>>& events = {})
    {
        std::vector<float> left;
        juce::AudioBuffer<float> buffer(2, kIdleRestBlock);
        for (int start = 0; start < frames; start += kIdleRestBlock)
        {
            juce::MidiBuffer midi;
            for (const auto& [frame, message] : events)
                if (frame >= start && frame < start + kIdleRestBlock)
                    midi.addEvent(message, frame - start);
            buffer.clear();
            p->processBlock(buffer, midi);
            left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kIdleRestBlock);
            head.samples += kIdleRestBlock;
            head.ppq = double(head.samples) / (kIdleRestRate * 60.0 / head.bpm);
        }
        return left;
    }

    bool resting() { return p->getGraph().isResting(); }

    std::unique_ptr<VelmoraProcessor> p;
    TestPlayHead head;
};

// Layer 1's oscillator alone through a resonant filter, the delay and a compressor that works
// hard: a second oscillator, the sub, the noise or the other layer would add partials at the
// phase their free-running oscillators chose.
void oneOscillatorSound(VelmoraProcessor& p)
{
    const std::pair<const char*, float> settings[] = {
        { "synth1OscWave", 4.0f },    { "synth1LowPassCutoff", 0.6f }, { "synth1LowPassRes", 0.5f },
        { "synth1AmpRelease", 0.2f }, { "synth1DelayMix", 0.3f },      { "synth1DelayFeedback", 0.3f },
        { "synth1DelayTime", 0.05f }, { "compThreshold", 0.1f },       { "compRatio", 0.8f },
        { "compEnabled", 1.0f },      { "synth1Osc2Level", 0.0f },     { "synth1NoiseLevel", 0.0f },
        { "synth2MixerMute", 1.0f },  { "synth1SubLevel", 0.0f },
    };
    for (const auto& [id, value] : settings)
        p.setParameterNow(id, value);
}

std::vector<double> bandLevels(const std::vector<float>& x, int from, int n, double hz)
{
    return octaveBandLevels(x.data() + from, size_t(n), hz, kIdleRestRate);
}

double peakOf(const std::vector<float>& x, int from, int n)
{
    return velmora::test::peakOf(x.data() + from, size_t(n));
}

// The largest jump between neighbouring samples: a click shows as a step no note makes.
double largestStep(const std::vector<float>& x, int from, int n)
{
    double step = 0.0;
    for (int i = from + 1; i < from + n; ++i)
        step = std::max(step, double(std::fabs(x[size_t(i)] - x[size_t(i) - 1])));
    return step;
}
} // namespace

TEST(ProcessorRest, AnIdleProcessorRestsWithTheTransportPlayingOrStopped)
{
    for (bool playing : { true, false })
    {
        SCOPED_TRACE(playing ? "playing" : "stopped");
        IdleRig rig(true, playing);
        const float restAfter = rig.p->getGraph().restAfterSeconds;
        rig.render(int(0.5 * restAfter * kIdleRestRate));
        EXPECT_FALSE(rig.resting());
        const std::vector<float> out = rig.render(int((restAfter + 1.0) * kIdleRestRate));
        EXPECT_TRUE(rig.resting());
        EXPECT_LT(peakOf(out, 0, int(out.size())), 1e-3);
    }
}

TEST(ProcessorRest, EveryRealChangeWakesTheGraphInItsBlock)
{
    struct Case
    {
        const char* name;
        std::function<void(VelmoraProcessor&)> change;
        std::vector<std::pair<int, juce::MidiMessage>> midi;
    };
    // A switch flipped from whatever the fresh processor holds.
    const auto flip = [](const char* id) {
        return [id](VelmoraProcessor& p) { p.setParameterNow(id, p.getRawParameterValue(id) > 0.5f ? 0.0f : 1.0f); };
    };
    const Case cases[] = {
        { "host automation",
          [](VelmoraProcessor& p) {
              const float cutoff = p.getRawParameterValue("synth1LowPassCutoff");
              p.setParameterNow("synth1LowPassCutoff", cutoff > 0.5f ? cutoff - 0.2f : cutoff + 0.2f);
          },
          {} },
        { "the chorus model (no rewiring)", flip("synth2ChorusExpand"), {} },
        { "the delay's stereo switch (no rewiring)", flip("synth1DelayStereo"), {} },
        { "the compressor switch", flip("compEnabled"), {} },
        { "the filter order (rewires)", flip("synth1FilterOrder"), {} },
        { "a program", [](VelmoraProcessor& p) { p.setCurrentProgram(kInitProgram); }, {} },
        { "a controller", [](VelmoraProcessor&) {}, { { 10, juce::MidiMessage::controllerEvent(1, 1, 64) } } },
        { "a note", [](VelmoraProcessor&) {}, { { 10, juce::MidiMessage::noteOn(1, 45, 0.8f) } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IdleRig rig(true);
        rig.render(int((rig.p->getGraph().restAfterSeconds + 1.0) * kIdleRestRate));
        ASSERT_TRUE(rig.resting());
        c.change(*rig.p);
        rig.render(kIdleRestBlock, c.midi);
        EXPECT_FALSE(rig.resting());
        // A change keeps the graph awake while it settles; then the graph rests again.
        rig.render(int(0.5 * rig.p->getGraph().restAfterSeconds * kIdleRestRate));
        EXPECT_FALSE(rig.resting());
    }
}

TEST(ProcessorRest, ANoteAfterARestSoundsAsWithoutTheRest)
{
    // The same note after 4 s of silence, with the graph resting meanwhile and without. Only the
    // free-running phases differ, which no listener can tell apart.
    platform::setInjectedRandomSeed(7u);
    const double hz = 55.0; // A2 (45) sounds an octave down on the oscillator's default footage
    const int noteOn = 4 * kRate1 + 100;
    const int length = kRate1 / 2;
    auto play = [&](bool mayRest, bool& rested) {
        IdleRig rig(mayRest);
        oneOscillatorSound(*rig.p);
        rig.render(noteOn - noteOn % kIdleRestBlock);
        rested = rig.resting();
        const int at = noteOn % kIdleRestBlock;
        std::vector<float> out = rig.render(kRate1, { { at, juce::MidiMessage::noteOn(1, 45, 0.8f) },
                                                      { at + length, juce::MidiMessage::noteOff(1, 45) } });
        EXPECT_FALSE(rig.resting());
        return std::vector<float>(out.begin() + at, out.end());
    };
    bool rested = false;
    bool awakeRested = true;
    const std::vector<float> afterRest = play(true, rested);
    const std::vector<float> reference = play(false, awakeRested);
    platform::setInjectedRandomSeed(std::nullopt);
    EXPECT_TRUE(rested);
    EXPECT_FALSE(awakeRested);
    ASSERT_EQ(afterRest.size(), reference.size());

    // Attack: the peak of the first two periods within 1 dB, and no sample-to-sample step
    // beyond what the same note makes without the rest (a stale filter or gain would jump).
    const int attack = 2 * int(kIdleRestRate / hz);
    EXPECT_GT(peakOf(reference, 0, attack), 1e-3);
    EXPECT_NEAR(toDb(peakOf(afterRest, 0, attack)), toDb(peakOf(reference, 0, attack)), 1.0);
    EXPECT_LT(largestStep(afterRest, 0, attack), 1.25 * largestStep(reference, 0, attack));
    // Body: every octave band within 0.5 dB.
    const std::vector<double> a = bandLevels(afterRest, kRate1 / 10, kRate1 / 4, hz);
    const std::vector<double> b = bandLevels(reference, kRate1 / 10, kRate1 / 4, hz);
    for (size_t k = 0; k < a.size(); ++k)
    {
        SCOPED_TRACE(k + 1);
        if (b[k] > -60.0)
        {
            EXPECT_NEAR(a[k], b[k], 0.5);
        }
    }
}
