#pragma once

// Drives a graph as the plug-in processor does: one host block at a time, cut into sub-blocks
// of at most 128 host frames (512 oversampled), with the engine timing updated before each.

#include "engine/graph.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::test
{
class BlockDriver
{
public:
    // prepareToPlay: stores the rate and the largest host block and updates the timing.
    BlockDriver(Graph& graph, double sampleRate = 44100.0, int maximumBlockSize = 256);

    // Called before each sub-block's render with (first host frame of the sub-block within the
    // host block, host frames of the sub-block); the place for parameter sets, MIDI and posts.
    using SubBlockHook = std::function<void(int hostFrameOffset, int hostFrames)>;

    // Renders one host block; appends 2 * frames interleaved floats (left, right) to out.
    void renderHostBlock(int frames, std::vector<float>& out, const SubBlockHook& beforeRender = {});
    // Renders `total` host frames in host blocks of `blockSize`; returns the interleaved output.
    std::vector<float> render(int total, int blockSize = 256, const SubBlockHook& beforeRender = {});

    // Host-side state: the time and sample position at the start of the next host block.
    uint64_t nanos = 1000000000ull;
    double samplePosition = 0.0;
    double ppqStart = 0.0; // equal positions: the graph derives the beat from the tempo
    double ppqEnd = 0.0;
    std::vector<int> lastSubBlockFrames; // host frames of each sub-block of the last host block

private:
    Graph& graph;
    std::vector<float> scratch;
};

// Sets flush-to-zero and denormals-are-zero for the scope, as the audio thread does.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals();
    ~ScopedFlushDenormals();
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    unsigned savedCsr;
};

// Captures what the code under test prints to standard output.
class CaptureStdout
{
public:
    CaptureStdout();
    ~CaptureStdout();
    // Stops capturing (once) and returns the text.
    std::string take();

private:
    bool active = true;
    std::string text;
};
} // namespace velmora::test
