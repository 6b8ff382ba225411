// Notes a few frames to a few milliseconds apart on the presets whose tempo-locked LFOs restart
// with every key: they gate the level, jump octaves, step or sweep the filter. A legato run puts
// each note-on on the frame of the note-off before it, in either order; a detached run lets each
// note go half-way to the next. At any host buffer and at 22.05, 48 and 192 kHz the phrase must
// sound as it does at a buffer of 512.
#include "processor_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr int kReferenceBuffer = 512;
constexpr int kRandomLargest = 1024;
constexpr int kNotesPerRun = 32;
constexpr double kSettleSeconds = 0.25; // the instance settles into the preset before the notes
constexpr double kRunGapSeconds = 0.05;
// Each run starts on a frame where the processor takes the host's position again for the
// tempo-locked LFOs, every 256 frames of the host's time line, and the runs of notes up to 128
// frames apart meet more of those frames: a note there follows a key reset or the host's phase.
constexpr int kPositionGrid = 256;
constexpr double kTailSeconds = 0.15;
constexpr double kTempo = 120.0;
// In every 20 ms stretch what is left once the reference is taken away lies 40 dB below the
// reference: too little to move the stretch's level by 0.1 dB, where the faults this guards
// against moved it by 2.6 to 5.8 dB.
constexpr int kStretchesPerSecond = 50;
constexpr double kResidualDb = -40.0;
constexpr double kSilence = 1.0e-3; // stretches below -60 dBFS on both sides are silence

struct TimedMessage
{
    int frame;
    juce::MidiMessage message;
};

enum class LegatoRun
{
    offThenOn, // legato, the note-off of the note before first at the shared frame
    onThenOff, // legato, the note-on first
    detached,
};

struct FastPhrase
{
    std::vector<TimedMessage> events;
    int frames = 0;
};

FastPhrase fastPhrase(double rate, int spacing)
{
    const int notes[] = { 36, 43, 48, 40, 31, 38, 45, 33 };
    const auto note = [&](int i) { return notes[i % int(std::size(notes))]; };
    FastPhrase p;
    const auto onGrid = [](int frame) { return (frame + kPositionGrid - 1) / kPositionGrid * kPositionGrid; };
    int at = onGrid(int(kSettleSeconds * rate));
    for (const LegatoRun run : { LegatoRun::offThenOn, LegatoRun::onThenOff, LegatoRun::detached })
    {
        for (int i = 0; i < kNotesPerRun; ++i)
        {
            const int frame = at + i * spacing;
            const juce::MidiMessage on = juce::MidiMessage::noteOn(1, note(i), juce::uint8(100));
            if (run == LegatoRun::detached)
            {
                p.events.push_back({ frame, on });
                p.events.push_back({ frame + spacing / 2, juce::MidiMessage::noteOff(1, note(i)) });
                continue;
            }
            if (i > 0 && run == LegatoRun::offThenOn)
                p.events.push_back({ frame, juce::MidiMessage::noteOff(1, note(i - 1)) });
            p.events.push_back({ frame, on });
            if (i > 0 && run == LegatoRun::onThenOff)
                p.events.push_back({ frame, juce::MidiMessage::noteOff(1, note(i - 1)) });
        }
        at += kNotesPerRun * spacing;
        if (run != LegatoRun::detached)
            p.events.push_back({ at, juce::MidiMessage::noteOff(1, note(kNotesPerRun - 1)) });
        at = onGrid(at + int(kRunGapSeconds * rate));
    }
    std::stable_sort(p.events.begin(), p.events.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.frame < b.frame; });
    p.frames = at + int(kTailSeconds * rate);
    return p;
}

