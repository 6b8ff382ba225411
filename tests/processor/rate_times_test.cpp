// The times a sound takes are the same at every host rate: glide, envelope stages, modulator
// rates and the delay, each measured from what the built VST3 bundle plays at 22.05, 44.1, 96
// and 192 kHz. The voice is layer 1's first oscillator alone, a sine through the open filter,
// set up through the saved state as a host restoring a project would.
#include "hosted_state.h"
#include "vst3_fixture.h"

#include "instrument/velmora_tables.h"
#include "support/measure.h"

#include <cstring>
#include <functional>

using namespace velmora;
using namespace velmora::test;

namespace rate_times
{
constexpr double kRates[] = { 22050.0, 44100.0, 96000.0, 192000.0 };
constexpr int kBlock = 512;
// A time matches its due within this part of it.
constexpr double kTolerance = 0.05;

// One routing slot with its amount as a share of full depth.
juce::String routing(int source, int destination, double amount)
{
    return modSlotText(source, destination, static_cast<int>(std::lround(amount * 10000.0)));
}

struct Setting
{
    const char* id;
    double value; // plain value in the parameter's own range
};

struct Route
{
    const char* group;
    const char* source;
    const char* destination;
    double amount;
};

struct Note
{
    double at; // seconds; the note starts at the host block holding it
    int note;
    bool on;
};

// When a note of a case starts at `rate`: the start of the host block that holds it.
double startOf(double at, double rate) { return double(static_cast<int>(at * rate) / kBlock * kBlock) / rate; }

// The level of a tone: the largest |x| of each stretch of 2.4 ms (four half cycles of the
// 880 Hz the cases play, an octave below their key), placed at the stretch's middle.
struct Peak
{
    double t, level;
};

std::vector<Peak> levels(const std::vector<float>& x, double rate)
{
    const size_t span = static_cast<size_t>(std::ceil(0.0024 * rate));
    std::vector<Peak> out;
    for (size_t start = 0; start + span <= x.size(); start += span)
    {
        double top = 0.0;
        for (size_t k = start; k < start + span; ++k)
            top = std::max(top, std::fabs(double(x[k])));
        out.push_back({ (double(start) + 0.5 * double(span)) / rate, top });
    }
    return out;
}

// The first time after `from` at which the level reaches `level` (rising) or falls to it.
double crossing(const std::vector<Peak>& peaks, double from, double level, bool rising)
{
    for (size_t k = 1; k < peaks.size(); ++k)
    {
        const Peak& a = peaks[k - 1];
        const Peak& b = peaks[k];
        if (b.t <= from)
            continue;
        if (rising ? b.level >= level : b.level <= level)
        {
            if (a.t < from || a.level == b.level)
                return b.t;
            return a.t + (level - a.level) / (b.level - a.level) * (b.t - a.t);
        }
    }
    return -1.0;
}

// The time after `from` at which a leap of pitch is `part` done, in semitones, between the pitch
// before `from` and the pitch at the end. Pitches come from the periods between rising zero
// crossings, each placed at its period's middle.
double leapDone(const std::vector<float>& x, double rate, double from, double part)
{
    struct Period
    {
        double t, hertz;
    };
    std::vector<Period> periods;
    double last = -1.0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double rise = (double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1])) / rate;
            if (last > 0.0)
                periods.push_back({ 0.5 * (rise + last), 1.0 / (rise - last) });
            last = rise;
        }
    double before = 0.0;
    for (const Period& p : periods)
        if (p.t < from)
            before = p.hertz;
    if (periods.empty() || before <= 0.0)
        return -1.0;
    const double passing = before * std::pow(periods.back().hertz / before, part);
    for (size_t k = 1; k < periods.size(); ++k)
    {
        const Period& a = periods[k - 1];
        const Period& b = periods[k];
        if (a.t > from && b.hertz >= passing)
            return a.t + (passing - a.hertz) / (b.hertz - a.hertz) * (b.t - a.t) - from;
    }
    return -1.0;
}

