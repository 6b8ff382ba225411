// The editor's size rules, its design canvas and page scale, page and side-panel switching, and
// what opening and closing it leaves behind.

#include "editor_fixture.h"
#include "editor/keyboard_panel.h"
#include "editor/top_menu.h"
#include "editor/welcome_component.h"
#include "engine/param.h"
#include "engine/sugar.h"
#include "widgets/midi_learn_overlay.h"

namespace velmora::test
{
namespace
{
float canvasScale(VelmoraEditor& e)
{
    return e.canvas.getTransform().mat00;
}
} // namespace

TEST(EditorSize, DefaultsFollowTheDeliverable)
{
    {
        EditorRig rig;
        EXPECT_EQ(rig.editor->getWidth(), 1024);
        EXPECT_EQ(rig.editor->getHeight(), 605);
        EXPECT_TRUE(rig.editor->isResizable());
    }
    {
        StandaloneScope standalone;
        EditorRig rig;
        EXPECT_EQ(rig.editor->getWidth(), 1024);
        EXPECT_EQ(rig.editor->getHeight(), 790);
        // The next editor opens at the size the last one had.
        rig.editor->setBoundsConstrained({ 0, 0, 1536, 1185 });
        const int w = rig.editor->getWidth();
        rig.editor.reset();
        rig.editor.reset(static_cast<VelmoraEditor*>(rig.processor->createEditorIfNeeded()));
        EXPECT_EQ(rig.editor->getWidth(), w);
    }
}

TEST(EditorSize, WidthStaysWithinLimitsAtTheCanvasAspect)
{
    EditorRig rig;
    struct Case
    {
        int requestedWidth;
        int expectedWidth;
    };
    for (const Case c : { Case { 300, 768 }, Case { 768, 768 }, Case { 1300, 1300 }, Case { 2048, 2048 }, Case { 4000, 2048 } })
    {
        rig.editor->setBoundsConstrained({ 0, 0, c.requestedWidth, c.requestedWidth * 1209 / 2048 });
        // At the minimum the aspect may round the width up by one.
        EXPECT_NEAR(rig.editor->getWidth(), c.expectedWidth, 1) << c.requestedWidth;
        EXPECT_GE(rig.editor->getWidth(), 768);
        EXPECT_LE(rig.editor->getWidth(), 2048);
        EXPECT_NEAR(rig.editor->getHeight(), rig.editor->getWidth() * 1209.0 / 2048.0, 1.0) << c.requestedWidth;
    }
    for (const Case c : { Case { 0, 768 }, Case { 1024, 1024 }, Case { 9999, 2048 } })
    {
        const auto size = VelmoraEditor::sizeForWidth(c.requestedWidth, 1209);
        EXPECT_EQ(size.x, c.expectedWidth);
        EXPECT_NEAR(size.y, c.expectedWidth * 1209.0 / 2048.0, 0.5);
    }
}

TEST(EditorCanvas, ScalesTheDesignCanvasIntoTheWindow)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_FLOAT_EQ(canvasScale(e), 0.5f);
    EXPECT_FALSE(e.viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE(e.viewport.getHorizontalScrollBar().isVisible());
    EXPECT_EQ(e.canvas.getBounds(), juce::Rectangle<int>(0, 0, 2048, 1209));

    // Wider than the canvas's shape: the height decides, the canvas is centred, top aligned.
    e.layout({ 0, 0, 1400, 605 });
    EXPECT_FLOAT_EQ(canvasScale(e), 605.0f / 1209.0f);
    EXPECT_NEAR(e.canvas.getTransform().mat02, (1400.0 - 2048.0 * 605.0 / 1209.0) / 2.0, 0.01);
    EXPECT_FLOAT_EQ(e.canvas.getTransform().mat12, 0.0f);

    // Shorter than the minimum: a vertical scroll bar and a narrower scroll area.
    e.layout({ 0, 0, 800, 300 });
    EXPECT_EQ(e.scrollContent.getWidth(), 800 - ZNResizableUI::kScrollBarThickness);
    EXPECT_EQ(e.scrollContent.getHeight(), 454);

    // Smaller than the minimum in width, or in both: the canvas keeps its scale at the minimum,
    // anchored at the top left, and the scroll bars reach its far edges.
    struct Case
    {
        int w, h;
        bool vertical, horizontal;
    };
    for (const Case c : { Case { 700, 500, false, true }, Case { 400, 300, true, true }, Case { 767, 454, true, true } })
    {
        SCOPED_TRACE(juce::String(c.w) + " x " + juce::String(c.h));
        e.setSize(c.w, c.h); // not through the constrainer: as a window manager would
        EXPECT_FLOAT_EQ(canvasScale(e), 0.375f);
        EXPECT_FLOAT_EQ(e.canvas.getTransform().mat02, 0.0f);
        EXPECT_FLOAT_EQ(e.canvas.getTransform().mat12, 0.0f);
        EXPECT_EQ(e.viewport.getVerticalScrollBar().isVisible(), c.vertical);
        EXPECT_EQ(e.viewport.getHorizontalScrollBar().isVisible(), c.horizontal);
        const auto shown = juce::Point<float>(2048.0f, 1209.0f).transformedBy(e.canvas.getTransform());
        e.viewport.setViewPosition(1 << 20, 1 << 20);
        const auto view = e.viewport.getViewArea();
        EXPECT_GE(view.getRight() + 0.5f, shown.x) << view.toString();
        EXPECT_GE(view.getBottom() + 0.5f, shown.y) << view.toString();
        e.viewport.setViewPosition(0, 0);
    }
    e.resized();
}

TEST(EditorCanvas, PageScaleFollowsTheOpenSidePanel)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_FLOAT_EQ(e.getPageScale(), 2047.0f / 2048.0f);
    EXPECT_EQ(e.getPageContainer().getX(), 0);

