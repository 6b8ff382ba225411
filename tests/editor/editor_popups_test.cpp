// The editor's popups and MIDI-learn overlay inside the real editor, drawn offscreen: where they
// sit and what they cover. Their keys, which need a display, are in shown_editor_display_test.cpp.

#include "editor_fixture.h"
#include "editor/welcome_component.h"

#include "engine/midi_client.h"
#include "engine/sugar.h"

namespace velmora::test
{
namespace
{
std::vector<juce::Component*> popupsOf(VelmoraEditor& e)
{
    return { &e.getNewTagPopup(), e.getSaveAsPopup(), e.getOverwritePopup(), e.getDeletePopup(),
             &e.getRenamePopup(), &e.getAlertPopup(), &e.getMidiLearnPopup() };
}
} // namespace

TEST(EditorPopups, HiddenOnTopOfTheCanvasUntilShown)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto* canvas = e.getMidiLearnOverlay().getParentComponent();
    ASSERT_NE(canvas, nullptr);
    for (auto* popup : popupsOf(e))
    {
        SCOPED_TRACE(popup->getName());
        EXPECT_EQ(popup->getParentComponent(), canvas);
        EXPECT_FALSE(popup->isVisible());
        EXPECT_TRUE(popup->isAlwaysOnTop());
        EXPECT_EQ(popup->getBounds(), juce::Rectangle<int>(674, 372, 700, 400));
        // Not modal: the editor keeps working around an open popup.
        EXPECT_FALSE(popup->isCurrentlyModal());
    }
    EXPECT_EQ(e.getMidiLearnOverlay().getBounds(), juce::Rectangle<int>(0, 64, 2048, 1515));
    EXPECT_FALSE(e.getMidiLearnOverlay().isVisible());
}

TEST(EditorPopups, LearnCommandsShowAndHideTheOverlayAndSwitchLearning)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& midi = rig.processor->getEngine()->getMidiClient();
    e.handleCommandMessage(VelmoraEditor::commandStartMidiLearn);
    EXPECT_TRUE(e.getMidiLearnOverlay().isVisible());
    EXPECT_TRUE(midi.isLearning());

    // A badge clicked makes its parameter the learn target; leaving the mode clears it.
    ASSERT_GT(e.getMidiLearnOverlay().getNumBadges(), 0);
    e.getMidiLearnOverlay().selectBadge(e.getMidiLearnOverlay().getBadge(0));
    EXPECT_NE(midi.getLearnTarget(), nullptr);

    // The overlay's X posts the leave command, which arrives through the message queue.
    e.getMidiLearnOverlay().getCloseButton().triggerClick();
    EXPECT_TRUE(runMessagesUntil([&] { return !e.getMidiLearnOverlay().isVisible(); }));
    EXPECT_FALSE(midi.isLearning());
    EXPECT_EQ(midi.getLearnTarget(), nullptr);

    // Opening a side panel in learn mode leaves it too.
    e.handleCommandMessage(VelmoraEditor::commandStartMidiLearn);
    e.toggleSettings();
    EXPECT_TRUE(runMessagesUntil([&] { return !e.getMidiLearnOverlay().isVisible(); }));
}

TEST(EditorPopups, LearnBadgeDoubleClickOpensTheControllerPopup)
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.handleCommandMessage(VelmoraEditor::commandStartMidiLearn);
    ASSERT_GT(e.getMidiLearnOverlay().getNumBadges(), 0);
    e.getMidiLearnOverlay().openControllerPopup(e.getMidiLearnOverlay().getBadge(0));
    EXPECT_TRUE(e.getMidiLearnPopup().isVisible());
    e.getMidiLearnPopup().getCancelButton().triggerClick();
    runMessages();
    EXPECT_FALSE(e.getMidiLearnPopup().isVisible());
    EXPECT_TRUE(e.getMidiLearnOverlay().isVisible());
}

