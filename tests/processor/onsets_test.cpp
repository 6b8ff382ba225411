// Events take effect on their own frame whatever the host's buffer: a note starts and stops, the
// sustain pedal lets go and a note's accent opens, where its MIDI event lies, at buffers from one frame to 4,096 and of
// sizes that change at every call, played by the processor and through the built VST3 bundle. A
// VST3 host sends the pedal and the pitch bend as points of parameters that the plug-in's MIDI
// mapping names; the framework's host keeps one point per parameter per block at its start, so
// those go through a host of our own that sends each point at its frame.
#include "bare_vst3_host.h"
#include "vst3_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kRate = 48000.0;

// The output stage's interpolation lags its input by one host frame, and the amplifier's fastest
// attack passes -40 dB within two frames of its start.
constexpr int kOutputLag = 1;
constexpr int kAttackFrames = 2;

struct TimedNote
{
    int on;           // frame of the note-on in the render
    int off;          // frame of the note-off
    int pedalUp = -1; // frame of the pedal's release, with the pedal down since the note-on
};

// The positions fall at every kind of place in a block: its first and last frames, its middle, a
// frame after a power of two; with each note 4,800 frames after the one before (0.1 s), they move
// against blocks of any size. The pedal holds every pedalEvery-th note (none when 0).
std::vector<TimedNote> phraseOfNotes(int pedalEvery = 3)
{
    const int offsets[] = { 0, 1, 7, 31, 63, 64, 100, 127, 128, 129, 200, 255, 256, 311, 383, 500, 511, 777 };
    const int lengths[] = { 481, 1200, 1400, 97, 333, 1800 };
    std::vector<TimedNote> notes;
    int k = 0;
    for (const int offset : offsets)
    {
        const int on = 4800 * (k + 2) + offset;
        const int length = lengths[static_cast<size_t>(k) % std::size(lengths)];
        // A held note sounds past its note-off; the pedal's release ends it.
        if (pedalEvery > 0 && k % pedalEvery == pedalEvery - 1)
            notes.push_back({ on, on + length / 2, on + length });
        else
            notes.push_back({ on, on + length });
        ++k;
    }
    return notes;
}

// The host's block sizes: one size, or random sizes from 1 to `largest` when size is 0.
class OnsetBlockSizes
{
public:
    OnsetBlockSizes(int size, int largest) : size(size), largest(largest), random(77) {}
    int next() { return size > 0 ? size : std::uniform_int_distribution<int>(1, largest)(random); }
    int prepared() const { return size > 0 ? size : largest; }
    int size;
    int largest;

private:
    std::mt19937 random;
};

// Plays the notes through p in host blocks and returns the left channel; setSound sets the sound
// once p is prepared. The pedal goes down with every note that has a pedalUp and up at that frame.
std::vector<float> play(juce::AudioProcessor& p, OnsetBlockSizes blocks, const std::vector<TimedNote>& notes,
                        const std::function<void()>& setSound, bool alternateVelocities = false)
{
    struct Event
    {
        int frame;
        juce::MidiMessage message;
    };
    std::vector<Event> events;
    for (const TimedNote& n : notes)
    {
        // Alternating: the first note soft, the next at full velocity, and so on.
        const bool loud = !alternateVelocities || (&n - notes.data()) % 2 == 1;
        if (n.pedalUp >= 0)
            events.push_back({ n.on, juce::MidiMessage::controllerEvent(1, 64, 127) });
        events.push_back({ n.on, juce::MidiMessage::noteOn(1, 45, loud ? 1.0f : 0.4f) });
        events.push_back({ n.off, juce::MidiMessage::noteOff(1, 45) });
        if (n.pedalUp >= 0)
            events.push_back({ n.pedalUp, juce::MidiMessage::controllerEvent(1, 64, 0) });
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });

    const int total = std::max(notes.back().off, notes.back().pedalUp) + 9600;
    p.setPlayConfigDetails(0, 2, kRate, blocks.prepared());
    p.prepareToPlay(kRate, blocks.prepared());
    setSound();
    std::vector<float> out;
    out.reserve(static_cast<size_t>(total));
    juce::AudioBuffer<float> buffer(2, blocks.prepared());
    size_t next = 0;
    for (int start = 0; start < total;)
    {
        const int n = std::min(blocks.next(), total - start);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        juce::MidiBuffer midi;
        for (; next < events.size() && events[next].frame < start + n; ++next)
            midi.addEvent(events[next].message, events[next].frame - start);
        p.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
        start += n;
    }
    p.releaseResources();
    return out;
}

