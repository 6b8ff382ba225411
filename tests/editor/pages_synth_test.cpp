// The synth-layer pages: bindings of both layers, the destinations of their modulation knobs,
// the switch LEDs, the overlays, the modulation-assignment gesture (click, drag, right click), and
// the undo step each control's gesture makes.

#include "pages_fixture.h"
#include "editor/synth_panel.h"
#include "mouse_events.h"
#include "widgets/midi_learn_overlay.h"

#include <thread>

namespace velmora::test
{
namespace
{
// What follows "synth1" or "synth2" in the ids of a layer's three-position switches.
const char* const switchSuffixes[] = { "LegatoMode", "Osc2Octave", "SubOctave", "SubFilterMode", "FilterOrder" };
}

TEST(SynthPage, EveryControlOfBothLayersBindsAndTheKnobsAreLearnable)
{
    EditorRig rig;
    // Gathers the ids of both layers. A set keeps one copy of each, so reaching 33 + 33 = 66 at
    // the end shows that the layers share no parameter.
    std::set<juce::String> all;
    for (int layer = 0; layer < 2; ++layer)
    {
        auto& page = rig.editor->getSynthPanel(layer);
        const juce::String prefix = layer == 0 ? "synth1" : "synth2";
        EXPECT_EQ(page.getPrefix(), prefix);
        EXPECT_TRUE(page.getUnboundParameterIds().isEmpty()) << page.getUnboundParameterIds().joinIntoString(", ");
        const auto ids = page.getBoundParameterIds();
        EXPECT_EQ(ids.size(), 33);
        for (const auto& id : ids)
        {
            EXPECT_TRUE(id.startsWith(prefix)) << id;
            all.insert(id);
        }
        // The knobs and toggles are registered for MIDI learn; the three-position switches are not.
        const auto& learned = rig.editor->getMidiLearnOverlay().getRegisteredParameters();
        int registered = 0;
        for (const auto& id : ids)
            registered += learned.contains(id) ? 1 : 0;
        // 33 bound ids less the five switches. The loop below shows that the switches are among
        // those missing, so the count and the loop together settle which ids are learnable.
        EXPECT_EQ(registered, 28);
        for (const char* s : switchSuffixes)
            EXPECT_FALSE(learned.contains(prefix + s)) << s;
    }
    EXPECT_EQ(all.size(), 66u);
}

TEST(SynthPage, EachDestinationPortIsTheEndpointOfItsParameter)
{
    EditorRig rig;
    auto* matrix = rig.processor->getModMatrix();
    for (int layer = 0; layer < 2; ++layer)
    {
        auto& page = rig.editor->getSynthPanel(layer);
        for (const auto& row : synthSheet().rows)
        {
            if (row.face != ControlFace::knob)
                continue;
            const juce::String suffix(row.id);
            auto* knob = page.getModKnob(suffix);
            ASSERT_NE(knob, nullptr) << suffix;
            // Glide is a knob without a destination, so it has to leave the loop before the check
            // that demands a port of 0 or more.
            if (suffix == "Glide")
            {
                EXPECT_EQ(knob->getDestinationId(), -1);
                continue;
            }
            const int port = knob->getDestinationId();
            ASSERT_GE(port, 0) << row.id;
            const auto endpointName = juce::String(matrix->getDestinationName(port));
            // Catches a knob wired to the right control of the wrong layer.
            const juce::String layerName = layer == 0 ? "Synth 1 " : "Synth 2 ";
            EXPECT_TRUE(endpointName.startsWith(layerName)) << suffix << ": " << endpointName;
            // Every word of the endpoint's name is in the parameter's display name.
            auto* parameter = rig.processor->getValueTreeState().getParameter(page.getPrefix() + suffix);
            ASSERT_NE(parameter, nullptr) << suffix;
            // The name is asked for with up to 200 characters so that it is not cut short. Both
            // names go through nameWords, so "res" in one matches "resonance" in the other. Extra
            // words in the parameter's name are allowed.
            const auto parameterWords = nameWords(parameter->getName(200));
            for (const auto& word : nameWords(endpointName))
                EXPECT_TRUE(parameterWords.count(word) == 1)
                    << suffix << ": endpoint \"" << endpointName << "\", parameter \"" << parameter->getName(200) << "\"";
        }
    }
}

TEST(SynthPage, SwitchLedsFollowTheSwitchesAndTheEngineAfterAPresetLoad)
{
    EditorRig rig;
    auto& page = rig.editor->getSynthPanel(0);
    auto& tree = rig.processor->getValueTreeState();
    // Turning a switch lights the LED of its value, top = 0, for all five.
    for (const char* s : switchSuffixes)
        for (int v : { 2, 1, 0 })
        {
            // A slider tells its listeners nothing when its value stays the same, so it is first
            // moved elsewhere. For v = 2 it goes to (2 + 1) % 3 = 0 and then to 2, which makes the
            // second call a change whatever the switch showed before.
            page.getSwitch(s)->setValue((v + 1) % 3, juce::sendNotificationSync);
            page.getSwitch(s)->setValue(v, juce::sendNotificationSync);
            EXPECT_EQ(page.litLed(s), v) << s << " " << v;
        }

    // After a preset load the LEDs show the engine's state, whatever the controls show.
    for (int v : { 1, 2 })
    {
        for (const char* s : switchSuffixes)
        {
            auto* parameter = tree.getParameter(juce::String("synth1") + s);
            ASSERT_NE(parameter, nullptr) << s;
            // The host interface takes values from 0 to 1, so the switch position is converted
            // first.
            parameter->setValueNotifyingHost(parameter->convertTo0to1(static_cast<float>(v)));
        }
        // Blocks are rendered so that the engine takes up the new parameter values before the LEDs
        // are read from it.
        rig.renderMidi();
        rig.renderMidi();
        // Lights the top two LEDs by hand, so the update must also put out stale ones. With v = 1
        // the top one has to go dark, with v = 2 both.
        for (const char* s : switchSuffixes)
            page.getSwitchLeds(s)[0]->setLevel(1.0f), page.getSwitchLeds(s)[1]->setLevel(1.0f);
        page.updateFromPreset();
        for (const char* s : switchSuffixes)
            EXPECT_EQ(page.litLed(s), v) << s << " " << v;
    }
    // Octave 5 in the engine is switch value 0, the top LED, even while the switch shows 2.
    rig.processor->getGraph().setOsc2Octave(0, 2);
    // The graph was set directly, past the parameter, so the switch keeps the 2 of the last round
    // while the LED has to move to 0.
    page.updateFromPreset();
    EXPECT_EQ(page.litLed("Osc2Octave"), 0);
    EXPECT_EQ(static_cast<int>(page.getSwitch("Osc2Octave")->getValue()), 2);
}

TEST(SynthPage, OverlaysHideWhileAToggleIsOnOrASwitchIsHeld)
{
    EditorRig rig;
    auto& page = rig.editor->getSynthPanel(0);
    auto* accent = dynamic_cast<juce::Button*>(page.getControl("Accent"));
    ASSERT_NE(accent, nullptr);
    // Overlay 1 belongs to the Accent toggle and overlay 0, used further down, to the legato
    // switch.
    auto* accentOverlay = page.getOverlay(1);
    EXPECT_TRUE(accentOverlay->isVisible());
    accent->setToggleState(true, juce::sendNotificationSync);
    // Calling the handler directly means the check does not depend on when the button informs its
    // listeners.
    page.buttonStateChanged(accent);
    EXPECT_FALSE(accentOverlay->isVisible());
    accent->setToggleState(false, juce::sendNotificationSync);
    page.buttonStateChanged(accent);
    EXPECT_TRUE(accentOverlay->isVisible());

    auto& legatoButton = page.getSwitch("LegatoMode")->getChildButton();
    // A switch counts as held while its child button is down, so the button's state is set without
    // any mouse event.
    legatoButton.setState(juce::Button::buttonDown);
    page.buttonStateChanged(&legatoButton);
    EXPECT_FALSE(page.getOverlay(0)->isVisible());
    legatoButton.setState(juce::Button::buttonNormal);
    page.buttonStateChanged(&legatoButton);
    EXPECT_TRUE(page.getOverlay(0)->isVisible());
}

TEST(SynthPage, PicturesAreHeldOnlyWhileThePageShows)
{
    EditorRig rig;
    auto& first = rig.editor->getSynthPanel(0);
    auto& second = rig.editor->getSynthPanel(1);
    // Editor page 0 is the first layer and page 2 the second.
    rig.editor->selectPage(0);
    EXPECT_TRUE(first.hasBackgroundImage());
    EXPECT_FALSE(second.hasBackgroundImage());
    EXPECT_FALSE(second.getOverlay(0)->getImage().isValid());
    rig.editor->selectPage(2);
    // The first page had its picture a moment ago, so this checks that leaving a page releases it,
    // not just that a page never shown has none.
    EXPECT_FALSE(first.hasBackgroundImage());
    EXPECT_FALSE(first.getOverlay(0)->getImage().isValid());
    EXPECT_TRUE(second.hasBackgroundImage());
    EXPECT_TRUE(second.getOverlay(0)->getImage().isValid());
}

namespace
{
// Counts the values a parameter takes.
struct ValueCounter final : juce::AudioProcessorParameter::Listener
{
    // Runs on the thread that sets the parameter. The plain int relies on the counter being
    // registered just for the drag, which the test's own thread plays, and removed before the host
    // thread starts.
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool) override {}
    int changes = 0;
};
} // namespace

