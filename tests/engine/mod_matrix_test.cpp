#include "engine/mod_matrix.h"

#include "engine/mod_test_graph.h"
#include "support/block_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
struct ModMatrixTest : ::testing::Test
{
    ScopedFlushDenormals ftz;
    ModTestGraph graph;
    ModMatrix matrix { &graph, graph.getModEndpoints() };

    int record(int s, int d) const { return matrix.recordIndex(s, d); }
    const ModRecord& rec(int s, int d) const { return matrix.getRecord(record(s, d)); }
    bool connected(int s, int d) const { return rec(s, d).connected.load() != 0; }
    bool used(int s, int d) const { return rec(s, d).used.load() != 0; }
    int frames() const { return graph.timing.blockFrames; }

    // Every frame and lane of a destination equals v (within tolerance).
    void expectDestination(int d, float v, float tolerance = 1e-6f)
    {
        const Float4* in = graph.destination(d);
        for (int i = 0; i < frames(); ++i)
            for (int l = 0; l < 4; ++l)
                ASSERT_NEAR(in[i][l], v, tolerance) << "frame " << i << " lane " << l;
    }
};
} // namespace

TEST_F(ModMatrixTest, PassesTheSourceTimesSourceAndDestinationScales)
{
    struct Row
    {
        int source;
        int destination;
        float input;
        float expected;
    };
    // CV 1 has scale 2 and, for a record reset with an offsettable scaled source, the offset
    // option on; it is posted here with options 0. Synth 1 Pitch has scale 2.
    const Row rows[] = {
        { srcLfo1A, dstSynth1Cutoff, 0.25f, 0.25f },
        { srcLfo1A, dstSynth1Pitch, 0.25f, 0.5f },
        { srcCv1, dstSynth1Cutoff, 0.25f, 0.5f },
        { srcCv1, dstSynth1Pitch, -0.25f, -1.0f },
        { srcModWheel, dstMasterVolume, 0.1f, 0.5f },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.source * 100 + r.destination);
        matrix.requestClearAll();
        matrix.postSlot(kModCommandSetAndEnable, makeSlot(r.source, r.destination));
        graph.setSource(r.source, Float4(r.input));
        matrix.process();
        ASSERT_TRUE(connected(r.source, r.destination));
        expectDestination(r.destination, r.expected);
    }
}

TEST_F(ModMatrixTest, ConstantSourceAtHalfAmountGivesHalf)
{
    ASSERT_TRUE(matrix.requestEnable(destinationPort(dstSynth1Cutoff), kModConstantPort));
    matrix.process();
    matrix.getSlot(destinationPort(dstSynth1Cutoff), kModConstantPort)->amount.store(5000);
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcConstant, dstMasterVolume, 5000));
    matrix.process();
    expectDestination(dstSynth1Cutoff, 0.5f);
    expectDestination(dstMasterVolume, 2.5f); // times the destination scale 5
}

TEST_F(ModMatrixTest, OffsetAndAmountAndController)
{
    // LFO 1 (scale 1, offset allowed) with the offset option: 0.75 - 0.5 = 0.25, times amount 2.
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcLfo1A, dstSynth1Cutoff, 20000, -1, 0, kModOptionOffset));
    // CV 1 (scale 2) with the offset option: 0.75 * 2 - 2 = -0.5.
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcCv1, dstCntrl1LfoRate, kModUnity, -1, 0, kModOptionOffset));
    // Mod wheel as a full-depth controller of the envelope: the slot follows wheel x envelope.
    matrix.postSlot(kModCommandSetAndEnable,
                    makeSlot(srcEnv1A, dstSynth2Cutoff, kModUnity, -1, 0, 0, srcModWheel, kModUnity));
    graph.setSource(srcLfo1A, Float4(0.75f));
    graph.setSource(srcCv1, Float4(0.75f));
    graph.setSource(srcEnv1A, Float4(0.8f));
    graph.setSource(srcModWheel, Float4(0.25f));
    matrix.process();
    expectDestination(dstSynth1Cutoff, 0.5f);
    expectDestination(dstCntrl1LfoRate, -0.5f);
    expectDestination(dstSynth2Cutoff, 0.2f);

    // Half-depth controller: out * 0.5 + clamp(out * wheel * 0.5).
    matrix.getSlot(destinationPort(dstSynth2Cutoff), sourcePort(srcEnv1A))->controllerAmount.store(5000);
    matrix.process();
    expectDestination(dstSynth2Cutoff, 0.8f * 0.5f + 0.8f * 0.25f * 0.5f);
}

TEST_F(ModMatrixTest, ResetGivesScaledOffsettableSourcesTheOffsetOption)
{
    EXPECT_EQ(rec(srcCv1, dstSynth1Cutoff).slot.options.load(), kModOptionOffset); // scale 2
    EXPECT_EQ(rec(srcLfo1A, dstSynth1Cutoff).slot.options.load(), 0);              // scale 1
    EXPECT_EQ(rec(srcVelocity, dstSynth1Cutoff).slot.options.load(), 0);           // no offset
    const ModSlot s = rec(srcEnv1A, dstSynth1Cutoff).slot.load();
    EXPECT_EQ(s.amount, kModUnity);
    EXPECT_EQ(s.controller, -1);
    EXPECT_EQ(s.function, kModFunctionNone);
}

