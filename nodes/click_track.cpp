#include "nodes/click_track.h"

#include "engine/graph.h"

#include <cmath>
#include <cstring>

namespace velmora
{
namespace
{
// Half a beat in host frames is kept far below the int range, so 2 x half cannot overflow
// (a tempo near zero would otherwise ask for ~1e11 frames).
constexpr double kMaxHalfBeatFrames = 1.0e9;

// A click period in frames, never 0 (the saw divides by it).
int32_t clickPeriod(float sampleRate, float factor)
{
    const int32_t p = static_cast<int32_t>(sampleRate * factor);
    return p < 1 ? 1 : p;
}
} // namespace

ClickTrackNode::ClickTrackNode(Graph* graph, int first) : Node(graph, "click track", -1), firstPort(first)
{
    initPorts(firstPort, portTable);
}

void ClickTrackNode::process()
{
    const int hostFrames = timing->hostFrames;
    Float4 muteFrame;
    const float mute = getPort(firstPort + PortOffset::mute)->readFrame(muteFrame)[0][0];
    const Float4* in = getPort(firstPort + PortOffset::in)->readHostBlock();
    Float4* out = getPort(firstPort + PortOffset::out)->buffer;

    const float rate = timing->sampleRate;
    // Truncated in double and bounded: a tempo of 1e-5 (or a NaN rate) must not overflow an int.
    const double halfExact = 30.0 / static_cast<double>(graph->getTempo()) * static_cast<double>(rate);
    const bool halfValid = halfExact >= 1.0;

    if (mute != 0.0f || !graph->isClickEnabled() || enabled == 0 || !halfValid)
    {
        std::memcpy(static_cast<void*>(out), in, sizeof(Float4) * static_cast<size_t>(hostFrames));
        return;
    }

    const int32_t half = static_cast<int32_t>(halfExact < kMaxHalfBeatFrames ? halfExact : kMaxHalfBeatFrames);
    if (frameInBeat >= half || frameInBeat < 0 || beatIndex < 0)
        graph->beatOffsetFrames(&beatIndex, &frameInBeat);

    const int32_t clickFrames = static_cast<int32_t>(rate * 0.02f);
    const int32_t accentPeriod = clickPeriod(rate, 0.00034013606f); // 15 frames at 44.1 kHz
    const int32_t barPeriod = clickPeriod(rate, 0.0007142857f);     // 31
    const int32_t beatPeriod = clickPeriod(rate, 0.0014285714f);    // 63

    for (int f = 0; f < hostFrames; ++f)
    {
        float c = 0.0f;
        if (frameInBeat >= 0 && frameInBeat < half && beatIndex >= 0 && frameInBeat < clickFrames)
        {
            int32_t p = beatPeriod;
            if (beatIndex % 4 == 0)
                p = beatIndex == accentBeat ? accentPeriod : barPeriod;
            c = static_cast<float>(frameInBeat & p) * (0.1f / static_cast<float>(p)) * 2.0f - 0.1f;
        }
        const int32_t old = frameInBeat;
        frameInBeat += 1;
        if (old >= 2 * half)
        {
            beatIndex += 1;
            frameInBeat = 0;
        }
        out[f] = Float4(c, c, 0.0f, 0.0f) + in[f];
    }
}
} // namespace velmora