struct Heard
{
    int onset;
    int end;
};

// Where each note starts and ends: the first and the last frame above a hundredth of its peak
// (-40 dB; what the notes before leave ringing lies below that). The search starts 10 ms before
// the note-on, further than any note ever came early.
std::vector<Heard> hear(const std::vector<float>& x, const std::vector<TimedNote>& notes)
{
    std::vector<Heard> heard;
    for (const TimedNote& n : notes)
    {
        const int from = n.on - 480;
        const int to = std::max(n.off, n.pedalUp) + 2400;
        float peakLevel = 0.0f;
        for (int i = from; i < to; ++i)
            peakLevel = std::max(peakLevel, std::abs(x[static_cast<size_t>(i)]));
        int first = -1;
        int last = -1;
        for (int i = from; i < to; ++i)
            if (std::abs(x[static_cast<size_t>(i)]) > 0.01f * peakLevel)
            {
                first = first < 0 ? i : first;
                last = i;
            }
        heard.push_back({ first, last });
    }
    return heard;
}

// The sharpest sound on offer: one layer's square wave, restarted by every key, through the open
// filter, its amplifier opening at once, holding fully and closing at once. Normalised values.
struct Setting
{
    const char* id;
    float value;
};
const Setting kSharpSound[] = {
    { "synth1OscWave", 1.0f },   { "synth1OscKeyReset", 1.0f }, { "synth1Osc2Level", 0.0f },
    { "synth1SubLevel", 0.0f },  { "synth1NoiseLevel", 0.0f },  { "synth1LowPassCutoff", 1.0f },
    { "synth1AmpAttack", 0.0f }, { "synth1AmpSustain", 1.0f },  { "synth1AmpRelease", 0.0f },
    { "synth2MixerMute", 1.0f }, { "compMix", 0.0f },
};

void sharpen(const std::function<juce::AudioProcessorParameter*(const char*)>& parameter)
{
    for (const Setting& s : kSharpSound)
    {
        juce::AudioProcessorParameter* p = parameter(s.id);
        ASSERT_NE(p, nullptr) << s.id;
        p->setValueNotifyingHost(s.value);
    }
}

juce::AudioProcessorParameter* ownParameter(juce::AudioProcessor& p, const char* id)
{
    for (auto* parameter : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter);
            withId != nullptr && withId->paramID == id)
            return parameter;
    return nullptr;
}

struct BufferCase
{
    const char* name;
    int size; // 0: random sizes up to 1,024
};
const BufferCase kBuffers[] = { { "1", 1 },     { "7", 7 },       { "32", 32 },    { "100", 100 },
                                { "512", 512 }, { "4096", 4096 }, { "random", 0 } };

// At a buffer of one frame every event has a host block of its own, so that it cannot take effect
// anywhere but on its frame: there each note is heard from its note-on on, after the output's lag
// and the attack's first frames. At any other buffer each note starts and ends where it does
// there, within one frame.
void expectOnTheirFrames(const std::vector<Heard>& heard, const std::vector<Heard>& singleFrames,
                         const std::vector<TimedNote>& notes, const char* buffer)
{
    ASSERT_EQ(heard.size(), notes.size());
    for (size_t k = 0; k < notes.size(); ++k)
    {
        SCOPED_TRACE(testing::Message() << "buffer " << buffer << ", note at " << notes[k].on);
        EXPECT_GE(singleFrames[k].onset, notes[k].on);
        EXPECT_LE(singleFrames[k].onset, notes[k].on + kOutputLag + kAttackFrames);
        if (notes[k].pedalUp >= 0)
        {
            EXPECT_GE(singleFrames[k].end, notes[k].pedalUp) << "the pedal let the note go at its note-off";
        }
        EXPECT_NEAR(heard[k].onset, singleFrames[k].onset, 1);
        EXPECT_NEAR(heard[k].end, singleFrames[k].end, 1)
            << (notes[k].pedalUp >= 0 ? "the pedal's release" : "its note-off");
    }
}

class OnsetsThroughTheBundle : public HostedBundleTest
{
};

std::vector<Heard> playedByTheProcessor(const BufferCase& b, const std::vector<TimedNote>& notes)
{
    auto p = freshProcessor<VelmoraProcessor>(0);
    const auto sound = [&] { sharpen([&](const char* id) { return ownParameter(*p, id); }); };
    return hear(play(*p, OnsetBlockSizes(b.size, 1024), notes, sound), notes);
}