// The popup and the overlay drawn over the editor, offscreen; the pictures stay in the working
// folder (editor-save-as.png, editor-midi-learn.png) for a look.
TEST(EditorPopups, DrawnOverTheEditor)
{
    EditorRig rig;
    auto& e = *rig.editor;
    const auto shot = [&e](const char* file) {
        auto image = e.createComponentSnapshot(e.getLocalBounds());
        juce::File::getCurrentWorkingDirectory().getChildFile(file).deleteFile();
        juce::FileOutputStream out(juce::File::getCurrentWorkingDirectory().getChildFile(file));
        juce::PNGImageFormat().writeImageToStream(image, out);
        return image;
    };
    // Brightness summed over a region of the picture.
    const auto brightness = [](const juce::Image& image, juce::Rectangle<int> area) {
        double sum = 0.0;
        for (int y = area.getY(); y < area.getBottom(); y += 2)
            for (int x = area.getX(); x < area.getRight(); x += 2)
                sum += image.getPixelAt(x, y).getBrightness();
        return sum;
    };
    e.getWelcome().setVisible(false);
    const float scale = static_cast<float>(e.getWidth()) / 2048.0f;
    const auto popupArea = juce::Rectangle<float>(674, 372, 700, 400).transformedBy(juce::AffineTransform::scale(scale)).toNearestInt();
    const auto plain = e.createComponentSnapshot(e.getLocalBounds());

    e.getSaveAsPopup()->show();
    const auto withPopup = shot("editor-save-as.png");
    EXPECT_NE(brightness(withPopup, popupArea), brightness(plain, popupArea));
    e.getSaveAsPopup()->getCancelButton().triggerClick();
    runMessages();

    e.handleCommandMessage(VelmoraEditor::commandStartMidiLearn);
    const auto learning = shot("editor-midi-learn.png");
    const auto pageArea = juce::Rectangle<float>(0, 200, 2048, 800).transformedBy(juce::AffineTransform::scale(scale)).toNearestInt();
    EXPECT_LT(brightness(learning, pageArea), brightness(plain, pageArea)); // darkened
}
// An empty map file (an earlier version's export of a map with no assignment) is a question in
// the editor's alert: Cancel leaves the map, the action clears it; a message after it has Okay
// alone again.
TEST(EditorPopups, AnEmptyMapFileIsAskedAboutBeforeItClearsTheMap)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& p = *rig.processor;
    const juce::File file = juce::File::createTempFile(".ccmap");
    ASSERT_TRUE(file.create().wasOk());
    const auto hold = [&] { return MidiClient::controllerOf(p.getGraph().getParam("syn_hold_t")); };
    auto& alert = e.getAlertPopup();
    for (const bool confirmed : { false, true })
    {
        SCOPED_TRACE(confirmed ? "confirmed" : "cancelled");
        p.setDefaultMidiMap();
        p.midiMapFileChosen(file, e.importOutcomeAlert(), e.importConfirmation());
        ASSERT_TRUE(alert.isVisible());
        EXPECT_EQ(alert.getTitleText(), VelmoraProcessor::kMapClearTitle);
        EXPECT_TRUE(alert.getActionButton().isVisible());
        EXPECT_EQ(alert.getActionButton().getButtonText(), VelmoraProcessor::kMapClearButton);
        EXPECT_EQ(alert.getOkButton().getButtonText(), "Cancel");
        EXPECT_EQ(hold(), 64);
        (confirmed ? alert.getActionButton() : alert.getOkButton()).triggerClick();
        runMessages(5);
        EXPECT_FALSE(alert.isVisible());
        EXPECT_EQ(hold(), confirmed ? -1 : 64);
    }
    alert.show("Title", "Message");
    EXPECT_FALSE(alert.getActionButton().isVisible());
    EXPECT_EQ(alert.getOkButton().getButtonText(), "Okay");
    alert.getOkButton().triggerClick();
    file.deleteFile();
}

} // namespace velmora::test
