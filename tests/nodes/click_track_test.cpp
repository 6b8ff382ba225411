#include "nodes/click_track.h"

#include "filters_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{
const Float4 kInput(0.01f, -0.02f, 0.03f, 0.04f);

// Generators: 0 "in", 1 "mute". The graph's output is "out".
struct ClickRig : FilterRig<ClickTrackNode>
{
    ClickRig() : FilterRig<ClickTrackNode>(3, { 0, 1 }, {}, [](Graph* g, int first) { return new ClickTrackNode(g, first); })
    {
        setOutputPort(2);
        generate([this](int port, int64_t) { return port == 0 ? kInput : Float4(mute); });
    }

    // Renders `frames` host frames whose first host block starts exactly on `beat`.
    std::vector<float> renderFromBeat(double beat, int frames)
    {
        const double beatsPerFrame = graph.getTempo() / 60.0 / graph.timing.sampleRate;
        driver->ppqStart = beat;
        driver->ppqEnd = beat + 256.0 * beatsPerFrame;
        std::vector<float> out;
        driver->renderHostBlock(256, out);
        driver->ppqStart = driver->ppqEnd = 0.0;
        while (static_cast<int>(out.size()) < 2 * frames)
            driver->renderHostBlock(256, out);
        return out;
    }

    float mute = 0.0f;
};

// The click alone: lane 0 of the output minus the input.
std::vector<float> clickOf(const std::vector<float>& interleaved)
{
    std::vector<float> v;
    for (size_t i = 0; i < interleaved.size(); i += 2)
        v.push_back(interleaved[i] - kInput[0]);
    return v;
}
} // namespace

TEST(ClickTrack, SawtoothClicksByBeatAt44k1)
{
    ScopedFlushDenormals ftz;
    // Periods of 16, 32 and 64 frames: about 2,756, 1,378 and 689 Hz, 882 frames (20 ms) long.
    const struct
    {
        double beat;
        int accent;
        double period;
    } cases[] = { { 0.0, 0, 16.0 }, { 4.0, 0, 32.0 }, { 1.0, 0, 64.0 }, { 0.0, -1, 32.0 }, { 8.0, 8, 16.0 } };
    for (const auto& c : cases)
    {
        ClickRig rig;
        rig.node->accentBeat = c.accent;
        const auto click = clickOf(rig.renderFromBeat(c.beat, 2048));
        int last = -1;
        for (int i = 0; i < static_cast<int>(click.size()); ++i)
            if (std::fabs(click[static_cast<size_t>(i)]) > 1e-6f)
                last = i;
        EXPECT_EQ(last, 881) << "beat " << c.beat;
        EXPECT_NEAR(peak(click.data(), 882), 0.1, 0.0015) << "beat " << c.beat;
        const std::vector<float> body(click.begin(), click.begin() + 882);
        EXPECT_NEAR(peakFrequency(body, 44100.0, 300.0, 4000.0), 44100.0 / c.period, 0.02 * 44100.0 / c.period)
            << "beat " << c.beat;
    }
}

// Started between two beats, the click falls on the next beat at any host buffer: the offset from
// the last beat is counted in host frames, not in the frames of a control block.
TEST(ClickTrack, StartedBetweenBeatsItClicksOnTheNextBeatAtAnyBlockSize)
{
    ScopedFlushDenormals ftz;
    for (const int block : { 32, 64, 256, 512 })
    {
        ClickRig rig;
        const double framesPerBeat = 60.0 / rig.graph.getTempo() * rig.graph.timing.sampleRate;
        std::vector<float> out;
        for (double beat = 2.75; beat < 3.5; beat += block / framesPerBeat)
        {
            rig.driver->ppqStart = beat;
            rig.driver->ppqEnd = beat + block / framesPerBeat;
            rig.driver->renderHostBlock(block, out);
        }
        const auto click = clickOf(out);
        int first = -1;
        for (int i = 0; i < static_cast<int>(click.size()) && first < 0; ++i)
            if (std::fabs(click[static_cast<size_t>(i)]) > 1e-6f)
                first = i;
        // A quarter of a beat to go; the count steps once more where a beat turns over.
        EXPECT_NEAR(first, 0.25 * framesPerBeat, 2.0) << "host blocks of " << block;
    }
}

TEST(ClickTrack, OnlyTheStereoLanesClickAndTheInputPassesUnderIt)
{
    ScopedFlushDenormals ftz;
    ClickRig rig;
    rig.renderFromBeat(0.0, 128);
    // Frame 1 of the first host block carries the click in lanes 0 and 1 only.
    const Float4 frame = rig.port(2)->buffer[1];
    const float c = 1.0f * (0.1f / 15.0f) * 2.0f - 0.1f;
    EXPECT_NEAR(frame[0], kInput[0] + c, 1e-7f);
    EXPECT_NEAR(frame[1], kInput[1] + c, 1e-7f);
    EXPECT_EQ(frame[2], kInput[2]);
    EXPECT_EQ(frame[3], kInput[3]);
}

TEST(ClickTrack, MutedDisabledOrSwitchedOffPassesTheInput)
{
    ScopedFlushDenormals ftz;
    for (int which = 0; which < 3; ++which)
    {
        ClickRig rig;
        if (which == 0)
            rig.mute = 1.0f;
        else if (which == 1)
            rig.node->disable();
        else
            rig.graph.clickEnabled = 0;
        const auto out = rig.renderFromBeat(0.0, 1024);
        for (size_t i = 0; i < out.size(); i += 2)
        {
            ASSERT_EQ(out[i], kInput[0]) << which;
            ASSERT_EQ(out[i + 1], kInput[1]) << which;
        }
    }
}

TEST(ClickTrack, ExtremeTemposNeitherOverflowNorClickForever)
{
    ScopedFlushDenormals ftz;
    for (float tempo : { 0.0f, 1e-5f, std::numeric_limits<float>::quiet_NaN(), 1e9f })
    {
        ClickRig rig;
        rig.graph.setTempo(tempo);
        const auto out = rig.renderFromBeat(0.0, 4096);
        EXPECT_TRUE(allFinite(out)) << tempo;
        EXPECT_LE(peak(clickOf(out)), 0.1 + 1e-6) << tempo;
    }
}