// Each gesture on the page's controls is one undo step, and what the host plays between them is
// none: a knob dragged through many values, a three-stage switch pressed, a toggle clicked. The
// editor's undo takes them back one by one, the controls showing it, and redo brings them again.
TEST(SynthPage, EachGestureOnAControlIsOneUndoStepAndTheHostsAutomationNone)
{
    EditorRig rig;
    auto& tree = rig.processor->getValueTreeState();
    juce::UndoManager& undo = *rig.processor->getUndoManager();
    auto& page = rig.editor->getSynthPanel(0);
    juce::RangedAudioParameter* cutoff = tree.getParameter("synth1LowPassCutoff");
    juce::RangedAudioParameter* resonance = tree.getParameter("synth1LowPassRes");
    juce::RangedAudioParameter* legato = tree.getParameter("synth1LegatoMode");
    juce::RangedAudioParameter* accent = tree.getParameter("synth1Accent");
    ASSERT_TRUE(cutoff != nullptr && resonance != nullptr && legato != nullptr && accent != nullptr);
    auto& knob = page.getModKnob("LowPassCutoff")->getKnob();
    auto* legatoSwitch = page.getSwitch("LegatoMode");
    auto* accentToggle = dynamic_cast<juce::Button*>(page.getControl("Accent"));
    ASSERT_TRUE(legatoSwitch != nullptr && accentToggle != nullptr);

    // A start at 0.2 leaves room for the upward drag. Messages then run so that the knob can
    // follow, and the history is cleared last, which leaves the gestures below as its whole
    // content.
    cutoff->setValueNotifyingHost(0.2f);
    runMessages(5);
    undo.clearUndoHistory();
    const float cutoffBefore = cutoff->getValue();
    const float legatoBefore = legato->getValue();
    const float accentBefore = accent->getValue();

    // A drag upwards in small moves, the left button held all along.
    const auto savedModifiers = juce::ModifierKeys::currentModifiers;
    // The modifiers are global state, so they are put back after the drag; otherwise later code
    // would still see a button held.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    ValueCounter counter;
    cutoff->addListener(&counter);
    const juce::Point<float> down(50.0f, 80.0f);
    // The events go to the knob itself, whereas playGesture calls the page's listener methods. The
    // gesture's start and end thus come from the knob's own mouse handling.
    knob.mouseDown(leftButtonEventAt(knob, down, down));
    // Twelve moves of 5 pixels take y from 80 to 20, and up is the direction of falling y. The
    // release is at the same point as the last move, so it adds no travel.
    for (int i = 1; i <= 12; ++i)
        knob.mouseDrag(leftButtonEventAt(knob, down.translated(0.0f, -5.0f * float(i)), down));
    knob.mouseUp(leftButtonEventAt(knob, down.translated(0.0f, -60.0f), down, false));
    cutoff->removeListener(&counter);
    juce::ModifierKeys::currentModifiers = savedModifiers;
    runMessages(5);
    const float cutoffDragged = cutoff->getValue();
    // Asking for 10 of 12 leaves room for two moves that change nothing.
    EXPECT_GE(counter.changes, 10) << "the drag passes through many values";
    EXPECT_GT(cutoffDragged, cutoffBefore);
    EXPECT_EQ(undo.getUndoDescriptions().size(), 1);

    // The host automates two knobs, one of them the one just turned.
    std::thread host([&] {
        // Even steps go to the cutoff and odd ones to the resonance. The last cutoff value is from
        // i = 498: 498 % 50 = 48, so 48 / 49, about 0.98, well away from the 0.2 before the drag.
        for (int i = 0; i < 500; ++i)
            (i % 2 == 0 ? cutoff : resonance)->setValueNotifyingHost(float(i % 50) / 49.0f);
    });
    // The thread must have ended before the values and the history are read.
    host.join();
    runMessages(5);
    // Kept to show later that undoing the other controls leaves the host's value in place.
    const float cutoffPlayed = cutoff->getValue();
    EXPECT_EQ(undo.getUndoDescriptions().size(), 1);

    const juce::Point<float> centre = legatoSwitch->getLocalBounds().getCentre().toFloat();
    legatoSwitch->mouseDown(leftButtonEventAt(*legatoSwitch, centre, centre));
    legatoSwitch->mouseUp(leftButtonEventAt(*legatoSwitch, centre, centre, false));
    runMessages(5);
    const float legatoPressed = legato->getValue();
    EXPECT_NE(legatoPressed, legatoBefore);
    EXPECT_EQ(undo.getUndoDescriptions().size(), 2);

    // triggerClick posts a message instead of clicking at once, so the value changes only when
    // messages run.
    accentToggle->triggerClick();
    runMessages(5);
    const float accentClicked = accent->getValue();
    EXPECT_NE(accentClicked, accentBefore);
    // The undo and redo calls below count on exactly three steps, so the test stops here if there
    // are more or fewer.
    ASSERT_EQ(undo.getUndoDescriptions().size(), 3) << undo.getUndoDescriptions().joinIntoString(" | ");

    // Steps come back newest first: the accent, then the legato switch, then the cutoff.
    rig.editor->undo();
    runMessages(5);
    EXPECT_EQ(accent->getValue(), accentBefore);
    EXPECT_EQ(accentToggle->getToggleState(), accentBefore >= 0.5f);
    rig.editor->undo();
    runMessages(5);
    EXPECT_EQ(legato->getValue(), legatoBefore);
    EXPECT_EQ(legatoSwitch->getValue(), legato->convertFrom0to1(legatoBefore));
    EXPECT_EQ(cutoff->getValue(), cutoffPlayed) << "the host's values are no step";
    rig.editor->undo();
    runMessages(5);
    // The drag's step restores the value from before the drag, although the host has moved the
    // cutoff since.
    EXPECT_EQ(cutoff->getValue(), cutoffBefore);
    // The knob works in the parameter's real range, so the value is converted, and it may be off
    // by a thousandth of that range. The parameter itself must match exactly.
    EXPECT_NEAR(knob.getValue(), cutoff->convertFrom0to1(cutoffBefore),
                1.0e-3 * (knob.getMaximum() - knob.getMinimum()));
    EXPECT_FALSE(undo.canUndo());

    for (int k = 0; k < 3; ++k)
        rig.editor->redo();
    runMessages(5);
    // Redo brings the value the drag ended on, not the one the host played after it.
    EXPECT_EQ(cutoff->getValue(), cutoffDragged);
    EXPECT_EQ(legato->getValue(), legatoPressed);
    EXPECT_EQ(accent->getValue(), accentClicked);
}

