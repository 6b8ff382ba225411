// The switch operations as they re-patch the graph, the voicing and legato switches, hold,
// tuning, the tempo-synced modulators and the rate texts that follow their nodes.

#include "instrument_fixture.h"

#include "engine/port.h"
#include "nodes/channeler.h"
#include "nodes/chorus.h"
#include "nodes/compressor.h"
#include "nodes/delay.h"
#include "nodes/envelopes.h"
#include "nodes/lfo.h"
#include "nodes/random_cv.h"
#include "nodes/trunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The sources of a port as graph port indices, sorted, repeats kept.
std::vector<int> sourcesOf(Graph& g, int port)
{
    // Signal ports and parameters feeding the port go into one list. The downcast holds only while
    // each node in paramSources is a Param. Sorting makes the result independent of the order in
    // which a switch disconnects and reconnects, so a port re-patched back to its old sources
    // compares equal to the build.
    std::vector<int> out;
    Port* p = g.getPort(port);
    for (Port* s : p->impedanceSources)
        out.push_back(s->index);
    for (Node* s : p->paramSources)
        out.push_back(static_cast<Param*>(s)->portIndex);
    std::sort(out.begin(), out.end());
    return out;
}

using Wiring = std::map<int, std::vector<int>>;

// Every port a switch re-patches, both layers: filter inputs, submixer, amplifier and sub semi.
const int kSwitchedPorts[] = { 28, 39, 193, 214, 146, 29, 40, 456, 477, 409 };

// Each switched port gets an entry even when nothing feeds it, and map equality compares keys as
// well as values. buildWiring() must therefore list exactly the ports of kSwitchedPorts, with {}
// for the unfed ones, or the comparison fails.
Wiring wiringOf(Graph& g)
{
    Wiring w;
    for (int port : kSwitchedPorts)
        w[port] = sourcesOf(g, port);
    return w;
}

// The topology the build leaves: serial filters, crossover off, sub octave "-1".
Wiring buildWiring()
{
    // The first row is layer 1 and the second layer 2, wired alike. Read layer 1 as a chain: 186
    // and 192 feed the first filter at 28, its output 37 feeds the high-pass at 39, and the
    // high-pass output 48 feeds the submixer at 193.
    return Wiring {
        { 28, { 186, 192 } }, { 39, { 37 } },  { 193, { 48 } },       { 214, { 194, 207 } }, { 146, {} },
        { 29, { 449, 455 } }, { 40, { 38 } },  { 456, { 49 } },       { 477, { 457, 470 } }, { 409, {} },
    };
}

// A row drives the switches through apply and makes the matching edit to a copy of the build
// wiring through change, so it states only the ports that differ. The gains default to 1, so a row
// that leaves them out still checks that they are 1.
struct SwitchCase
{
    const char* what;
    std::function<void(VelmoraGraph&)> apply;
    std::function<void(Wiring&)> change; // from the build wiring
    float submixerGain1 = 1.0f;          // gain of port 193
    float submixerGain2 = 1.0f;          // and of 456
};