// Each note's level (dB) over its first 20 ms, from the frame its attack has passed.
std::vector<double> firstLevels(const std::vector<float>& x, const std::vector<TimedNote>& notes)
{
    constexpr int kFrames = 960;
    std::vector<double> levels;
    for (const TimedNote& n : notes)
    {
        const int from = n.on + kOutputLag + kAttackFrames;
        double sum = 0.0;
        for (int i = from; i < from + kFrames; ++i)
            sum += double(x[static_cast<size_t>(i)]) * double(x[static_cast<size_t>(i)]);
        levels.push_back(10.0 * std::log10(sum / kFrames + 1e-30));
    }
    return levels;
}

// An acid sound whose accent opens its filter and shortens its filter envelope, with the accent
// on or off, its notes soft and loud in turn.
std::vector<double> accentedLevels(const BufferCase& b, const std::vector<TimedNote>& notes, bool accent)
{
    auto p = freshProcessor<VelmoraProcessor>(0);
    const auto sound = [&] {
        for (int i = 0; i < p->getNumPrograms(); ++i)
            if (p->getProgramName(i) == "Hard Acid")
                p->setCurrentProgram(i);
        EXPECT_EQ(p->getProgramName(p->getCurrentProgram()), "Hard Acid");
        ownParameter(*p, "synth1Accent")->setValueNotifyingHost(accent ? 1.0f : 0.0f);
    };
    return firstLevels(play(*p, OnsetBlockSizes(b.size, 1024), notes, sound, true), notes);
}

// What our own host sends besides notes: a point of the parameter the plug-in maps a MIDI
// controller to (a CC number, kPitchBend or kAfterTouch), normalised.
struct ControllerPoint
{
    int frame;
    Steinberg::Vst::CtrlNumber controller;
    double value;
};

// Plays the notes (the pedal down with every note that has a pedalUp, up at that frame) and the
// points through the built bundle in our own host, the sharp sound set by points at the first
// frame; returns the left channel.
std::vector<float> playByOurOwnHost(OnsetBlockSizes blocks, const std::vector<TimedNote>& notes,
                                    std::vector<ControllerPoint> points)
{
    using Steinberg::Vst::ParamID;
    BareVst3Host host(VELMORA_VST3_BUNDLE);
    if (!host.start(kRate, 1024))
    {
        ADD_FAILURE() << host.error();
        return {};
    }
    for (const TimedNote& n : notes)
        if (n.pedalUp >= 0)
        {
            points.push_back({ n.on, Steinberg::Vst::kCtrlSustainOnOff, 1.0 });
            points.push_back({ n.pedalUp, Steinberg::Vst::kCtrlSustainOnOff, 0.0 });
        }
    std::stable_sort(points.begin(), points.end(),
                     [](const ControllerPoint& a, const ControllerPoint& b) { return a.frame < b.frame; });
    std::vector<ParamID> ids;
    for (const ControllerPoint& point : points)
    {
        ParamID id = 0;
        EXPECT_TRUE(host.controllerParameter(point.controller, id)) << "controller " << point.controller;
        ids.push_back(id);
    }
    struct NoteEvent
    {
        int frame;
        bool on;
    };
    std::vector<NoteEvent> events;
    for (const TimedNote& n : notes)
    {
        events.push_back({ n.on, true });
        events.push_back({ n.off, false });
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.frame < b.frame; });

    int total = 0;
    for (const TimedNote& n : notes)
        total = std::max({ total, n.off, n.pedalUp });
    for (const ControllerPoint& point : points)
        total = std::max(total, point.frame);
    total += 9600;
    std::vector<float> out(static_cast<size_t>(total));
    std::vector<float> right(1024);
    size_t nextEvent = 0;
    size_t nextPoint = 0;
    for (int start = 0; start < total;)
    {
        const int n = std::min(blocks.next(), total - start);
        if (start == 0)
            for (const Setting& s : kSharpSound)
                host.parameter(0, static_cast<ParamID>(wrapperIdFor(s.id).getLargeIntValue()), s.value);
        for (; nextEvent < events.size() && events[nextEvent].frame < start + n; ++nextEvent)
        {
            const int offset = events[nextEvent].frame - start;
            events[nextEvent].on ? host.noteOn(offset, 45, 1.0f) : host.noteOff(offset, 45);
        }
        for (; nextPoint < points.size() && points[nextPoint].frame < start + n; ++nextPoint)
            host.parameter(points[nextPoint].frame - start, ids[nextPoint], points[nextPoint].value);
        EXPECT_TRUE(host.process(n, out.data() + start, right.data()));
        start += n;
    }
    EXPECT_TRUE(host.shutdown()) << "the plug-in kept references to the host's objects";
    return out;
}

