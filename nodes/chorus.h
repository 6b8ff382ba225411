#pragma once

// Stereo chorus with two models on one set of ports: the normal model (one modulated line per
// lane swept by a tempo-syncable sine, with random drift, light feedback, saturation and a wet
// high-pass, added to the dry signal) and the expand model (the ensemble of lanes 0 and 1).

#include "engine/float4.h"
#include "engine/node.h"
#include "engine/param.h"
#include "nodes/delay.h"
#include "nodes/ensemble.h"
#include "nodes/lfo.h"
#include "nodes/oscillators.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace velmora
{
class Graph;

// The normal model's kernel.
class chorus : public syncedEffect
{
public:
    // The line the sweep's length follows (1.4 s, at most the delay's longest line); the ring
    // holds only what a read can reach: the base delay, 1.2 % of the line (16.8 ms), and the
    // swing, 12.5 x 200 x 1.002 frames at the reference rate (14.2 ms), both times that
    // scale with the rate, and the interpolation's one frame beyond. Up to 96 kHz that is
    // within the smallest ring; prepare() widens it for higher rates.
    static constexpr int lineFrames = DelayKernel::lineFrames;
    static constexpr int smallestRing = 8192;

    struct Inputs
    {
        const Float4* in;
        float rate;  // knob: free rate, or division when synced
        float depth;
        const Float4* rateCv;
        bool synced;
        FrameReader hpFreq;
        FrameReader mix;
        float tempo;
    };

    chorus(Graph* graph, EngineTiming* timing);
    // Off the audio thread, for the rate the graph is prepared for: the feedback's DC blocker
    // and a ring that holds every read at that rate.
    void prepare();
    void process(const Inputs& inputs, Float4* out, int frames);
    void clearLine()
    {
        clearer.clear(delayLine.get(), ringFrames, lineLanes);
        silence.cleared();
    }
    // Off the audio thread: 2 when nothing reads lanes 2 and 3 of the output, so the ring
    // holds lanes 0 and 1 only (lanes 2 and 3 of the output then mean nothing); 4 (the
    // default) holds them all. A change empties the ring.
    void setStoredLanes(int lanes)
    {
        lineLanes = lanes == 2 ? 2 : 4;
        delayLine = newLaneRing(ringFrames, lineLanes);
        clearer = DelayLineClearer();
        clearLine();
    }
    // Every frame of the line in use holds zero.
    bool isLineSilent() const { return silence.covers(bufferFrames); }

    Float4 laneScale { 12.5f, 9.123f, 7.2f, 10.25f };
    int lfoShape = sine;
    Graph* graph;
    EngineTiming* kernelTiming;
    float maxSeconds = 1.4f;
    int bufferFrames = 1;
    int lineLanes = 4;
    // ringFrames frames of lineLanes floats: a ring of two lanes holds half of what four need.
    int ringFrames = smallestRing;
    std::unique_ptr<Float4[]> delayLine = newLaneRing(smallestRing, 4);
    int writeIndex = 0;
    ParamSmoother lfoSmoother;
    float lfoValue = 0.0f;
    Float4 wetSample { 0.0f };
    Float4 dcPrevIn { 0.0f }, dcPrevOut { 0.0f }, dcGain { 0.0f }, dcPole { 0.0f };
    Float4 wetHighPassState { 0.0f }, wetHighPassCoefficient { 0.0f };
    DriftGenerator drift;
    RandomFloat4 driftRandom; // the wander's own sequence (RandomFloat4::branch)
    ParamSmoother depthSmoother, baseDelaySmoother, feedbackSmoother;
    // Silent blocks take the short path (off: every block in full, for comparisons); counted.
    bool zeroSkip = true;
    uint32_t silentBlocks = 0;
    // A sine sweep is shaped for the whole block before the frames (off: frame by frame, for
    // comparisons).
    bool blockSweep = true;

private:
    void setDcBlocker(float hostRate);
    template <bool silent, int lanes>
    void processFrames(const Inputs& inputs, Float4* out, int frames, int length, int ring);

    delayline::HighPassNote hpNote;  // the note the wet high-pass coefficient follows
    DelayLineClearer clearer;
    SilentWrites silence;
};

class ChorusNode : public Node, public syncedEffect
{
public:
    explicit ChorusNode(Graph* graph, int firstPort = 562);
    ~ChorusNode() override = default;

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // Model choice, written by the instrument between blocks; a change restarts the ensemble
    // LFO at phase 0 (done on the audio thread at the next block).
    void setExpand(bool on) { expand.store(on ? 1 : 0); }
    bool isExpand() const { return expand.load() != 0; }
    bool isSynced() const { return synced.load(std::memory_order_relaxed) != 0; }
    float getLfoDisplay() const { return lfoDisplay.load(); }
    // The lines of the model in use hold only zeros (audio thread).
    bool isLineSilent() const;
    // Off the audio thread: the kernel and the ensemble follow the rate the graph is prepared for.
    void prepare() override;
    // Silent input and lines: the modulation phase moves on, so a synced sweep keeps its place.
    void rest() override;

    enum PortOffset
    {
        portIn = 0,
        portRate,
        portDepth,
        portRateCv,
        portSync,
        portHpFreq,
        portMix,
        portOut,
    };

    static constexpr PortRow portTable[] = {
        { portIn, "in", portInput, 10000.0f },
        { portRate, "rate", portInput, 0.0f },
        { portDepth, "depth", portInput, 0.0f },
        { portRateCv, "rateCv", portInput, 0.0f },
        { portSync, "sync", portInput, 0.0f },
        { portHpFreq, "hpfreq", portInput, 0.0f },
        { portMix, "mix", portInput, 0.0f },
        { portOut, "out", portOutput, 680.0f },
    };

    chorus kernel;
    EnsembleModel ensemble;
    EnsembleSettings ensembleSettings;
    Float4 wetHighPassState { 0.0f }, wetHighPassCoefficient { 0.0f };
    int firstPort;
    std::atomic<float> lfoDisplay { 0.0f };
    std::atomic<uint8_t> expand { 0 };
    std::atomic<uint8_t> synced { 0 };

private:
    void processExpand(const Float4* in, float rate, float depth, const Float4* rateCv, FrameReader hpFreq,
                       FrameReader mix, float tempo, Float4* out, int frames);

    uint8_t appliedExpand = 0;
    delayline::HighPassNote hpNote;  // the note the wet high-pass coefficient follows
    Float4 ensembleWet[maxBlockFrames];  // the ensemble's block before the wet high-pass
};
} // namespace velmora