TEST_F(ModMatrixTest, PerVoiceSourceKeepsOneLane)
{
    graph.setSource(srcVelocity, Float4(0.1f, 0.2f, 0.3f, 0.4f));
    matrix.requestEnable(destinationPort(dstSynth2Cutoff), sourcePort(srcVelocity));
    matrix.requestEnable(destinationPort(dstSynth1Cutoff), sourcePort(srcVelocity));
    struct Row
    {
        bool polyphonic;
        int destination;
        float expected;
    };
    const Row rows[] = {
        { false, dstSynth2Cutoff, 0.1f },
        { true, dstSynth2Cutoff, 0.2f }, // the second voice drives layer 2 only when duophonic
        { true, dstSynth1Cutoff, 0.1f },
        { false, dstSynth1Cutoff, 0.1f },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.destination * 10 + r.polyphonic);
        graph.polyphonic = r.polyphonic;
        matrix.process();
        expectDestination(r.destination, r.expected);
    }
}

TEST(ModMatrixPool, The129thEnableDoesNothingAndDisableFreesAnOutput)
{
    // 2 sources x 70 destinations: more records than outputs.
    std::vector<ModEndpoint> sources = { ModEndpoint("Global", "A", 0, kModSourceGlobal, 1.0f, 0, 0),
                                         ModEndpoint("Global", "B", 1, kModSourceGlobal, 1.0f, 0, 0) };
    std::vector<ModEndpoint> destinations;
    for (int d = 0; d < 70; ++d)
        destinations.emplace_back("synth1", "Synth 1 D" + std::to_string(d), destinationPort(d), kModDestinationLayer1,
                                  1.0f, 0, 0);
    ModTestGraph graph(sources, destinations);
    ModMatrix matrix(&graph, graph.getModEndpoints());

    for (int k = 0; k < 128; ++k)
        ASSERT_TRUE(matrix.requestEnable(destinationPort(k % 70), k / 70));
    matrix.process();
    EXPECT_EQ(matrix.firstFreeOutput(), -1);

    const int last = 1 * 70 + 58; // the 129th record
    matrix.requestEnable(destinationPort(58), 1);
    matrix.process();
    EXPECT_EQ(matrix.getRecord(last).connected.load(), 0);
    EXPECT_EQ(matrix.getRecord(last).used.load(), 0);
    EXPECT_EQ(matrix.getRecord(last).output.load(), -1);

    const int freed = matrix.getRecord(5).output.load();
    matrix.requestDisable(destinationPort(5), 0);
    matrix.requestEnable(destinationPort(58), 1);
    matrix.process();
    EXPECT_EQ(matrix.getRecord(5).connected.load(), 0);
    EXPECT_EQ(matrix.getRecord(last).connected.load(), 1);
    EXPECT_EQ(matrix.getRecord(last).output.load(), freed);
}

TEST_F(ModMatrixTest, DisableThenEnableKeepsTheSlot)
{
    const ModSlot slot = makeSlot(srcEnv1A, dstSynth1Cutoff, -3000, kModOffset, 2000, 0, srcModWheel, 1500);
    matrix.postSlot(kModCommandSetAndEnable, slot);
    matrix.process();
    graph.setSource(srcEnv1A, Float4(0.5f));
    matrix.process();
    const float before = graph.destination(dstSynth1Cutoff)[7][2];

    matrix.requestDisable(destinationPort(dstSynth1Cutoff), sourcePort(srcEnv1A));
    matrix.process();
    EXPECT_FALSE(matrix.isSlotEnabled(destinationPort(dstSynth1Cutoff), sourcePort(srcEnv1A)));
    EXPECT_TRUE(used(srcEnv1A, dstSynth1Cutoff)); // stored
    expectDestination(dstSynth1Cutoff, 0.0f);

    matrix.requestEnable(destinationPort(dstSynth1Cutoff), sourcePort(srcEnv1A));
    matrix.process();
    EXPECT_TRUE(matrix.isSlotEnabled(destinationPort(dstSynth1Cutoff), sourcePort(srcEnv1A)));
    EXPECT_EQ(rec(srcEnv1A, dstSynth1Cutoff).slot.load(), slot);
    expectDestination(dstSynth1Cutoff, before);
}

TEST_F(ModMatrixTest, UnknownPortsFindNothing)
{
    const int unknown = 77; // in the graph, in neither table
    EXPECT_EQ(matrix.findSource(unknown), nullptr);
    EXPECT_EQ(matrix.findDestination(unknown), nullptr);
    EXPECT_EQ(matrix.findSource(kModEmptyPort), nullptr); // empty entries are not addressable
    EXPECT_EQ(matrix.getSlot(destinationPort(dstSynth1Cutoff), unknown), nullptr);
    EXPECT_EQ(matrix.getSlot(unknown, sourcePort(srcVelocity)), nullptr);
    EXPECT_FALSE(matrix.isSlotEnabled(unknown, sourcePort(srcVelocity)));
    EXPECT_EQ(matrix.getDestinationName(unknown), "");
    EXPECT_FALSE(matrix.getDepthSummary(unknown).active);
    EXPECT_EQ(matrix.getSource(fakeSourceCount), nullptr);
    EXPECT_EQ(matrix.getDestination(-1), nullptr);

    EXPECT_FALSE(matrix.requestEnable(destinationPort(dstSynth1Cutoff), unknown));
    EXPECT_FALSE(matrix.requestEnable(unknown, sourcePort(srcVelocity)));
    // A command whose indices lie outside the tables addresses nothing either.
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(fakeSourceCount, 0));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(0, -1));
    matrix.process();
    for (int k = 0; k < matrix.getRecordCount(); ++k)
        ASSERT_EQ(matrix.getRecord(k).used.load(), 0) << k;
    EXPECT_EQ(matrix.firstFreeOutput(), 0);
}

