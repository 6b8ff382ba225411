// The modulation knob against a real modulation matrix on a small graph: which ring a source
// kind gets, where arcs and pointer stand, the value curves, and the halo's conditions.

#include "engine/mod_test_graph.h"
#include "widget_fixture.h"
#include "widgets/zn_juce_knob_mod.h"

#include <cmath>
#include <functional>

namespace velmora::test
{
namespace
{
constexpr float kPi = 3.14159265f;
const juce::Colour kBlue(0xff317fe5), kGreen(0xff21bd65), kRed(0xffe03a1b);

class KnobModTest : public ::testing::Test
{
protected:
    KnobModTest()
    {
        // A knob 100 units across; the component adds the 22-unit ring margin all round.
        knob.setKnobBounds(22, 22, 100, 100);
        knob.setParameter(destinationPort(dstSynth1Cutoff), 0);
    }

    void route(int source, int destination, int amount, int options = 0, float sourceValue = 1.0f)
    {
        graph.setSource(source, Float4(sourceValue));
        matrix.postSlot(kModCommandSetAndEnable, makeSlot(source, destination, amount, kModFunctionNone, 0, options));
        matrix.process();
    }

    // The point at angle theta (radians clockwise from the bottom) and radius r from the rings'
    // centre, as the rings are drawn.
    static juce::Point<int> at(float theta, float r)
    {
        const float c = 72.5f;
        return { juce::roundToInt(c - r * std::sin(theta)), juce::roundToInt(c + r * std::cos(theta)) };
    }

    juce::Colour pixel(const juce::Image& image, juce::Point<int> p) { return image.getPixelAt(p.x, p.y); }