// The level every millisecond from `from` to `to`, around its mean.
std::vector<float> levelTrack(const std::vector<Peak>& peaks, double from, double to)
{
    std::vector<float> track;
    size_t k = 1;
    for (double t = from; t < to; t += 0.001)
    {
        while (k + 1 < peaks.size() && peaks[k].t < t)
            ++k;
        const Peak& a = peaks[k - 1];
        const Peak& b = peaks[k];
        const double u = b.t > a.t ? std::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0) : 1.0;
        track.push_back(static_cast<float>(a.level + u * (b.level - a.level)));
    }
    double mean = 0.0;
    for (float v : track)
        mean += v;
    mean /= double(track.size());
    for (float& v : track)
        v = static_cast<float>(v - mean);
    return track;
}

// A control's time as one sound shows it, and what the requirement makes of it.
struct Case
{
    const char* name;
    std::vector<Setting> settings;
    std::vector<Route> routes;
    std::vector<Note> notes;
    double seconds;
    // The time measured from the left channel; negative when the sound never shows it.
    std::function<double(const std::vector<float>&, double rate)> measure;
    // The time the control stands for, or 0 where only the 44.1 kHz sound defines it.
    double due;
};

class RateTimes : public HostedBundleTest
{
protected:
    // The case's sound at `rate`, left channel, from the bundle.
    std::vector<float> play(const Case& c, double rate)
    {
        auto plugin = loadBundle(rate, kBlock);
        if (plugin == nullptr)
            return {};
        plugin->setPlayConfigDetails(0, 2, rate, kBlock);
        plugin->prepareToPlay(rate, kBlock);
        restoreWith(*plugin, c);

        const int blocks = static_cast<int>(std::ceil(c.seconds * rate / kBlock));
        std::vector<float> left;
        left.reserve(size_t(blocks) * kBlock);
        juce::AudioBuffer<float> buffer(2, kBlock);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            for (const Note& n : c.notes)
                if (static_cast<int>(n.at * rate) / kBlock == b)
                    midi.addEvent(n.on ? juce::MidiMessage::noteOn(1, n.note, 0.9f)
                                       : juce::MidiMessage::noteOff(1, n.note),
                                  0);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
        }
        plugin->releaseResources();
        return left;
    }

private:
    static void restoreWith(juce::AudioPluginInstance& plugin, const Case& c)
    {
        juce::MemoryBlock blob;
        plugin.getStateInformation(blob);
        auto host = readStateBlob(blob);
        ASSERT_NE(host, nullptr);
        juce::XmlElement* component = host->getChildByName("IComponent");
        ASSERT_NE(component, nullptr);
        juce::MemoryBlock inner;
        ASSERT_TRUE(inner.fromBase64Encoding(component->getAllSubText()));
        juce::MemoryBlock tail;
        auto doc = readStateBlob(inner, &tail);
        ASSERT_NE(doc, nullptr);

        std::vector<Setting> settings = {
            { "synth1OscWave", 1.0 }, // sine
            { "synth1Osc1Level", 1.0 },      { "synth1Osc2Level", 0.0 },    { "synth1NoiseLevel", 0.0 },
            { "synth1SubLevel", 0.0 },       { "synth1LowPassCutoff", 1.0 }, { "synth1LowPassRes", 0.0 },
            { "synth1LowPassEGAmt", 0.0 },   { "synth1AmpAttack", 0.0 },     { "synth1AmpDecay", 0.0 },
            { "synth1AmpSustain", 1.0 },     { "synth1AmpRelease", 0.0 },    { "synth1DelayMix", 0.0 },
            { "synth1SatDrive", 0.0 },       { "synth1OscSpread", 0.0 },     { "synth2MixerMute", 1.0 },
            { "compEnabled", 0.0 },          { "synth1Glide", 0.0 },
        };
        settings.insert(settings.end(), c.settings.begin(), c.settings.end());
        for (const Setting& s : settings)
        {
            bool found = false;
            for (auto* param : doc->getChildWithTagNameIterator("PARAM"))
                if (param->getStringAttribute("id") == s.id)
                {
                    param->setAttribute("value", s.value);
                    found = true;
                }
            EXPECT_TRUE(found) << s.id;
        }
        juce::String mods;
        for (const Route& r : c.routes)
        {
            const int source = modSourcePosition(r.group, r.source);
            const int destination = modDestinationPosition(r.destination);
            EXPECT_GE(source, 0) << r.source;
            EXPECT_GE(destination, 0) << r.destination;
            mods << routing(source, destination, r.amount);
        }
        doc->setAttribute("activeMods", mods);
        doc->setAttribute("duophonicEnabled", 0); // every note on one voice, gliding from the last

        juce::MemoryBlock rewritten = writeStateBlob(*doc);
        rewritten.append(tail.getData(), tail.getSize());
        component->deleteAllTextElements();
        component->addTextElement(rewritten.toBase64Encoding());
        const juce::MemoryBlock outer = writeStateBlob(*host);
        plugin.setStateInformation(outer.getData(), static_cast<int>(outer.getSize()));
    }
};

