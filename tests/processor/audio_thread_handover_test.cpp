// What crosses from the audio thread to the message thread and back: learned-controller
// changes and audition values. The audio side neither allocates nor loses anything.

#include "state_fixture.h"

#include "processor/factory_presets.h"
#include "support/allocation_counter.h"

#include <atomic>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Every test starts from a processor whose engine has already rendered something, so the
// allocation counts below are taken on a running engine and not on its very first block.
class Handover : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = freshProcessor();
        p->getEngine()->setSilentPresetChanges(false);
        renderQuietly(*p, 2);
    }

    std::unique_ptr<VelmoraProcessor> p;
};
} // namespace

TEST_F(Handover, ALearnedControllerBurstReachesTheHostOnceWithItsLastValue)
{
    // The default map has the layer-1 cutoff on controller 74.
    juce::MidiBuffer midi;
    // Values 0 to 99 land two samples apart, the last at sample 198, so the whole burst fits in
    // one 256-sample block.
    for (int i = 0; i < 100; ++i)
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, i), i * 2);
    juce::AudioBuffer<float> buffer(2, 256);
    // The burst's last values wait for the engine's controller grid point at the block's end,
    // which the next block starts on.
    juce::MidiBuffer none;
    // The buffers are built before the counted section, so their own allocations stay out of the
    // total.
    const long made = allocationsDuring([&] {
        p->processBlock(buffer, midi);
        p->processBlock(buffer, none);
    });
    EXPECT_EQ(made, 0);

    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override { ++changes; }
        void parameterGestureChanged(int, bool) override {}
        int changes = 0;
    } counter;
    juce::RangedAudioParameter* cutoff = p->getValueTreeState().getParameter("synth1LowPassCutoff");
    // Listening starts only after both blocks have run, so the counter sees just what the drain
    // reports. It lives on the stack and has to be removed before it goes out of scope, as the
    // processor outlives it.
    cutoff->addListener(&counter);
    p->drainLearnedParameters();
    cutoff->removeListener(&counter);
    EXPECT_EQ(counter.changes, 1);
    // The last of the hundred values is 99, and 99 / 127 is about 0.7795; an earlier value of the
    // burst would miss the tolerance.
    EXPECT_NEAR(p->getRawParameterValue("synth1LowPassCutoff"), 99.0f / 127.0f, 1e-6f);
}

TEST_F(Handover, AMidiProgramChangeLeavesTheAudioThreadWithoutAllocating)
{
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::programChange(1, 0), 0);
    midi.addEvent(juce::MidiMessage::programChange(1, 1), 9);
    const long made = allocationsDuring([&] { p->processBlock(buffer, midi); });
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(p->getGraph().isMessageDrainEnabled()); // notes wait for the preset
    // Called by hand here, so the test decides when the gate opens again.
    p->takePendingProgram(); // the message thread's timer
    EXPECT_TRUE(p->getGraph().isMessageDrainEnabled());
}

TEST_F(Handover, AnAuditionPlaysWithoutAllocating)
{
    auto document = p->getFactoryPresetXml(kStartupProgram);
    p->previewPreset(document.get());
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    long made = 0;
    for (int b = 0; b < 200; ++b)
    {
        // processBlock may leave output in the MIDI buffer, so it is emptied before being used as
        // input again.
        midi.clear();
        made += allocationsDuring([&] { p->processBlock(buffer, midi); });
    }
    EXPECT_EQ(made, 0);
    p->previewPreset(nullptr);
}

TEST_F(Handover, TheQueueKeepsEveryProducersOrderAndCountsWhatItDrops)
{
    LearnedParameterQueue queue;
    constexpr int kProducers = 4;
    constexpr int kEach = 20000;
    std::atomic<int> pushed { 0 };
    std::atomic<bool> producing { true };
    std::vector<std::thread> producers;
    // The producer's number doubles as the parameter index, which lets the consumer check each
    // producer's order separately. It is captured by value because the loop variable moves on
    // while the threads run.
    for (int t = 0; t < kProducers; ++t)
        producers.emplace_back([&, t] {
            // A refused push is not retried. Drops leave gaps, but the values that get through
            // must still rise.
            for (int i = 0; i < kEach; ++i)
                if (queue.push(t, static_cast<float>(i)))
                    ++pushed;
        });
    // Starts below 0, the first value each producer sends, so that one passes the strict
    // comparison too.
    std::vector<float> last(kProducers, -1.0f);
    bool ordered = true;
    int popped = 0;
    std::thread consumer([&] {
        LearnedParameterQueue::Change c;
        // A change can be popped before its producer has raised the pushed count, so this count
        // may briefly lag. Once producing is false it is final, and the loop ends when everything
        // accepted has been popped.
        while (producing.load() || popped < pushed.load())
            while (queue.pop(c))
            {
                // Strictly greater, so a value delivered twice fails as well as one out of order.
                ordered = ordered && c.normalisedValue > last[static_cast<size_t>(c.parameterIndex)];
                last[static_cast<size_t>(c.parameterIndex)] = c.normalisedValue;
                ++popped;
            }
    });
    for (std::thread& t : producers)
        t.join();
    // Cleared only after the producers are joined; earlier, the consumer could leave with changes
    // still to come.
    producing.store(false);
    consumer.join();
    // These plain variables belong to the consumer thread until its join, which makes them
    // readable here.
    EXPECT_TRUE(ordered);
    EXPECT_EQ(popped, pushed.load());
    // Accepted plus dropped must equal the 4 * 20000 = 80000 attempts, so no loss goes uncounted.
    EXPECT_EQ(static_cast<long>(pushed.load()) + queue.takeDroppedCount(), static_cast<long>(kProducers) * kEach);
}

TEST_F(Handover, AuditionValuesSwapWhileTheAudioThreadReadsThem)
{
    // The message thread starts auditions back to back while blocks render on another thread.
    std::atomic<bool> done { false };
    std::atomic<bool> finite { true };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        while (!done.load())
        {
            p->processBlock(buffer, midi);
            for (int i = 0; i < 128; ++i)
                if (!std::isfinite(buffer.getSample(0, i)))
                    finite.store(false);
        }
    });
    auto document = p->getFactoryPresetXml(kStartupProgram);
    for (int i = 0; i < 200; ++i)
    {
        // The cutoff steps through 0.0 to 0.9 (i = 13 gives 0.3), so consecutive auditions never
        // carry the same value.
        document->getChildByAttribute("id", "synth1LowPassCutoff")->setAttribute("value", (i % 10) / 10.0);
        p->previewPreset(document.get());
        if (i % 7 == 0)
            p->previewPreset(nullptr);
    }
    p->previewPreset(nullptr);
    // The audio loop ends only on this flag, so it must be set before the join.
    done.store(true);
    audio.join();
    EXPECT_TRUE(finite.load());
}
