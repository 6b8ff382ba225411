// Events take effect on their own frame whatever the host's buffer: a note starts and stops, the
// sustain pedal lets go and a note's accent opens, where its MIDI event lies, at buffers from one frame to 4,096 and of
// sizes that change at every call, played by the processor and through the built VST3 bundle (its
// notes without the pedal, which the VST3 wrapper carries as a parameter change, not as MIDI).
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
// against blocks of any size.
std::vector<TimedNote> phraseOfNotes(bool pedal = true)
{
    const int offsets[] = { 0, 1, 7, 31, 63, 64, 100, 127, 128, 129, 200, 255, 256, 311, 383, 500, 511, 777 };
    const int lengths[] = { 481, 1200, 1400, 97, 333, 1800 }; // the pedal holds the third and sixth
    std::vector<TimedNote> notes;
    int k = 0;
    for (const int offset : offsets)
    {
        const int on = 4800 * (k + 2) + offset;
        const int length = lengths[static_cast<size_t>(k) % std::size(lengths)];
        // Every third note is held by the pedal past its note-off; the pedal's release ends it.
        if (pedal && k % 3 == 2)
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
void sharpen(const std::function<juce::AudioProcessorParameter*(const char*)>& parameter)
{
    struct Setting
    {
        const char* id;
        float value;
    };
    const Setting settings[] = {
        { "synth1OscWave", 1.0f },      { "synth1OscKeyReset", 1.0f }, { "synth1Osc2Level", 0.0f },
        { "synth1SubLevel", 0.0f },     { "synth1NoiseLevel", 0.0f },  { "synth1LowPassCutoff", 1.0f },
        { "synth1AmpAttack", 0.0f },    { "synth1AmpSustain", 1.0f },  { "synth1AmpRelease", 0.0f },
        { "synth2MixerMute", 1.0f },    { "compMix", 0.0f },
    };
    for (const Setting& s : settings)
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
    const std::vector<TimedNote> notes = phraseOfNotes(false);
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
    const std::vector<TimedNote> notes = phraseOfNotes(false);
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
