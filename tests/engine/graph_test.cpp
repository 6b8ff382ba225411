/*
 * Exercises the signal graph from building to rendering, through small graphs of recording nodes.
 * A test sets build, which start() runs while the graph is not yet ready and still accepts
 * registrations; afterwards the order is fixed and lookups answer. BlockDriver then plays the
 * host, and rendering takes up whatever was queued and runs the nodes. Other threads reach the
 * graph through its message and connection rings, so the tests also watch what is held back,
 * dropped or skipped on the way.
 */
#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <atomic>
#include <chrono>
#include <thread>

using namespace velmora;
using namespace velmora::test;

TEST(GraphLifecycle, LookupsAreRefusedWhileBuilding)
{
    TestGraph graph({ 4, 8, -1 });
    graph.build = [](TestGraph& g) {
        g.add("a", new SourceNode(&g, 0));
        CaptureStdout out;
        EXPECT_EQ(g.getNode(0), nullptr);
        EXPECT_EQ(g.findNode("a"), nullptr);
        EXPECT_EQ(g.getParam("p"), nullptr);
        EXPECT_EQ(g.getParamByIndex(3), nullptr);
        EXPECT_EQ(out.take(), "Can't get node with index '0' since signal path is not ready."
                              "Can't get node 'a' since signal path is not ready."
                              "Can't get param 'p' since signal path is not ready."
                              "Can't get param with index '3' since signal path is not ready.");
        EXPECT_EQ(g.getPort(0)->getName(), "out0"); // getPort answers during the build
    };
    graph.start();
    EXPECT_NE(graph.getNode(0), nullptr);
    EXPECT_EQ(graph.findNode("a"), graph.getNode(0));
}

TEST(GraphLifecycle, RegistrationsAreRefusedWhenReadyOrFull)
{
    // Room for two nodes: "a" takes index 1 and "b" index 0, so registration order and index
    // differ.
    TestGraph graph({ 2, 8, -1 });
    graph.build = [](TestGraph& g) {
        g.addNode("a", new SourceNode(&g, 0), 1);
        CaptureStdout out;
        // Out-of-range node indices are refused, not stored.
        EXPECT_EQ(g.addNode("neg", new SourceNode(&g, 1), -1), nullptr);
        EXPECT_EQ(g.addNode("big", new SourceNode(&g, 2), 2), nullptr);
        g.addNode("b", new SourceNode(&g, 3), 0);
        // Full, even for a free index.
        EXPECT_EQ(g.addNode("c", new SourceNode(&g, 4), 1), nullptr);
        EXPECT_EQ(out.take(), "Can't add node 'neg' with index '-1' because it's not below the maximum number of nodes 2."
                              "Can't add node 'big' with index '2' because it's not below the maximum number of nodes 2."
                              "Can't add node 'c' with index '1' because it's not below the maximum number of nodes 2.");
    };
    graph.start();
    EXPECT_EQ(graph.getNodeCount(), 2u);

    CaptureStdout out;
    // Once start() has finished, nodes, parameters and toggles are refused alike.
    EXPECT_EQ(graph.addNode("late", new SourceNode(&graph, 5), 1), nullptr);
    EXPECT_EQ(graph.addParam("p", 0, 6, 0, 1, 0, 0, {}), nullptr);
    EXPECT_EQ(graph.addToggleParam("t", 0, 7, 0, {}), nullptr);
    EXPECT_EQ(out.take(), "Can't add node 'late' with index '1' since signal path is ready."
                          "Can't add param 'p' since signal path is ready."
                          "Can't add param 't' since signal path is ready.");
    // A refused parameter never took over its port.
    EXPECT_EQ(graph.getPort(6)->getOwner(), nullptr);
    EXPECT_EQ(graph.getNodeCount(), 2u);
}