TEST_F(ModMatrixTest, ClearCommandsAndChangeFlags)
{
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth1Cutoff, 4000));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1B, dstSynth2Cutoff, 4000));
    matrix.postSlot(kModCommandStore, makeSlot(srcLfo1A, dstSynth1Cutoff, 3000));
    matrix.postSlot(kModCommandStore, makeSlot(srcLfo1B, dstSynth2Cutoff, 3000));
    matrix.process();
    EXPECT_TRUE(matrix.takeModulationChanged());
    EXPECT_FALSE(matrix.takeModulationChanged());
    EXPECT_FALSE(matrix.takeModulationCleared());
    EXPECT_TRUE(used(srcLfo1A, dstSynth1Cutoff));
    EXPECT_FALSE(connected(srcLfo1A, dstSynth1Cutoff));

    matrix.requestClearStored();
    matrix.process();
    EXPECT_TRUE(matrix.takeModulationCleared());
    EXPECT_FALSE(used(srcLfo1A, dstSynth1Cutoff));
    EXPECT_EQ(rec(srcLfo1A, dstSynth1Cutoff).slot.amount.load(), kModUnity);
    EXPECT_TRUE(connected(srcEnv1A, dstSynth1Cutoff));

    matrix.requestClearDestinationKind(kModDestinationLayer2);
    matrix.process();
    EXPECT_FALSE(connected(srcEnv1B, dstSynth2Cutoff));
    EXPECT_FALSE(used(srcEnv1B, dstSynth2Cutoff));
    EXPECT_TRUE(connected(srcEnv1A, dstSynth1Cutoff));
    EXPECT_EQ(matrix.firstFreeOutput(), 1);

    matrix.requestClearAll();
    matrix.process();
    EXPECT_TRUE(matrix.takeModulationCleared());
    EXPECT_FALSE(connected(srcEnv1A, dstSynth1Cutoff));
    EXPECT_EQ(matrix.firstFreeOutput(), 0);
    EXPECT_TRUE(graph.getPort(destinationPort(dstSynth1Cutoff))->summedSources.empty());
}

TEST_F(ModMatrixTest, CommandRingHolds2048Commands)
{
    for (int i = 0; i < 2048; ++i)
        ASSERT_TRUE(matrix.requestClearStored()) << i;
    EXPECT_FALSE(matrix.requestClearStored());
    matrix.process();
    EXPECT_TRUE(matrix.requestClearStored());
}

TEST_F(ModMatrixTest, EditorQueriesAndDepthSummary)
{
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcConstant, dstMasterVolume, 5000));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcLfo1A, dstMasterVolume, 4000, -1, 0, kModOptionOffset));
    matrix.postSlot(kModCommandStore, makeSlot(srcVelocity, dstSynth1Cutoff, 2000));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth1Cutoff));
    graph.setSource(srcLfo1A, Float4(0.5f)); // offset to 0
    matrix.process();

    const ModDepthSummary empty = matrix.getDepthSummary(destinationPort(dstSynth2Cutoff));
    EXPECT_FALSE(empty.active);
    EXPECT_EQ(empty.total, 0.0f);
    for (const auto& range : empty.ranges)
    {
        EXPECT_EQ(range.low, 0.0f);
        EXPECT_EQ(range.high, 0.0f);
    }

    // Master volume (scale 5, weight 0.6): constant 0.5 -> 2.5 at the port, 0.6 * 2.5 / 5 = 0.3.
    const ModDepthSummary volume = matrix.getDepthSummary(destinationPort(dstMasterVolume));
    EXPECT_TRUE(volume.active);
    EXPECT_NEAR(volume.total, 0.3f, 1e-6f);
    EXPECT_NEAR(volume.ranges[3].high, 0.3f, 1e-6f); // constant, kind 4
    EXPECT_NEAR(volume.ranges[2].low, -0.12f, 1e-6f); // LFO, offset: +-0.4 * 0.6 / 2
    EXPECT_NEAR(volume.ranges[2].high, 0.12f, 1e-6f);

    EXPECT_EQ(matrix.getSourcesOfDestination(destinationPort(dstSynth1Cutoff)),
              (std::vector<int> { sourcePort(srcVelocity), sourcePort(srcEnv1A) }));
    EXPECT_EQ(matrix.getSourcesOfDestination(destinationPort(dstMasterVolume)),
              (std::vector<int> { sourcePort(srcLfo1A), kModConstantPort }));
    EXPECT_EQ(matrix.getDestinationsOfSource(sourcePort(srcLfo1A)),
              (std::vector<int> { destinationPort(dstMasterVolume) }));
    EXPECT_EQ(matrix.getModulatedDestinations(),
              (std::vector<int> { destinationPort(dstSynth1Cutoff), destinationPort(dstMasterVolume) }));
    EXPECT_EQ(matrix.getUsedSources(),
              (std::vector<int> { sourcePort(srcVelocity), sourcePort(srcEnv1A), sourcePort(srcLfo1A),
                                  kModConstantPort }));
    EXPECT_EQ(matrix.getDestinationName(destinationPort(dstMasterVolume)), "Master Volume");

    std::vector<std::string> sorted;
    for (const ModEndpoint* e : matrix.getSortedSources())
        sorted.push_back(e->group + "/" + e->name);
    EXPECT_EQ(sorted, (std::vector<std::string> { "Global/Velocity", "Global/Mod Wheel", "Cntrl 1/Env 1",
                                                  "Cntrl 2/Env 1", "Cntrl 1/LFO 1", "Cntrl 2/LFO 1", "CV/CV 1",
                                                  "/" }));
}