const SwitchCase kSwitchCases[] = {
    { "build state", [](VelmoraGraph&) {}, [](Wiring&) {} },
    { "filter order 1 parallel", [](VelmoraGraph& g) { g.setFilterOrder(0, 1); },
      [](Wiring& w) {
          // In parallel both sources reach both filters: 28 keeps { 186, 192 } and 39 swaps 37 for
          // the same pair. Output 37 then goes to the submixer beside 48, and the gain applied to
          // 48 drops from 1 to about 0.402.
          w[39] = { 186, 192 };
          w[193] = { 37, 48 };
      },
      0.40225366f },
    { "filter order 2 noise through the high-pass", [](VelmoraGraph& g) { g.setFilterOrder(0, 2); },
      [](Wiring& w) {
          // The sources are split: 192 stays on the first filter and 186 moves to the high-pass.
          // Both filter outputs meet in the submixer as in order 1, but the gain on 48 stays at 1.
          w[28] = { 192 };
          w[39] = { 186 };
          w[193] = { 37, 48 };
      } },
    { "filter order 3 leaves the fixed rows only", [](VelmoraGraph& g) { g.setFilterOrder(0, 3); },
      [](Wiring& w) {
          // Port 193 is not edited, so it still reads 48 alone. Output 37 is then a source of none
          // of the switched ports, and 39 has no source left.
          w[28] = { 192 };
          w[39] = {};
      } },
    { "parallel then serial returns to the build",
      [](VelmoraGraph& g) {
          // Order 0 must undo each edit of order 1: take the pair off 39, put 37 back there, take
          // 37 off the submixer and return the gain for 48 to 1, which the default submixerGain1
          // checks.
          g.setFilterOrder(0, 1);
          g.setFilterOrder(0, 0);
      },
      [](Wiring&) {} },
    { "layer 2 parallel", [](VelmoraGraph& g) { g.setFilterOrder(1, 1); },
      [](Wiring& w) {
          w[40] = { 449, 455 };
          w[456] = { 38, 49 };
      },
      1.0f, 0.40225366f },
    { "layer 5 does nothing", [](VelmoraGraph& g) { g.setFilterOrder(5, 1); }, [](Wiring&) {} },
    { "crossover on, layer 2", [](VelmoraGraph& g) { g.setOscCrossover(1, true); },
      [](Wiring& w) { w[477] = { 474 }; } },
    { "crossover on then off",
      [](VelmoraGraph& g) {
          // Crossover replaces the pair of amplifier sources with a single one, as the row above
          // shows for 477, so switching it off has to bring back both 194 and 207 on port 214.
          g.setOscCrossover(0, true);
          g.setOscCrossover(0, false);
      },
      [](Wiring&) {} },
    { "sub octave linked", [](VelmoraGraph& g) { g.setSubOctave(0, 1); }, [](Wiring& w) { w[146] = { 162 }; } },
    { "sub octave linked then -2",
      [](VelmoraGraph& g) {
          // Mode 2 has to remove the link that mode 1 made, otherwise 409 would keep a source
          // where the build has none.
          g.setSubOctave(1, 1);
          g.setSubOctave(1, 2);
      },
      [](Wiring&) {} },
    { "sub octave linked twice links twice",
      [](VelmoraGraph& g) {
          // Repeating mode 1 adds a second link instead of being taken as already set. This is why
          // sourcesOf() keeps repeats: { 162, 162 } and { 162 } must not compare equal.
          g.setSubOctave(0, 1);
          g.setSubOctave(0, 1);
      },
      [](Wiring& w) { w[146] = { 162, 162 }; } },
};

class Switches : public ::testing::Test
{
protected:
    // GoogleTest constructs a new fixture for each test, so no setting carries over. The
    // instrument has to be declared before g, because members are initialised in declaration order
    // and g binds to its graph.
    Instrument instrument;
    VelmoraGraph& g = instrument.graph;
};
} // namespace

TEST(SwitchRepatching, CaseTableOnTheSourceLists)
{
    for (const SwitchCase& c : kSwitchCases)
    {
        SCOPED_TRACE(c.what);
        // The expected wiring is the build plus this row's change alone, so each row needs a fresh
        // instrument. Nothing is rendered between the switch and the reads either: the re-patch
        // must be complete when the setter returns.
        Instrument instrument;
        VelmoraGraph& g = instrument.graph;
        c.apply(g);
        Wiring expected = buildWiring();
        c.change(expected);
        EXPECT_EQ(wiringOf(g), expected);
        // The gain the submixer input applies to the high-pass output.
        EXPECT_FLOAT_EQ(g.getPort(193)->impedanceGain(g.getPort(48)), c.submixerGain1);
        EXPECT_FLOAT_EQ(g.getPort(456)->impedanceGain(g.getPort(49)), c.submixerGain2);
    }
}