// Rising zero crossings of x in [from, to), at fractions of a frame.
std::vector<double> risingCrossings(const std::vector<float>& x, int from, int to)
{
    std::vector<double> crossings;
    for (int i = std::max(from, 1); i < to; ++i)
    {
        const float a = x[static_cast<size_t>(i - 1)];
        const float b = x[static_cast<size_t>(i)];
        if (a < 0.0f && b >= 0.0f)
            crossings.push_back(i - 1 + double(a) / double(a - b));
    }
    return crossings;
}

// Where a held tone's pitch changes near `frame`: the crossings of its last 3,000 frames before
// and of 3,000 frames from 600 after (past the period in which the change falls) each lie on a
// line of steady period; the change is where the two lines' phases meet.
double pitchChangeNear(const std::vector<float>& x, int frame)
{
    const std::vector<double> c = risingCrossings(x, frame - 3000, frame + 3600);
    double sums[2][5] = {}; // per line: n, sum i, sum t, sum i*i, sum i*t
    for (size_t i = 0; i < c.size(); ++i)
    {
        if (c[i] >= frame && c[i] < frame + 600)
            continue;
        double* s = sums[c[i] < frame ? 0 : 1];
        const double k = double(i);
        s[0] += 1.0, s[1] += k, s[2] += c[i], s[3] += k * k, s[4] += k * c[i];
    }
    double start[2];
    double period[2];
    for (int line = 0; line < 2; ++line)
    {
        const double* s = sums[line];
        period[line] = (s[0] * s[4] - s[1] * s[2]) / (s[0] * s[3] - s[1] * s[1]);
        start[line] = (s[2] - period[line] * s[1]) / s[0];
    }
    return (start[0] / period[0] - start[1] / period[1]) / (1.0 / period[0] - 1.0 / period[1]);
}

// Bends of the pitch wheel between its ends (-2 and +2 semitones), each at a frame of the phrase,
// and the note they bend, held across them all.
std::vector<ControllerPoint> bendsOfThePhrase(const std::vector<TimedNote>& phrase)
{
    std::vector<ControllerPoint> bends { { 0, Steinberg::Vst::kPitchBend, 0.0 } };
    for (size_t k = 0; k < phrase.size(); ++k)
        bends.push_back({ phrase[k].on, Steinberg::Vst::kPitchBend, k % 2 == 0 ? 1.0 : 0.0 });
    return bends;
}
} // namespace

TEST(Onsets, NotesAndThePedalTakeEffectOnTheirOwnFrameAtAnyHostBuffer)
{
    const std::vector<TimedNote> notes = phraseOfNotes();
    const std::vector<Heard> singleFrames = playedByTheProcessor(kBuffers[0], notes);
    for (const BufferCase& b : kBuffers)
        expectOnTheirFrames(b.size == 1 ? singleFrames : playedByTheProcessor(b, notes), singleFrames, notes, b.name);
}

// An accent opens the filter of a loud note and lets go on the soft one after it, each from the
// note's own frame: over each note's first 20 ms, at every buffer, as at a buffer of one frame.
TEST(Onsets, AnAccentTakesEffectOnItsNotesFrameAtAnyHostBuffer)
{
    const std::vector<TimedNote> notes = phraseOfNotes(0);
    const std::vector<double> plain = accentedLevels(kBuffers[0], notes, false);
    const std::vector<double> singleFrames = accentedLevels(kBuffers[0], notes, true);
    double change = 0.0;
    for (size_t k = 1; k < notes.size(); k += 2)
        change += std::abs(singleFrames[k] - plain[k]) / double(notes.size() / 2);
    EXPECT_GT(change, 1.0) << "the loud notes sound as without the accent";
    for (const BufferCase& b : kBuffers)
    {
        const std::vector<double> heard = b.size == 1 ? singleFrames : accentedLevels(b, notes, true);
        for (size_t k = 0; k < notes.size(); ++k)
            EXPECT_NEAR(heard[k], singleFrames[k], 0.5) << "buffer " << b.name << ", note at " << notes[k].on;
    }
}

