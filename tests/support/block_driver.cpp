/*
 * Feeds a graph consecutive host blocks and collects its interleaved stereo output. Each host
 * block is cut into sub-blocks whose length comes from the graph's own timing, which is updated
 * again after every render with the frames still left. The clock and sample position carry over
 * from one host block to the next. Two scope helpers change the CPU's denormal handling and
 * capture standard output, and undo that when they are destroyed.
 */
#include "support/block_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <xmmintrin.h>

namespace velmora::test
{
BlockDriver::BlockDriver(Graph& g, double sampleRate, int maximumBlockSize) : graph(g)
{
    EngineTiming& t = graph.timing;
    t.sampleRate = static_cast<float>(sampleRate);
    t.hostBlockSize = maximumBlockSize;
    t.rateChanged = 1;
    t.update();
    graph.prepare();
    scratch.resize(2 * maxBlockFrames);
}

void BlockDriver::renderHostBlock(int frames, std::vector<float>& out, const SubBlockHook& beforeRender)
{
    EngineTiming& t = graph.timing;
    // Steps 1-2: block start time, frames to render.
    const uint64_t startNanos = nanos;
    const double rate = static_cast<double>(t.sampleRate);
    // The duration is cut to whole nanoseconds: 256 frames at 44100 Hz add 5804988.
    const uint64_t endNanos = startNanos + static_cast<uint64_t>(static_cast<double>(frames) / rate * 1e9);
    t.hostBlockSize = frames;
    t.rateChanged = 1;
    t.update();
    // Step 4: the block's timing, with the sample position at its end.
    const double endPosition = samplePosition + frames;
    graph.setBlockTiming(static_cast<uint32_t>(frames), startNanos, endPosition, endNanos, ppqStart, ppqEnd);

    lastSubBlockFrames.clear();
    int done = 0;
    bool first = true;
    while (done < frames)
    {
        const int sub = t.hostFrames;
        // Without this, a timing that grants no frames would keep the loop running for ever.
        if (sub <= 0)
            break;
        if (beforeRender)
            beforeRender(done, sub);
        graph.render(first, graph.getOutputPortIndex(), scratch.data());
        // scratch has room for the largest sub-block, so only the first 2 * sub floats belong to
        // this one.
        out.insert(out.end(), scratch.begin(), scratch.begin() + 2 * sub);
        lastSubBlockFrames.push_back(sub);
        first = false;
        done += sub;
        // The frames still to render decide the next sub-block.
        t.hostBlockSize = frames - done;
        t.rateChanged = 1;
        t.update();
    }
    nanos = endNanos;
    samplePosition = endPosition;
}

std::vector<float> BlockDriver::render(int total, int blockSize, const SubBlockHook& beforeRender)
{
    std::vector<float> out;
    out.reserve(2 * static_cast<size_t>(total));
    int done = 0;
    while (done < total)
    {
        // The last block takes the remainder: 600 frames in blocks of 256 run as 256, 256 and 88.
        const int frames = std::min(blockSize, total - done);
        renderHostBlock(frames, out, beforeRender);
        done += frames;
    }
    return out;
}

ScopedFlushDenormals::ScopedFlushDenormals() : savedCsr(_mm_getcsr())
{
    // FTZ (bit 15) and DAZ (bit 6).
    _mm_setcsr(savedCsr | 0x8040u);
}

// Writes back the whole saved register, which belongs to the calling thread alone.
ScopedFlushDenormals::~ScopedFlushDenormals() { _mm_setcsr(savedCsr); }

CaptureStdout::CaptureStdout()
{
    // Text already buffered has to leave before the redirection, or it would end up in the
    // capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
}

CaptureStdout::~CaptureStdout() { take(); }

// googletest hands out a capture once, so the text is kept and later calls, the destructor's
// included, return it again.
std::string CaptureStdout::take()
{
    if (active)
    {
        std::fflush(stdout);
        text = testing::internal::GetCapturedStdout();
        active = false;
    }
    return text;
}
} // namespace velmora::test