// Seconds of glide for a knob value: 10^(3x - 3), the time constant of the one-pole glide.
double glideSeconds(double x) { return std::pow(10.0, 3.0 * x - 3.0); }

// Seconds of a modulation-envelope delay or hold knob: twice its knob curve.
double modEnvelopeSeconds(double x) { return 2.0 * std::exp(9.210340371891 * x) * 0.0001; }

// Hertz of a free LFO rate knob.
double lfoHertz(double x) { return 0.05 + 49.895905 * std::pow(x, 6.265364); }

const double kLead = 0.25; // the state's fade-in and the smoothers settle first

std::vector<Case> cases()
{
    using V = const std::vector<float>&;
    std::vector<Case> out;

    // A leap of two octaves: the pitch goes from a quarter of the way, in semitones, to three
    // quarters in ln 3 time constants.
    for (double knob : { 0.5, 0.7 })
        out.push_back({ knob == 0.5 ? "glide 0.5" : "glide 0.7",
                        { { "synth1Glide", knob }, { "synth1LegatoMode", 1.0 } }, // legato: no retrigger
                        {},
                        { { kLead, 69, true }, { kLead + 0.4, 93, true } },
                        kLead + 0.4 + 8.0 * glideSeconds(knob),
                        [](V x, double rate) {
                            const double leap = startOf(kLead + 0.4, rate);
                            const double quarter = leapDone(x, rate, leap, 0.25);
                            const double threeQuarters = leapDone(x, rate, leap, 0.75);
                            return quarter < 0.0 || threeQuarters < 0.0 ? -1.0 : threeQuarters - quarter;
                        },
                        std::log(3.0) * glideSeconds(knob) });

    const auto attackTo = [](double fraction) {
        return [fraction](V x, double rate) {
            const auto peaks = levels(x, rate);
            const double start = startOf(kLead, rate);
            const double full = peaks.empty() ? 0.0 : peaks.back().level;
            const double t = crossing(peaks, start, fraction * full, true);
            return t < 0.0 ? t : t - start;
        };
    };
    out.push_back({ "amp attack", { { "synth1AmpAttack", 0.4 } }, {}, { { kLead, 93, true } }, kLead + 1.2,
                    attackTo(0.5), 0.0 });

    // Decay to silence: from the level 30 ms into the note to a quarter of it; release from
    // full sustain to a quarter.
    out.push_back({ "amp decay",
                    { { "synth1AmpDecay", 0.3 }, { "synth1AmpSustain", 0.0 } },
                    {},
                    { { kLead, 93, true } },
                    kLead + 1.0,
                    [](V x, double rate) {
                        const auto peaks = levels(x, rate);
                        const double start = startOf(kLead, rate) + 0.03;
                        double level = -1.0;
                        for (size_t k = 1; k < peaks.size() && level < 0.0; ++k)
                            if (peaks[k].t >= start)
                                level = peaks[k - 1].level + (start - peaks[k - 1].t) / (peaks[k].t - peaks[k - 1].t)
                                                                 * (peaks[k].level - peaks[k - 1].level);
                        const double t = crossing(peaks, start, 0.25 * level, false);
                        return t < 0.0 ? t : t - start;
                    },
                    0.0 });
    out.push_back({ "amp release",
                    { { "synth1AmpRelease", 0.3 } },
                    {},
                    { { kLead, 93, true }, { kLead + 0.3, 93, false } },
                    kLead + 1.3,
                    [](V x, double rate) {
                        const auto peaks = levels(x, rate);
                        double full = 0.0;
                        for (const Peak& p : peaks)
                            if (p.t > kLead + 0.1 && p.t < kLead + 0.29)
                                full = std::max(full, p.level);
                        const double release = startOf(kLead + 0.3, rate);
                        const double t = crossing(peaks, release, 0.25 * full, false);
                        return t < 0.0 ? t : t - release;
                    },
                    0.0 });

    // The modulation envelope opens oscillator 1 after its delay.
    out.push_back({ "mod envelope delay",
                    { { "synth1Osc1Level", 0.0 }, { "synth1ModDelay", 0.8 }, { "synth1ModAttack", 0.0 },
                      { "synth1ModSustain", 1.0 } },
                    { { "Cntrl 1", "Mod Env", "Synth 1 Osc 1 Level", 1.0 } },
                    { { kLead, 93, true } },
                    kLead + 0.7,
                    [](V x, double rate) {
                        const auto peaks = levels(x, rate);
                        const double start = startOf(kLead, rate);
                        const double full = peaks.empty() ? 0.0 : peaks.back().level;
                        const double t = crossing(peaks, start, 0.5 * full, true);
                        return t < 0.0 ? t : t - start;
                    },
                    modEnvelopeSeconds(0.8) });

    // LFO 1 moves oscillator 1's level; one period of the movement is the time.
    out.push_back({ "LFO 1 rate",
                    { { "synth1Osc1Level", 0.6 }, { "synth1Lfo1Rate", 0.7 }, { "synth1Lfo1Wave", 0.0 },
                      { "synth1Lfo1Sync", 0.0 } },
                    { { "Cntrl 1", "LFO 1", "Synth 1 Osc 1 Level", 0.3 } },
                    { { kLead, 93, true } },
                    kLead + 2.3,
                    [](V x, double rate) {
                        const auto track = levelTrack(levels(x, rate), kLead + 0.3, kLead + 2.3);
                        return 1.0 / peakFrequency(track, 1000.0, 1.0, 20.0);
                    },
                    1.0 / lfoHertz(0.7) });

    // The delay alone (mix 1 keeps no dry sound) answers a short note after its time: a fraction
    // of the longest delay, 1.4 s.
    out.push_back({ "delay time",
                    { { "synth1DelayMix", 1.0 }, { "synth1DelayTime", 0.2 }, { "synth1DelayFeedback", 0.0 },
                      { "synth1DelaySync", 0.0 }, { "synth1DelayStereo", 0.0 }, { "synth1AmpDecay", 0.05 }, { "synth1AmpSustain", 0.0 } },
                    {},
                    { { kLead, 93, true } },
                    kLead + 0.6,
                    [](V x, double rate) {
                        const auto peaks = levels(x, rate);
                        double top = 0.0;
                        for (const Peak& p : peaks)
                            top = std::max(top, p.level);
                        const double start = startOf(kLead, rate);
                        const double t = crossing(peaks, start, 0.5 * top, true);
                        return t < 0.0 ? t : t - start;
                    },
                    0.2 * 1.4 });
    return out;
}
} // namespace rate_times

using namespace rate_times;

TEST_F(RateTimes, EveryTimedControlTakesTheSameTimeAtEveryHostRate)
{
    for (const Case& c : cases())
    {
        SCOPED_TRACE(c.name);
        std::vector<double> times;
        for (double rate : kRates)
        {
            const std::vector<float> sound = play(c, rate);
            ASSERT_TRUE(allFinite(sound)) << rate;
            times.push_back(c.measure(sound, rate));
        }
        // Where the control has no time of its own, the 44.1 kHz sound defines it.
        const double reference = c.due > 0.0 ? c.due : times[1];
        ASSERT_GT(reference, 0.0) << "the 44.1 kHz sound shows the time";
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(times[k], reference, kTolerance * reference) << kRates[k] << " Hz";
    }
}
