/*
 * Exercises a RecorderNode inside a small running graph, with a source feeding its audio and mute
 * inputs and a sink collecting its output. Tests issue commands between renders, then check the
 * node's state, the captured audio and the calls made on an in-memory device. Recorded audio moves
 * between node and device when flushFileTransfers runs, so a test has to flush while it renders,
 * either through the rig or on a thread of its own. The source's frame counter and the sink's
 * capture advance together, so an index into the capture is also a host frame number.
 */
#include "nodes/recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "engine/graph.h"
#include "engine/sound_device.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// A recorder whose command operation maps small codes onto the transport.
class CommandRecorder : public RecorderNode
{
public:
    using RecorderNode::RecorderNode;
    // Codes start at 1, so 0 and anything above 6 reach the default branch and change nothing.
    enum Command
    {
        record = 1,
        close,
        stopAll,
        countIn,
        play,
        resetAll,
    };
    // The argument is the track for record and play, and the number of beats for countIn, which
    // records to track 0 here. The other commands ignore it.
    void recorderCommand(int command, int argument) override
    {
        switch (command)
        {
        case record: startRecording(argument); break;
        case close: closeRecording(); break;
        case stopAll: stop(); break;
        case countIn: startCountIn(0, argument); break;
        case play: startPlayback(argument); break;
        case resetAll: reset(); break;
        default: break;
        }
    }
};

// Keeps the four recorder files in memory; reads and writes complete at once.
class MemoryFileDevice : public SoundDevice
{
public:
    // Frames are interleaved stereo, two floats each, so frame n starts at float 2n. Reading past
    // the end of what was written yields silence instead of failing. The file index is used
    // directly and must be 0 to 3.
    void readRecorderData(int file, int offsetFrames, void* buffer, int frames) override
    {
        ++reads;
        auto& f = files[size_t(file)];
        float* out = static_cast<float*>(buffer);
        for (int i = 0; i < 2 * frames; ++i)
        {
            const size_t at = size_t(2 * offsetFrames + i);
            out[i] = at < f.size() ? f[at] : 0.0f;
        }
    }
    void writeRecorderData(int file, int offsetFrames, const void* buffer, int frames) override
    {
        ++writes;
        auto& f = files[size_t(file)];
        // Grows the file to reach the end of this write and never shrinks it; a gap before the
        // offset becomes silence. Writing 2 frames at offset 3 into an empty file makes 10 floats:
        // six zeros, then the four written.
        if (f.size() < size_t(2 * (offsetFrames + frames)))
            f.resize(size_t(2 * (offsetFrames + frames)), 0.0f);
        const float* in = static_cast<const float*>(buffer);
        std::copy(in, in + 2 * frames, f.begin() + 2 * offsetFrames);
    }
    // The tests compare these log strings exactly, so their wording and the order of the calls
    // both matter.
    void recorderPlaying(int on) override { log.push_back("playing " + std::to_string(on)); }
    void recorderStateChanged(int a, int b) override { log.push_back("state " + std::to_string(a) + " " + std::to_string(b)); }
    void recorderLoopFull(int full) override { log.push_back("full " + std::to_string(full)); }

    std::vector<float> files[4];
    std::vector<std::string> log;
    int reads = 0, writes = 0;
};

// Host-rate source and sink: the recorder reads and writes host frames only.
class HostSource : public Node
{
public:
    HostSource(Graph* g, int first) : Node(g, "hostSource", -1), firstPort(first)
    {
        initPort(first, "out", portOutput, 0.0f);
        initPort(first + 1, "mute", portOutput, 0.0f);
    }
    void process() override
    {
        // The signal receives the absolute frame count since the graph began, not a position in
        // the block, so it runs on smoothly whatever the block size. An empty signal means
        // silence.
        for (int i = 0; i < timing->hostFrames; ++i)
            getPort(firstPort)->buffer[i] = signal ? signal(frame + i) : Float4(0.0f);
        // Mute is a control value: just frame 0 of the block is written, so a change takes effect
        // at the next processed block.
        getPort(firstPort + 1)->buffer[0] = Float4(mute);
        frame += timing->hostFrames;
    }
    int getNumPorts() const override { return 2; }
    int firstPort;
    int64_t frame = 0;
    float mute = 0.0f;
    std::function<Float4(int64_t)> signal;
};

class HostSink : public Node
{
public:
    HostSink(Graph* g, int first) : Node(g, "hostSink", -1), firstPort(first) { initPort(first, "in", portInput, 0.0f); }
    void process() override
    {
        // Appends one block per call, so back() is the latest output frame and size() the number
        // of frames rendered so far.
        const Float4* in = getPort(firstPort)->readHostBlock();
        captured.insert(captured.end(), in, in + timing->hostFrames);
    }
    int getNumPorts() const override { return 1; }
    int firstPort;
    std::vector<Float4> captured;
};