TEST_F(ModMatrixTest, CopyLayerModsMirrorsRoutingOntoTheOtherLayer)
{
    const ModSlot envToRate = makeSlot(srcEnv1A, dstCntrl1LfoRate, 1234, kModScale, 500, 0, srcModWheel, 700);
    const ModSlot lfoToCutoff = makeSlot(srcLfo1A, dstSynth1Cutoff, -4000, -1, 0, kModOptionOffset);
    const ModSlot wheelToCutoff = makeSlot(srcModWheel, dstSynth1Cutoff, 2500);
    matrix.postSlot(kModCommandSetAndEnable, envToRate);
    matrix.postSlot(kModCommandSetAndEnable, lfoToCutoff);
    matrix.postSlot(kModCommandStore, wheelToCutoff);
    matrix.process();

    matrix.requestClearDestinationKind(kModDestinationLayer2);
    matrix.copyLayerMods("Synth 1", "Synth 2");
    matrix.copyLayerMods("Cntrl 1", "Cntrl 2");
    matrix.process();

    auto expectCopy = [&](int s, int d, const ModSlot& from, bool active) {
        SCOPED_TRACE(s * 100 + d);
        EXPECT_EQ(connected(s, d), active);
        EXPECT_TRUE(used(s, d));
        ModSlot expected = from;
        expected.source = static_cast<int16_t>(s);
        expected.destination = static_cast<int16_t>(d);
        EXPECT_EQ(rec(s, d).slot.load(), expected);
    };
    expectCopy(srcEnv1B, dstCntrl2LfoRate, envToRate, true);
    expectCopy(srcLfo1B, dstSynth2Cutoff, lfoToCutoff, true);
    expectCopy(srcModWheel, dstSynth2Cutoff, wheelToCutoff, false); // global source stays global
    EXPECT_FALSE(used(srcLfo1A, dstSynth2Cutoff));
    EXPECT_TRUE(connected(srcEnv1A, dstCntrl1LfoRate)); // the original is untouched
}

namespace
{
struct FunctionRow
{
    const char* what;
    int function;
    int parameter;
    int amount;
    float input;
    float expected;
};

// Expected values worked from the shaping formulas by hand.
const FunctionRow kFunctionRows[] = {
    { "scale x5.5", kModScale, 5000, kModUnity, 0.2f, 1.1f },
    { "scale x0.55", kModScale, -5000, kModUnity, 0.2f, 0.11f },
    { "offset", kModOffset, 2500, kModUnity, 0.2f, 0.45f },
    { "low clip inside", kModLowClip, 3000, kModUnity, 0.1f, 0.3f },
    { "low clip inside negative", kModLowClip, 3000, kModUnity, -0.1f, -0.3f },
    { "low clip zero", kModLowClip, 3000, kModUnity, 0.0f, 0.3f },
    { "low clip outside", kModLowClip, 3000, kModUnity, 0.5f, 0.5f },
    { "high clip above", kModHighClip, 3000, kModUnity, 0.5f, 0.3f },
    { "high clip below", kModHighClip, -3000, kModUnity, -0.5f, -0.3f },
    { "high clip inside", kModHighClip, 3000, kModUnity, 0.1f, 0.1f },
    { "expon a=1", kModExponential, 10000, kModUnity, 0.5f, 0.0625f },
    { "expon a=1 negative", kModExponential, 10000, kModUnity, -0.5f, -0.0625f },
    { "expon a=-1", kModExponential, -10000, kModUnity, 0.0625f, 0.5f },
    { "low pass at 0", kModLowPass, 0, kModUnity, 0.7f, 0.7f },
    { "high pass at 0", kModHighPass, 0, kModUnity, 0.7f, 0.7f },
    { "slew at 0", kModSlew, 0, kModUnity, 0.7f, 0.7f },
    { "sample and hold at 0", kModSampleAndHold, 0, kModUnity, 0.7f, 0.7f },
    { "bounce at 0", kModBounce, 0, kModUnity, -0.3f, -0.3f },
    // b = 0.5, e = 4: n = 0.5 / 0.0625 = 8; input 1 -> 0.5 after the amount -> 0.0625 * 8.
    { "norm expon full", kModNormalisedExponential, 10000, 5000, 1.0f, 0.5f },
    { "norm expon half", kModNormalisedExponential, 10000, 5000, 0.5f, 0.03125f },
    { "norm expon zero", kModNormalisedExponential, 10000, 5000, 0.0f, 0.0f },
};
} // namespace

TEST_F(ModMatrixTest, ShapingFunctionTable)
{
    for (const FunctionRow& row : kFunctionRows)
    {
        SCOPED_TRACE(row.what);
        matrix.requestClearAll();
        matrix.postSlot(kModCommandSetAndEnable,
                        makeSlot(srcEnv1A, dstSynth1Cutoff, row.amount, row.function, row.parameter));
        graph.setSource(srcEnv1A, Float4(row.input));
        matrix.process();
        expectDestination(dstSynth1Cutoff, row.expected, 1e-6f);
        const ModFunctionState& st = rec(srcEnv1A, dstSynth1Cutoff).functionState;
        if (row.parameter == 0)
        {
            // Parameter 0 leaves the lag, slew and hold state untouched.
            if (row.function != kModBounce)
            {
                EXPECT_EQ(laneBits(st.state == Float4(0.0f)), 0xf);
            }
            if (row.function == kModSampleAndHold)
            {
                EXPECT_EQ(st.timer, 0.0f);
            }
        }
    }
}