// The program played by a fresh processor in host blocks of `buffer` frames (0: random sizes up
// to 1,024), with a host playing at 120 per minute from the start; both channels, one after the
// other.
std::vector<float> playFastPhrase(int program, double rate, int buffer, const FastPhrase& phrase)
{
    const auto p = freshProcessor(0);
    p->setCurrentProgram(program);
    const int prepared = buffer > 0 ? buffer : kRandomLargest;
    p->setPlayConfigDetails(0, 2, rate, prepared);
    p->prepareToPlay(rate, prepared);
    TestPlayHead head;
    head.playing = true;
    head.bpm = kTempo;
    p->setPlayHead(&head);
    std::mt19937 random(11);
    std::vector<float> left, right;
    juce::AudioBuffer<float> block(2, prepared);
    size_t next = 0;
    for (int start = 0; start < phrase.frames;)
    {
        const int size = buffer > 0 ? buffer : std::uniform_int_distribution<int>(1, kRandomLargest)(random);
        const int n = std::min(size, phrase.frames - start);
        block.setSize(2, n, false, false, true);
        block.clear();
        juce::MidiBuffer midi;
        for (; next < phrase.events.size() && phrase.events[next].frame < start + n; ++next)
            midi.addEvent(phrase.events[next].message, phrase.events[next].frame - start);
        head.samples = start;
        head.ppq = double(start) * kTempo / (60.0 * rate);
        p->processBlock(block, midi);
        left.insert(left.end(), block.getReadPointer(0), block.getReadPointer(0) + n);
        right.insert(right.end(), block.getReadPointer(1), block.getReadPointer(1) + n);
        start += n;
    }
    p->setPlayHead(nullptr);
    p->releaseResources();
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// Every audible 20 ms stretch of the render against the reference: the residual at least 40 dB
// down. Returns the number of stretches that strayed, reporting the first few.
int strayedStretches(const std::vector<float>& reference, const std::vector<float>& render, double rate)
{
    const size_t stretch = size_t(rate / kStretchesPerSecond);
    int strayed = 0;
    for (size_t at = 0; at + stretch <= reference.size(); at += stretch)
    {
        double want = 0.0, got = 0.0, residual = 0.0;
        for (size_t i = at; i < at + stretch; ++i)
        {
            want += double(reference[i]) * reference[i];
            got += double(render[i]) * render[i];
            residual += (double(render[i]) - reference[i]) * (double(render[i]) - reference[i]);
        }
        want = std::sqrt(want / double(stretch));
        got = std::sqrt(got / double(stretch));
        residual = std::sqrt(residual / double(stretch));
        if (std::max(want, got) < kSilence)
            continue;
        const double db = 20.0 * std::log10(std::max(residual, 1e-12) / std::max(want, kSilence));
        if (!(db <= kResidualDb) && ++strayed <= 3)
            ADD_FAILURE() << "at " << double(at % (reference.size() / 2)) / rate << " s ("
                          << (at < reference.size() / 2 ? "left" : "right") << "): residual " << db << " dB";
    }
    return strayed;
}
} // namespace

TEST(FastLegato, ArpeggiatedAndGatedPresetsSoundTheSameAtEveryBuffer)
{
    const FixedRandomSeed seed;
    const char* const presets[] = { "Trance Gate",      "Syncopation",   "Trigger Happy", "Sample and Hold",
                                    "Bouncing Octaves", "Random Steps",  "Chopper",       "Wub Machine" };
    const int spacings[] = { 8, 16, 32, 48, 96, 160, 200 };
    const int buffers[] = { 1, 7, 16, 33, 100, 129, 1000, 4096, 0 };
    const double rates[] = { 22050.0, 48000.0, 192000.0 };
    const auto names = freshProcessor(0);
    // Each (preset, spacing) is played at one buffer and rate, in turn, so that the table covers
    // every buffer at every rate.
    int turn = 0;
    for (const char* name : presets)
    {
        const int program = programNamed(*names, name);
        ASSERT_GE(program, 0) << name;
        for (const int spacing : spacings)
        {
            const int buffer = buffers[size_t(turn) % std::size(buffers)];
            const double rate = rates[size_t(turn) / std::size(buffers) % std::size(rates)];
            ++turn;
            SCOPED_TRACE(std::string(name) + ", notes " + std::to_string(spacing) + " frames apart, buffer "
                         + (buffer > 0 ? std::to_string(buffer) : std::string("random")) + " at "
                         + std::to_string(int(rate)) + " Hz");
            const FastPhrase phrase = fastPhrase(rate, spacing);
            const std::vector<float> reference = playFastPhrase(program, rate, kReferenceBuffer, phrase);
            const std::vector<float> render = playFastPhrase(program, rate, buffer, phrase);
            ASSERT_EQ(render.size(), reference.size());
            EXPECT_EQ(strayedStretches(reference, render, rate), 0) << "stretches that strayed";
        }
    }
}
