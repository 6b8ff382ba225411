#include "processor_fixture.h"

#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
class ProcessBlock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = freshProcessor<ProbeProcessor>(512);
    }

    juce::AudioBuffer<float> block(int frames, juce::MidiBuffer midi = {}, int channels = 2)
    {
        juce::AudioBuffer<float> buffer(channels, frames);
        buffer.clear();
        p->subBlocks.clear();
        p->processBlock(buffer, midi);
        return buffer;
    }

    std::vector<int> subBlockFrames() const
    {
        std::vector<int> frames;
        for (const auto& s : p->subBlocks)
            frames.push_back(s.hostFrames);
        return frames;
    }

    std::unique_ptr<ProbeProcessor> p;
};
} // namespace

TEST_F(ProcessBlock, HostBlocksAreCutIntoControlSubBlocks)
{
    struct Case
    {
        int frames;
        std::vector<int> subBlocks;
    };
    const Case cases[] = {
        { 300, { 128, 128, 32, 12 } },
        { 16, { 16 } },
        { 0, {} },
        { 129, { 128, 1 } },
        { 512, { 128, 128, 128, 128 } },
        { 100, { 64, 32, 4 } },
    };
    for (const Case& c : cases)
    {
        block(c.frames);
        EXPECT_EQ(subBlockFrames(), c.subBlocks) << c.frames;
    }
}

TEST_F(ProcessBlock, EveryEventStartsASubBlockOfItsOwn)
{
    // A 300-frame block is cut where its event falls, and the event is delivered in the sub-block
    // that starts there (delivery shows at the start of the next sub-block, or after the block).
    for (const int sample : { 0, 1, 200, 256, 287, 299 })
    {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 48, 0.8f), sample);
        p->getGraph().midiInActivity.exchange(0);
        block(300, midi);
        const bool afterBlock = p->getGraph().midiInActivity.exchange(0) != 0;
        int start = 0;
        int startsAtEvent = 0;
        for (size_t s = 0; s < p->subBlocks.size(); ++s)
        {
            const bool seen = s + 1 < p->subBlocks.size() ? p->subBlocks[s + 1].midiSeenBefore : afterBlock;
            EXPECT_EQ(seen, start == sample) << "sample " << sample << ", sub-block at " << start;
            startsAtEvent += start == sample ? 1 : 0;
            EXPECT_LE(p->subBlocks[s].hostFrames, 128) << "sample " << sample;
            start += p->subBlocks[s].hostFrames;
        }
        EXPECT_EQ(start, 300);
        EXPECT_EQ(startsAtEvent, 1) << "sample " << sample;
    }

    // A two-byte message is delivered; one-byte and system-exclusive messages are not. Channel
    // pressure is taken at the next point of the engine's controller grid: the second block
    // passes it.
    struct Case
    {
        juce::MidiMessage message;
        bool delivered;
    };
    const uint8_t sysex[] = { 0x7d, 0x01, 0x02 };
    const Case cases[] = {
        { juce::MidiMessage::channelPressureChange(1, 64), true },
        { juce::MidiMessage::midiClock(), false },
        { juce::MidiMessage::midiStart(), false },
        { juce::MidiMessage::createSysExMessage(sysex, 3), false },
    };
    const auto delivered = [this](int frames, juce::MidiBuffer midi) {
        block(frames, std::move(midi));
        bool seen = p->getGraph().midiInActivity.exchange(0) != 0;
        for (const auto& s : p->subBlocks)
            seen = seen || s.midiSeenBefore;
        return seen;
    };
    for (const Case& c : cases)
    {
        juce::MidiBuffer one;
        one.addEvent(c.message, 5);
        const bool inTheBlock = delivered(16, one);
        EXPECT_EQ(inTheBlock || delivered(512, {}), c.delivered) << c.message.getDescription();
    }

    // Events outside the block's range are never delivered.
    juce::MidiBuffer late;
    late.addEvent(juce::MidiMessage::noteOn(1, 50, 0.8f), 64);
    block(64, late);
    EXPECT_EQ(p->getGraph().midiInActivity.exchange(0), 0);
}