TEST_F(OnsetsThroughTheBundle, NotesTakeEffectOnTheirOwnFrameAtAnyHostBuffer)
{
    const std::vector<TimedNote> notes = phraseOfNotes(0);
    const auto hosted = [&](const BufferCase& b) {
        auto plugin = loadBundle(kRate, 1024);
        if (plugin == nullptr)
            return std::vector<Heard>();
        const auto sound = [&] { sharpen([&](const char* id) { return hostedParameter(*plugin, id); }); };
        return hear(play(*plugin, OnsetBlockSizes(b.size, 1024), notes, sound), notes);
    };
    const std::vector<Heard> singleFrames = hosted(kBuffers[0]);
    for (const BufferCase& b : { BufferCase { "100", 100 }, BufferCase { "random", 0 } })
        expectOnTheirFrames(hosted(b), singleFrames, notes, b.name);
}

class OnsetsThroughOurOwnHost : public ::testing::Test
{
protected:
    void SetUp() override { freshConfigFolder(); }
};

// What the host asks before it sends controllers: the mapping names a parameter of its own for the
// pedal, the mod wheel, the pitch bend and the channel pressure.
TEST_F(OnsetsThroughOurOwnHost, TheMidiMappingNamesAParameterForEachController)
{
    BareVst3Host host(VELMORA_VST3_BUNDLE);
    ASSERT_TRUE(host.ok()) << host.error();
    std::vector<Steinberg::Vst::ParamID> ids;
    using namespace Steinberg::Vst;
    for (const CtrlNumber controller : { kCtrlSustainOnOff, kCtrlModWheel, kPitchBend, kAfterTouch })
    {
        Steinberg::Vst::ParamID id = 0;
        EXPECT_TRUE(host.controllerParameter(controller, id)) << "controller " << controller;
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "controller " << controller;
        ids.push_back(id);
    }
    EXPECT_TRUE(host.shutdown()) << "the plug-in kept references to the host's objects";
}

// The pedal goes down with a note and lets go 97 to 1,800 frames later: at larger buffers its two
// points and the note's events often share a block.
TEST_F(OnsetsThroughOurOwnHost, ThePedalsReleaseEndsHeldNotesOnItsOwnFrameAtAnyHostBuffer)
{
    const std::vector<TimedNote> notes = phraseOfNotes(2);
    const std::vector<Heard> singleFrames = hear(playByOurOwnHost(OnsetBlockSizes(1, 1024), notes, {}), notes);
    for (const BufferCase& b : { BufferCase { "100", 100 }, BufferCase { "512", 512 }, BufferCase { "random", 0 } })
        expectOnTheirFrames(hear(playByOurOwnHost(OnsetBlockSizes(b.size, 1024), notes, {}), notes), singleFrames,
                            notes, b.name);
}

// A note held while the wheel jumps between its ends (a major third, whose periods differ by a
// fifth) at frames all over the host's blocks. The wheel's change is taken at the next point of the
// engine's controller grid and smoothed, so the phase lines of the two pitches meet a little after
// the bend's frame; wherever that is, at every buffer it is where it is at a buffer of one frame,
// within one frame.
TEST_F(OnsetsThroughOurOwnHost, APitchBendTakesEffectOnItsOwnFrameAtAnyHostBuffer)
{
    const std::vector<TimedNote> phrase = phraseOfNotes(0);
    const std::vector<TimedNote> held { { 4800, phrase.back().on + 4800 } };
    const std::vector<ControllerPoint> bends = bendsOfThePhrase(phrase);
    const auto changes = [&](const BufferCase& b) {
        const std::vector<float> x = playByOurOwnHost(OnsetBlockSizes(b.size, 1024), held, bends);
        std::vector<double> at;
        for (const TimedNote& n : phrase)
            at.push_back(x.empty() ? 0.0 : pitchChangeNear(x, n.on));
        return at;
    };
    const std::vector<double> singleFrames = changes(kBuffers[0]);
    for (size_t k = 0; k < phrase.size(); ++k)
        EXPECT_GT(singleFrames[k], phrase[k].on) << "the bend at " << phrase[k].on << " came early";
    for (const BufferCase& b : { BufferCase { "100", 100 }, BufferCase { "512", 512 }, BufferCase { "random", 0 } })
    {
        const std::vector<double> heard = changes(b);
        for (size_t k = 0; k < phrase.size(); ++k)
            EXPECT_NEAR(heard[k], singleFrames[k], 1.0) << "buffer " << b.name << ", bend at " << phrase[k].on;
    }
}