TEST(SwitchRepatching, FeedbackSourcesOfEverySwitchSettingHaveHistoriesFromTheBuild)
{
    // A switch that routes a source into a node running before it makes a feedback read: the
    // source holds its history from the build, and no spare is taken on the audio thread.
    const auto readsAfterTheBuild = [](VelmoraGraph& g, const char* what) {
        for (int i = 0; i < g.getPortIndexMax(); ++i)
        {
            // Readers with a negative runPlace are left out, as they have no position to compare.
            // The test below uses >= so that it also catches a node reading its own output, which
            // has not been produced for the current block either.
            const Port* reader = g.getPort(i);
            if (reader->owner == nullptr || reader->owner->runPlace < 0)
                continue;
            for (const Port* source : reader->impedanceSources)
                if (source->owner->runPlace >= reader->owner->runPlace)
                    EXPECT_NE(source->history, nullptr) << what << ": port " << i << " reads " << source->index;
        }
    };
    for (const SwitchCase& c : kSwitchCases)
    {
        SCOPED_TRACE(c.what);
        Instrument instrument;
        VelmoraGraph& g = instrument.graph;
        instrument.prepare(48000.0, 100);
        // The bytes 0x90, 45, 100 are a MIDI note-on for note 45 at velocity 100, so the switch
        // acts on a graph that is already playing. The spare count is taken after this render, so
        // only what the switch and the later blocks use is measured.
        instrument.render(2000, 100, { { 10, 0x90, 45, 100 } });
        const size_t spares = g.getSpareHistories();
        c.apply(g);
        readsAfterTheBuild(g, c.what);
        instrument.render(4000, 100);
        EXPECT_EQ(g.getSpareHistories(), spares);
        EXPECT_EQ(g.getMissingHistories(), 0u);
    }

    // Every setting of every switch, one after another, each played for a while.
    Instrument instrument;
    // One graph carries the whole run here, so spares used up by a sequence of switches would add
    // up against the single count taken below.
    VelmoraGraph& g = instrument.graph;
    instrument.prepare(48000.0, 100);
    instrument.render(2000, 100, { { 10, 0x90, 45, 100 } });
    const size_t spares = g.getSpareHistories();
    const auto played = [&](const char* what) {
        readsAfterTheBuild(g, what);
        instrument.render(1200, 100);
    };
    for (int layer : { 0, 1 })
    {
        // The list ends on 0, the serial setting of the build, so the next switch starts from
        // there. Stepping 1, 2, 3 also covers re-patching straight from one changed order to
        // another, which the table rows do not.
        for (int order : { 1, 2, 3, 0 })
        {
            g.setFilterOrder(layer, order);
            played("filter order");
        }
        for (bool on : { true, false })
        {
            g.setOscCrossover(layer, on);
            played("crossover");
        }
        for (int mode : { 1, 2, 0 })
        {
            g.setSubOctave(layer, mode);
            played("sub octave");
        }
    }
    EXPECT_EQ(g.getSpareHistories(), spares);
    EXPECT_EQ(g.getMissingHistories(), 0u);
}