TEST_F(ProcessBlock, ANoteSoundsOnOneOrTwoChannelsAndNoChannelsRenderNothing)
{
    juce::MidiBuffer on;
    on.addEvent(juce::MidiMessage::noteOn(1, 45, 1.0f), 0);

    // No channels: nothing is rendered and nothing breaks.
    juce::AudioBuffer<float> none(0, 256);
    juce::MidiBuffer midi = on;
    p->subBlocks.clear();
    p->processBlock(none, midi);
    EXPECT_TRUE(p->subBlocks.empty());

    for (int channels : { 1, 2 })
    {
        auto q = std::make_unique<ProbeProcessor>();
        q->prepareToPlay(48000.0, 256);
        const juce::AudioBuffer<float> out =
            renderBlocks(*q, 40, 256, channels, [&](int b, juce::MidiBuffer& m) {
                if (b == 0)
                    m = on;
            });
        ASSERT_TRUE(allFinite(out));
        EXPECT_GT(rms(out.getReadPointer(0), out.getNumSamples()), 1e-3) << channels;
        if (channels == 2)
        {
            EXPECT_GT(rms(out.getReadPointer(1), out.getNumSamples()), 1e-3);
        }
    }

    // Without a note the output is silent, and the host's old contents are overwritten.
    juce::AudioBuffer<float> quiet(2, 256);
    quiet.applyGain(0.0f);
    for (int i = 0; i < 256; ++i)
        quiet.setSample(0, i, 0.5f);
    juce::MidiBuffer empty;
    auto q = std::make_unique<ProbeProcessor>();
    q->prepareToPlay(48000.0, 256);
    q->processBlock(quiet, empty);
    EXPECT_LT(rms(quiet.getReadPointer(0), 256), 1e-4);
}

TEST_F(ProcessBlock, TransportHooksRunOnTheFirstPlayingBlockOnly)
{
    TestPlayHead head;
    p->setPlayHead(&head);
    struct Step
    {
        bool playing;
        double ppq;
        std::vector<std::string> hooks;
    };
    const Step steps[] = {
        { false, 0.0, {} },
        { true, 4.0, { "started 4.000000", "moved 4.000000" } },
        { true, 4.5, { "moved 4.500000" } },
        { true, 5.0, { "moved 5.000000" } },
        { false, 5.5, {} },
        { true, 8.0, { "started 8.000000", "moved 8.000000" } },
    };
    for (const Step& s : steps)
    {
        head.playing = s.playing;
        head.ppq = s.ppq;
        head.samples += 256;
        p->hooks.clear();
        block(256);
        EXPECT_EQ(p->hooks, s.hooks) << s.ppq;
        EXPECT_EQ(p->getTransport().isPlaying, s.playing);
    }
    p->setPlayHead(nullptr);
}

// While the transport runs on, the synced modulators are set to the host's position at the same
// moments of its time line whatever the size of its blocks: every 256 frames from where it
// started (or jumped), not at every block. Set at each block, they were moved by a little at
// moments that followed the block size, and a stepped modulator's edges with them. A jump sets
// them at once.
TEST_F(ProcessBlock, SyncedModulatorsAreSetAtTheSameMomentsAtAnyBlockSize)
{
    const auto settings = [](int hostBlock, int jumpAt) {
        auto q = freshProcessor<ProbeProcessor>(hostBlock);
        TestPlayHead head;
        head.playing = true;
        head.samples = 4800; // the song plays from 0.2 s on
        q->setPlayHead(&head);
        juce::AudioBuffer<float> buffer(2, hostBlock);
        juce::MidiBuffer midi;
        for (int done = 0; done < 4096; done += hostBlock)
        {
            if (done == jumpAt)
                head.samples += 1000; // a locate
            head.ppq = double(head.samples) / 24000.0; // 120 per minute at 48 kHz
            q->processBlock(buffer, midi);
            head.samples += hostBlock;
        }
        q->setPlayHead(nullptr);
        return q->hooks;
    };
    const std::vector<std::string> large = settings(512, -1);
    ASSERT_EQ(large.size(), 1u + 4096u / 256u); // the start, then every 256 frames
    EXPECT_EQ(large[0], "started 0.200000");
    EXPECT_EQ(large[2], "moved 0.210667");
    for (const int hostBlock : { 32, 64, 128 })
        EXPECT_EQ(settings(hostBlock, -1), large) << hostBlock;

    // A locate 1,024 frames in: set there, and every 256 frames on from it.
    const std::vector<std::string> jumped = settings(32, 1024);
    EXPECT_EQ(jumped, settings(512, 1024));
    EXPECT_NE(std::find(jumped.begin(), jumped.end(), "moved 0.284333"), jumped.end()) << "set at the locate";
}