TEST(ModShaping, ExponentialFollowsPowerLawAcrossItsRange)
{
    // Functions 5 and 13 raise |x| to e = 1 + 3a (a >= 0) or 1 + 0.75a (a < 0), keeping the sign.
    const float xs[] = { 0.0f, -0.0f, 1e-30f, 1e-6f, 0.001f, 0.1f, 0.5f, 0.999f, 1.0f, 1.5f, 3.0f, 8.0f };
    for (int parameter : { 10000, 4000, 1, 0, -5000, -10000 })
    {
        const float a = modFieldValue(static_cast<int16_t>(parameter));
        const double e = parameter >= 0 ? 1.0f + 3.0f * a : 1.0f + 0.75f * a;
        for (float x : xs)
        {
            for (float sign : { 1.0f, -1.0f })
            {
                Float4 block[4];
                for (Float4& f : block)
                    f = Float4(sign * x);
                ModFunctionState state;
                applyModFunction(kModExponential, static_cast<int16_t>(parameter), block, 4, 1.0f / 44100.0f, 1.0f,
                                 state);
                const double expected = sign * std::pow(static_cast<double>(x), e);
                EXPECT_NEAR(block[3][2], expected, 2e-6 * std::fabs(expected) + 1e-30)
                    << "x " << sign * x << " e " << e;
            }
        }
    }
}

TEST_F(ModMatrixTest, BounceUsesLaneZeroForAllLanes)
{
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth1Cutoff, kModUnity, kModBounce, 0));
    graph.setSource(srcEnv1A, Float4(-0.3f, 0.5f, 0.2f, 0.1f));
    matrix.process();
    expectDestination(dstSynth1Cutoff, -0.3f);
}

TEST_F(ModMatrixTest, SlewSettlesWithinOneStepOfTheInput)
{
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth1Cutoff, kModUnity, kModSlew, 5000));
    const float target = 0.01f;
    const float k = (0.5f + 0.1f) / 44100.0f;
    graph.setSource(srcEnv1A, Float4(target));
    matrix.process();
    // The first frame moves by exactly one step.
    EXPECT_NEAR(graph.destination(dstSynth1Cutoff)[0][0], k, 1e-9f);
    for (int block = 0; block < 4; ++block)
        matrix.process();
    const float settled = graph.destination(dstSynth1Cutoff)[frames() - 1][0];
    EXPECT_LT(settled, target);
    EXPECT_GE(settled, target - k * 1.001f);
    matrix.process();
    EXPECT_EQ(graph.destination(dstSynth1Cutoff)[frames() - 1][0], settled); // holds there
}

TEST_F(ModMatrixTest, LowPassAndHighPassSplitTheSignal)
{
    // k = ((1 - 0.5) * 10 + 1) / 44100 per frame: after n frames the low pass is 1 - (1 - k)^n.
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth1Cutoff, kModUnity, kModLowPass, 5000));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth2Cutoff, kModUnity, kModHighPass, 5000));
    graph.setSource(srcEnv1A, Float4(1.0f));
    const double k = 6.0 / 44100.0;
    for (int block = 1; block <= 20; ++block)
    {
        matrix.process();
        const double n = block * frames();
        const double expected = 1.0 - std::pow(1.0 - k, n);
        // Single-precision rounding accumulates to at most about eps / k.
        ASSERT_NEAR(graph.destination(dstSynth1Cutoff)[frames() - 1][0], expected, 1e-3);
        ASSERT_NEAR(graph.destination(dstSynth2Cutoff)[frames() - 1][0], 1.0 - expected, 1e-3);
    }
}

TEST_F(ModMatrixTest, SampleAndHoldHoldsForOneOverRateSeconds)
{
    // Parameter 1000: rate 1, so the timer takes 44,100 frames to run down.
    matrix.postSlot(kModCommandSetAndEnable,
                    makeSlot(srcEnv1A, dstSynth1Cutoff, kModUnity, kModSampleAndHold, 1000));
    graph.setSource(srcEnv1A, Float4(0.25f));
    matrix.process();
    expectDestination(dstSynth1Cutoff, 0.25f);
    graph.setSource(srcEnv1A, Float4(0.75f));
    int heldFrames = 0;
    for (int block = 0; block < 100; ++block)
    {
        matrix.process();
        const Float4* out = graph.destination(dstSynth1Cutoff);
        for (int i = 0; i < frames(); ++i)
        {
            if (out[i][0] != 0.25f)
                goto sampled;
            ++heldFrames;
        }
    }
sampled:
    EXPECT_NEAR(heldFrames + frames(), 44100, frames() + 2);
}

TEST_F(ModMatrixTest, BounceFallsUnderGravityAndRisesToPointSixFour)
{
    // Parameter 1: g = 9.8. A single high input is dropped and bounces.
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth1Cutoff, kModUnity, kModBounce, 10000));
    graph.setSource(srcEnv1A, Float4(1.0f));
    matrix.process();
    graph.setSource(srcEnv1A, Float4(0.0f));

    std::vector<float> y;
    for (int block = 0; block < 200; ++block)
    {
        matrix.process();
        const Float4* out = graph.destination(dstSynth1Cutoff);
        for (int i = 0; i < frames(); ++i)
            y.push_back(out[i][0]);
    }
    const double dt = 1.0 / 44100.0;
    // Free fall: 1 - g t^2 / 2, t counted from the last frame that held the input.
    for (int j : { 0, 1000, 5000, 15000 })
        EXPECT_NEAR(y[static_cast<size_t>(j)], 1.0 - 4.9 * (j * dt) * (j * dt), 1e-3) << j;
    size_t ground = 0;
    while (ground < y.size() && y[ground] > 0.0f)
        ++ground;
    ASSERT_LT(ground, y.size());
    EXPECT_NEAR(ground * dt, std::sqrt(2.0 / 9.8), 1e-3);
    float peak = 0.0f;
    size_t i = ground + 1;
    for (; i < y.size() && y[i] >= peak; ++i)
        peak = y[i];
    EXPECT_NEAR(peak, 0.64f, 2e-3f);
}

