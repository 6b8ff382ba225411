// Copying one layer onto the other and swapping them.

#include "state_fixture.h"

#include "engine/mod_matrix.h"
#include "processor/factory_presets.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// Sets every parameter of a fresh processor away from the other layer's values, then checks what
// copying or swapping the two synth layers changes. Tests snapshot all parameter values before and
// after the operation and compare them by id. Modulation routings are not in those snapshots, so
// they are set up and queried separately through the mod matrix. After anything that may change
// routings, a test renders once before asking about them.
class LayerCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = freshProcessor();
        // Every host parameter away from its default, each to its own value.
        int k = 0;
        for (juce::AudioProcessorParameter* parameter : p->getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            // The values are normalised, from 0 to 96/97, so none leaves the host's 0 to 1 range.
            // The sequence starts 0, 37/97, 74/97, 14/97 (111 % 97 = 14), and as 97 is prime it
            // repeats only after 97 parameters.
            ranged->setValueNotifyingHost(static_cast<float>((k++ * 37) % 97) / 97.0f);
        }
        // With the history empty here, a later canUndo() or step count speaks only of what the
        // test itself did.
        p->getUndoManager()->clearUndoHistory();
        renderQuietly(*p, 1);
    }

    // The group is needed because both controller banks have a source named "LFO 1". Gives the
    // port, not the index in the matrix, or -1 when nothing matches.
    int sourcePort(const std::string& group, const std::string& name)
    {
        ModMatrix& m = *p->getModMatrix();
        for (int s = 0; s < m.getNumSources(); ++s)
            if (m.getSource(s)->group == group && m.getSource(s)->name == name)
                return m.getSource(s)->port;
        return -1;
    }
    // The name alone is enough here, since it carries the layer, as in "Synth 2 LPF Cutoff". Gives
    // -1 when nothing matches.
    int destinationPort(const std::string& name)
    {
        ModMatrix& m = *p->getModMatrix();
        for (int d = 0; d < m.getNumDestinations(); ++d)
            if (m.getDestination(d)->name == name)
                return m.getDestination(d)->port;
        return -1;
    }
    // Takes ports, as the lookups above return them, but a slot holds matrix indices, so both are
    // translated first.
    void route(int source, int destination)
    {
        ModMatrix& m = *p->getModMatrix();
        ModSlot slot;
        slot.source = static_cast<int16_t>(m.sourceIndexOf(source));
        slot.destination = static_cast<int16_t>(m.destinationIndexOf(destination));
        m.postSlot(kModCommandSetAndEnable, slot);
        renderQuietly(*p, 1);
    }
    // The matrix takes the destination first, the reverse of the order used here and in route().
    bool routed(int source, int destination) { return p->getModMatrix()->isSlotEnabled(destination, source); }

    std::unique_ptr<VelmoraProcessor> p;
};
} // namespace

TEST_F(LayerCopy, CopyingOneToTwoTakesEveryCounterpartButDelaysChorusAndShared)
{
    const auto before = parameterValues(*p);
    p->copySynth1ToSynth2();
    const auto after = parameterValues(*p);
    for (const auto& [id, value] : after)
    {
        // A counterpart needs a twin on layer 1: substring(6) drops "synth2", so
        // "synth2LowPassCutoff" is looked up as "synth1LowPassCutoff". A layer 2 parameter without
        // such a twin must keep its value.
        const bool counterpart = id.startsWith("synth2") && !id.contains("Delay") && !id.contains("Chorus")
                                 && !id.contains("Link") && before.count("synth1" + id.substring(6)) != 0;
        if (counterpart)
            EXPECT_EQ(value, before.at("synth1" + id.substring(6))) << id;
        else
            EXPECT_EQ(value, before.at(id)) << id; // the source layer and shared parameters untouched
    }
    for (const char* id : { "synth2LowPassCutoff", "synth2LegatoMode", "synth2Accent", "synth2OscCrossoverEnabled" })
        EXPECT_NE(before.at(id), after.at(id)) << id << " (the fixture must make the layers differ)";

    // One undo takes the whole copy back.
    ASSERT_TRUE(p->getUndoManager()->canUndo());
    p->getUndoManager()->undo();
    EXPECT_EQ(parameterValues(*p), before);
}

// The copy's step addresses the parameters themselves: a load after it replaces the parameter
// tree's entries, and undoing the load and then the copy still brings back the values before it.
TEST_F(LayerCopy, UndoesAfterALoadWasUndone)
{
    const auto before = parameterValues(*p);
    p->copySynth1ToSynth2();
    const auto copied = parameterValues(*p);
    p->setCurrentProgram(kInitProgram);
    juce::UndoManager& undo = *p->getUndoManager();
    // The list runs from the newest step to the oldest, so entry 0 is the program load and entry 1
    // the copy.
    ASSERT_EQ(undo.getUndoDescriptions().size(), 2);
    ASSERT_EQ(undo.getUndoDescriptions()[1], "Copy Synth 1 -> 2");
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(parameterValues(*p), copied);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(parameterValues(*p), before);
    // Redo repeats the step undone last, which is the copy; the load stays undone.
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(parameterValues(*p), copied);
}