// A switch set on another thread waits for the next render (a request, a posted re-patch); the
// rendering thread setting it in place before that render is the later change, and stands: the
// graph ends as if only that one had been set, every parameter and every port's wiring and gain.
TEST(SwitchOrder, AChangeInPlaceStandsOverAnEarlierOneWaitingFromAnotherThread)
{
    struct Case
    {
        const char* what;
        std::function<void(VelmoraGraph&)> earlier; // on another thread
        std::function<void(VelmoraGraph&)> later;   // on the rendering thread, before it renders
    };
    // In several cases the later call sets what the graph already holds, such as 440 Hz or hold
    // off, while the different value is still waiting. A setter that returned early because
    // nothing seemed to change would let the waiting value win.
    const Case cases[] = {
        { "duophonic", [](VelmoraGraph& g) { g.setMonoPoly(true); }, [](VelmoraGraph& g) { g.setMonoPoly(false); } },
        { "glide on legato", [](VelmoraGraph& g) { g.setGlideOnLegato(true); },
          [](VelmoraGraph& g) { g.setGlideOnLegato(false); } },
        { "default accent", [](VelmoraGraph& g) { g.setDefaultAccentEnabled(false); },
          [](VelmoraGraph& g) { g.setDefaultAccentEnabled(true); } },
        { "tuning", [](VelmoraGraph& g) { g.setBaseFrequency(415.0f); },
          [](VelmoraGraph& g) { g.setBaseFrequency(440.0f); } },
        { "hold", [](VelmoraGraph& g) { g.setHold(1.0f); }, [](VelmoraGraph& g) { g.setHold(0.0f); } },
        { "filter order", [](VelmoraGraph& g) { g.setFilterOrder(0, 2); },
          [](VelmoraGraph& g) { g.setFilterOrder(0, 1); } },
        { "accent", [](VelmoraGraph& g) { g.setAccent(1, true); }, [](VelmoraGraph& g) { g.setAccent(1, false); } },
    };
    const auto played = [](Instrument& instrument, const Case* c) {
        instrument.prepare(48000.0, 256);
        instrument.render(512, 256, { { 10, 0x90, 45, 100 } }); // this thread renders from now on
        if (c != nullptr)
        {
            // Joining at once fixes the order: the other thread's call has returned before the
            // later one starts. The case is about which change stands, not about calls that
            // overlap.
            std::thread([&] { c->earlier(instrument.graph); }).join();
            c->later(instrument.graph);
        }
        // This render is where a waiting change would be taken up and could overwrite the later
        // one. Without it the comparison could pass before the earlier change had any effect.
        instrument.render(512, 256);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Instrument raced;
        played(raced, &c);
        // The reference graph renders both spans first and is not rendered after its switch, so
        // what is compared below must be current as soon as the later call returns on the
        // rendering thread.
        Instrument alone;
        played(alone, nullptr);
        c.later(alone.graph);
        VelmoraGraph& a = raced.graph;
        VelmoraGraph& b = alone.graph;
        for (uint32_t i = 0; i < a.getParamCount(); ++i)
        {
            const Param* pa = a.getParamByIndex(static_cast<int>(i));
            const Param* pb = b.getParamByIndex(static_cast<int>(i));
            if (pa != nullptr && pb != nullptr)
                EXPECT_EQ(pa->getLatestValue(), pb->getLatestValue()) << pa->getName();
        }
        for (int port = 0; port < a.getPortIndexMax(); ++port)
        {
            // Both halves are needed: a filter order shows in the source lists, while the accent
            // switches show in fixedGain, as on ports 199, 201 and 464.
            EXPECT_EQ(sourcesOf(a, port), sourcesOf(b, port)) << "port " << port;
            EXPECT_EQ(a.getPort(port)->fixedGain, b.getPort(port)->fixedGain) << "port " << port;
        }
        EXPECT_EQ(a.isMonoPolyOn(), b.isMonoPolyOn());
        EXPECT_EQ(a.isGlideOnLegato(), b.isGlideOnLegato());
        EXPECT_EQ(a.isDefaultAccentEnabled(), b.isDefaultAccentEnabled());
        EXPECT_EQ(a.getFilterOrder(0), b.getFilterOrder(0));
        EXPECT_EQ(a.isAccent(1), b.isAccent(1));
    }
}

TEST_F(Switches, RememberedValuesAndParameters)
{
    g.setFilterOrder(0, 3);
    EXPECT_EQ(g.getFilterOrder(0), 3);
    EXPECT_EQ(g.getFilterOrder(1), 0);
    // Layer 5 is ignored here and layer 0 keeps 3, unlike setSubFilterMode() below, which sends it
    // to layer 2.
    g.setFilterOrder(5, 1);
    EXPECT_EQ(g.getFilterOrder(0), 3);

    g.setOscCrossover(1, true);
    EXPECT_TRUE(g.isOscCrossover(1));
    // Setters count layers from 0 and parameter ids count from 1, so layer 1 writes a synth2
    // parameter.
    EXPECT_EQ(g.getParam("synth2OscCrossoverEnabled")->getValue(), 1.0f);

    g.setSubOctave(0, 1);
    // Mode and parameter value are not the same number: mode 1 stores 2 and mode 2 stores 1. Mode
    // 7 is remembered by getSubOctave(), yet the parameter still reads the 1 that mode 2 left.
    EXPECT_EQ(g.getParam("synth1SubOctave")->getValue(), 2.0f);
    g.setSubOctave(0, 2);
    EXPECT_EQ(g.getParam("synth1SubOctave")->getValue(), 1.0f);
    g.setSubOctave(0, 7);
    EXPECT_EQ(g.getSubOctave(0), 7);
    EXPECT_EQ(g.getParam("synth1SubOctave")->getValue(), 1.0f);

    g.setSubFilterMode(5, 1); // any layer other than 0 is layer 2
    EXPECT_EQ(g.getParam("synth2SubFilterMode")->getValue(), 1.0f);
    EXPECT_EQ(g.getParam("synth1SubFilterMode")->getValue(), 0.0f);

    g.setOsc2Octave(1, 2);
    // Mode 2 is stored as 5 in the parameter. Mode 3 is not taken at all: getOsc2Octave() stays at
    // 2, in contrast to setSubOctave(), which remembers even 7.
    EXPECT_EQ(g.getParam("synth2Osc2Octave")->getValue(), 5.0f);
    EXPECT_EQ(g.getOsc2Octave(1), 2);
    g.setOsc2Octave(1, 3);
    EXPECT_EQ(g.getOsc2Octave(1), 2);

    g.setKeyboardCorrection(0.25f);
    EXPECT_EQ(g.getKeyboardCorrection(), 0.25f);
}