    ModTestGraph graph;
    ModMatrix matrix { &graph, graph.getModEndpoints() };
    ZNJuceKnobMod knob { solidImage(8, 128 * 8, juce::Colours::black), { 0.0, 1.0 }, nullptr, &matrix };
};

TEST_F(KnobModTest, GeometryOfTheMargin)
{
    EXPECT_EQ(ZNJuceKnobMod::kMargin, 22);
    EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(0, 0, 144, 144));
    EXPECT_EQ(knob.getKnob().getBounds(), juce::Rectangle<int>(22, 22, 100, 100));
}

TEST_F(KnobModTest, OnlyAnLfoDrawsOneBlueRingAtIndexZero)
{
    route(srcLfo1A, dstSynth1Cutoff, 2500);
    knob.setValue(0.5);
    runMessages(5);
    knob.updateModulation();
    EXPECT_TRUE(knob.getSummary().active);
    EXPECT_NEAR(knob.getSummary().ranges[2].high, 0.25f, 1e-6f);
    EXPECT_EQ(knob.ringIndexOf(2), 0);
    EXPECT_EQ(knob.ringIndexOf(0), -1);

    const auto image = snapshot(knob);
    // From the value (top, pi from the bottom) clockwise by a quarter of the 288-degree sweep,
    // at radius offset 4 (knob radius 50 + 4), not at index 2's offset 14.
    EXPECT_TRUE(near(pixel(image, at(kPi + 0.6f, 54.0f)), kBlue, 12));
    EXPECT_FALSE(near(pixel(image, at(kPi + 0.6f, 64.0f)), kBlue, 60));
    EXPECT_FALSE(near(pixel(image, at(kPi - 0.6f, 54.0f)), kBlue, 60)) << "an unipolar arc runs one way";
    EXPECT_FALSE(near(pixel(image, at(kPi + 1.5f, 54.0f)), kBlue, 60)) << "and ends at value + depth";
}

TEST_F(KnobModTest, RingsFollowOneAnotherOutwards)
{
    route(srcVelocity, dstSynth1Cutoff, 5000);
    route(srcCv1, dstSynth1Cutoff, 5000);
    knob.setValue(0.0);
    runMessages(5);
    knob.updateModulation();
    EXPECT_EQ(knob.ringIndexOf(0), 0);
    EXPECT_EQ(knob.ringIndexOf(2), -1);
    EXPECT_EQ(knob.ringIndexOf(3), 1) << "CV follows global without a gap";
    const auto image = snapshot(knob);
    EXPECT_TRUE(near(pixel(image, at(1.5f, 54.0f)), kGreen, 12));
    EXPECT_TRUE(near(pixel(image, at(1.5f, 59.0f)), juce::Colour(0xfff7cf31), 12));
}

TEST_F(KnobModTest, DepthBeyondTheTravelStopsAtTheEnd)
{
    route(srcLfo1A, dstSynth1Cutoff, 2500);
    knob.setValue(0.9);
    runMessages(5);
    knob.updateModulation();
    EXPECT_NEAR(knob.getSummary().total, 0.25f, 1e-5f);
    const float endAngle = 5.6548667f;
    EXPECT_FLOAT_EQ(knob.pointerAngle(), endAngle) << "the pointer sits at the end stop";
    const auto image = snapshot(knob);
    EXPECT_TRUE(near(pixel(image, at(endAngle - 0.1f, 54.0f)), kBlue, 12));
    EXPECT_FALSE(near(pixel(image, at(endAngle + 0.15f, 54.0f)), kBlue, 60)) << "no arc past the end stop";
    // The pointer runs across the rings at the end angle, in white.
    EXPECT_GT(pixel(image, at(endAngle, 60.0f)).getBrightness(), 0.9f);
}

TEST_F(KnobModTest, RemovingTheLastModulationClearsTheRings)
{
    route(srcEnv1A, dstSynth1Cutoff, 5000);
    knob.setValue(0.25);
    runMessages(5);
    knob.updateModulation();
    EXPECT_TRUE(near(pixel(snapshot(knob), at(0.25f * 5.0265484f + 0.62831855f + 0.5f, 54.0f)), kRed, 12));

    matrix.requestDisable(destinationPort(dstSynth1Cutoff), sourcePort(srcEnv1A));
    matrix.process();
    knob.updateModulation();
    EXPECT_FALSE(knob.getSummary().active);
    const auto image = snapshot(knob);
    EXPECT_FALSE(near(pixel(image, at(0.25f * 5.0265484f + 0.62831855f + 0.5f, 54.0f)), kRed, 60));
}

// The editor refreshes every knob about 30 times a second: a knob asks the matrix only after
// something it shows may have moved, and every such move shows at the next refresh.
TEST_F(KnobModTest, AnIdleKnobAsksNothingAndEachChangeShowsAtTheNextRefresh)
{
    const int cutoff = destinationPort(dstSynth1Cutoff);
    knob.setParameter(cutoff, 1); // the rate curve: the shown depths depend on the knob's value
    knob.setValue(0.5);
    runMessages(5);
    const auto idleRefreshes = [&](const char* after) {
        // The block after an edit may still move the shown output once.
        matrix.process();
        knob.updateModulation();
        const int reads = knob.getSummaryReads();
        for (int i = 0; i < 20; ++i)
        {
            matrix.process();
            knob.updateModulation();
        }
        EXPECT_EQ(knob.getSummaryReads(), reads) << "refreshes with nothing moving after " << after;
    };
    const auto shown = [&](const char* after) {
        knob.updateModulation();
        const ModDepthSummary want =
            ZNJuceKnobMod::rescale(matrix.getDepthSummary(cutoff), 1, static_cast<float>(knob.getValue()));
        const ModDepthSummary& got = knob.getSummary();
        EXPECT_EQ(got.active, want.active) << after;
        EXPECT_EQ(got.total, want.total) << after;
        for (size_t k = 0; k < std::size(want.ranges); ++k)
            EXPECT_TRUE(got.ranges[k].low == want.ranges[k].low && got.ranges[k].high == want.ranges[k].high)
                << after << ", kind " << k;
        idleRefreshes(after);
    };

    idleRefreshes("the first refresh");
    EXPECT_FALSE(knob.getSummary().active);

    const struct
    {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        { "a routing switched on", [&] { route(srcLfo1A, dstSynth1Cutoff, 2500, 0, 0.5f); } },
        { "the source's value moved", [&] { graph.setSource(srcLfo1A, Float4(-0.25f)); matrix.process(); } },
        { "the amount edited in place",
          [&] {
              matrix.getSlot(cutoff, sourcePort(srcLfo1A))->amount.store(5000);
              matrix.noteSlotEdited();
          } },
        { "the knob turned", [&] { knob.setValue(0.75); runMessages(5); } },
        { "a second source routed", [&] { route(srcEnv1A, dstSynth1Cutoff, 1000); } },
        { "the routing switched off",
          [&] {
              matrix.requestDisable(cutoff, sourcePort(srcLfo1A));
              matrix.process();
          } },
    };
    for (const auto& c : changes)
    {
        const ModDepthSummary before = knob.getSummary();
        c.change();
        shown(c.what);
        const ModDepthSummary& after = knob.getSummary();
        EXPECT_FALSE(after.total == before.total && after.ranges[0].high == before.ranges[0].high
                     && after.ranges[1].high == before.ranges[1].high && after.ranges[2].high == before.ranges[2].high)
            << c.what << " changed nothing the knob shows";
    }
}

// The linear and fixed-factor curves draw the same rings wherever the knob stands, so their
// refreshes never read the slider's value; the rate curve's rings follow the knob.
TEST_F(KnobModTest, OnlyTheRateCurveRefreshReadsTheKnobsValue)
{
    const int cutoff = destinationPort(dstSynth1Cutoff);
    route(srcLfo1A, dstSynth1Cutoff, 2500, 0, 0.5f);
    for (const int curve : { 0, 2, 8, 1 })
    {
        SCOPED_TRACE(curve);
        knob.setParameter(cutoff, curve);
        knob.setValue(0.25);
        runMessages(5);
        knob.updateModulation();
        const int reads = knob.getValueReads();
        for (int i = 0; i < 20; ++i)
            knob.updateModulation();
        knob.setValue(0.75);
        runMessages(5);
        knob.updateModulation();
        const ModDepthSummary want = ZNJuceKnobMod::rescale(matrix.getDepthSummary(cutoff), curve, 0.75f);
        EXPECT_EQ(knob.getSummary().total, want.total);
        EXPECT_EQ(knob.getSummary().ranges[2].high, want.ranges[2].high);
        if (curve == 1)
            EXPECT_GT(knob.getValueReads(), reads);
        else
            EXPECT_EQ(knob.getValueReads(), reads) << "an idle or turned knob read its value for nothing";
    }
}

TEST(KnobModCurves, RescaleByValueCurve)
{
    ModDepthSummary s;
    s.active = true;
    s.total = 0.2f;
    s.ranges[2] = { -0.2f, 0.2f };
    s.ranges[0] = { 0.0f, 1.0f };

    const auto halved = ZNJuceKnobMod::rescale(s, 2, 0.5f);
    EXPECT_FLOAT_EQ(halved.ranges[2].low, -0.1f);
    EXPECT_FLOAT_EQ(halved.ranges[2].high, 0.1f);
    EXPECT_FLOAT_EQ(halved.total, 0.1f);
    EXPECT_EQ(halved.ranges[1].low, 0.0f);
    EXPECT_EQ(halved.ranges[1].high, 0.0f);

    const std::pair<int, float> factors[] = { { 0, 1.0f },         { 3, 1.2987013f }, { 4, 1.2987013f },
                                              { 5, 0.85714287f },  { 6, 0.85714287f }, { 7, 1.1111112f },
                                              { 8, 1.3513514f },   { 9, 1.1111112f }, { 10, 1.0f } };
    for (const auto& [curve, factor] : factors)
        EXPECT_FLOAT_EQ(ZNJuceKnobMod::rescale(s, curve, 0.5f).ranges[2].high, 0.2f * factor) << curve;

    // The rate curve: a knob at 0 (f = 0.05) with depth 1 reaches the full travel.
    EXPECT_FLOAT_EQ(ZNJuceKnobMod::rateCurve(0.0f), 0.05f);
    EXPECT_NEAR(ZNJuceKnobMod::rateCurve(1.0f), 49.945905f, 1e-3f);
    const auto rate = ZNJuceKnobMod::rescale(s, 1, 0.0f);
    EXPECT_FLOAT_EQ(rate.ranges[0].high, 1.0f);
    EXPECT_FLOAT_EQ(rate.ranges[0].low, 0.0f) << "g(max(0.05, 0 + 0.05)) - 0";
    EXPECT_EQ(rate.ranges[1].high, 0.0f) << "(0, 0) stays (0, 0)";
    // The inverse undoes the curve across the travel.
    for (float x : { 0.1f, 0.3f, 0.5f, 0.8f, 1.0f })
        EXPECT_NEAR(ZNJuceKnobMod::inverseRateCurve(ZNJuceKnobMod::rateCurve(x)), x, 2e-3f) << x;
    // At x = 0.5 a depth of -0.2 pulls below f(x): clamped at the curve's bottom.
    const auto down = ZNJuceKnobMod::rescale(s, 1, 0.5f);
    EXPECT_FLOAT_EQ(down.ranges[2].low, -0.5f);
    EXPECT_GT(down.ranges[2].high, 0.2f);
}

TEST_F(KnobModTest, HaloWhileSelectedOrOffered)
{
    auto haloPixel = [&] { return snapshot(knob).getPixelAt(23, 73).getBrightness(); };
    EXPECT_LT(haloPixel(), 0.1f);

    matrix.destinationPicking = true;
    matrix.selectedDestination = destinationPort(dstSynth2Cutoff);
    EXPECT_LT(haloPixel(), 0.1f) << "another knob is selected";
    matrix.selectedDestination = destinationPort(dstSynth1Cutoff);
    EXPECT_GT(haloPixel(), 0.6f);
    matrix.destinationPicking = false;
    EXPECT_LT(haloPixel(), 0.1f);

    matrix.sourcePending = true;
    matrix.pendingSourceIsGlobal = true;
    EXPECT_TRUE(knob.isModulationSelected());
    EXPECT_GT(haloPixel(), 0.6f) << "offered as a destination";

    // Global sources never go to output-stage (kind 7) destinations.
    ZNJuceKnobMod volume(solidImage(8, 128 * 8, juce::Colours::black), { 0.0, 1.0 }, nullptr, &matrix);
    volume.setKnobBounds(22, 22, 100, 100);
    volume.setParameter(destinationPort(dstMasterVolume), 0);
    EXPECT_FALSE(volume.isModulationSelected());
    EXPECT_LT(snapshot(volume).getPixelAt(23, 73).getBrightness(), 0.1f);
    matrix.pendingSourceIsGlobal = false;
    EXPECT_TRUE(volume.isModulationSelected());

    // Without a destination there is no halo.
    ZNJuceKnobMod unbound(solidImage(8, 128 * 8, juce::Colours::black), { 0.0, 1.0 }, nullptr, &matrix);
    unbound.setKnobBounds(22, 22, 100, 100);
    EXPECT_LT(snapshot(unbound).getPixelAt(23, 73).getBrightness(), 0.1f);
    unbound.updateModulation();
    EXPECT_FALSE(unbound.getSummary().active);
}

struct HelpRecorder : ZNQuickHelpListener
{
    void quickHelpRequested(int id) override { ids.push_back(id); }
    std::vector<int> ids;
};

TEST_F(KnobModTest, QuickHelpOnDragStartAndMarginIgnoresPresses)
{
    HelpRecorder help;
    ZNJuceKnobMod withHelp(solidImage(8, 128 * 8, juce::Colours::black), { 0.0, 1.0 }, nullptr, &help, 33, &matrix);
    withHelp.setKnobBounds(22, 22, 100, 100);
    press(withHelp.getKnob(), { 50.0f, 50.0f });
    release(withHelp.getKnob(), { 50.0f, 50.0f }, { 50.0f, 50.0f });
    EXPECT_EQ(help.ids, std::vector<int> { 33 });
    withHelp.setValue(0.75);
    runMessages(5);
    EXPECT_DOUBLE_EQ(withHelp.getValue(), 0.75);
}
} // namespace
} // namespace velmora::test
