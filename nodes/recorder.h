#pragma once

// Phrase recorder and looper: records the stereo input (lanes 0 and 1) into a loop of up to
// 300 s, plays it back mixed into the output, counts in against the tempo and exchanges its
// audio with the sound device's recorder files in blocks of 5 s. Runs at the host rate.
//
// Memory layout: loop block 0 always lives in the copy block (so the loop start is in memory
// whenever the loop wraps); loop blocks k >= 1 alternate between the two audio blocks and are
// written to and read back from the track's file. Files 0 and 1 hold the two tracks, files 2
// and 3 their segments: the 10 ms of input after the loop end, faded out, followed by the last
// 10 ms of the loop. Offsets and lengths are in frames of two floats.

#include "engine/node.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{
class Graph;
class SoundDevice;

class RecorderNode : public Node
{
public:
    enum State : int32_t
    {
        stateOff = 0,          // the output is a copy of the input
        stateRecording = 1,    // first pass
        statePlaying = 2,
        stateCountingIn = 3,
        stateClosing = 4,      // recording, the loop closes at the next beat
        stateStopping = 5,     // the playback gain fades to 0, then off
        stateStoppingAtBeat = 6,  // recording, stops at the next beat
    };

    enum PortOffset
    {
        portIn = 0,
        portMute,
        portOut,
    };

    static constexpr PortRow portTable[] = {
        { portIn, "in", portInput, 0.0f },
        { portMute, "mute", portInput, 0.0f },
        { portOut, "out", portOutput, 0.0f },
    };

    // Buffers are sized here for host rates up to maxHostRate; at a higher rate the node
    // reports it once and passes its input through.
    static constexpr float maxHostRate = 96000.0f;

    RecorderNode(Graph* graph, const std::string& name, int firstPort);
    ~RecorderNode() override = default;

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // Who starts recording, counting in and playback is up to a subclass (a UI command, a
    // controller, a message); it implements this and calls the transport operations below.
    virtual void recorderCommand(int command, int argument) = 0;

    // Transport, on the audio thread between blocks.
    void startRecording(int track);
    void startCountIn(int track, int beats);
    // Closes the recording into a loop and plays it (at the next beat while the arpeggiator
    // runs off the beat).
    void closeRecording();
    // Ends a recording (closing the loop) or the playback, fading out.
    void stop();
    void startPlayback(int track);
    void reset();

    // Hands every pending file transfer to the device and clears it. Called by the device after
    // the node has rendered, on the device's recorder thread.
    void flushFileTransfers();

    // The device that keeps the recorder files; by default the engine host's device.
    void setDevice(SoundDevice* d) { device = d; }

    // Status for the user interface.
    int getState() const { return state.load(std::memory_order_relaxed); }
    int getTrack() const { return track; }
    int getLoopLength(int t) const { return loopLength[t & 1]; }
    int getPosition() const { return position; }
    int getPassCount() const { return passCounter.load(std::memory_order_relaxed); }
    bool isLoopFull() const { return loopFull; }
    float getClickLevel() const { return clickLevel.load(std::memory_order_relaxed); }
    float getPlayProgress() const { return playProgress.load(std::memory_order_relaxed); }
    float getRecordProgress() const { return recordProgress.load(std::memory_order_relaxed); }
    int getDroppedTransfers() const { return droppedTransfers; }
    // Buffers reached while the device had not yet finished their transfer (a late device).
    int getUnderruns() const { return underruns; }
    bool hasPendingTransfers() const { return anyTransferPending(); }

    // Sizes in frames for the current host rate.
    int maxLengthFrames() const { return maxLength; }
    int blockFrames() const { return blockLength; }
    int segmentFrames() const { return segmentLength; }

protected:
    struct Gain
    {
        float value = 0.0f;
        float target = 0.0f;
        void step(float c)
        {
            const float next = value + (target - value) * c;
            value = next == value ? target : next;
        }
    };

    // One file transfer waiting for flushFileTransfers. The audio thread fills the fields and
    // then publishes `pending` (release); the flush takes it (acquire) and clears it.
    struct Transfer
    {
        std::atomic<int32_t> pending { 0 };
        int file = 0;
        int offset = 0;
        int length = 0;
        float* buffer = nullptr;
    };

    bool isRecordingState(int s) const { return s == stateRecording || s == stateClosing || s == stateStoppingAtBeat; }
    bool resize();
    bool anyTransferPending() const;
    void schedule(Transfer& t, int file, int offset, int length, float* buffer);
    // Before the audio thread reuses a transfer's buffer: the device's work on it is visible.
    void settle(const Transfer& t);
    void setState(int s);
    float* blockFor(int loopBlock);
    void exchangeBlocks(int finishedBlock, int nextBlock, int length);
    void scheduleFirstRead();
    void finishClose(bool thenStop);
    void captureSegmentFrame(float left, float right);
    void notifyDevice(int kind, int a, int b);

    SoundDevice* deviceOrHost();

    int firstPort;
    SoundDevice* device = nullptr;

    std::vector<float> storage;  // two audio blocks, the copy block and four segments
    float* blocks[2] = { nullptr, nullptr };
    float* copyBlock = nullptr;
    float* segments[4] = { nullptr, nullptr, nullptr, nullptr };
    int capacityBlock = 0;
    int capacitySegment = 0;
    bool dirty[2] = { false, false };
    bool copyDirty = false;

    int maxLength = 0;
    int blockLength = 0;
    int segmentLength = 0;
    bool reinitialising = false;
    bool tooFast = false;

    std::atomic<int32_t> state { stateOff };
    int track = 0;
    int loopLength[2] = { 0, 0 };
    int position = 0;
    int beatCounter = 0;
    double beatPosition = 0.0;  // host frames since the last beat
    int countInBeats = 0;
    int countInStart = 0;
    int closeRequestBeat = 0;
    bool loopFull = false;
    std::atomic<int32_t> passCounter { 0 };
    Gain playGain, recordGain;
    float gainCoefficient = 0.0f;
    float gainRate = 0.0f;
    bool muted = false;

    int segmentFill = 0;   // frames captured into the track's segment after the loop end
    bool capturing = false;
    bool segmentReady[2] = { false, false };
    int tailFill = 0;      // frames in the ring of the last recorded 10 ms (segment 2)

    std::atomic<float> clickLevel { 0.0f };
    std::atomic<float> playProgress { 0.0f };
    std::atomic<float> recordProgress { 0.0f };

    // writeBlock has one slot per audio block, so two finished blocks never share one slot.
    Transfer readFirst, writeBlock[2], writeCopy, writeCrossfade, writeSegment, readNext;
    std::atomic<int32_t> hookPending { 0 };
    int hookValue = 0;
    int droppedTransfers = 0;
    int underruns = 0;
    // Which file and how much the first read after a (re)allocation brings back.
    int firstReadSegments[2] = { 0, 0 };
};
} // namespace velmora