TEST_F(ProcessBlock, TheHostTempoReachesTheGraphAndWithoutAPlayHeadTheBeatStillMoves)
{
    // No play head: the tempo stays the processor's, and the beat derived from the sample
    // count advances from block to block.
    block(256);
    const double firstEnd = p->getGraph().getPpqEnd();
    block(256);
    EXPECT_GT(p->getGraph().getPpqEnd(), firstEnd);
    EXPECT_EQ(p->getTransport().bpm, 0.0f);
    EXPECT_EQ(p->getGraph().tempo, 120.0f);

    TestPlayHead head;
    head.bpm = 93.0;
    head.playing = true;
    head.ppq = 2.0;
    p->setPlayHead(&head);
    block(480);
    EXPECT_FLOAT_EQ(p->getGraph().tempo, 93.0f);
    // Playing: the block covers 480 samples at 93 bpm, 48 kHz.
    EXPECT_NEAR(p->getGraph().getPpqStart(), 2.0, 1e-9);
    EXPECT_NEAR(p->getGraph().getPpqEnd(), 2.0 + 480.0 / (48000.0 * 60.0 / 93.0), 1e-6);
    p->setPlayHead(nullptr);
}

TEST_F(ProcessBlock, ThePollSkipsASuspendedGraphButRenderingGoesOn)
{
    p->getGraph().setSuspended(true);
    block(300);
    EXPECT_TRUE(p->subBlocks.empty());
    p->getGraph().setSuspended(false);
    block(300);
    EXPECT_EQ(p->subBlocks.size(), 4u);
}

TEST_F(ProcessBlock, ThePollCopiesHostValuesIntoTheGraph)
{
    Param* cutoff = p->getGraph().getParam("synth1LowPassCutoff");
    ASSERT_NE(cutoff, nullptr);
    p->setParameterNow("synth1LowPassCutoff", 0.125f);
    block(64);
    EXPECT_FLOAT_EQ(cutoff->getValue(), 0.125f);
    Param* wave = p->getGraph().getParam("synth2OscWave");
    p->setParameterNow("synth2OscWave", 5.0f);
    block(64);
    EXPECT_EQ(wave->getValue(), 5.0f);
}

// The poll rests while neither the host values nor the graph's parameters move; a change on
// either side must still end with the graph holding the host's value.
TEST_F(ProcessBlock, AfterQuietBlocksTheGraphStillFollowsTheHostValue)
{
    Param* cutoff = p->getGraph().getParam("synth1LowPassCutoff");
    ASSERT_NE(cutoff, nullptr);
    p->setParameterNow("synth1LowPassCutoff", 0.25f);
    for (int i = 0; i < 4; ++i)
        block(64);
    ASSERT_FLOAT_EQ(cutoff->getValue(), 0.25f);

    // Moved in the graph alone (as a queued message moves it): the next block puts the host's
    // value back, as it always did.
    cutoff->setValue(0.75f);
    block(64);
    EXPECT_FLOAT_EQ(cutoff->getValue(), 0.25f);

    // Moved by a controller: the host's value follows at once, so the next block keeps it.
    cutoff->setFromController(0.5f);
    EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.5f);
    block(64);
    EXPECT_FLOAT_EQ(cutoff->getValue(), 0.5f);

    // Moved by the host after quiet blocks, on another thread as a host's editor does.
    std::thread([this] { p->setParameterNow("synth1LowPassCutoff", 0.375f); }).join();
    block(64);
    EXPECT_FLOAT_EQ(cutoff->getValue(), 0.375f);
}