TEST(GraphLifecycle, RefusedParameterLeavesNothingToDereference)
{
    TestGraph graph({ 3, 8, -1 });
    graph.build = [](TestGraph& g) {
        EXPECT_NE(g.addParam("p0", 0, 0, 0, 1, 0.5f, 0, {}), nullptr);
        EXPECT_NE(g.addParam("p1", 1, 1, 0, 1, 0.5f, 0, {}), nullptr);
        EXPECT_NE(g.addParam("p2", 2, 2, 0, 1, 0.5f, 0, {}), nullptr);
        CaptureStdout out;
        // The limit of 3 holds for parameters too, and p0 to p2 have filled it.
        EXPECT_EQ(g.addParam("p3", 2, 3, 0, 1, 0.5f, 0, {}), nullptr);
        EXPECT_EQ(g.addParam("p4", 2, 4, 0, 1, 0.5f, 0, {}), nullptr);
        EXPECT_EQ(out.take(), "Can't add param 'p3' with index '3' because it's not below the maximum number of params 3."
                              "Can't add param 'p4' with index '4' because it's not below the maximum number of params 3.");
    };
    graph.start();
    EXPECT_EQ(graph.getParamCount(), 5u); // refused registrations still consume an index
    EXPECT_EQ(graph.getParam("p4"), nullptr);
    EXPECT_EQ(graph.getParam("p2")->getParamIndex(), 2);
    EXPECT_EQ(graph.getParamByIndex(3), nullptr);
    EXPECT_EQ(graph.getParamByIndex(4), nullptr);
    EXPECT_EQ(graph.getParamByIndex(-1), nullptr);
    graph.getParam("p1")->setValue(0.9f);
    graph.getParam("p1")->controller = 7;
    // Both calls go over the parameters while indices 3 and 4 are counted but hold none, so an
    // index below getParamCount() may still give nullptr. The default of p1 becomes its current
    // value, 0.9.
    graph.storeParamDefaults();
    graph.clearMidiLearn();
    EXPECT_FLOAT_EQ(graph.getParam("p1")->getDefaultValue(), 0.9f);
    EXPECT_EQ(graph.getParam("p1")->controller, -1);
}

TEST(GraphLifecycle, FinaliseReportsSizesAndPortErrors)
{
    FakeHost host;
    // Four nodes and three ports are announced, two of each are built. The shortfalls bring a
    // warning each, and port 2, which nobody made, two errors besides.
    TestGraph graph({ 4, 3, -1 }, &host);
    graph.build = [](TestGraph& g) {
        g.add("a", new SourceNode(&g, 0));
        g.add("b", new SinkNode(&g, 1));
    };
    CaptureStdout out;
    graph.start();
    EXPECT_EQ(out.take(), "graph Velmora signal path ready! created 2 nodes (expected 4 from enum), and 2 ports "
                          "(expected 3 from enum)\n"
                          "WARNING: enum getNodeIndexMax is 4 nodes but only built 2\n"
                          "WARNING: enum getPortIndexMax is 3 ports but only built 2\n"
                          "ERROR: port 2 has no owner\n"
                          "ERROR: port *no owner* :  doesnt match! \n port: 2\n getPort: 0 \n _portsArray[i]: 0\n");
    // The mismatch is reported but does not stop the graph from becoming ready.
    EXPECT_TRUE(graph.isReady());
}

TEST(GraphLifecycle, OverfullBuildPrintsErrors)
{
    TestGraph graph({ 1, 1, -1 });
    graph.build = [](TestGraph& g) { g.add("a", new SourceNode(&g, 0, 2)); }; // two ports, one slot
    CaptureStdout out;
    graph.start();
    const std::string text = out.take();
    EXPECT_NE(text.find("ERROR: enum getPortIndexMax is 1 ports but actually built 2\n"), std::string::npos) << text;
    // One node was announced and built, and a surplus of ports is an error, so no warning is due.
    EXPECT_EQ(text.find("WARNING"), std::string::npos);
}

TEST(GraphLifecycle, TwoNodesUnderOneNameBothRender)
{
    TestGraph graph;
    SourceNode* first = nullptr;
    SourceNode* second = nullptr;
    graph.build = [&](TestGraph& g) {
        first = g.add("same", new SourceNode(&g, 0));
        second = g.add("same", new SourceNode(&g, 1));
    };
    graph.start();
    // The later registration takes over the name, but the earlier node stays in the run.
    EXPECT_EQ(graph.findNode("same"), second);
    BlockDriver driver(graph);
    driver.render(256);
    // 256 frames are rendered as two blocks of 128, one call each.
    EXPECT_EQ(first->processCalls, 2);
    EXPECT_EQ(second->processCalls, 2);
}

TEST(GraphLifecycle, MessageToNullNodeIsReported)
{
    CaptureStdout out;
    messageNode(nullptr, 0, 0, 1.0f);
    EXPECT_EQ(out.take(), "messageNode: node is null!\n");
}