TEST(ModMatrixStress, EverySourceIntoEveryDestinationStaysFinite)
{
    ScopedFlushDenormals ftz;
    ModTestGraph graph;
    ModMatrix matrix(&graph, graph.getModEndpoints());
    const int extremes[] = { -32768, -10000, 0, 1, 10000, 32767 };
    for (int s = 0; s < fakeSourceCount; ++s)
        graph.setSource(s, Float4(1.0f, -1.0f, 0.0f, 0.5f));

    for (int function = 1; function <= kModFunctionCount; ++function)
    {
        for (int parameter : extremes)
        {
            matrix.requestClearAll();
            int n = 0;
            for (int s = 0; s < fakeSourceCount; ++s)
                for (int d = 0; d < fakeDestinationCount; ++d, ++n)
                    matrix.postSlot(kModCommandSetAndEnable,
                                    makeSlot(s, d, extremes[n % 6], function, parameter, n & 1, n % fakeSourceCount,
                                             extremes[(n + 3) % 6]));
            for (int block = 0; block < 8; ++block)
            {
                matrix.process();
                for (int d = 0; d < fakeDestinationCount; ++d)
                {
                    const Float4* out = graph.destination(d);
                    for (int i = 0; i < graph.timing.blockFrames; ++i)
                        for (int l = 0; l < 4; ++l)
                            ASSERT_TRUE(std::isfinite(out[i][l]))
                                << "function " << function << " parameter " << parameter << " destination " << d;
                }
            }
        }
    }
}

TEST_F(ModMatrixTest, EditorEditsWhileTheAudioThreadRuns)
{
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth1Cutoff, kModUnity, kModScale, 0));
    graph.setSource(srcEnv1A, Float4(0.5f));
    matrix.process();
    SharedModSlot* slot = matrix.getSlot(destinationPort(dstSynth1Cutoff), sourcePort(srcEnv1A));
    ASSERT_NE(slot, nullptr);

    // Amount, parameter and function change under the audio thread, in every combination.
    std::atomic<bool> stop { false };
    std::thread editor([&] {
        int v = -10000;
        int function = 1;
        while (!stop.load())
        {
            slot->amount.store(static_cast<int16_t>(v), std::memory_order_relaxed);
            slot->functionParameter.store(static_cast<int16_t>(-v), std::memory_order_relaxed);
            slot->function.store(static_cast<int16_t>(function), std::memory_order_relaxed);
            v = v >= 10000 ? -10000 : v + 37;
            function = function % kModFunctionCount + 1;
            (void)matrix.getDepthSummary(destinationPort(dstSynth1Cutoff));
        }
    });
    bool finite = true;
    for (int block = 0; block < 300 && finite; ++block)
    {
        matrix.process();
        const Float4* out = graph.destination(dstSynth1Cutoff);
        for (int i = 0; i < frames(); ++i)
            for (int l = 0; l < 4; ++l)
                finite = finite && std::isfinite(out[i][l]);
    }
    stop.store(true);
    editor.join();
    EXPECT_TRUE(finite);
}

// The editor may switch a running slot to another shaping function; what the old function left
// in the slot's state (a lag value, a held sample, a timer) must not be read as the new one's.
TEST_F(ModMatrixTest, SwitchingTheFunctionInPlaceStartsItFresh)
{
    struct Row
    {
        int from;
        int parameter;
    };
    const Row rows[] = {
        { kModLowPass, 5000 },  { kModHighPass, 5000 },       { kModSlew, 5000 },
        { kModLowSlew, 5000 },  { kModHighSlew, 5000 },       { kModSampleAndHold, 5000 },
    };
    // A held negative input: the bounce outputs -|x| throughout (the ball rests at x).
    const float input = -0.5f;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(modFunctionLabel(r.from));
        matrix.requestClearAll();
        matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth1Cutoff, kModUnity, r.from, r.parameter));
        graph.setSource(srcEnv1A, Float4(input));
        for (int block = 0; block < 20; ++block)
            matrix.process();

        SharedModSlot* slot = matrix.getSlot(destinationPort(dstSynth1Cutoff), sourcePort(srcEnv1A));
        ASSERT_NE(slot, nullptr);
        slot->functionParameter.store(10000);
        slot->function.store(kModBounce);
        for (int block = 0; block < 4; ++block)
        {
            matrix.process();
            expectDestination(dstSynth1Cutoff, input);
        }
    }
}

// The lag's step k grows with the frame period: at the lowest rates the timing accepts, a lag
// shorter than one frame must follow the input, not ring up to infinity.
TEST_F(ModMatrixTest, LowPassAtTheLowestHostRatesFollowsTheInput)
{
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth1Cutoff, kModUnity, kModLowPass, 1));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstSynth2Cutoff, kModUnity, kModHighPass, 1));
    for (const float rate : { 1.0f, 2.0f, 5.0f })
    {
        SCOPED_TRACE(rate);
        graph.setHostBlock(rate, 128);
        for (const float input : { 0.5f, -0.25f })
        {
            graph.setSource(srcEnv1A, Float4(input));
            for (int block = 0; block < 4; ++block)
                matrix.process();
            expectDestination(dstSynth1Cutoff, input);
            expectDestination(dstSynth2Cutoff, 0.0f);
        }
    }
}

