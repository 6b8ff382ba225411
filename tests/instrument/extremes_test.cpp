// The whole instrument at the edges a host or user can reach: every parameter at its minimum or
// maximum together (or flipping between them every host block), extreme host rates and block
// sizes, notes at both ends of the keyboard with pitch bend at both ends. The output must stay
// finite and within full scale, fall silent when everything is at its minimum, and sound
// normally again once the parameters return to their defaults.

#include "instrument_fixture.h"

#include "instrument/velmora_tables.h"
#include "support/measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
enum class Setting
{
    Minimum,
    Maximum,
    Alternating,
};

enum class End
{
    Minimum,
    Maximum,
    Default,
};

void setAll(VelmoraGraph& g, End end)
{
    for (const DescriptorRow& r : kDescriptorRows)
    {
        // Mutes would hide the signal path under test.
        if (end != End::Default && std::string(r.id).find("Mute") != std::string::npos)
            continue;
        g.getParam(r.id)->setValue(end == End::Minimum ? r.minimum : end == End::Maximum ? r.maximum : r.defaultValue);
    }
}

struct Case
{
    double rate;
    int block;
    Setting setting;
};

std::string describe(const Case& c)
{
    const char* s[] = { "min", "max", "alternating" };
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f Hz, block %d, %s", c.rate, c.block, s[int(c.setting)]);
    return buf;
}

// Layer 1 only, oscillator 1 as a sine through open filters: one clean partial per note.
void singleSine(VelmoraGraph& g)
{
    const struct
    {
        const char* id;
        float value;
    } settings[] = {
        { "synth1OscWave", 1.0f },        { "synth1Osc2Level", 0.0f },     { "synth1SubLevel", 0.0f },
        { "synth1NoiseLevel", 0.0f },     { "synth1LowPassCutoff", 1.0f }, { "synth1LowPassRes", 0.0f },
        { "synth1HighPassCutoff", 0.0f }, { "synth1HighPassRes", 0.0f },  { "synth1AmpSustain", 1.0f },
        { "synth2MixerMute", 1.0f },
    };
    for (const auto& s : settings)
        g.getParam(s.id)->setValue(s.value);
}

// The output stage soft-clips and turns not-a-number into -1, so the graph is checked before it:
// the finished stereo signal every sub-block, and every port of the graph every eighth one.
struct GraphWatch
{
    static constexpr int kFinishedPorts[] = { 312, 575 };

    void check(VelmoraGraph& g)
    {
        const bool all = (subBlocks++ % 8) == 0;
        const int frames = g.timing.blockFrames;
        for (int index = 0; index < g.getPortIndexMax() && firstBad.empty(); ++index)
        {
            if (!all && index != kFinishedPorts[0] && index != kFinishedPorts[1])
                continue;
            const Port* port = g.getPort(index);
            if (!allFinite(reinterpret_cast<const float*>(port->buffer), size_t(frames) * 4))
                firstBad = "port " + std::to_string(index) + " \"" + port->getName() + "\"";
        }
    }

    int subBlocks = 0;
    std::string firstBad;
};

// Renders `frames` from the instrument's current position, `events` timed from that position,
// delivering each event in the sub-block that holds it.
std::vector<float> renderFromHere(Instrument& inst, int frames, int block, std::vector<MidiEvent> events,
                                  const std::function<void()>& beforeEachBlock = {}, GraphWatch* watch = nullptr)
{
    std::vector<float> out;
    for (int done = 0; done < frames;)
    {
        const int n = std::min(block, frames - done);
        if (beforeEachBlock)
            beforeEachBlock();
        inst.driver->renderHostBlock(n, out, [&](int offset, int sub) {
            if (watch != nullptr && offset > 0)
                watch->check(inst.graph); // the previous sub-block of this host block
            for (const MidiEvent& e : events)
                if (e.frame - done >= offset && e.frame - done < offset + sub)
                    inst.sugar->handleMidiEvent(e.status, e.data1, e.data2, static_cast<uint32_t>(e.frame - done));
        });
        if (watch != nullptr)
            watch->check(inst.graph);
        done += n;
    }
    return out;
}
} // namespace