TEST_F(Switches, LegatoModesSetTheParametersAndAddFlags)
{
    // The layers are not symmetrical: mode 2 sets the continue flag on layer 2's volume and filter
    // envelopes only, but on all three envelopes of layer 1. Each layer also has its own legato
    // state, isLegatoAux() for layer 2 and isLegato() for layer 1.
    g.setLegatoMode(1, 2);
    EXPECT_TRUE(g.layers[1].volumeEnvelope->getContinueFlag());
    EXPECT_TRUE(g.layers[1].filterEnvelope->getContinueFlag());
    EXPECT_FALSE(g.layers[1].modEnvelope->getContinueFlag());
    EXPECT_TRUE(g.isLegatoAux());
    EXPECT_FALSE(g.isLegato());

    g.setLegatoMode(0, 2);
    EXPECT_TRUE(g.layers[0].volumeEnvelope->getContinueFlag());
    EXPECT_TRUE(g.layers[0].filterEnvelope->getContinueFlag());
    EXPECT_TRUE(g.layers[0].modEnvelope->getContinueFlag());
    EXPECT_TRUE(g.isLegato());

    // Modes 1 and 2 both count as legato, so going from 2 to 1 clears the continue flags and
    // leaves isLegato() true. Mode 9 further down is remembered as given but does not turn legato
    // on.
    g.setLegatoMode(0, 1);
    EXPECT_FALSE(g.layers[0].volumeEnvelope->getContinueFlag());
    EXPECT_FALSE(g.layers[0].modEnvelope->getContinueFlag());
    EXPECT_TRUE(g.isLegato());

    g.setLegatoMode(0, 0);
    EXPECT_FALSE(g.isLegato());
    g.setLegatoMode(0, 9);
    EXPECT_EQ(g.getLegatoMode(0), 9);
    EXPECT_FALSE(g.isLegato());

    // The queries read the parameter alone, also while duophonic.
    g.setMonoPoly(true);
    g.setLegato(true);
    g.setGlideOnLegato(true);
    EXPECT_TRUE(g.isLegato());
    EXPECT_TRUE(g.isGlideOnLegato());
}

TEST_F(Switches, AccentSwitchesTheParameterPortAndChannelerGain)
{
    g.setAccent(0, true);
    EXPECT_TRUE(g.isAccent(0));
    EXPECT_EQ(g.getPort(199)->fixedGain, 1.0f);
    EXPECT_EQ(g.getPort(50)->buffer[0][0], 1.0f); // visible before the next block
    g.setAccent(0, false);
    EXPECT_EQ(g.getPort(199)->fixedGain, 0.0f);
    EXPECT_EQ(g.getParam("synth1Accent")->getValue(), 0.0f);
    EXPECT_EQ(g.getPort(50)->buffer[0][0], 0.0f);
    // An index past the last layer does not fall back to layer 2, so its accent stays off.
    g.setAccent(2, true);
    EXPECT_FALSE(g.isAccent(1));

    g.setDefaultAccentEnabled(false);
    EXPECT_FALSE(g.isDefaultAccentEnabled());
    // fixedGainOn keeps 1 while fixedGain drops to 0, so the gain to use when on outlives the
    // switch being off. One switch drives both ports, 201 and 464.
    EXPECT_EQ(g.getPort(201)->fixedGainOn, 1.0f);
    EXPECT_EQ(g.getPort(201)->fixedGain, 0.0f);
    EXPECT_EQ(g.getPort(464)->fixedGain, 0.0f);
    g.setDefaultAccentEnabled(true);
    EXPECT_EQ(g.getPort(464)->fixedGain, 1.0f);
}