TEST_F(LayerCopy, CopyingTwoToOneKeepsTheLayerOneDelay)
{
    const auto before = parameterValues(*p);
    p->copySynth2ToSynth1();
    const auto after = parameterValues(*p);
    for (const auto& [id, value] : after)
    {
        if ((id.startsWith("synth1") && id.contains("Delay")) || id.startsWith("synth2"))
        {
            EXPECT_EQ(value, before.at(id)) << id;
        }
    }
    // The loop only shows what stayed the same; this shows that the copy took place.
    EXPECT_EQ(after.at("synth1LowPassCutoff"), before.at("synth2LowPassCutoff"));
}

TEST_F(LayerCopy, RoutingsFollowTheLayerAndTheirControllerBank)
{
    const int lfo1 = sourcePort("Cntrl 1", "LFO 1");
    const int lfo2 = sourcePort("Cntrl 2", "LFO 1");
    const int wheel = sourcePort("Global", "Modwheel");
    const int cutoff1 = destinationPort("Synth 1 LPF Cutoff");
    const int cutoff2 = destinationPort("Synth 2 LPF Cutoff");
    const int level1 = destinationPort("Synth 1 Osc 1 Level");
    const int level2 = destinationPort("Synth 2 Osc 1 Level");
    const int detune2 = destinationPort("Synth 2 Osc 2 Detune");
    ASSERT_TRUE(lfo1 >= 0 && lfo2 >= 0 && wheel >= 0 && cutoff1 >= 0 && cutoff2 >= 0 && level2 >= 0 && detune2 >= 0);

    // An LFO belongs to a controller bank, so its copy must come from bank 2. The mod wheel is
    // global and drives both layers from the same source.
    route(lfo1, cutoff1);
    route(wheel, level1);
    route(wheel, detune2); // on the target layer: removed by the copy
    p->copySynth1ToSynth2();
    renderQuietly(*p, 1);
    EXPECT_TRUE(routed(lfo2, cutoff2));
    // The bank 1 LFO must be exchanged for its bank 2 twin, not routed to layer 2 alongside it.
    EXPECT_FALSE(routed(lfo1, cutoff2));
    EXPECT_TRUE(routed(wheel, level2));
    EXPECT_FALSE(routed(wheel, detune2));
    EXPECT_TRUE(routed(lfo1, cutoff1)); // the source layer keeps its own
    EXPECT_TRUE(routed(wheel, level1));

    // Undo restores the parameters, not the routings.
    p->getUndoManager()->undo();
    renderQuietly(*p, 1);
    EXPECT_TRUE(routed(lfo2, cutoff2));
}

TEST_F(LayerCopy, CopyingALayerWithoutRoutingsClearsTheTarget)
{
    const int wheel = sourcePort("Global", "Modwheel");
    const int lfo2 = sourcePort("Cntrl 2", "LFO 2");
    const int level2 = destinationPort("Synth 2 Osc 1 Level");
    route(wheel, level2);
    route(lfo2, destinationPort("Synth 2 LPF Cutoff"));
    p->copySynth1ToSynth2();
    renderQuietly(*p, 1);
    // This looks at the whole matrix, so it also fails if the copy leaves or adds a routing on
    // layer 1.
    EXPECT_TRUE(p->getModMatrix()->getModulatedDestinations().empty());
}

TEST_F(LayerCopy, SwappingExchangesValuesTwiceRestoresAndCannotBeUndone)
{
    const int lfo1 = sourcePort("Cntrl 1", "LFO 1");
    const int cutoff1 = destinationPort("Synth 1 LPF Cutoff");
    route(lfo1, cutoff1);
    const auto before = parameterValues(*p);
    p->swapSynthLayers();
    const auto once = parameterValues(*p);
    EXPECT_EQ(once.at("synth1LowPassCutoff"), before.at("synth2LowPassCutoff"));
    EXPECT_EQ(once.at("synth2LowPassCutoff"), before.at("synth1LowPassCutoff"));
    // Delay parameters stay with their layer in a swap too, and shared ones such as the compressor
    // ratio have no other side to trade with.
    EXPECT_EQ(once.at("synth1ModDelay"), before.at("synth1ModDelay"));
    EXPECT_EQ(once.at("compRatio"), before.at("compRatio"));
    EXPECT_FALSE(p->getUndoManager()->canUndo());
    renderQuietly(*p, 1);
    // The swap exchanges parameter values only: layer 1 keeps its routing.
    EXPECT_TRUE(routed(lfo1, cutoff1));

    p->swapSynthLayers();
    // Compared exactly, so two swaps may not leave even a rounding difference in any parameter.
    EXPECT_EQ(parameterValues(*p), before);
    // The tree holds what the parameters hold.
    for (const auto& [id, value] : before)
        EXPECT_EQ(static_cast<float>(static_cast<double>(
                      p->getValueTreeState().state.getChildWithProperty("id", id).getProperty("value"))),
                  value)
            << id;
}
