/*
 * Sets host parameter values on a fresh processor, pushes them into the synthesis graph and checks
 * what the graph then holds: port links and gains, parameter values, envelope flags and node
 * states. A value stored with set() is checked in the graph only after apply(), or after render(),
 * which runs a whole block. Some tests also alter the graph behind the processor's back, to tell
 * settings written only on a change from those restored or rewritten on each call.
 */
#include "processor_fixture.h"

#include "nodes/compressor.h"
#include "nodes/envelopes.h"

#include <algorithm>

using namespace velmora;
using namespace velmora::test;

namespace
{
class Switches : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The defaults are applied before any test body runs, so later calls to apply() start from
        // an initialised graph and a routing copied at the start of a test is the default one.
        p = freshProcessor();
        apply();
    }

    void set(const char* id, float value) { p->setParameterNow(id, value); }
    void apply() { p->applyParametersToGraph(); }
    // A sub-block as the host drives it: switches applied, then the graph renders.
    void render()
    {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        p->processBlock(buffer, midi);
    }
    Port* port(int index) { return p->getGraph().getPort(index); }
    float graphValue(const char* id) { return p->getGraph().getParam(id)->getValue(); }
    int sourcesFrom(int destination, int source)
    {
        // Counts rather than searches, because the same source can be linked twice: a doubled link
        // gives 2, which a plain presence check would miss.
        const auto& s = port(destination)->impedanceSources;
        return static_cast<int>(std::count(s.begin(), s.end(), port(source)));
    }

    std::unique_ptr<VelmoraProcessor> p;
};

// Ports named by the switch operations (layer 1).
constexpr int kSubSemi = 146;
constexpr int kFreqSplitterOut = 162;
constexpr int kAccentChannelerIn = 199;
constexpr int kLpfIn1 = 28;
constexpr int kHpfIn1 = 39;
constexpr int kNoiseSubOut0 = 186;
constexpr int kOscSpreadOut = 192;
} // namespace

TEST_F(Switches, ASecondCallWithUnchangedValuesRepatchesNothing)
{
    set("synth1SubOctave", 1.0f); // "-1 Linked": connecting twice would add a second link
    set("synth1Accent", 1.0f);
    set("synth1FilterOrder", 1.0f);
    apply();
    EXPECT_EQ(sourcesFrom(kSubSemi, kFreqSplitterOut), 1);
    EXPECT_EQ(port(kAccentChannelerIn)->fixedGain, 1.0f);

    // Mark the accent gain: only a re-applied accent would write it again.
    port(kAccentChannelerIn)->setFixedGain(0.25f);
    const auto hpfSources = port(kHpfIn1)->impedanceSources;
    // The host values stay the same over these three calls, so the 0.25 gain must survive and the
    // link count must stay at 1.
    for (int i = 0; i < 3; ++i)
        apply();
    EXPECT_EQ(sourcesFrom(kSubSemi, kFreqSplitterOut), 1);
    EXPECT_EQ(port(kAccentChannelerIn)->fixedGain, 0.25f);
    EXPECT_EQ(port(kHpfIn1)->impedanceSources, hpfSources);

    // A change is applied once.
    set("synth1SubOctave", 2.0f);
    apply();
    apply();
    EXPECT_EQ(sourcesFrom(kSubSemi, kFreqSplitterOut), 0);
    EXPECT_EQ(graphValue("synth1SubOctave"), 1.0f);
}

TEST_F(Switches, HostValuesAreTranslatedIntoTheGraphsEncodings)
{
    struct Case
    {
        const char* hostId;
        float hostValue;
        const char* graphId;
        float graphValue;
    };
    // The graph counts some choices differently: the sub filter mode is 2 - k for host position k,
    // the second oscillator's octave is 5 - k. Setting "Hipass" before "Lowpass" makes the second
    // row a real change.
    const Case cases[] = {
        { "synth1SubFilterMode", 0.0f, "synth1SubFilterMode", 2.0f }, // "Hipass"
        { "synth1SubFilterMode", 2.0f, "synth1SubFilterMode", 0.0f }, // "Lowpass"
        { "synth2SubFilterMode", 1.0f, "synth2SubFilterMode", 1.0f },
        { "synth1Osc2Octave", 0.0f, "synth1Osc2Octave", 5.0f }, // "+2"
        { "synth1Osc2Octave", 1.0f, "synth1Osc2Octave", 4.0f },
        { "synth2Osc2Octave", 2.0f, "synth2Osc2Octave", 3.0f }, // "0"
        { "synth1SubOctave", 0.0f, "synth1SubOctave", 2.0f },
        { "synth2SubOctave", 2.0f, "synth2SubOctave", 1.0f },
        { "synth2OscCrossoverEnabled", 1.0f, "synth2OscCrossoverEnabled", 1.0f },
        { "synth2Accent", 1.0f, "synth2Accent", 1.0f },
        { "keyboardCorrection", 0.3f, "keyboardCorrection", 0.3f },
    };
    // All rows share one processor, so the second layer's settings are still in force for the
    // checks after the loop.
    for (const Case& c : cases)
    {
        set(c.hostId, c.hostValue);
        render(); // the sub filter reports its new type once it has run
        // The sub filter's type and the accent take effect through their parameters.
        EXPECT_FLOAT_EQ(graphValue(c.graphId), c.graphValue) << c.hostId << " = " << c.hostValue;
    }
    EXPECT_TRUE(p->getGraph().isOscCrossover(1));
    EXPECT_TRUE(p->getGraph().isAccent(1));
    // The getter gives the octave shift itself, 0, where the graph parameter holds 3 for the same
    // choice.
    EXPECT_EQ(p->getGraph().getOsc2Octave(1), 0);
}