// The destination table: what a click, a drag and a right click on a modulation knob select or
// connect, with the source list shown or hidden and a source picked or not.
TEST(SynthPage, ModulationGestureTable)
{
    EditorRig rig;
    auto& page = rig.editor->getSynthPanel(0);
    auto* matrix = rig.processor->getModMatrix();
    auto& noise = page.getModKnob("NoiseColor")->getKnob();
    const int noisePort = 158;
    constexpr int lfo1 = 255;

    // One row of the table: the matrix's state before the gesture, the gesture, and the state
    // expected after it. In the selection and source fields -1 stands for none.
    struct Case
    {
        const char* what;
        // Whether the source list is showing, which decides if a plain click selects a
        // destination.
        bool picking;
        int selectedBefore;
        int pendingSource;
        Gesture gesture;
        int selectedAfter;
        // True when the gesture must route the picked source to the knob; otherwise the knob's
        // sources must stay as they were.
        bool connects;
        int modulationModeAfter; // -1: not checked
    };
    const Case cases[] = {
        { "click selects while the list shows", true, -1, -1, Gesture::leftClick, noisePort, false, -1 },
        { "click on the selected knob deselects", true, noisePort, -1, Gesture::leftClick, -1, false, -1 },
        { "right click on the selected knob keeps it", true, noisePort, -1, Gesture::rightClick, noisePort, false, -1 },
        { "a drag selects nothing", true, -1, -1, Gesture::drag, -1, false, -1 },
        { "right click with the list hidden opens it", false, -1, -1, Gesture::rightClick, noisePort, false, 1 },
        { "left click with the list hidden does nothing", false, -1, -1, Gesture::leftClick, -1, false, -1 },
        { "a drag connects a picked source", false, -1, lfo1, Gesture::drag, noisePort, true, -1 },
        { "a click connects a picked source", false, -1, lfo1, Gesture::leftClick, noisePort, true, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Gives each row the same panel state to start from. It comes before the matrix fields are
        // set, so that whatever it does to them is overwritten.
        rig.editor->showModulationPanel(0, -1);
        matrix->destinationPicking = c.picking;
        matrix->selectedDestination = c.selectedBefore;
        // The name is kept in step with the number, and is empty when nothing is selected.
        matrix->selectedDestinationName = c.selectedBefore == -1 ? "" : matrix->getDestinationName(c.selectedBefore);
        // The flag and the source number belong together: the flag is set exactly when there is a
        // source.
        matrix->sourcePending = c.pendingSource != -1;
        matrix->pendingSource = c.pendingSource;
        // Taken before the gesture, as the rows that must not connect compare against it.
        const auto sourcesBefore = matrix->getSourcesOfDestination(noisePort);

        playGesture(page, noise, c.gesture);

        EXPECT_EQ(matrix->selectedDestination, c.selectedAfter);
        if (c.selectedAfter != -1)
            EXPECT_EQ(matrix->selectedDestinationName, matrix->getDestinationName(c.selectedAfter));
        else
            EXPECT_TRUE(matrix->selectedDestinationName.empty());
        if (c.modulationModeAfter != -1)
        {
            EXPECT_EQ(rig.editor->getModulationMode(), c.modulationModeAfter);
        }
        if (c.connects)
        {
            // Connecting uses up the pick, so both the flag and the number are reset by the time
            // the gesture returns.
            EXPECT_FALSE(matrix->sourcePending.load());
            EXPECT_EQ(matrix->pendingSource, -1);
            // The route itself may appear later than the selection, so each try renders a block
            // and looks again until the source is listed.
            ASSERT_TRUE(runMessagesUntil([&] {
                rig.renderMidi();
                const auto sources = matrix->getSourcesOfDestination(noisePort);
                return std::find(sources.begin(), sources.end(), lfo1) != sources.end();
            }));
        }
        else
            EXPECT_EQ(matrix->getSourcesOfDestination(noisePort), sourcesBefore);
        // Requests the removal of the route this row made, since the rows share one matrix.
        if (c.connects)
            matrix->requestDisable(noisePort, lfo1);
    }

    // Glide is no destination: no gesture selects it or takes a picked source.
    matrix->destinationPicking = true;
    // Picking is on and a source is waiting, so this one click tests both ways a knob could react.
    matrix->selectedDestination = -1;
    matrix->sourcePending = true;
    matrix->pendingSource = lfo1;
    playGesture(page, page.getModKnob("Glide")->getKnob(), Gesture::leftClick);
    EXPECT_EQ(matrix->selectedDestination, -1);
    // The flag still being set shows that the source was not used up, as it is in the connecting
    // rows.
    EXPECT_TRUE(matrix->sourcePending.load());
}
} // namespace velmora::test
