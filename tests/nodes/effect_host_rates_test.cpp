// The line effects at the host rates and block sizes a host can choose, from 8 kHz in single
// frames to 384 kHz in 8192-frame blocks, with every control flipping between its ends each
// block: line lengths, read positions and wobble must stay inside the line, and the output finite
// and within what the wet path's saturator can give.

#include "nodes/chorus.h"
#include "nodes/delay.h"

#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The feedback saturator s / (1 + 0.32 s^2) peaks at 1 / (2 sqrt 0.32) = 0.884 of its scale.
constexpr double kSaturatorPeak = 0.8838835;

// Source (7 outputs) -> node (ports 7..14, output 14) -> sink. Input 0 carries a sine, a square
// and two constants; every other input is 0 in even host blocks and 1 in odd ones.
template <typename N>
double flippedPeak(const char* nodeName, double hostRate, int block, const std::function<void(N*)>& setup)
{
    ScopedFlushDenormals ftz;
    TestGraph g { { .nodeIndexMax = 3, .portIndexMax = 16 } };
    SourceNode* src = nullptr;
    N* node = nullptr;
    SinkNode* sink = nullptr;
    g.build = [&](TestGraph& t) {
        src = t.add("src", new SourceNode(&t, 0, 7, 0.0f));
        node = t.add(nodeName, new N(&t, 7));
        sink = t.add("sink", new SinkNode(&t, 15, 1, 0.0f));
        for (int p = 0; p < 7; ++p)
            t.getPort(7 + p)->connect(src->out(p));
        sink->in()->connect(t.getPort(14));
    };
    g.start();
    setup(node);
    const double osr = 4.0 * hostRate;
    const int64_t blockFrames = int64_t(block) * 4;
    src->setGenerator([&](int port, int64_t frame) {
        if (port == 0)
            return Float4(float(std::sin(2.0 * std::numbers::pi * 300.0 * double(frame) / osr)), frame % 1000 < 500 ? 1.0f : -1.0f,
                          0.5f, -0.7f);
        return Float4((frame / blockFrames) % 2 ? 1.0f : 0.0f);
    });
    BlockDriver driver { g, hostRate, block };
    driver.render(int(hostRate * 1.0), block);
    const auto& o = sink->captured[0];
    const float* f = reinterpret_cast<const float*>(o.data());
    if (!allFinite(f, o.size() * 4))
        return INFINITY;
    return peak(f, o.size() * 4);
}
} // namespace

TEST(EffectHostRates, DelayAndChorusStayInsideTheLineAtEveryRateAndBlock)
{
    struct Case
    {
        double rate;
        int block;
    };
    const Case cases[] = { { 8000.0, 1 }, { 8000.0, 8192 }, { 22050.0, 1 }, { 192000.0, 8192 }, { 384000.0, 1 }, { 384000.0, 8192 } };
    for (const Case& c : cases)
        for (bool variant : { false, true })
        {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << (variant ? ", variant" : ""));
            // Delay: dry at most 1, repeats at most 2.5 x the saturator peak; stereo mode as variant.
            const double delayPeak = flippedPeak<DelayNode>("synth1DelayNode", c.rate, c.block,
                                                            [&](DelayNode* d) { d->setStereo(variant); });
            EXPECT_LE(delayPeak, 1.0 + 2.5 * kSaturatorPeak);
            // Chorus: wet at most 10 x the saturator peak, at most doubled by its high-pass; the
            // expand model as variant.
            const double chorusPeak = flippedPeak<ChorusNode>("synth2ChorusNode", c.rate, c.block,
                                                              [&](ChorusNode* n) { n->setExpand(variant); });
            EXPECT_LE(chorusPeak, 1.0 + 2.0 * 10.0 * kSaturatorPeak);
        }
}
