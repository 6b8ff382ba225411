// The controller-bank pages: bindings and destinations of both banks, the source buttons, the
// random generators' mode LEDs and the state images.

#include "pages_fixture.h"
#include "editor/controllers_panel.h"
#include "widgets/midi_learn_overlay.h"

namespace velmora::test
{
// Walks both banks through the same sheet rows, so each control is checked under its layer's
// prefix, and each knob also by port and by name.
TEST(ControllersPage, EveryControlOfBothBanksBindsWithItsLayersPorts)
{
    EditorRig rig;
    auto* matrix = rig.processor->getModMatrix();
    // Gathers the ids of both banks; an id bound twice, within a page or across the two, would
    // leave fewer than 2 x 37 = 74 at the end.
    std::set<juce::String> all;
    for (int layer = 0; layer < 2; ++layer)
    {
        auto& page = rig.editor->getControllersPanel(layer);
        const juce::String prefix = layer == 0 ? "synth1" : "synth2";
        EXPECT_TRUE(page.getUnboundParameterIds().isEmpty()) << page.getUnboundParameterIds().joinIntoString(", ");
        const auto ids = page.getBoundParameterIds();
        EXPECT_EQ(ids.size(), 37);
        const auto& learned = rig.editor->getMidiLearnOverlay().getRegisteredParameters();
        for (const auto& id : ids)
        {
            EXPECT_TRUE(id.startsWith(prefix)) << id;
            EXPECT_TRUE(learned.contains(id)) << id;
            all.insert(id);
        }
        const juce::String bank = layer == 0 ? "Cntrl 1 " : "Cntrl 2 ";
        for (const auto& row : controllersSheet().rows)
        {
            // Only knobs are looked up as modulation destinations; rows with another face are
            // covered by the id checks above.
            if (row.face != ControlFace::knob)
                continue;
            // The row id carries no layer, so one row serves both banks: "Lfo1Rate" becomes
            // "synth1Lfo1Rate" or "synth2Lfo1Rate".
            const juce::String suffix(row.id);
            const int port = page.getModKnob(suffix)->getDestinationId();
            // The second bank's destinations stand one layer's ports (263) after the first's.
            constexpr int kLayerPortOffset = 263;
            // The first bank is the reference for both passes: with layer 0 the offset is 0, with
            // layer 1 it is 263, so a knob at port 254 must have its twin at 517.
            const int firstBankPort = rig.editor->getControllersPanel(0).getModKnob(suffix)->getDestinationId();
            ASSERT_GE(firstBankPort, 0) << suffix;
            EXPECT_EQ(port, firstBankPort + kLayerPortOffset * layer) << suffix;
            const auto endpointName = juce::String(matrix->getDestinationName(port));
            EXPECT_TRUE(endpointName.startsWith(bank)) << suffix << ": " << endpointName;
            auto* parameter = rig.processor->getValueTreeState().getParameter(prefix + suffix);
            ASSERT_NE(parameter, nullptr);
            const auto parameterWords = nameWords(parameter->getName(200));
            // The match goes one way: each word of the endpoint's name must occur in the
            // parameter's, which may hold further words.
            for (const auto& word : nameWords(endpointName))
                EXPECT_TRUE(parameterWords.count(word) == 1)
                    << suffix << ": endpoint \"" << endpointName << "\", parameter \"" << parameter->getName(200) << "\"";
        }
        // The source buttons name real modulation sources of the layer.
        for (int i = 0; i < 8; ++i)
        {
            const int port = ControllersPanel::sourcePortOf(i, layer == 1);
            // Stops here on a missing source, because the next check reads its group, which must
            // end in "1" or "2" for the layer.
            ASSERT_NE(matrix->findSource(port), nullptr) << port;
            EXPECT_TRUE(juce::String(matrix->findSource(port)->group).endsWith(juce::String(layer + 1)))
                << port << " " << matrix->findSource(port)->group;
        }
    }
    EXPECT_EQ(all.size(), 74u);
    // Fixed ports complete the relative checks above, which would still pass if both banks moved
    // by the same amount. Source ports don't rise with the button index: button 5 has 508, below
    // button 0's 518.
    EXPECT_EQ(rig.editor->getControllersPanel(1).getModKnob("Lfo1Rate")->getDestinationId(), 517);
    EXPECT_EQ(rig.editor->getControllersPanel(1).getModKnob("Random2Rate")->getDestinationId(), 547);
    EXPECT_EQ(ControllersPanel::sourcePortOf(0, true), 518);
    EXPECT_EQ(ControllersPanel::sourcePortOf(7, true), 548);
    EXPECT_EQ(ControllersPanel::sourcePortOf(5, true), 508);
}

TEST(ControllersPage, ASourceButtonOpensTheSummary)
{
    EditorRig rig;
    // Page 3 is the second bank's, matching getControllersPanel(1) below.
    rig.editor->selectPage(3);
    auto& page = rig.editor->getControllersPanel(1);
    // Calling the handler directly makes the mode change checkable at once, with no messages run.
    page.buttonClicked(page.getSourceButton(5));
    EXPECT_EQ(rig.editor->getModulationMode(), 2);
}

TEST(ControllersPage, RandomModeLightsOneLedAndItsBackdropLeavesInMode2)
{
    EditorRig rig;
    rig.editor->selectPage(1);
    auto& page = rig.editor->getControllersPanel(0);
    auto* mode = dynamic_cast<juce::Slider*>(page.getControl("Random1Mode"));
    ASSERT_NE(mode, nullptr);
    auto* backdrop = page.getStateImage("backdropRandom1Mode");
    // Mode 0 comes last so that the backdrop, hidden by 2, must also come back. A slider sends
    // nothing when set to the value it already has, so neighbouring values here must differ.
    for (int v : { 1, 2, 0 })
    {
        mode->setValue(v, juce::sendNotificationSync);
        const auto leds = page.getModeLeds(0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(leds[(size_t) i]->getLevel(), i == v ? 1.0f : 0.0f) << v << " " << i;
        EXPECT_EQ(backdrop->isVisible(), v != 2) << v;
    }
    // After a preset load the LEDs show the generator's own mode.
    auto* parameter = rig.processor->getValueTreeState().getParameter("synth1Random2Mode");
    // The host call takes a normalised value, so mode 2 is converted to the 0 to 1 range first.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(2.0f));
    rig.renderMidi();
    rig.renderMidi();
    page.refreshAfterPresetChange();
    const auto leds = page.getModeLeds(1);
    // Layer and generator both count from 0, so (0, 1) is synth1's Random2. The expected LED comes
    // from the engine, not from the 2 set above.
    const int engineMode = rig.processor->getRandomMode(0, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(leds[(size_t) i]->getLevel(), i == engineMode ? 1.0f : 0.0f) << i;
}

TEST(ControllersPage, SyncShowsTheScaleAndHidesTheBackdrop)
{
    EditorRig rig;
    auto& page = rig.editor->getControllersPanel(0);
    // A page never shown holds no pictures.
    EXPECT_FALSE(rig.editor->getControllersPanel(1).holdsAnyImage());
    rig.editor->selectPage(1);
    EXPECT_TRUE(page.holdsAnyImage());
    auto* sync = dynamic_cast<juce::Button*>(page.getControl("Lfo2Sync"));
    // Switching on and then off checks that the scale and the backdrop swap in both directions,
    // with exactly one of them visible each time.
    for (bool on : { true, false })
    {
        sync->setToggleState(on, juce::sendNotificationSync);
        page.buttonStateChanged(sync);
        EXPECT_EQ(page.getStateImage("scaleLfo2Sync")->isVisible(), on);
        EXPECT_EQ(page.getStateImage("backdropLfo2Sync")->isVisible(), !on);
    }
    // Leaving the page must release its pictures, not just hide them.
    rig.editor->selectPage(0);
    EXPECT_FALSE(page.holdsAnyImage());
}
} // namespace velmora::test