    e.toggleNotifications();
    EXPECT_TRUE(e.isNotificationsVisible());
    EXPECT_FLOAT_EQ(e.getPageScale(), 1659.0f / 2048.0f);
    EXPECT_EQ(e.getPageContainer().getHeight(), 1145 + 128);

    e.toggleQuickHelp(); // closes notifications
    EXPECT_FALSE(e.isNotificationsVisible());
    EXPECT_TRUE(e.isQuickHelpVisible());
    EXPECT_FLOAT_EQ(e.getPageScale(), 1659.0f / 2048.0f);

    e.toggleModEditor(); // closes quick help
    EXPECT_FALSE(e.isQuickHelpVisible());
    EXPECT_EQ(e.getModulationMode(), 1);
    const float s = 1694.0f / 2048.0f;
    EXPECT_FLOAT_EQ(e.getPageScale(), s);
    EXPECT_EQ(e.getPageContainer().getX(), static_cast<int>(353.0f / s));

    e.showModulationPanel(1, -1); // the open mode again with no source: closes it
    EXPECT_EQ(e.getModulationMode(), 0);
    EXPECT_FLOAT_EQ(e.getPageScale(), 2047.0f / 2048.0f);
    EXPECT_EQ(e.getPageContainer().getX(), 0);

    e.toggleModSummary();
    EXPECT_EQ(e.getModulationMode(), 2);
    EXPECT_FLOAT_EQ(e.getPageScale(), s);
    EXPECT_EQ(e.getPageContainer().getX(), 0);
}

TEST(EditorPanels, AtMostOneSidePanelAndThePresetPanelCloseEachOther)
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.toggleSettings();
    EXPECT_TRUE(e.isSettingsVisible());
    e.toggleCvSettings();
    EXPECT_FALSE(e.isSettingsVisible());
    EXPECT_TRUE(e.isCvSettingsVisible());
    e.toggleNotifications();
    EXPECT_FALSE(e.isCvSettingsVisible());
    EXPECT_TRUE(e.isNotificationsVisible());
    e.togglePresetPanel();
    EXPECT_TRUE(e.isPresetPanelOpen());
    EXPECT_FALSE(e.isNotificationsVisible());
    e.toggleModEditor(); // closes the preset panel first
    EXPECT_FALSE(e.isPresetPanelOpen());
    EXPECT_EQ(e.getModulationMode(), 1);
    e.toggleSettings(); // closes the modulation panels
    EXPECT_EQ(e.getModulationMode(), 0);
    EXPECT_TRUE(e.isSettingsVisible());
}

TEST(EditorPanels, PagesShowOneAtATimeAndTheScalePageReturns)
{
    EditorRig rig;
    auto& e = *rig.editor;
    for (int page : { 0, 1, 2, 3, 4 })
    {
        e.selectPage(page);
        for (int other : { 0, 1, 2, 3, 4, 7 })
            EXPECT_EQ(e.getPagePanel(other)->isVisible(), other == page) << page << " " << other;
    }
    e.selectPage(2);
    e.selectPage(7);
    EXPECT_EQ(e.getCurrentPage(), 7);
    e.selectPage(7); // switched off again
    EXPECT_EQ(e.getCurrentPage(), 2);
    EXPECT_TRUE(e.getPagePanel(2)->isVisible());
}

TEST(EditorPanels, WelcomeFollowsTheSetting)
{
    {
        EditorRig rig;
        EXPECT_TRUE(rig.editor->getWelcome().isVisible()); // never shown before
        rig.processor->getSettings().setValue("welcomeShown", "1");
        rig.editor.reset();
        rig.editor.reset(static_cast<VelmoraEditor*>(rig.processor->createEditorIfNeeded()));
        EXPECT_FALSE(rig.editor->getWelcome().isVisible());
    }
}