TEST(GraphRender, BeforeReadyWritesSilenceAndRunsNothing)
{
    // start() is never called on this graph, so it stays not ready although it has a node.
    TestGraph graph({ 4, 4, 0 });
    SourceNode* src = new SourceNode(&graph, 0);
    src->setConstant(0, Float4(1.0f));
    graph.addNode("src", src, 0);
    BlockDriver driver(graph);
    // Filled with 7 so that a written zero can be told from an untouched float.
    std::vector<float> out(512, 7.0f);
    // 128 host frames make one block of 128 stereo frames: render must write 256 floats and stop
    // there.
    graph.timing.hostBlockSize = 128;
    graph.timing.rateChanged = 1;
    graph.timing.update();
    graph.render(true, 0, out.data());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(out[i], 0.0f);
    EXPECT_EQ(out[256], 7.0f);
    EXPECT_EQ(src->processCalls, 0);
}

TEST(GraphRender, OutputPortLanesZeroAndOneAreTheStereoPair)
{
    // Index 0 is the source's port; -1 and 100 name none, and the output must then be silent.
    for (int outputIndex : { 0, -1, 100 })
    {
        TestGraph graph({ 4, 4, outputIndex });
        graph.build = [](TestGraph& g) {
            // The 9.0 in lanes 2 and 3 must not reach the output.
            g.add("src", new SourceNode(&g, 0))->setConstant(0, Float4(0.25f, -0.5f, 9.0f, 9.0f));
        };
        graph.start();
        BlockDriver driver(graph);
        const std::vector<float> out = driver.render(300);
        ASSERT_EQ(out.size(), 600u);
        const bool valid = outputIndex == 0;
        for (size_t i = 0; i < out.size(); i += 2)
        {
            ASSERT_EQ(out[i], valid ? 0.25f : 0.0f) << outputIndex;
            ASSERT_EQ(out[i + 1], valid ? -0.5f : 0.0f) << outputIndex;
        }
    }
}

TEST(GraphRender, OutputFadesOutWhileTheHostIsStoppedAndBackIn)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE(rate);
        FakeHost host;
        TestGraph graph({ 4, 4, 0 }, &host);
        SourceNode* src = nullptr;
        graph.build = [&](TestGraph& g) { src = g.add("src", new SourceNode(&g, 0)); };
        graph.start();
        src->setConstant(0, Float4(1.0f));
        BlockDriver driver(graph, rate, 256);
        std::vector<float> out = driver.render(256);
        EXPECT_EQ(out.back(), 1.0f);

        host.running = false;
        // Time constant about 45 ms (1 / (0.0005 x 44,100) s) whatever the host rate.
        const int tauFrames = static_cast<int>(std::lround(rate / (0.0005 * 44100.0)));
        out = driver.render(tauFrames);
        EXPECT_EQ(src->processCalls > 0, true); // nodes keep running
        // After one time constant e^-1 = 0.368 of the level is left. That takes 2000 frames at
        // 44100 Hz and 2177 at 48000, so a step per frame not scaled to the rate would miss.
        EXPECT_NEAR(out[2 * (tauFrames - 1)], std::exp(-1.0), 0.01);
        // Every frame must be lower than the one before; a gain changed once per block would give
        // equal neighbours.
        for (size_t i = 2; i < out.size(); i += 2)
            ASSERT_LT(out[i], out[i - 2]);
        // One second is about 22 time constants, which leaves e^-22 or 3e-10 of the level.
        out = driver.render(static_cast<int>(rate)); // one second: silent
        EXPECT_LT(std::fabs(out.back()), 1e-6f);

        host.running = true;
        out = driver.render(tauFrames);
        EXPECT_NEAR(out[2 * (tauFrames - 1)], 1.0 - std::exp(-1.0), 0.01);
    }
}

