// The preset-change fade against a rendering, a stopped and a stopping audio thread, and
// switch re-patching from another thread while the audio thread renders.

#include "instrument_fixture.h"

#include "nodes/envelopes.h"
#include "nodes/trunk.h"
#include "support/measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// An audio thread rendering 256-frame host blocks at the pace of a 48 kHz device.
class AudioThread
{
public:
    explicit AudioThread(Instrument& i) : inst(i)
    {
        inst.prepare(48000.0, 256);
        thread = std::thread([this] { run(); });
        while (blocks.load() < 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        running.store(false);
        if (thread.joinable())
            thread.join();
    }
    // Waits until the audio thread has rendered n more host blocks.
    void waitBlocks(int n)
    {
        const int target = blocks.load() + n;
        while (blocks.load() < target)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Whether this build renders fast enough to play in real time (sanitizer and debug builds
    // may not), which the timing of a preset change assumes.
    bool keepsPace()
    {
        const auto t0 = Clock::now();
        waitBlocks(16);
        return millisSince(t0) < 16 * 5.333 * 1.3;
    }

    std::atomic<int> blocks { 0 };
    std::atomic<bool> notePlaying { false };
    std::atomic<int> restrikes { 0 }; // set to play the note again at the next block

private:
    void run()
    {
        ScopedFlushDenormals ftz;
        std::vector<float> out;
        const auto period = std::chrono::microseconds(5333);
        auto deadline = Clock::now();
        bool first = true;
        while (running.load())
        {
            out.clear();
            inst.driver->renderHostBlock(256, out, [&](int offset, int) {
                if (first && offset == 0)
                    inst.sugar->handleMidiEvent(0x90, 45, 110, 0);
                if (offset == 0 && restrikes.exchange(0) != 0)
                {
                    inst.sugar->handleMidiEvent(0x80, 45, 0, 0);
                    inst.sugar->handleMidiEvent(0x90, 45, 110, 0);
                }
                first = false;
            });
            blocks.fetch_add(1);
            deadline += period;
            std::this_thread::sleep_until(deadline);
        }
    }

    Instrument& inst;
    std::atomic<bool> running { true };
    std::thread thread;
};

void expectSilenced(VelmoraGraph& g)
{
    // Master volume, every envelope stage of both layers and the delay's return fall to zero.
    std::vector<std::string> silenced { "synthVolumeParam", "synth1DelayMix", "synth1DelayFeedback" };
    for (const char* layer : { "synth1", "synth2" })
        for (const char* stage : { "AmpAttack", "AmpDecay", "AmpSustain", "AmpRelease", "FilterAttack", "FilterDecay",
                                   "FilterSustain", "FilterRelease", "ModDelay", "ModAttack", "ModHold", "ModDecay",
                                   "ModSustain", "ModRelease" })
            silenced.push_back(std::string(layer) + stage);
    for (const std::string& id : silenced)
        EXPECT_EQ(g.getParam(id)->getValue(), 0.0f) << id;
    // The rest keep their values for the new preset to replace.
    for (const char* id : { "synth1LowPassCutoff", "synth2SubCutoff", "synth1DelayTime", "synth2ChorusDepth" })
        EXPECT_NE(g.getParam(id)->getValue(), 0.0f) << id;
    EXPECT_EQ(g.trunkNode->getFadeGainTarget(), 0.0f);
    EXPECT_TRUE(g.isSuspended());
}
} // namespace

TEST(PresetChange, WithoutRenderingReturnsAtOnce)
{
    Instrument inst;
    // Never rendered: the engine runs, the graph is not processing.
    auto t0 = Clock::now();
    inst.graph.beginPresetChange();
    EXPECT_LT(millisSince(t0), 20.0);
    expectSilenced(inst.graph);
    inst.graph.setSuspended(false);
    inst.graph.endPresetChange();
    EXPECT_EQ(inst.graph.trunkNode->getFadeGainTarget(), 1.0f);

    // Rendered, then the audio thread stopped (the last block's frames are still set).
    inst.prepare(48000.0, 256);
    inst.render(2560, 256, { { 0, 0x90, 45, 100 } });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(inst.graph.isRendering());
    inst.graph.getParam("synthVolumeParam")->setValue(0.75f);
    t0 = Clock::now();
    inst.graph.beginPresetChange();
    EXPECT_LT(millisSince(t0), 20.0);
    expectSilenced(inst.graph);
}

TEST(PresetChange, SilentPresetChangesOffLeavesEverythingAlone)
{
    Instrument inst;
    inst.sugar->setSilentPresetChanges(false);
    inst.graph.beginPresetChange();
    EXPECT_EQ(inst.graph.trunkNode->getFadeGainTarget(), 1.0f);
    EXPECT_EQ(inst.graph.getParam("synthVolumeParam")->getValue(), 0.75f);
    EXPECT_EQ(inst.graph.getParam("synth1AmpSustain")->getValue(), 0.5f);
    EXPECT_FALSE(inst.graph.isSuspended());
}

TEST(PresetChange, FadesOutWhileRenderingAndBackIn)
{
    Instrument inst;
    AudioThread audio(inst);
    if (!audio.keepsPace())
        GTEST_SKIP() << "this build does not render in real time";
    EXPECT_TRUE(inst.graph.isRendering());
    EXPECT_GT(inst.graph.getMeterValue(2), 0.01f); // the note sounds

    const auto t0 = Clock::now();
    {
        PresetChangeScope scope(&inst.graph);
        const double took = millisSince(t0);
        EXPECT_LT(took, 250.0);
        EXPECT_GT(took, 10.0); // it waited for the fade
        expectSilenced(inst.graph);
        EXPECT_EQ(inst.graph.trunkNode->getFadeGainCurrent(), 0.0f);
        EXPECT_TRUE(inst.graph.layers[0].volumeEnvelope->isIdle());
    }
    EXPECT_EQ(inst.graph.trunkNode->getFadeGainTarget(), 1.0f);
    EXPECT_FALSE(inst.graph.isSuspended());
    audio.waitBlocks(30);
    EXPECT_EQ(inst.graph.trunkNode->getFadeGainCurrent(), 1.0f);
}

TEST(PresetChange, ARenderThatStopsEndsTheWait)
{
    Instrument inst;
    AudioThread audio(inst);
    if (!audio.keepsPace())
        GTEST_SKIP() << "this build does not render in real time";
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        audio.stop();
    });
    const auto t0 = Clock::now();
    inst.graph.beginPresetChange();
    const double took = millisSince(t0);
    stopper.join();
    // Without the audio thread the fade can never reach 0; the wait ends a few block
    // periods after the last render instead of after 2 x 99 sleeps.
    EXPECT_LT(took, 90.0);
    // What the stopped render did not carry out, the next render does before anything else.
    inst.render(256, 256);
    expectSilenced(inst.graph);
    for (const VelmoraGraph::Layer& L : inst.graph.layers)
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(L.volumeEnvelope->core.stage[lane], EnvelopeCore::release) << lane;
}