TEST(InstrumentExtremes, EveryParameterAtItsEndsStaysFiniteAndBounded)
{
    const Case cases[] = {
        { 8000.0, 1, Setting::Maximum },        { 8000.0, 8192, Setting::Minimum },
        { 22050.0, 64, Setting::Alternating },  { 48000.0, 256, Setting::Maximum },
        { 48000.0, 32, Setting::Alternating },  { 192000.0, 8192, Setting::Maximum },
        { 96000.0, 512, Setting::Alternating }, { 384000.0, 4096, Setting::Maximum },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(describe(c));
        ScopedFlushDenormals ftz;
        Instrument inst;
        inst.prepare(c.rate, c.block);
        const End start = c.setting == Setting::Minimum ? End::Minimum : End::Maximum;
        setAll(inst.graph, start);
        // Synced rates at a tempo the host may report: none at all, or absurdly fast.
        inst.graph.setTempo(c.setting == Setting::Maximum ? 999.0f : 0.0f);
        // Let the smoothed parameters arrive before the notes.
        renderFromHere(inst, int(c.rate * 0.2), c.block, {});

        const int held = int(c.rate * 0.15);
        const std::vector<MidiEvent> notes = {
            { 0, 0x90, 0, 127 },            { 0, 0x90, 127, 127 }, { 0, 0xE0, 0x7F, 0x7F },
            { held / 2, 0xE0, 0x00, 0x00 }, { held, 0x80, 0, 0 },  { held, 0x80, 127, 0 },
        };
        bool flip = false;
        GraphWatch watch;
        const std::vector<float> out = renderFromHere(
            inst, 2 * held, c.block, notes,
            [&] {
                if (c.setting == Setting::Alternating)
                    setAll(inst.graph, (flip = !flip) ? End::Minimum : End::Maximum);
            },
            &watch);
        EXPECT_EQ(watch.firstBad, "");
        ASSERT_TRUE(allFinite(out));
        EXPECT_LE(peak(out), 1.0);
        // Master volume and mixer levels at zero: nothing above -120 dBFS.
        if (c.setting == Setting::Minimum)
        {
            EXPECT_LT(peak(out), 1e-6);
        }

        // No stuck state: back at the defaults a note sounds again.
        setAll(inst.graph, End::Default);
        inst.graph.setTempo(120.0f);
        renderFromHere(inst, int(c.rate * 0.15), c.block, { { 0, 0xE0, 0x00, 0x40 } });
        const int tone = int(c.rate * 0.15);
        const std::vector<float> after = renderFromHere(inst, tone, c.block, { { 0, 0x90, 45, 100 } });
        ASSERT_TRUE(allFinite(after));
        EXPECT_GT(rms(after.data() + after.size() / 2, after.size() / 2), 0.01);
    }
}

TEST(InstrumentExtremes, HostRateChangesUnderHeldNotesStayFiniteAndKeepPlaying)
{
    // A host may switch rates without stopping the graph: lines, windows and smoothers sized for
    // one rate then run at another while the effects at full length still hold sound.
    ScopedFlushDenormals ftz;
    Instrument inst;
    inst.prepare(48000.0, 256);
    setAll(inst.graph, End::Default);
    const struct
    {
        const char* id;
        float value;
    } effects[] = { { "synth1DelayTime", 1.0f },   { "synth1DelayMix", 0.5f },   { "synth1DelayFeedback", 0.8f },
                    { "synth2ChorusDepth", 1.0f }, { "synth2ChorusMix", 1.0f } };
    for (const auto& e : effects)
        inst.graph.getParam(e.id)->setValue(e.value);
    renderFromHere(inst, 4800, 256, { { 0, 0x90, 33, 120 }, { 0, 0x90, 96, 120 } });
    for (double rate : { 384000.0, 8000.0, 192000.0, 22050.0, 48000.0 })
    {
        SCOPED_TRACE(rate);
        inst.prepare(rate, 512);
        GraphWatch watch;
        const std::vector<float> out = renderFromHere(inst, int(rate * 0.1), 512, {}, {}, &watch);
        EXPECT_EQ(watch.firstBad, "");
        ASSERT_TRUE(allFinite(out));
        EXPECT_LE(peak(out), 1.0);
        EXPECT_GT(rms(out.data() + out.size() / 2, out.size() / 2), 0.01); // the held notes still sound
    }
}

TEST(InstrumentExtremes, OneNoteSoundsAlikeAtEveryHostRate)
{
    // Pitch, level and release time are set in hertz, decibels and seconds: a host rate that
    // leaks into any of them shows here. 220 Hz lies far below every rate's Nyquist.
    struct Sound
    {
        double hz, level, releaseSeconds;
    };
    auto play = [](double rate) {
        ScopedFlushDenormals ftz;
        Instrument inst;
        inst.prepare(rate, 512);
        singleSine(inst.graph);
        renderFromHere(inst, int(rate * 0.1), 512, {});
        // Notes take effect at the start of the 128-frame sub-block that holds them: the
        // note-off sits on a boundary so that every rate releases at the same moment.
        const int held = int(std::lround(rate * 0.3 / 128.0)) * 128;
        const std::vector<float> out =
            renderFromHere(inst, held + int(rate * 0.5), 512, { { 0, 0x90, 57, 100 }, { held, 0x80, 57, 0 } });
        EXPECT_TRUE(allFinite(out));
        const std::vector<float> left = Instrument::channel(out, 0);
        const std::vector<float> steady(left.begin() + held - int(rate * 0.2), left.begin() + held);
        Sound s;
        s.hz = peakFrequency(steady, rate, 180.0, 270.0);
        s.level = rms(steady);
        // Release: first window of two whole periods (no ripple in its RMS) after note-off, in
        // 1 ms steps, 40 dB below the held tone.
        const size_t window = size_t(std::lround(rate * 2.0 / 220.0)), step = size_t(rate * 0.001);
        s.releaseSeconds = -1.0;
        for (size_t k = size_t(held); k + window <= left.size(); k += step)
            if (rms(left.data() + k, window) < s.level * 0.01)
            {
                s.releaseSeconds = double(k - size_t(held)) / rate;
                break;
            }
        return s;
    };
    const Sound reference = play(48000.0);
    ASSERT_GT(reference.level, 0.01);
    ASSERT_GT(reference.releaseSeconds, 0.0);
    for (double rate : { 8000.0, 22050.0, 96000.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE(rate);
        const Sound s = play(rate);
        EXPECT_NEAR(1200.0 * std::log2(s.hz / 220.0), 0.0, 3.0);
        EXPECT_NEAR(toDb(s.level / reference.level), 0.0, 0.5);
        // Two 1 ms steps of slack either way.
        EXPECT_NEAR(s.releaseSeconds, reference.releaseSeconds, 0.0021);
    }
}