TEST(GraphMessages, DeliveredInOrderBeforeNodesAndOnlyThoseQueued)
{
    TestGraph graph;
    auto* events = new EventRecorderNode(&graph);
    graph.build = [&](TestGraph& g) { g.add("events", events); };
    graph.setEventNode(events);
    graph.start();
    // The handler posts more: they wait for the next drain point.
    events->onEvent = [&](const GraphMessage& m) {
        // Replies carry data of 100 and more, which this handler does not answer, so the exchange
        // ends after one round.
        if (m.data < 100)
            graph.postMessage(0, -137, m.data + 100, 0.0f, 0.0f);
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(graph.postMessage(i, -144, i, 60.0f + i, 0.8f));
    graph.drainMessages();
    // Three, not six: a drain takes what was queued when it began, so a handler that posts cannot
    // keep it running.
    ASSERT_EQ(events->events.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(events->events[i].timestamp, static_cast<uint64_t>(i));
        EXPECT_EQ(events->events[i].status, -144);
        EXPECT_EQ(events->events[i].value1, 60.0f + i);
    }
    graph.drainMessages();
    EXPECT_EQ(events->events.size(), 6u);
    EXPECT_EQ(events->events[3].data, 100);
}

TEST(GraphMessages, PresetChangeHoldsMessagesUntilItEnds)
{
    // Records the graph's state inside the two hooks. The expected order is: message drain off,
    // beginPresetChange, suspend; then, when the scope ends, resume, endPresetChange, drain on.
    struct Watching : TestGraph
    {
        using TestGraph::TestGraph;
        void beginPresetChange() override
        {
            drainOffAtBegin = !isMessageDrainEnabled();
            suspendedAtBegin = isSuspended();
        }
        void endPresetChange() override
        {
            suspendedAtEnd = isSuspended();
            drainOffAtEnd = !isMessageDrainEnabled();
        }
        // Each flag starts at the opposite of what is expected, so a hook that is not called fails
        // the test.
        bool drainOffAtBegin = false, suspendedAtBegin = true, suspendedAtEnd = true, drainOffAtEnd = false;
    };
    Watching graph;
    auto* events = new EventRecorderNode(&graph);
    graph.build = [&](TestGraph& g) { g.add("events", events); };
    graph.setEventNode(events);
    graph.start();
    BlockDriver driver(graph);
    {
        PresetChangeScope scope(&graph);
        EXPECT_TRUE(graph.isSuspended());
        // The ring takes 2730 messages, so the last 5 of these 2735 are refused.
        for (int i = 0; i < 2735; ++i)
            graph.postMessage(0, -144, i, 0.0f, 0.0f);
        // Rendering goes on during the change but must deliver nothing.
        driver.render(256);
        EXPECT_TRUE(events->events.empty());
    }
    EXPECT_TRUE(graph.drainOffAtBegin);
    EXPECT_FALSE(graph.suspendedAtBegin);
    EXPECT_FALSE(graph.suspendedAtEnd);
    EXPECT_TRUE(graph.drainOffAtEnd);
    EXPECT_FALSE(graph.isSuspended());
    driver.render(128);
    // Those that did not fit were dropped; the rest arrive in order.
    ASSERT_EQ(events->events.size(), 2730u);
    for (int i = 0; i < 2730; ++i)
        ASSERT_EQ(events->events[i].data, i);
}

TEST(GraphMessages, GraphWithoutEventNodeDropsMessages)
{
    TestGraph graph;
    graph.start();
    graph.postMessage(0, -144, 1, 0.0f, 0.0f);
    BlockDriver driver(graph);
    driver.render(128);
    // With nobody to receive it the message is still taken out; left in place, such messages would
    // fill the ring.
    EXPECT_EQ(graph.getMessageRing().getFill(), 0);
}

TEST(GraphConnections, RingIsAppliedAtTheStartOfTheNextNodePass)
{
    TestGraph graph;
    SourceNode* src = nullptr;
    SinkNode* sink = nullptr;
    graph.build = [&](TestGraph& g) {
        src = g.add("src", new SourceNode(&g, 0));
        sink = g.add("sink", new SinkNode(&g, 1, 1, 0.0f));
    };
    graph.start();
    src->setConstant(0, Float4(0.75f));
    BlockDriver driver(graph);

    std::thread other([&] {
        EXPECT_TRUE(graph.postConnection(connectionKindConnect, sink->in(), src->out()));
        // Posting accepts entries that cannot be applied; they are sorted out when the ring is
        // read.
        EXPECT_TRUE(graph.postConnection(7, sink->in(), src->out()));        // unknown kind: skipped
        EXPECT_TRUE(graph.postConnection(connectionKindConnect, nullptr, src->out()));
    });
    other.join();
    // Posting alone changes no port: that is left to the next render, on the thread that runs the
    // nodes.
    EXPECT_FALSE(sink->in()->hasSources());
    driver.render(128);
    EXPECT_EQ(sink->in()->sourceCount(), 1);
    EXPECT_EQ(sink->captured[0].back()[0], 0.75f);
    EXPECT_EQ(graph.getConnectionRing().getFill(), 0);

    graph.postConnection(connectionKindDisconnect, sink->in(), src->out());
    driver.render(128);
    EXPECT_FALSE(sink->in()->hasSources());
    EXPECT_EQ(sink->captured[0].back()[0], 0.0f);
}

TEST(GraphTransport, SampleOriginIsSetOnceEvenWhenTheHostStartsAtZero)
{
    struct Case
    {
        double firstStart;
    };
    // Zero is a real position as well as a likely mark for "not set yet". If it were taken as
    // such, the origin would be set again at 256 and the second block would start at beat 0.
    for (const Case c : { Case { 0.0 }, Case { 48000.0 } })
    {
        TestGraph graph;
        graph.start();
        BlockDriver driver(graph, 48000.0, 256);
        driver.samplePosition = c.firstStart;
        std::vector<float> out;
        driver.renderHostBlock(256, out);
        // Beats count from the first position seen, so a start at 48000 also gives 0.
        EXPECT_DOUBLE_EQ(graph.getPpqStart(), 0.0);
        driver.renderHostBlock(256, out);
        // 120 beats per minute at 48 kHz: 256 frames are 0.01067 beats.
        EXPECT_NEAR(graph.getPpqStart(), 256.0 * 120.0 / (48000.0 * 60.0), 1e-12) << c.firstStart;
        EXPECT_NEAR(graph.getPpqEnd(), 512.0 * 120.0 / (48000.0 * 60.0), 1e-12);
        EXPECT_EQ(graph.getFramesThisBlock(), 256);

        // Host beat positions are taken as given.
        driver.ppqStart = 10.0;
        driver.ppqEnd = 10.5;
        driver.renderHostBlock(256, out);
        EXPECT_EQ(graph.getPpqStart(), 10.0);
    }
}

TEST(GraphTransport, TempoNeverReadsAsZero)
{
    TestGraph graph;
    for (float t : { 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        graph.setTempo(t);
        // A small positive value replaces zero, negative and NaN, so a division by the tempo stays
        // finite.
        EXPECT_EQ(graph.getTempo(), 1e-5f);
    }
    graph.setTempo(97.0f);
    EXPECT_EQ(graph.getTempo(), 97.0f);
    graph.hostSync = 1;
    graph.hostTempoValid = 1;
    // With both flags set the host's tempo is returned in place of the graph's own 97.
    graph.hostTempo = 140.0f;
    EXPECT_EQ(graph.getTempo(), 140.0f);
}

TEST(GraphTransport, BendRangesIdleSkipAndEndedVoices)
{
    FakeHost host;
    TestGraph graph({}, &host);
    EXPECT_EQ(graph.getNoteBendRange(), 2.0f);
    graph.setNoteBendRange(48.0f);
    graph.setMasterBendRange(12.0f);
    EXPECT_EQ(graph.getNoteBendRange(), 48.0f);
    EXPECT_EQ(graph.getMasterBendRange(), 12.0f);
    // Each of the two setters tells the host once.
    EXPECT_EQ(host.notifications, (std::vector<int> { 3, 3 }));

    EXPECT_FALSE(graph.isIdleSkipActive());
    graph.requestIdleSkip();
    EXPECT_TRUE(graph.isIdleSkipActive());
    EXPECT_TRUE(graph.isIdleSkipActive()); // a latch
    // Switching the feature off overrides the request latched above.
    graph.idleSkipEnabled = 0;
    EXPECT_FALSE(graph.isIdleSkipActive());

    graph.markVoiceEnded(0);
    graph.markVoiceEnded(17);
    // Voice v sets bit v + 1, so 0 and 17 give bits 1 and 18. Taking the set also empties it.
    EXPECT_EQ(graph.takeEndedVoices(), (1 << 1) | (1 << 18));
    EXPECT_EQ(graph.takeEndedVoices(), 0);
    EXPECT_EQ(graph.getPresetPath("bank", "name", ".p"), "presets/bank/name.p");
}

TEST(GraphConcurrency, PostsAndPresetChangesWhileTheAudioThreadRenders)
{
    FakeHost host;
    TestGraph graph({ 8, 8, 0 }, &host);
    auto* events = new EventRecorderNode(&graph);
    SourceNode* src = nullptr;
    graph.build = [&](TestGraph& g) {
        g.add("events", events);
        src = g.add("src", new SourceNode(&g, 0));
    };
    graph.setEventNode(events);
    graph.start();
    src->setConstant(0, Float4(0.5f));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        // Flushing denormals is a setting of the thread's floating-point unit, so it is switched
        // on in here and not in the test's own thread.
        ScopedFlushDenormals ftz;
        BlockDriver driver(graph, 48000.0, 256);
        while (!stop.load())
        {
            driver.render(256);
            ++blocks;
        }
        // Deliver whatever is still queued.
        driver.render(256);
    });

    // The number goes up only when a message is accepted; a refused one leaves no gap, and the
    // data must arrive as 0, 1, 2 and so on.
    int posted = 0;
    bool sawProcessing = false;
    for (int round = 0; round < 200; ++round)
    {
        for (int i = 0; i < 10; ++i)
            if (graph.postMessage(0, -144, posted, 0.0f, 0.0f))
                ++posted;
        if (round % 20 == 0)
        {
            // Every twentieth round, ten times in all, a preset change holds the messages back
            // while the audio thread keeps rendering.
            PresetChangeScope scope(&graph);
            sawProcessing = sawProcessing || graph.isProcessing();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::yield();
    }
    // Gives the audio thread time to render at least five times before it is stopped, however late
    // it was scheduled.
    while (blocks.load() < 5)
        std::this_thread::yield();
    stop = true;
    audio.join();

    // The join above makes the recorder's list readable here without a lock. At most 2000 messages
    // are posted, fewer than the ring's 2730, and none may be missing or doubled.
    ASSERT_EQ(static_cast<int>(events->events.size()), posted);
    for (int i = 0; i < posted; ++i)
        ASSERT_EQ(events->events[static_cast<size_t>(i)].data, i);
    EXPECT_TRUE(graph.isProcessing());
}

// A reader registered before its source takes the source's output of 512 frames ago; moved to run
// after it, by moving either node, it reads the source's frames of this block.
TEST(GraphRunOrder, AReaderMovedAfterItsSourceReadsTheSourcesOwnFrames)
{
    enum class Move { none, sourceBeforeReader, readerAfterSource };
    struct Case
    {
        Move move;
        int64_t lag; // frames between what the source wrote and what the reader reads
    };
    for (const Case c : { Case { Move::none, historyFrames }, Case { Move::sourceBeforeReader, 0 },
                          Case { Move::readerAfterSource, 0 } })
    {
        SCOPED_TRACE(static_cast<int>(c.move));
        TestGraph graph;
        SinkNode* reader = nullptr;
        SourceNode* source = nullptr;
        graph.build = [&](TestGraph& g) {
            reader = g.add("reader", new SinkNode(&g, 0, 1, 0.0f)); // takes the source at full scale
            source = g.add("source", new SourceNode(&g, 1));
            // Frame n carries n + 1, so the value read tells its own frame and cannot be confused
            // with silence.
            source->setGenerator([](int, int64_t frame) { return Float4(static_cast<float>(frame + 1)); });
            if (c.move == Move::sourceBeforeReader)
                EXPECT_TRUE(g.runBefore(source, reader));
            if (c.move == Move::readerAfterSource)
                EXPECT_TRUE(g.runAfter(reader, source));
        };
        graph.start();
        // The connection is made after start(), yet the lag depends on the run order fixed during
        // the build.
        reader->in()->connect(source->out());
        EXPECT_FALSE(graph.runAfter(reader, source)) << "the order is fixed once the graph is ready";
        BlockDriver driver(graph, 44100.0, 100);
        driver.render(1000, 100);
        const std::vector<Float4>& read = reader->captured[0];
        ASSERT_GT(read.size(), size_t(historyFrames + 100));
        // Earlier frames are left out because a lagging reader would look back to before the
        // source's first frame. At i = 600 the reader gets 89 with a lag of 512 and 601 without.
        for (size_t i = size_t(historyFrames); i < read.size(); ++i)
            ASSERT_EQ(read[i][0], static_cast<float>(int64_t(i) + 1 - c.lag)) << "frame " << i;
    }
}
