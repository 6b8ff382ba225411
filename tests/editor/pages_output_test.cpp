// The output page: bindings and destinations, the meter modes and their ranges, the compressor's
// immediate switch, and that it echoes no controller.

#include "pages_fixture.h"
#include "editor/output_panel.h"
#include "widgets/midi_learn_overlay.h"

namespace velmora::test
{
TEST(OutputPage, EveryControlBindsAndEachKnobNamesItsEndpoint)
{
    EditorRig rig;
    auto& page = rig.editor->getOutputPanel();
    EXPECT_TRUE(page.getUnboundParameterIds().isEmpty()) << page.getUnboundParameterIds().joinIntoString(", ");
    EXPECT_EQ(page.getBoundParameterIds().size(), 29);
    const auto& learned = rig.editor->getMidiLearnOverlay().getRegisteredParameters();
    auto* matrix = rig.processor->getModMatrix();
    // Each bound control must be learnable here, unlike on the synth pages, where the
    // three-position switches are left out.
    for (const auto& id : page.getBoundParameterIds())
        EXPECT_TRUE(learned.contains(id)) << id;
    for (const auto& row : outputSheet().rows)
    {
        if (row.face != ControlFace::knob && row.face != ControlFace::fader)
            continue;
        const int port = page.getModKnob(row.id)->getDestinationId();
        // Leaves the test before a negative port could be used to look up a name.
        ASSERT_GE(port, 0) << row.id;
        const auto endpointName = juce::String(matrix->getDestinationName(port));
        EXPECT_TRUE(endpointName.isNotEmpty()) << row.id;
        auto* parameter = rig.processor->getValueTreeState().getParameter(row.id);
        ASSERT_NE(parameter, nullptr) << row.id;
        const auto parameterWords = nameWords(parameter->getName(200));
        // The check runs one way: the parameter's name may have words the endpoint lacks, but not
        // the reverse. An endpoint word "lpf" counts as "low" and "pass", both of which the
        // parameter must contain.
        for (const auto& word : nameWords(endpointName))
            EXPECT_TRUE(parameterWords.count(word) == 1)
                << row.id << ": endpoint \"" << endpointName << "\", parameter \"" << parameter->getName(200) << "\"";
    }
}

TEST(OutputPage, TheMeterAreaTogglesTheModeRangesFaceAndSetting)
{
    EditorRig rig;
    rig.editor->selectPage(4);
    auto& page = rig.editor->getOutputPanel();
    auto& graph = rig.processor->getGraph();
    // Two rounds flip the mode there and back, so both branches below run whichever mode the graph
    // starts in.
    for (int round = 0; round < 2; ++round)
    {
        // Read before the click, as the click changes the flag in the graph itself.
        const bool wasVu = graph.showOutputVu;
        auto& area = page.getMeterModeArea();
        area.setToggleState(!wasVu, juce::dontSendNotification);
        page.buttonClicked(&area);
        const bool vu = graph.showOutputVu;
        EXPECT_NE(vu, wasVu);
        EXPECT_EQ(page.getMeterModeButton().getToggleState(), vu);
        EXPECT_EQ(rig.processor->getSettings().getValue("showOutputVu"), vu ? "1" : "0");
        if (vu)
        {
            // In this mode the last two meters share the range of the first four; in the other
            // mode each has its own.
            for (int i : { 4, 5 })
            {
                EXPECT_EQ(page.getMeter(i).getMinimum(), -60.0);
                EXPECT_EQ(page.getMeter(i).getMaximum(), 12.0);
            }
        }
        else
        {
            EXPECT_EQ(page.getMeter(4).getMinimum(), -1.0);
            EXPECT_EQ(page.getMeter(4).getMaximum(), 1.0);
            EXPECT_EQ(page.getMeter(5).getMinimum(), -20.0);
            EXPECT_EQ(page.getMeter(5).getMaximum(), 0.0);
        }
        EXPECT_TRUE(page.getMeterFace().getImage().isValid());
        EXPECT_EQ(page.getMeterFace().getImage().getWidth(), 1440);
    }
    // The first four meters are checked in the mode the test began with, since two flips restore
    // it.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(page.getMeter(i).getMinimum(), -60.0);
        EXPECT_EQ(page.getMeter(i).getMaximum(), 12.0);
    }
}

TEST(OutputPage, SilenceReadsAsTheMetersFloor)
{
    EditorRig rig;
    rig.editor->selectPage(4);
    auto& page = rig.editor->getOutputPanel();
    auto& graph = rig.processor->getGraph();
    // The floor of -60 is expected of all six meters, and 4 and 5 have it just in this mode. In
    // the other one their ranges are -1 to 1 and -20 to 0, where -60 cannot be a value.
    if (!graph.showOutputVu)
    {
        page.getMeterModeArea().setToggleState(true, juce::dontSendNotification);
        page.buttonClicked(&page.getMeterModeArea());
    }
    // A block is rendered first, then refresh brings the meters up to date with it.
    rig.renderMidi();
    page.refresh();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(page.getMeter(i).getValue(), -60.0) << i;
}

TEST(OutputPage, CompOnSwitchesTheCompressorAtOnce)
{
    EditorRig rig;
    auto& page = rig.editor->getOutputPanel();
    auto& graph = rig.processor->getGraph();
    auto* compOn = dynamic_cast<juce::Button*>(page.getControl("compEnabled"));
    // Both values are read before the loop starts, while the compressor is still in its first
    // state. If it starts off, the list is on, off: the first pass is a real change and the second
    // restores the start.
    for (bool on : { !graph.isCompEnabled(), graph.isCompEnabled() })
    {
        compOn->setToggleState(on, juce::dontSendNotification);
        page.buttonClicked(compOn);
        // Nothing is rendered and no messages run between the click and this check, so the switch
        // must happen inside buttonClicked.
        EXPECT_EQ(graph.isCompEnabled(), on);
    }
}
} // namespace velmora::test