class ArpeggiatorGraph : public TestGraph
{
public:
    using TestGraph::TestGraph;
    // Lets a test switch on the condition under which closing a loop waits for a beat.
    bool isArpeggiatorOn() override { return arpeggiator; }
    bool arpeggiator = false;
};

struct RecorderRig
{
    // The driver is built from g, which works because g is declared before it and members are
    // initialised in declaration order.
    explicit RecorderRig(double rate = 44100.0) : driver(g, rate, 128)
    {
        // Port numbers are shared by the whole graph: the source owns 0 and 1, the recorder 2 to
        // 4, the sink 5. Adding a port means shifting these and raising portIndexMax.
        g.build = [this](TestGraph& t) {
            src = t.add("src", new HostSource(&t, 0));
            rec = t.add("recorder", new CommandRecorder(&t, "recorder", 2));
            sink = t.add("sink", new HostSink(&t, 5));
            t.getPort(2)->connect(src->getPort(0));
            t.getPort(3)->connect(src->getPort(1));
            sink->getPort(5)->connect(t.getPort(4));
        };
        // Must come before setDevice, since rec stays null until the build function has run.
        g.start();
        rec->setDevice(&files);
    }
    // Renders host frames; the device flushes the node's transfers after every render.
    void render(int frames)
    {
        driver.render(frames, 128, [this](int, int) { rec->flushFileTransfers(); });
        rec->flushFileTransfers();
    }

    ArpeggiatorGraph g { TestGraph::Config { .nodeIndexMax = 3, .portIndexMax = 6 } };
    HostSource* src = nullptr;
    CommandRecorder* rec = nullptr;
    HostSink* sink = nullptr;
    MemoryFileDevice files;
    BlockDriver driver;
};

// A signal that names its own frame: lane 0 rises slowly, lane 1 is its negative.
Float4 marker(int64_t f) { return Float4(float(f % 1000000) * 1e-6f, -float(f % 1000000) * 1e-6f, 0.5f, -0.5f); }
} // namespace

TEST(RecorderNode, OffPassesTheInputThrough)
{
    RecorderRig rig;
    rig.src->signal = marker;
    rig.render(1000);
    ASSERT_EQ(rig.sink->captured.size(), 1000u);
    for (size_t i = 0; i < 1000; ++i)
        for (int l = 0; l < 4; ++l)
            ASSERT_EQ(rig.sink->captured[i][l], marker(int64_t(i))[l]);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::stateOff);
    EXPECT_EQ(rig.rec->getNumPorts(), 3);
    // At 44,100 Hz these are 5 s per block, 10 ms per segment and 300 s for the longest loop.
    EXPECT_EQ(rig.rec->blockFrames(), 220500);
    EXPECT_EQ(rig.rec->segmentFrames(), 441);
    EXPECT_EQ(rig.rec->maxLengthFrames(), 13230000);
}

TEST(RecorderNode, RecordsALoopAcrossFileBlocksAndPlaysItBack)
{
    // 12 s spans three 5 s blocks: blocks 1 and 2 make the round trip through the device.
    RecorderRig rig;
    rig.render(128);
    rig.src->signal = [](int64_t f) { return marker(f - 128); };  // frame 0 of the loop is marker 0
    rig.rec->recorderCommand(CommandRecorder::record, 0);
    // 529,200 frames is two full blocks of 220,500 plus 88,200. It is also below the 1,000,000
    // frames at which marker repeats, so a frame from the wrong place shows up. It is not a
    // multiple of 128 (4,134 blocks and 48 frames), so the exact length check needs frame
    // counting.
    const int loop = 12 * 44100;
    rig.render(loop);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::stateRecording);
    EXPECT_NEAR(rig.rec->getRecordProgress(), float(loop) / (300.0f * 44100.0f), 1e-6f);
    rig.rec->recorderCommand(CommandRecorder::close, 0);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::statePlaying);
    EXPECT_EQ(rig.rec->getLoopLength(0), loop);
    EXPECT_EQ(rig.rec->getPassCount(), 1);

    // With the input silent, lanes 0 and 1 of the output carry nothing but the loop.
    rig.src->signal = {};
    const size_t start = rig.sink->captured.size();
    rig.render(2 * loop);
    // The count is already 1 when the loop closes, and two full passes add one each.
    EXPECT_EQ(rig.rec->getPassCount(), 3);
    EXPECT_GE(rig.files.writes, 3);  // blocks 1 and 2, the copy of block 0, the segments
    EXPECT_GE(rig.files.reads, 3);
    // Second pass: both gains have long settled; the loop comes back sample for sample.
    double worst = 0.0;
    // Skips the first 100 ms, where the recorded fade-in makes the audio differ from the marker.
    for (int p = 4410; p < loop; ++p)
    {
        const Float4 got = rig.sink->captured[start + size_t(loop) + size_t(p)];
        // Lane 1 is the negative of lane 0, so swapped or duplicated channels would show as a
        // large error.
        worst = std::max({ worst, std::fabs(double(got[0] - marker(p)[0])), std::fabs(double(got[1] - marker(p)[1])) });
        ASSERT_EQ(got[2], 0.0f);  // lanes 2 and 3 carry the (silent) input
    }
    // Neighbouring marker frames differ by 1e-6, so this limit also catches audio that comes back
    // shifted in time.
    EXPECT_LT(worst, 1e-6);
    // The first recorded frames fade in from 0.
    EXPECT_LT(std::fabs(rig.sink->captured[start + size_t(loop) + 1][0]), 1e-7f);
    // Two whole passes left the play position at the loop's start, so a quarter loop more gives
    // 0.25.
    rig.render(loop / 4);
    EXPECT_NEAR(rig.rec->getPlayProgress(), 0.25f, 0.01f);
}

