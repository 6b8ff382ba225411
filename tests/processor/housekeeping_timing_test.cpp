// What the processor plays depends on the host's calls and their frames alone, not on when its
// housekeeping (the message thread's timer, at moments of the wall clock) happens to run between
// them: a sound loaded while no audio runs plays the same whether a tick comes before the first
// block, after every block or not at all.
#include "processor_fixture.h"
#include "platform/random_seed.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kTickTestRate = 48000.0;
constexpr int kTickTestBlock = 129; // an odd size, so that notes fall inside blocks
constexpr int kTickTestNoteOn = 10210;
constexpr int kTickTestNoteOff = 20000;
constexpr int kTickTestFrames = 26000;

int tickTestProgram(VelmoraProcessor& p, const juce::String& name)
{
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName(i) == name)
            return i;
    return -1;
}

enum class HousekeepingTicks
{
    never,
    beforeTheFirstBlock,
    beforeAndAfterEveryBlock,
};

// The program played from a fresh processor as velmora-render and a host play it: the program
// chosen, the processor prepared, one note in host blocks of kTickTestBlock; the left channel.
std::vector<float> playWithTicks(const juce::String& program, HousekeepingTicks ticks)
{
    const auto p = freshProcessor(0);
    const int index = tickTestProgram(*p, program);
    if (index < 0)
        return {};
    p->setCurrentProgram(index);
    if (ticks != HousekeepingTicks::never)
        p->runHousekeeping();
    p->setPlayConfigDetails(0, 2, kTickTestRate, kTickTestBlock);
    p->prepareToPlay(kTickTestRate, kTickTestBlock);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, kTickTestBlock);
    for (int start = 0; start < kTickTestFrames; start += kTickTestBlock)
    {
        juce::MidiBuffer midi;
        if (kTickTestNoteOn >= start && kTickTestNoteOn < start + kTickTestBlock)
            midi.addEvent(juce::MidiMessage::noteOn(1, 33, juce::uint8(100)), kTickTestNoteOn - start);
        if (kTickTestNoteOff >= start && kTickTestNoteOff < start + kTickTestBlock)
            midi.addEvent(juce::MidiMessage::noteOff(1, 33), kTickTestNoteOff - start);
        buffer.clear();
        p->processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kTickTestBlock);
        if (ticks == HousekeepingTicks::beforeAndAfterEveryBlock)
            p->runHousekeeping();
    }
    p->releaseResources();
    return out;
}

// Every processor's noise, dither and random steps from one seed, for the test's length.
struct FixedRandomSeed
{
    FixedRandomSeed() { platform::setInjectedRandomSeed(1u); }
    ~FixedRandomSeed() { platform::setInjectedRandomSeed(std::nullopt); }
};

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
    for (const char* program : { "Metal Sync Bass", "Reese Motor" })
    {
        SCOPED_TRACE(program);
        const std::vector<float> untouched = playWithTicks(program, HousekeepingTicks::never);
        ASSERT_EQ(untouched.size(), size_t((kTickTestFrames + kTickTestBlock - 1) / kTickTestBlock * kTickTestBlock));
        EXPECT_GT(rms(untouched.data() + kTickTestNoteOn, kTickTestNoteOff - kTickTestNoteOn), 1e-3); // the note sounds
        for (const HousekeepingTicks ticks : { HousekeepingTicks::beforeTheFirstBlock, HousekeepingTicks::beforeAndAfterEveryBlock })
        {
            SCOPED_TRACE(ticks == HousekeepingTicks::beforeTheFirstBlock ? "a tick before the first block" : "a tick before and after every block");
            EXPECT_EQ(firstDifferingFrame(playWithTicks(program, ticks), untouched), std::string::npos);
        }
    }
}