TEST_F(Switches, LegatoModesSetLegatoAndTheEnvelopesAddFlags)
{
    VelmoraGraph& g = p->getGraph();
    set("synth1LegatoMode", 2.0f);
    set("synth2LegatoMode", 2.0f);
    apply();
    EXPECT_TRUE(g.isLegato());
    EXPECT_TRUE(g.isLegatoAux());
    EXPECT_TRUE(g.layers[0].volumeEnvelope->getContinueFlag());
    EXPECT_TRUE(g.layers[0].filterEnvelope->getContinueFlag());
    EXPECT_TRUE(g.layers[0].modEnvelope->getContinueFlag());
    EXPECT_TRUE(g.layers[1].volumeEnvelope->getContinueFlag());
    EXPECT_TRUE(g.layers[1].filterEnvelope->getContinueFlag());
    // In mode 2 the second layer's modulation envelope stays without the flag, unlike the first
    // layer's.
    EXPECT_FALSE(g.layers[1].modEnvelope->getContinueFlag());

    set("synth1LegatoMode", 1.0f);
    apply();
    EXPECT_TRUE(g.isLegato());
    EXPECT_FALSE(g.layers[0].volumeEnvelope->getContinueFlag());
    set("synth1LegatoMode", 0.0f);
    apply();
    // The second layer is still in mode 2, so this flag follows the first layer alone.
    EXPECT_FALSE(g.isLegato());
}

TEST_F(Switches, HoldCompressorDelayChorusAndCorrection)
{
    VelmoraGraph& g = p->getGraph();
    // A hold value above 0 counts as on and is applied once.
    set("syn_hold_t", 0.3f);
    apply();
    EXPECT_TRUE(g.isHoldOn());
    EXPECT_EQ(graphValue("syn_hold_t"), 1.0f);
    set("syn_hold_t", 0.0f);
    apply();
    EXPECT_FALSE(g.isHoldOn());

    // The compressor follows the host also when only the node's own flag went astray.
    set("compEnabled", 1.0f);
    apply();
    EXPECT_TRUE(g.compressor->isEnabled());
    // The host value stays at 1, so comparing it with the last applied value alone would leave the
    // compressor off.
    g.compressor->setEnabled(false);
    apply();
    EXPECT_TRUE(g.compressor->isEnabled());

    set("synth1DelayStereo", 1.0f);
    set("synth2ChorusExpand", 1.0f);
    apply();
    EXPECT_TRUE(g.isDelayStereo());
    EXPECT_TRUE(g.isChorusExpand());

    // Keyboard correction is written every sub-block, whatever the graph holds.
    set("keyboardCorrection", 0.6f);
    apply();
    g.setKeyboardCorrection(0.1f);
    apply();
    EXPECT_FLOAT_EQ(graphValue("keyboardCorrection"), 0.6f);
}

TEST_F(Switches, FilterOrderRepatchesAndReturnsToTheSerialRouting)
{
    // These are copies, since repatching changes the ports' own lists.
    const auto lpfBefore = port(kLpfIn1)->impedanceSources;
    const auto hpfBefore = port(kHpfIn1)->impedanceSources;
    set("synth1FilterOrder", 1.0f); // "Parallel"
    apply();
    EXPECT_EQ(sourcesFrom(kHpfIn1, kOscSpreadOut), 1);
    EXPECT_EQ(sourcesFrom(kHpfIn1, kNoiseSubOut0), 1);
    set("synth1FilterOrder", 0.0f);
    apply();
    EXPECT_EQ(sourcesFrom(kHpfIn1, kOscSpreadOut), 0);
    std::vector<Port*> lpf = port(kLpfIn1)->impedanceSources;
    std::vector<Port*> hpf = port(kHpfIn1)->impedanceSources;
    // Relinking may change the order of the sources, so the lists are compared sorted; a lost or
    // doubled link still shows.
    auto sorted = [](std::vector<Port*> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(lpf), sorted(lpfBefore));
    EXPECT_EQ(sorted(hpf), sorted(hpfBefore));
}