TEST_F(Switches, MonoPolyMovesLayerTwoToTheSecondVoice)
{
    // Lane 0 goes with channeler mode 5 and lane 1 with mode 6. All of these parts of layer 2 must
    // move together, or its envelopes would follow one voice while its sub or accent followed the
    // other.
    const auto layerTwoLane = [&](int lane, int mode) {
        const auto& L = g.layers[1];
        EXPECT_EQ(L.volumeEnvelope->followedLane, lane);
        EXPECT_EQ(L.filterEnvelope->followedLane, lane);
        EXPECT_EQ(L.modEnvelope->followedLane, lane);
        EXPECT_EQ(L.oscSpread->laneSelect.load(), lane);
        EXPECT_EQ(L.subChanneler->mode.load(), mode);
        EXPECT_EQ(L.accentChanneler->mode.load(), mode);
        // Layer 1 stays on voice lane 0.
        EXPECT_EQ(g.layers[0].volumeEnvelope->followedLane, 0);
        EXPECT_EQ(g.layers[0].subChanneler->mode.load(), 5);
    };
    layerTwoLane(0, 5);
    EXPECT_FALSE(g.isMonoPolyOn());
    g.setMonoPoly(true);
    EXPECT_TRUE(g.isMonoPolyOn());
    layerTwoLane(1, 6);
    g.setMonoPoly(false);
    layerTwoLane(0, 5);
}

TEST_F(Switches, EffectAndCompressorFlags)
{
    EXPECT_FALSE(g.isCompEnabled());
    EXPECT_TRUE(g.compressor->isEnabled()); // the node starts enabled; the switch stores false
    // The stored switch is already false, so this call changes nothing there but must still reach
    // the node. A setter that skipped equal values would leave the compressor running.
    g.setCompEnabled(false);
    EXPECT_FALSE(g.compressor->isEnabled());
    g.setCompEnabled(true);
    EXPECT_TRUE(g.isCompEnabled());
    EXPECT_TRUE(g.compressor->isEnabled());

    g.setChorusExpand(true);
    EXPECT_TRUE(g.isChorusExpand());
    g.setDelayStereo(true);
    EXPECT_TRUE(g.isDelayStereo());
    g.setDelayStereo(false);
    EXPECT_FALSE(g.isDelayStereo());
}

TEST_F(Switches, HoldTogglesAndReleasesHeldNotes)
{
    EXPECT_FALSE(g.isHoldOn());
    EXPECT_TRUE(g.toggleHold());
    EXPECT_TRUE(g.isHoldOn());
    // The fill is read after hold went on, so anything posted by that step is not counted. It is
    // measured in bytes, so growth by one sizeof(GraphMessage) means exactly one message, and
    // nothing is rendered here that could drain the ring.
    const int before = g.getMessageRing().getFill();
    EXPECT_FALSE(g.toggleHold());
    EXPECT_FALSE(g.isHoldOn());
    // Going to 0 posted a release of the held notes.
    EXPECT_EQ(g.getMessageRing().getFill(), before + int(sizeof(GraphMessage)));
    g.setHold(1.0f);
    EXPECT_TRUE(g.isHoldOn());
}

TEST_F(Switches, VoiceAllocationModeAndTuning)
{
    EXPECT_EQ(g.getVoiceAllocationMode(), 1);
    g.setVoiceAllocationMode(3);
    EXPECT_EQ(g.getVoiceAllocationMode(), 3);

    EXPECT_EQ(g.getBaseFrequency(), 440.0f);
    g.setBaseFrequency(440.0f);
    EXPECT_EQ(g.baseTuning->getValue(), 0.0f);
    g.setBaseFrequency(432.0f);
    // The parameter holds half the distance in octaves from 440 Hz: log2(432 / 440) is about
    // -0.02647, so the value is about -0.01324, and 440 itself gives 0. The frequency must still
    // read back as exactly 432.
    EXPECT_NEAR(g.baseTuning->getValue(), std::log2(432.0 / 440.0) / 2.0, 1e-6);
    EXPECT_EQ(g.getBaseFrequency(), 432.0f);
}