TEST(RecorderNode, CountInClicksAndStartsRecordingOnABeat)
{
    RecorderRig rig;  // 120 bpm: 22,050 frames per beat
    rig.g.setTempo(120.0f);
    rig.render(128);
    rig.rec->recorderCommand(CommandRecorder::countIn, 2);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::stateCountingIn);
    std::vector<float> clicks;
    int startedAt = -1;
    int rendered = 0;
    // Calls the driver directly to look at the node after each block, so the callback has to do
    // the flushing itself.
    rig.driver.render(3 * 22050, 128, [&](int, int frames) {
        rig.rec->flushFileTransfers();
        clicks.push_back(rig.rec->getClickLevel());
        if (startedAt < 0 && rig.rec->getState() == RecorderNode::stateRecording)
            startedAt = rendered;
        rendered += frames;
    });
    ASSERT_GT(startedAt, 0);
    // Two beats counted from the beat in progress, then the start of the next beat.
    EXPECT_NEAR(double(startedAt + 128), 2.0 * 22050.0, 2 * 128.0);
    EXPECT_NE(std::find(clicks.begin(), clicks.end(), 1.0f), clicks.end());
    EXPECT_NE(std::find(clicks.begin(), clicks.end(), 0.5f), clicks.end());
}

TEST(RecorderNode, CloseWaitsForTheBeatWhileTheArpeggiatorRuns)
{
    RecorderRig rig;
    rig.g.setTempo(120.0f);
    rig.g.arpeggiator = true;
    rig.render(128);
    rig.src->signal = marker;
    rig.rec->recorderCommand(CommandRecorder::record, 1);
    rig.render(30000);  // 1.36 beats
    rig.rec->recorderCommand(CommandRecorder::close, 0);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::stateClosing);
    // One full beat more is certain to cross a beat boundary, wherever in the beat the close was
    // requested.
    rig.render(22050);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::statePlaying);
    const int length = rig.rec->getLoopLength(1);
    // Needed because a length of 0 would also pass the remainder check below.
    EXPECT_GT(length, 0);
    EXPECT_NEAR(std::fmod(double(length), 22050.0), 0.0, 1e-9);  // a whole number of beats
    EXPECT_EQ(rig.rec->getTrack(), 1);
}

TEST(RecorderNode, MuteStopAndReset)
{
    RecorderRig rig;
    rig.render(128);
    // A constant level lets the last captured frame show the playback gain, wherever the loop
    // position is.
    rig.src->signal = [](int64_t) { return Float4(0.25f, 0.25f, 0.0f, 0.0f); };
    rig.rec->recorderCommand(CommandRecorder::record, 0);
    rig.render(44100);
    rig.rec->recorderCommand(CommandRecorder::close, 0);
    rig.src->signal = {};
    rig.render(44100);
    EXPECT_NEAR(rig.sink->captured.back()[0], 0.25f, 1e-4f);

    rig.src->mute = 1.0f;  // playback fades out
    // 8,820 frames is 0.2 s, enough for the fade to finish before the level is checked.
    rig.render(8820);
    EXPECT_NEAR(rig.sink->captured.back()[0], 0.0f, 1e-6f);
    rig.src->mute = 0.0f;
    rig.render(8820);
    EXPECT_NEAR(rig.sink->captured.back()[0], 0.25f, 1e-4f);

    rig.rec->recorderCommand(CommandRecorder::stopAll, 0);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::stateStopping);
    rig.render(44100);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::stateOff);
    EXPECT_EQ(rig.sink->captured.back()[0], 0.0f);  // off: the output is the (silent) input

    // Drops the earlier notifications so the comparison sees just those from reset, which arrive
    // during the call, before another render.
    rig.files.log.clear();
    rig.rec->recorderCommand(CommandRecorder::resetAll, 0);
    // Reset moves the node to stopping even though it was already off.
    EXPECT_EQ(rig.rec->getState(), RecorderNode::stateStopping);
    EXPECT_EQ(rig.files.log, (std::vector<std::string> { "playing 0", "state 0 0", "full 0" }));
    EXPECT_EQ(rig.rec->getPlayProgress(), 0.0f);

    // The loop is kept: it can be played again.
    rig.rec->recorderCommand(CommandRecorder::play, 0);
    rig.render(22050);
    EXPECT_NEAR(rig.sink->captured.back()[0], 0.25f, 1e-4f);
}