// A source block that holds one value is worked out once and filled; one whose last frame
// moves is worked out frame by frame. Both give the same bits in the frames they share, for
// plain, offset, per-voice and destination-scaled routings and odd block lengths.
TEST_F(ModMatrixTest, AHeldSourceBlockGivesTheBitsOfFrameByFrameRouting)
{
    struct Row
    {
        int source;
        int destination;
        int options;
        bool polyphonic;
        Float4 value;
    };
    const Row rows[] = {
        { srcLfo1A, dstSynth1Cutoff, 0, false, Float4(-0.0f) },
        { srcLfo1A, dstSynth1Cutoff, kModOptionOffset, false, Float4(0.7f) },
        { srcCv1, dstSynth1Pitch, kModOptionOffset, false, Float4(0.6f) },
        { srcVelocity, dstSynth2Cutoff, 0, true, Float4(0.1f, 0.2f, 0.3f, 0.4f) },
        { srcModWheel, dstMasterVolume, 0, false, Float4(0.123f) },
    };
    // A routing switched on afresh (a block without it before) takes its source's block as the
    // one before: the block set here is what the matrix reads.
    const auto start = [&](const Row& r) {
        matrix.requestClearAll();
        matrix.process();
        matrix.postSlot(kModCommandSetAndEnable, makeSlot(r.source, r.destination, 13000, -1, 0, r.options));
        matrix.process();
    };
    for (const int blockFrames : { 512, 77, 1 })
        for (const Row& r : rows)
        {
            SCOPED_TRACE(testing::Message() << "source " << r.source << " frames " << blockFrames);
            graph.polyphonic = r.polyphonic;
            graph.timing.blockFrames = blockFrames;
            graph.setSource(r.source, r.value);
            start(r);
            std::vector<Float4> held(graph.destination(r.destination), graph.destination(r.destination) + blockFrames);
            graph.getPort(sourcePort(r.source))->buffer[blockFrames - 1] = Float4(0.9f);
            start(r);
            const Float4* moving = graph.destination(r.destination);
            for (int i = 0; i + 1 < blockFrames; ++i)
                ASSERT_TRUE(sameBits(held[size_t(i)], moving[i])) << "frame " << i;
            EXPECT_FALSE(sameBits(held[size_t(blockFrames - 1)], moving[blockFrames - 1]));
        }
}

// An output that the last fill left holding a value is not filled again, but a longer block
// than that fill, a cleared output and a new value are.
TEST_F(ModMatrixTest, AHeldOutputIsRefilledWhenItNoLongerHoldsTheValue)
{
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcCv1, dstSynth1Cutoff, 7000));
    graph.setSource(srcCv1, Float4(0.25f));
    const auto expectAll = [&](float v) {
        const Float4* in = graph.destination(dstSynth1Cutoff);
        for (int i = 0; i < frames(); ++i)
            ASSERT_TRUE(sameBits(in[i], Float4(v))) << "frame " << i;
    };
    const float value = 0.25f * 2.0f * 0.7f; // source scale 2, amount 0.7
    for (const int blockFrames : { 77, 77, 512, 300 })
    {
        graph.timing.blockFrames = blockFrames;
        matrix.process();
        expectAll(value);
    }
    const int output = rec(srcCv1, dstSynth1Cutoff).output.load();
    ASSERT_GE(output, 0);
    matrix.getOutputPort(output).clear();
    matrix.process();
    expectAll(value);
    // A new value reaches the routing maxBlockFrames frames after its source gave it: the block
    // of 300 frames that follows still holds the old one at its start, the next one only the new.
    graph.setSource(srcCv1, Float4(0.5f));
    matrix.process();
    EXPECT_TRUE(sameBits(graph.destination(dstSynth1Cutoff)[0], Float4(value)));
    matrix.process();
    expectAll(0.5f * 2.0f * 0.7f);
}

namespace
{
// What the sources give at oversampled frame t, as the graph renders them: an LFO-like ramp and a
// slower envelope-like one, different in every lane.
Float4 lfoAt(int64_t t) { return Float4(0.001f * float(t % 997), 0.25f, -0.5f, float(t & 7)); }
Float4 envelopeAt(int64_t t) { return Float4(float(t % 311) / 311.0f, 1.0f, 0.5f * float(t % 3), -0.25f); }

// What dstSynth1Cutoff takes over `total` frames rendered in blocks of `blockPattern` (repeated):
// setUp routes the sources before the first block, betweenBlocks runs after each block, where a
// host's message thread would.
std::vector<Float4> routedFrames(const std::vector<int>& blockPattern, int64_t total,
                                 const std::function<void(ModMatrix&)>& setUp,
                                 const std::function<void(ModMatrix&)>& betweenBlocks = {})
{
    ModTestGraph g;
    ModMatrix m { &g, g.getModEndpoints() };
    setUp(m);
    Float4* lfo = g.getPort(sourcePort(srcLfo1A))->buffer;
    Float4* envelope = g.getPort(sourcePort(srcEnv1A))->buffer;
    std::fill(lfo, lfo + maxBlockFrames, lfoAt(0)); // before the first block
    std::fill(envelope, envelope + maxBlockFrames, envelopeAt(0));
    std::vector<Float4> taken;
    int64_t t = 0;
    for (size_t b = 0; t < total; ++b)
    {
        const int frames = blockPattern[b % blockPattern.size()];
        g.timing.blockFrames = frames;
        m.process();
        const Float4* out = g.destination(dstSynth1Cutoff);
        taken.insert(taken.end(), out, out + frames);
        for (int i = 0; i < frames; ++i) // the graph renders the block
        {
            lfo[i] = lfoAt(t + i);
            envelope[i] = envelopeAt(t + i);
        }
        t += frames;
        if (betweenBlocks)
            betweenBlocks(m);
    }
    return taken;
}

// The frames of `taken` whose bits differ from `reference`, over the first `total`.
int differingFrames(const std::vector<Float4>& taken, const std::vector<Float4>& reference, int64_t total)
{
    if (taken.size() < size_t(total) || reference.size() < size_t(total))
        return int(total);
    int differing = 0;
    for (size_t i = 0; i < size_t(total); ++i)
        differing += !sameBits(taken[i], reference[i]);
    return differing;
}
} // namespace