TEST_F(Switches, SyncedModulatorsFollowTheHostPosition)
{
    // Every LFO and random sync is turned on except synth1Lfo2Sync. That one is layers[0].lfos[1],
    // the free-running control that the calls below must not touch.
    for (const char* id : { "synth1Lfo1Sync", "synth1Lfo3Sync", "synth2Lfo1Sync", "synth2Lfo2Sync",
                            "synth2Lfo3Sync", "synth1Random1Sync", "synth1Random2Sync", "synth2Random1Sync",
                            "synth2Random2Sync" })
        g.getParam(id)->setValue(1.0f);
    // The value sits on a division boundary. 0.55f is slightly above 0.55, so (1 - x) * 20 is
    // about 8.9999998, which rounds to 9 in float but would truncate to 8 if worked out in double.
    g.getParam("synth1Lfo1Rate")->setValue(0.55f); // division 9, "1/8": half a beat
    LFOShapeNode* free = g.layers[0].lfos[1];
    // A phase that neither call would produce, so any write to the free LFO shows. No block is
    // rendered in this test, so the phases checked are those set by the calls themselves.
    free->effect.phase = 0.3f;

    g.syncLfoPhases(1.25f);
    EXPECT_NEAR(g.layers[0].lfos[0]->effect.phase, 0.5f, 1e-6f); // fmod(1.25, 0.5) / 0.5
    EXPECT_EQ(free->effect.phase, 0.3f);

    // A restart does more than set the phase: it also marks a new value as pending, on the synced
    // randoms as well as the LFOs. The free LFO keeps both its phase and its cleared mark.
    g.restartSyncedLfos(0.0f);
    EXPECT_EQ(g.layers[0].lfos[0]->effect.phase, 0.0f);
    EXPECT_EQ(g.layers[0].lfos[0]->effect.pendingNewValue, 1);
    EXPECT_EQ(g.layers[1].randoms[1]->effect.pendingNewValue, 1);
    EXPECT_EQ(free->effect.pendingNewValue, 0);
    EXPECT_EQ(free->effect.phase, 0.3f);
}

TEST_F(Switches, RateTextsFollowTheirNodes)
{
    instrument.prepare(48000.0, 256);
    const auto& d = g.getDescriptors();
    // The value shown comes from the argument, not from the parameter, so one sync state can be
    // checked at several rates. The cast needs the id to name a float parameter, and an unknown id
    // gives "?", which fails the comparison.
    const auto text = [&](const char* id, float v) {
        for (const auto& p : d)
            if (p->id == id)
                return static_cast<const FloatParamDescriptor&>(*p).valueToText(v, 16);
        return std::string("?");
    };
    EXPECT_EQ(text("synth1Lfo1Rate", 0.0f), "0.05 Hz");
    g.getParam("synth1Lfo1Sync")->setValue(1.0f);
    g.getParam("synth1Random2Mode")->setValue(1.0f);
    g.getParam("synth2ChorusSync")->setValue(1.0f);
    instrument.render(256, 256); // the nodes take their sync state at the next block
    // Rate 1 gives division 0, the shortest, and rate 0 gives division 20, "8 Bars", so the text
    // runs from long to short as the rate rises.
    EXPECT_EQ(text("synth1Lfo1Rate", 1.0f), "1/64");
    // Division int((1 - x) * 20): 9 is "1/8", 10 "Triplet quarter".
    EXPECT_EQ(text("synth1Lfo1Rate", 0.55f), "1/8");
    EXPECT_EQ(text("synth1Lfo1Rate", 0.5f), "Triplet quarter");
    EXPECT_EQ(text("synth1Lfo1Rate", 0.0f), "8 Bars");
    // Sync is taken per node: the second LFO was left free and still reads in Hz at the same
    // setting.
    EXPECT_EQ(text("synth1Lfo2Rate", 0.0f), "0.05 Hz");
    // In mode 1 the text names the mode in place of a rate. The id counts randoms from 1 and
    // getRandomMode() from 0, so Random2 of synth1 is (0, 1).
    EXPECT_EQ(text("synth1Random2Rate", 0.3f), "Noise");
    EXPECT_EQ(g.getRandomMode(0, 1), 1);
    EXPECT_EQ(text("synth2ChorusRate", 0.0f), "8 Bars");
}