TEST(SwitchThreads, RepatchingFromAnotherThreadWaitsForTheNextRender)
{
    Instrument inst;
    AudioThread audio(inst);
    audio.waitBlocks(4);
    // The editor's thread: handed to the audio thread through the connection ring.
    inst.graph.setFilterOrder(0, 1);
    inst.graph.setDefaultAccentEnabled(false);
    audio.waitBlocks(3);
    audio.stop();
    VelmoraGraph& g = inst.graph;
    EXPECT_EQ(g.getPort(39)->sourceCount(), 2);
    EXPECT_EQ(g.getPort(193)->sourceCount(), 2);
    EXPECT_FLOAT_EQ(g.getPort(193)->fixedGain, 0.40225366f);
    EXPECT_EQ(g.getPort(201)->fixedGain, 0.0f);
    EXPECT_EQ(g.getFilterOrder(0), 1);
    EXPECT_EQ(g.getConnectionRing().getFill(), 0);
}

TEST(PresetChangeThreads, SilencingIsCarriedOutByTheRenderingThread)
{
    // The preset thread only asks: the audio thread zeroes the values and forces the releases
    // at the start of a block, so nothing it renders is written from two threads. Whatever the
    // wait saw of the render (sanitizer builds are slow), the silencing is carried out.
    Instrument inst;
    AudioThread audio(inst);
    VelmoraGraph& g = inst.graph;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        audio.restrikes.store(1);
        audio.waitBlocks(6);
        {
            PresetChangeScope scope(&g);
            const auto t0 = Clock::now();
            const auto silenced = [&] {
                for (uint32_t i = 0; i < g.getParamCount(); ++i)
                    if (const Param* p = g.getParamByIndex(static_cast<int>(i)); p != nullptr && p->isValueRequestPending())
                        return false;
                for (const VelmoraGraph::Layer& L : g.layers)
                    if (!L.volumeEnvelope->isIdle() || !L.filterEnvelope->isIdle() || !L.modEnvelope->isIdle())
                        return false;
                return true;
            };
            while (!silenced() && millisSince(t0) < 10000.0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(silenced());
            expectSilenced(g);
        }
        audio.waitBlocks(2);
    }
}