TEST(EditorPanels, ResizesRegisterEachLearnBadgeOnce)
{
    EditorRig rig;
    for (int w = 768; w <= 2048; w += 64)
        rig.editor->setBoundsConstrained({ 0, 0, w, w });
    // The pages register theirs once when built, the keyboard page once at the first layout.
    auto& overlay = rig.editor->getMidiLearnOverlay();
    juce::StringArray registered;
    for (int i = 0; i < overlay.getNumBadges(); ++i)
        registered.add(juce::String(rig.processor->getEngine()->getParamByIndex(overlay.getBadge(i)->getComponentID().getIntValue())->getName()));
    auto unique = registered;
    unique.removeDuplicates(false);
    EXPECT_EQ(unique.size(), registered.size());
    EXPECT_EQ(registered.size(), 2 * 28 + 2 * 37 + 29 + 2);
    EXPECT_TRUE(registered.contains("syn_hold_t"));
    EXPECT_TRUE(registered.contains("keyboardCorrection"));
}

// The hold button's learn badge leaves the button's text uncovered, at every editor size.
TEST(EditorLayout, TheHoldBadgeLeavesTheHoldTextReadable)
{
    EditorRig rig;
    auto& overlay = rig.editor->getMidiLearnOverlay();
    for (int w : { 1024, 1536, 2048 })
    {
        rig.editor->setBoundsConstrained({ 0, 0, w, w });
        const int holdIndex = rig.processor->getEngine()->getGraph()->getParam("syn_hold_t")->getParamIndex();
        ZNJuceMidiLearnWidget* badge = nullptr;
        for (int i = 0; i < overlay.getNumBadges(); ++i)
            if (overlay.getBadge(i)->getComponentID().getIntValue() == holdIndex)
                badge = overlay.getBadge(i);
        ASSERT_NE(badge, nullptr);
        badge->placeBadge();
        // The keyboard panel sits 1209 units down the canvas, the overlay 64.
        const auto hold = rig.editor->getKeyboardPanel().getHoldButton().getBounds().translated(0, 1145);
        EXPECT_FALSE(badge->getBounds().intersects(hold)) << w << ": " << badge->getBounds().toString() << " over "
                                                          << hold.toString();
        EXPECT_EQ(badge->getBounds().getRight(), hold.getX()) << w;
    }
}

// The editor's refresh runs on the processor's housekeeping tick: it follows the editor that is
// open, and a closed editor is never called.
TEST(EditorTimers, RefreshFollowsTheProcessorTick)
{
    EditorRig rig;
    auto& p = *rig.processor;
    const auto tick = [&] { p.timerCallback(SynthBaseProcessor::kHousekeepingTimer); };
    int value = 0;
    p.getUndoManager()->perform(new CountingAction(value));
    tick();
    EXPECT_TRUE(rig.editor->getTopMenu().getUndoButton().isEnabled());

    // A second editor opened before the first goes keeps the tick when the first one closes.
    std::unique_ptr<VelmoraEditor> second(new VelmoraEditor(p));
    p.getUndoManager()->undo();
    rig.editor.reset();
    tick();
    EXPECT_FALSE(second->getTopMenu().getUndoButton().isEnabled());
    second.reset();
    tick(); // nothing left to call
    SUCCEED();
}

