// What the processor plays depends on the host's calls and their frames alone, not on when its
// housekeeping (the message thread's timer, at moments of the wall clock) happens to run between
// them: a sound loaded while no audio runs, and a controller routed by the controller map, play the
// same whether a tick comes before the first block, after every block, now and then or not at all.
#include "processor_fixture.h"
#include "processor/factory_presets.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kTickTestRate = 48000.0;
constexpr int kTickTestBlock = 129; // an odd size, so that events fall inside blocks

enum class HousekeepingTicks
{
    never,
    beforeTheFirstBlock,
    beforeAndAfterEveryBlock,
    afterEveryThirteenthBlock, // a timer's period against faster or slower blocks
};

const char* tickText(HousekeepingTicks ticks)
{
    switch (ticks)
    {
    case HousekeepingTicks::never: return "no tick";
    case HousekeepingTicks::beforeTheFirstBlock: return "a tick before the first block";
    case HousekeepingTicks::beforeAndAfterEveryBlock: return "a tick before and after every block";
    case HousekeepingTicks::afterEveryThirteenthBlock: return "a tick after every thirteenth block";
    }
    return "";
}

struct TickTestEvent
{
    int frame;
    juce::MidiMessage message;
};

// The program played from a fresh processor as velmora-render and a host play it: the program
// chosen, the processor prepared, the events in host blocks of kTickTestBlock; the left channel
// over `frames`, or nothing when there is no such program.
std::vector<float> playWithTicks(int program, const std::vector<TickTestEvent>& events, int frames,
                                 HousekeepingTicks ticks)
{
    const auto p = freshProcessor(0);
    if (program < 0 || program >= p->getNumPrograms())
        return {};
    p->setCurrentProgram(program);
    if (ticks == HousekeepingTicks::beforeTheFirstBlock || ticks == HousekeepingTicks::beforeAndAfterEveryBlock)
        p->runHousekeeping();
    p->setPlayConfigDetails(0, 2, kTickTestRate, kTickTestBlock);
    p->prepareToPlay(kTickTestRate, kTickTestBlock);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, kTickTestBlock);
    size_t next = 0;
    for (int start = 0, block = 1; start < frames; start += kTickTestBlock, ++block)
    {
        juce::MidiBuffer midi;
        for (; next < events.size() && events[next].frame < start + kTickTestBlock; ++next)
            midi.addEvent(events[next].message, events[next].frame - start);
        buffer.clear();
        p->processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kTickTestBlock);
        if (ticks == HousekeepingTicks::beforeAndAfterEveryBlock
            || (ticks == HousekeepingTicks::afterEveryThirteenthBlock && block % 13 == 0))
            p->runHousekeeping();
    }
    p->releaseResources();
    out.resize(size_t(frames));
    return out;
}

size_t firstDifferingFrame(const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return i;
    return a.size() == b.size() ? std::string::npos : n;
}
} // namespace

// Programs whose modulation routings a tick before the first block used to leave without their
// sources' histories: the mod envelope sweeping a synced oscillator's pitch, an LFO moving the
// filter.
TEST(HousekeepingTiming, AProgramSoundsTheSameWheneverTheHousekeepingRuns)
{
    const FixedRandomSeed seed;
    constexpr int kNoteOn = 10210;
    constexpr int kNoteOff = 20000;
    constexpr int kFrames = 26000;
    const std::vector<TickTestEvent> note { { kNoteOn, juce::MidiMessage::noteOn(1, 33, juce::uint8(100)) },
                                            { kNoteOff, juce::MidiMessage::noteOff(1, 33) } };
    for (const char* name : { "Metal Sync Bass", "Reese Motor" })
    {
        SCOPED_TRACE(name);
        const int program = programNamed(*freshProcessor(0), name);
        const std::vector<float> untouched = playWithTicks(program, note, kFrames, HousekeepingTicks::never);
        ASSERT_EQ(untouched.size(), size_t(kFrames));
        EXPECT_GT(rms(untouched.data() + kNoteOn, kNoteOff - kNoteOn), 1e-3); // the note sounds
        for (const HousekeepingTicks ticks :
             { HousekeepingTicks::beforeTheFirstBlock, HousekeepingTicks::beforeAndAfterEveryBlock })
        {
            SCOPED_TRACE(tickText(ticks));
            EXPECT_EQ(firstDifferingFrame(playWithTicks(program, note, kFrames, ticks), untouched), std::string::npos);
        }
    }
}

// A controller that the controller map routes to a parameter (the default map's 74 to the layer 1
// cutoff) moves the sound on its own frame, and keeps it there: the host's parameter follows on
// the message thread whenever its housekeeping runs, and until then the value the audio thread
// polls from the host must not take the sound back.
TEST(HousekeepingTiming, AMappedControllerMovesTheSoundWheneverTheHousekeepingRuns)
{
    const FixedRandomSeed seed;
    constexpr int kClosed = 6017;
    constexpr int kOpened = 16033;
    constexpr int kFrames = 26000;
    const std::vector<TickTestEvent> events {
        { 1000, juce::MidiMessage::noteOn(1, 57, juce::uint8(100)) },
        { kClosed, juce::MidiMessage::controllerEvent(1, 74, 0) },
        { kOpened, juce::MidiMessage::controllerEvent(1, 74, 127) },
        { kFrames - 100, juce::MidiMessage::noteOff(1, 57) },
    };
    const std::vector<float> reference =
        playWithTicks(kInitProgram, events, kFrames, HousekeepingTicks::beforeAndAfterEveryBlock);
    ASSERT_EQ(reference.size(), size_t(kFrames));
    // A 110 Hz oscillator (A3 an octave down) through the ladder closed to its lowest cutoff
    // (about 23 Hz: more than two octaves below at 24 dB an octave, well over 20 dB down)
    // against the ladder open.
    const double closed = rms(reference.data() + kClosed + 2000, 6000);
    const double opened = rms(reference.data() + kOpened + 2000, 6000);
    EXPECT_GT(opened, 1e-2);
    EXPECT_LT(closed, 0.1 * opened);
    for (const HousekeepingTicks ticks : { HousekeepingTicks::never, HousekeepingTicks::afterEveryThirteenthBlock })
    {
        SCOPED_TRACE(tickText(ticks));
        EXPECT_EQ(firstDifferingFrame(playWithTicks(kInitProgram, events, kFrames, ticks), reference),
                  std::string::npos);
    }
}