TEST(RecorderNode, ReachingTheMaximumLengthClosesAFullLoop)
{
    RecorderRig rig(8000.0);  // 300 s is 2.4 million frames here
    rig.render(128);
    rig.src->signal = [](int64_t) { return Float4(0.1f, 0.1f, 0.0f, 0.0f); };
    rig.rec->recorderCommand(CommandRecorder::record, 0);
    // The extra 1,000 frames carry it past the limit with no close command, so the node has to
    // close the loop and start playing by itself.
    rig.render(8000 * 300 + 1000);
    EXPECT_TRUE(rig.rec->isLoopFull());
    EXPECT_EQ(rig.rec->getLoopLength(0), 8000 * 300);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::statePlaying);
    EXPECT_NE(std::find(rig.files.log.begin(), rig.files.log.end(), "full 1"), rig.files.log.end());
    EXPECT_EQ(rig.rec->getDroppedTransfers(), 0);
}

TEST(RecorderNode, HostRateBeyondItsBuffersPassesThroughWithAMessage)
{
    // Must exist before the rig so that a message printed during setup or rendering is captured.
    CaptureStdout capture;
    RecorderRig rig(192000.0);
    rig.src->signal = marker;
    rig.render(1000);
    EXPECT_NE(capture.take().find("RecorderNode"), std::string::npos);
    // The request is not honoured: the state stays at stopping, and the loop below checks that the
    // frames of both renders still pass unchanged.
    rig.rec->recorderCommand(CommandRecorder::record, 0);
    rig.render(1000);
    EXPECT_EQ(rig.rec->getState(), RecorderNode::stateStopping);  // the reset of the size change
    for (size_t i = 0; i < rig.sink->captured.size(); ++i)
        ASSERT_EQ(rig.sink->captured[i][0], marker(int64_t(i))[0]);
}

TEST(RecorderNode, DeviceFlushesOnItsOwnThread)
{
    // The device's recorder thread flushes while the audio thread renders; rendering is paced
    // in one-second chunks, as real time would leave the device seconds per 5 s block.
    RecorderRig rig;
    std::atomic<bool> running { true };
    // Flushing happens on this thread alone, which is why the test calls the driver directly and
    // not rig.render, which would flush on the rendering thread too.
    std::thread flusher([&] {
        while (running.load())
            rig.rec->flushFileTransfers();
    });
    auto renderPaced = [&](int seconds) {
        for (int s = 0; s < seconds; ++s)
        {
            rig.driver.render(44100, 128);
            // Waits for the queue to drain before the next second, so the result does not depend
            // on how the threads are scheduled.
            while (rig.rec->hasPendingTransfers())
                std::this_thread::yield();
        }
    };
    // One silent second puts the source's counter at 44,100, which the signal subtracts so that
    // the loop starts at marker 0.
    renderPaced(1);
    rig.src->signal = [](int64_t f) { return marker(f - 44100); };
    rig.rec->recorderCommand(CommandRecorder::record, 0);
    renderPaced(11);
    rig.rec->recorderCommand(CommandRecorder::close, 0);
    rig.src->signal = {};
    const size_t start = rig.sink->captured.size();
    renderPaced(22);
    running.store(false);
    // A std::thread still joinable when destroyed ends the program, so no ASSERT, which returns
    // early, may come between its creation and this join.
    flusher.join();

    EXPECT_EQ(rig.rec->getUnderruns(), 0);
    EXPECT_EQ(rig.rec->getDroppedTransfers(), 0);
    const int loop = 11 * 44100;
    double worst = 0.0;
    // Checks the second pass, again leaving out the 100 ms around the fade-in.
    for (int p = 4410; p < loop; ++p)
        worst = std::max(worst, std::fabs(double(rig.sink->captured[start + size_t(loop) + size_t(p)][0] - marker(p)[0])));
    EXPECT_LT(worst, 1e-6);
}