// The matrix runs before the graph renders a block, so a routing reads what its source gave
// before. It reads it maxBlockFrames frames back, whatever the size of the blocks: with the block
// before, a step of a routed envelope or LFO would reach its destination one block later, and a
// pitch routing's step would leave the phase it moved behind with that block's size.
TEST_F(ModMatrixTest, ARoutingFollowsItsSourceAFullBlockLaterAtAnyBlockSize)
{
    constexpr int64_t kFrames = 6 * maxBlockFrames;
    const auto route = [](ModMatrix& m) {
        m.postSlot(kModCommandSetAndEnable, makeSlot(srcLfo1A, dstSynth1Cutoff, kModUnity));
    };
    const std::vector<Float4> reference = routedFrames({ maxBlockFrames }, kFrames, route);
    for (const auto& pattern : { std::vector<int> { 128 }, std::vector<int> { 64 }, std::vector<int> { 512, 512, 128, 48 } })
    {
        SCOPED_TRACE(testing::Message() << "blocks of " << pattern[0] << (pattern.size() > 1 ? " and others" : ""));
        EXPECT_EQ(differingFrames(routedFrames(pattern, kFrames, route), reference, kFrames), 0);
    }
    for (int64_t t = maxBlockFrames; t < kFrames; t += 123)
        EXPECT_TRUE(sameBits(reference[size_t(t)], lfoAt(t - maxBlockFrames))) << "frame " << t;
}

// A routing reads its source and its controller a full block back however its commands were
// carried out: in the first block, or before it on the message thread while no audio ran, with
// the spare blocks freed then and between blocks (the processor's housekeeping, at moments of the
// wall clock), or with its controller chosen in place afterwards. Blocks freed that it still
// needed would leave it reading the block before, and its sound would follow those moments.
TEST_F(ModMatrixTest, ARoutingKeepsItsHistoriesWhenTheSpareBlocksAreFreed)
{
    constexpr int64_t kFrames = 4 * maxBlockFrames;
    constexpr int16_t kControllerAmount = 6000;
    const ModSlot controlled = makeSlot(srcLfo1A, dstSynth1Cutoff, kModUnity, kModFunctionNone, 0, 0, srcEnv1A,
                                        kControllerAmount);
    const std::vector<int> blocks { 128, 48, 512, 200 };
    const std::function<void(ModMatrix&)> freeSpares = [](ModMatrix& m) { m.releaseSpareBlocks(); };
    const std::vector<Float4> reference =
        routedFrames(blocks, kFrames, [&](ModMatrix& m) { m.postSlot(kModCommandSetAndEnable, controlled); });

    // The routing's own sum: the source a block back, kept and scaled by the controller then.
    const float ca = float(kControllerAmount) / float(kModUnity);
    for (int64_t t = maxBlockFrames; t < kFrames; t += 97)
        for (int l = 0; l < 4; ++l)
        {
            const float s = lfoAt(t - maxBlockFrames)[l];
            const float c = envelopeAt(t - maxBlockFrames)[l];
            EXPECT_NEAR(reference[size_t(t)][l], s * (1.0f - ca) + std::clamp(s * c * ca, -1.0f, 1.0f), 1e-5f)
                << "frame " << t << " lane " << l;
        }

    struct Case
    {
        const char* name;
        std::function<void(ModMatrix&)> setUp;
        bool freedBetweenBlocks;
    };
    const auto withoutAudio = [&](ModMatrix& m) {
        m.postSlot(kModCommandSetAndEnable, controlled);
        m.applyCommands();
        m.releaseSpareBlocks();
    };
    const Case cases[] = {
        { "carried out without audio, spares freed before the first block", withoutAudio, false },
        { "carried out without audio, spares freed before every block", withoutAudio, true },
        { "controller chosen in place after the spares were freed",
          [&](ModMatrix& m) {
              m.postSlot(kModCommandSetAndEnable, makeSlot(srcLfo1A, dstSynth1Cutoff, kModUnity));
              m.applyCommands();
              m.releaseSpareBlocks();
              SharedModSlot* slot = m.getSlot(destinationPort(dstSynth1Cutoff), sourcePort(srcLfo1A));
              ASSERT_NE(slot, nullptr);
              slot->controllerAmount.store(kControllerAmount);
              slot->controller.store(int16_t(srcEnv1A));
              m.noteSlotEdited();
              m.releaseSpareBlocks();
          },
          true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::function<void(ModMatrix&)> between = c.freedBetweenBlocks ? freeSpares : nullptr;
        const std::vector<Float4> taken = routedFrames(blocks, kFrames, c.setUp, between);
        EXPECT_EQ(differingFrames(taken, reference, kFrames), 0);
    }
}