// Ticks while nothing moves do no work on the shown page: no knob asks the matrix for its
// summary and the keyboard looks at no key. A routing and a touch made meanwhile show at the
// next tick.
TEST(EditorTimers, IdleTicksAskNothingAndAChangeShowsAtTheNextTick)
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.selectPage(0);
    auto& page = e.getSynthPanel(0);
    auto& keyboard = e.getKeyboardPanel().getKeyboard();
    ASSERT_TRUE(page.isVisible());
    ASSERT_TRUE(e.getKeyboardPanel().isVisible());
    const auto reads = [&] {
        int n = 0;
        for (const auto& knob : page.getModKnobs())
            n += knob->getSummaryReads();
        return n;
    };
    const auto tick = [&] {
        renderBlocks(*rig.processor, 1, 256, 2);
        e.timerCallback(VelmoraEditor::refreshTimer);
    };
    const auto idle = [&](const char* after) {
        // A layout made at one tick shows its keys' state at the next.
        tick();
        tick();
        const int summaries = reads();
        const int scans = keyboard.getKeyScans();
        for (int i = 0; i < 30; ++i)
            tick();
        EXPECT_EQ(reads(), summaries) << "knobs asked for summaries with nothing moving after " << after;
        EXPECT_EQ(keyboard.getKeyScans(), scans) << "the keyboard looked at its keys with nothing moving after " << after;
    };
    idle("the first ticks");

    auto* matrix = rig.processor->getModMatrix();
    auto* cutoff = page.getModKnob("LowPassCutoff");
    ASSERT_NE(cutoff, nullptr);
    ASSERT_FALSE(cutoff->getSummary().active);
    const int source = matrix->getSortedSources().front()->port;
    ASSERT_TRUE(matrix->requestEnable(cutoff->getDestinationId(), source));
    tick();
    EXPECT_TRUE(cutoff->getSummary().active) << "the routing shows at the next tick";
    idle("a routing");

    ASSERT_TRUE(matrix->requestDisable(cutoff->getDestinationId(), source));
    tick();
    EXPECT_FALSE(cutoff->getSummary().active) << "its removal shows at the next tick";

    const auto key = keyboard.getKey(48)->getBounds().getCentre().toFloat();
    KeyboardTouch touch;
    touch.position = key;
    keyboard.getRecognizer()->beginTouch(touch);
    tick();
    EXPECT_GT(keyboard.getKey(48)->getValue(), 0.0) << "a touch shows at the next tick";
    keyboard.getRecognizer()->endTouch(touch);
    tick();
    EXPECT_EQ(keyboard.getKey(48)->getValue(), 0.0);
    idle("a touch");
}

TEST(EditorTimers, UndoButtonsFollowTheHistory)
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.timerCallback(VelmoraEditor::refreshTimer);
    EXPECT_FALSE(e.getTopMenu().getUndoButton().isEnabled());
    EXPECT_NEAR(e.getTopMenu().getUndoButton().getAlpha(), 0.5f, 0.01f);
    int value = 0;
    rig.processor->getUndoManager()->perform(new CountingAction(value));
    e.timerCallback(VelmoraEditor::refreshTimer);
    EXPECT_TRUE(e.getTopMenu().getUndoButton().isEnabled());
    EXPECT_FLOAT_EQ(e.getTopMenu().getUndoButton().getAlpha(), 1.0f);
    EXPECT_FALSE(e.getTopMenu().getRedoButton().isEnabled());
    rig.processor->getUndoManager()->undo();
    e.timerCallback(VelmoraEditor::refreshTimer);
    EXPECT_FALSE(e.getTopMenu().getUndoButton().isEnabled());
    EXPECT_TRUE(e.getTopMenu().getRedoButton().isEnabled());
}

} // namespace velmora::test

namespace velmora::test
{
// Pictures at the default size (1024 wide) of the MIDI-learn badges over the keyboard panel and
// of the scale page, into VELMORA_SHOT_DIR when it is set (else into a scratch folder): each one
// written whole, and learn mode visibly not the plain editor.
TEST(EditorLayout, PicturesOfLearnModeAndTheScalePage)
{
    const auto shotDir = juce::SystemStats::getEnvironmentVariable("VELMORA_SHOT_DIR", {});
    const juce::File dir = shotDir.isNotEmpty()
                               ? juce::File(shotDir)
                               : juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("velmora-pictures", {});
    ASSERT_TRUE(dir.createDirectory());
    StandaloneScope standalone; // the keyboard panel is the app's
    EditorRig rig;
    auto& e = *rig.editor;
    e.getWelcome().setVisible(false);
    e.setSize(1024, 790);
    const auto shoot = [&](const juce::String& name) {
        runMessages(100);
        const auto image = e.createComponentSnapshot(e.getLocalBounds(), true, 1.0f);
        const juce::File file = dir.getChildFile(name + ".png");
        file.deleteFile();
        {
            juce::FileOutputStream out(file);
            EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out)) << name;
        }
        const auto back = juce::ImageFileFormat::loadFrom(file);
        EXPECT_EQ(back.getBounds(), image.getBounds()) << name;
        return image;
    };
    const auto plain = shoot("plain");
    e.handleCommandMessage(VelmoraEditor::commandStartMidiLearn);
    const auto learning = shoot("learn-mode");
    e.handleCommandMessage(VelmoraEditor::commandEndMidiLearn);
    e.selectPage(VelmoraEditor::kScalePage);
    shoot("scale-page");

    int changed = 0;
    for (int y = 0; y < plain.getHeight(); y += 2)
        for (int x = 0; x < plain.getWidth(); x += 2)
            changed += plain.getPixelAt(x, y) != learning.getPixelAt(x, y) ? 1 : 0;
    EXPECT_GT(changed, plain.getWidth() * plain.getHeight() / 16) << "learn mode looks like the plain editor";
    if (shotDir.isEmpty())
        dir.deleteRecursively();
}
} // namespace velmora::test
