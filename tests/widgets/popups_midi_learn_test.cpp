// MIDI learn: badge texts, the overlay's badges and learn target, and the controller-number
// popup's buttons and typed values. Also the delete and alert popups.

#include "engine/sugar_fixture.h"
#include "popup_fixture.h"
#include "support/comma_locale.h"
#include "widgets/midi_learn_overlay.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
class MidiLearnPopups : public testing::PresetTest
{
protected:
    int cutoffIndex() const { return engine.cutoff->getParamIndex(); }
    void assign(Param* p, int cc, bool is14Bit) { engine.midi().assignLearnedController(cc, is14Bit, p); }

    HostFixture engine;
    FakeEditor editor;
};

TEST_F(MidiLearnPopups, BadgeTexts)
{
    struct Case
    {
        int controller;
        const char* text;
    };
    const Case cases[] = { { -1, "-" }, { 0, "-" }, { 1, "1" }, { 64, "64" }, { 119, "119" }, { 120, "-" }, { 127, "-" } };
    for (const Case& c : cases)
        EXPECT_EQ(ZNJuceMidiLearnWidget::controllerText(c.controller), juce::String(c.text)) << c.controller;
}

TEST_F(MidiLearnPopups, OverlayBadgesFollowTheEngine)
{
    juce::Component page;
    page.setBounds(0, 0, 1000, 600);
    page.setVisible(true);
    juce::Component knob;
    knob.setBounds(100, 200, 80, 60);
    page.addAndMakeVisible(knob);

    ZNJuceMidiLearnOverlay overlay(&editor, engine.sugar.get(), 0xffd9d8d6);
    overlay.setBounds(0, 0, 2048, 1145);
    overlay.addMidiLearnWidget("synth1LowPassCutoff", &knob, 0.0f, -64.0f);
    overlay.addMidiLearnWidget("noSuchParameter", &knob, 0.0f, 0.0f); // warned, no badge
    overlay.addMidiLearnWidget("", &knob, 0.0f, 0.0f);
    ASSERT_EQ(overlay.getNumBadges(), 1);
    ZNJuceMidiLearnWidget& badge = *overlay.getBadge(0);
    EXPECT_EQ(badge.getComponentID(), juce::String(cutoffIndex()));
    EXPECT_EQ(badge.getBounds(), juce::Rectangle<int>(100, 136, 60, 60));

    // A 14-bit pair shows its lower controller and the 14-bit line.
    assign(engine.cutoff, 20, true);
    overlay.show();
    EXPECT_TRUE(engine.midi().isLearning());
    EXPECT_EQ(badge.getControllerText(), juce::String("20"));
    EXPECT_TRUE(badge.isFourteenBit());
    assign(engine.cutoff, 0, false);
    overlay.refreshWidgets();
    EXPECT_EQ(badge.getControllerText(), juce::String("-"));

    // A click on the badge makes its parameter the target; empty space clears it.
    overlay.selectBadge(&badge);
    EXPECT_EQ(engine.midi().getLearnTarget(), engine.cutoff);
    EXPECT_TRUE(badge.isSelected());
    overlay.selectBadge(nullptr);
    EXPECT_EQ(engine.midi().getLearnTarget(), nullptr);
    EXPECT_FALSE(badge.isSelected());

    // A double click opens the controller popup with the parameter's assignment.
    assign(engine.cutoff, 33, false);
    overlay.openControllerPopup(&badge);
    ASSERT_EQ(editor.learnPopups.size(), 1u);
    EXPECT_EQ(editor.learnPopups[0], (std::vector<int> { cutoffIndex(), 33, 0 }));

    // Badges of a hidden page disappear at the next refresh.
    page.setVisible(false);
    overlay.refreshWidgets();
    EXPECT_FALSE(badge.isVisible());

    // The X leaves learn mode once, through the editor's command.
    overlay.buttonClicked(&overlay.getCloseButton());
    EXPECT_EQ(editor.commands, std::vector<int> { 1046 });
    EXPECT_FALSE(overlay.getCloseButton().isVisible());
    overlay.hide();
    EXPECT_FALSE(engine.midi().isLearning());
    overlay.show();
    EXPECT_TRUE(overlay.getCloseButton().isVisible());
}

struct ButtonCase
{
    int controller;
    bool is14Bit;
    int visibleButtons;
    bool clear, bitDepth;
    const char* bitDepthText;
};

TEST_F(MidiLearnPopups, ControllerPopupButtonsFollowTheController)
{
    ZNJucePopupMidiLearn popup(&editor, engine.sugar.get());
    popup.setBounds(0, 0, 800, 400);
    const ButtonCase cases[] = {
        { -1, false, 2, false, false, "Make 14-bit" },
        { 100, false, 3, true, false, "Make 14-bit" },
        { 95, true, 4, true, true, "Make 7-bit" },
        { 0, false, 4, true, true, "Make 14-bit" },
    };
    for (const ButtonCase& c : cases)
    {
        SCOPED_TRACE(c.controller);
        popup.show(cutoffIndex(), c.controller, c.is14Bit);
        EXPECT_EQ(popup.getClearButton().isVisible(), c.clear);
        EXPECT_EQ(popup.getBitDepthButton().isVisible(), c.bitDepth);
        EXPECT_EQ(popup.getBitDepthButton().getButtonText(), juce::String(c.bitDepthText));
        const int cell = 800 / c.visibleButtons;
        EXPECT_EQ(popup.getSetButton().getBounds(), juce::Rectangle<int>(20, 340, cell - 20, 40));
        EXPECT_EQ(popup.getCancelButton().getBounds().getX(), (c.visibleButtons - 1) * cell + 20);
        EXPECT_EQ(popup.getCcLabel().getText(),
                  c.controller >= 0 ? juce::String(c.controller) : juce::String());
        popup.getCcLabel().hideEditor(true);
    }
}

// A number typed into the controller box is read as every typed number is, in any script and
// under any locale. What is no whole number from 0 to 119 is refused with a message, and the
// parameter keeps the controller it had.
TEST_F(MidiLearnPopups, TypedControllerNumbersAreReadAsEveryTypedNumberOrRefused)
{
    constexpr int kept = 33;
    constexpr int refused = -1;
    struct Case
    {
        const char* typed;
        int controller;
    };
    const Case cases[] = {
        { "20", 20 },
        { "\u0662\u0660", 20 },             // Arabic-Indic
        { "\u06f2\u06f0", 20 },             // Persian
        { "\u0968\u0966", 20 },             // Devanagari
        { "\uff12\uff10", 20 },             // full-width
        { " 7 ", 7 },
        { "0", 0 },
        { "119", 119 },
        { "7,0", 7 },
        { "1e2", 100 },
        { "7.5", refused },
        { "1,5", refused },
        { "25,5", refused },
        { "\u0662\u0665\u066b\u0665", refused }, // 25.5 with the Arabic decimal separator
        { "-6", refused },
        { "\u22126", refused },              // the minus sign
        { "300", refused },
        { "120", refused },
        { "1a2", refused },
        { "abc", refused },
        { "", refused },
        { "1,500", refused },
        { "99999999999999", refused },
        { "12 cc", refused },
    };
    ZNJucePopupMidiLearn popup(&editor, engine.sugar.get());
    popup.setBounds(0, 0, 800, 400);
    const auto check = [&] {
        for (const Case& c : cases)
        {
            const juce::String typed = juce::String::fromUTF8(c.typed);
            SCOPED_TRACE("\"" + typed + "\"");
            assign(engine.cutoff, kept, false);
            editor.alerts.clear();
            // Typed into the field the popup opens, then Return, as the user does.
            popup.show(cutoffIndex(), kept, false);
            auto* field = popup.getCcLabel().getCurrentTextEditor();
            ASSERT_NE(field, nullptr);
            field->setText(typed);
            EXPECT_TRUE(popup.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
            EXPECT_FALSE(popup.isVisible());
            if (c.controller != refused)
            {
                EXPECT_EQ(MidiClient::controllerOf(engine.cutoff), c.controller);
                EXPECT_TRUE(editor.alerts.isEmpty()) << editor.alerts.joinIntoString("\n");
                continue;
            }
            EXPECT_EQ(MidiClient::controllerOf(engine.cutoff), kept);
            ASSERT_EQ(editor.alerts.size(), 1);
            EXPECT_TRUE(editor.alerts[0].startsWith("Controller not changed | ")) << editor.alerts[0];
            EXPECT_TRUE(editor.alerts[0].contains("whole number from 0 to 119")) << editor.alerts[0];
            if (typed.trim().isNotEmpty())
                EXPECT_TRUE(editor.alerts[0].contains("\"" + typed.trim() + "\"")) << editor.alerts[0];
        }
    };
    check();
    {
        VELMORA_UNDER_COMMA_LOCALE(german);
        check();
    }
    VELMORA_UNDER_TURKISH_LOCALE(turkish);
    check();
}

TEST_F(MidiLearnPopups, ControllersThatCannotPairNeverKeepThe14BitFlag)
{
    ZNJucePopupMidiLearn popup(&editor, engine.sugar.get());
    assign(engine.cutoff, 20, true);
    popup.show(cutoffIndex(), 20, true);
    popup.getCcLabel().hideEditor(true);
    popup.getCcLabel().setText("100", juce::dontSendNotification);
    popup.applyController(true);
    EXPECT_EQ(MidiClient::controllerOf(engine.cutoff), 100);
    EXPECT_FALSE(MidiClient::is14BitController(engine.cutoff));

    // A pairable one keeps it.
    assign(engine.cutoff, 20, true);
    popup.show(cutoffIndex(), 20, true);
    popup.getCcLabel().hideEditor(true);
    popup.getCcLabel().setText("30", juce::dontSendNotification);
    popup.applyController(true);
    EXPECT_EQ(MidiClient::controllerOf(engine.cutoff), 30);
    EXPECT_TRUE(MidiClient::is14BitController(engine.cutoff));

    // The bit-depth switch flips the flag and keeps the controller.
    popup.show(cutoffIndex(), 30, true);
    popup.toggleBitDepth(true);
    EXPECT_EQ(MidiClient::controllerOf(engine.cutoff), 30);
    EXPECT_FALSE(MidiClient::is14BitController(engine.cutoff));
    popup.show(cutoffIndex(), 30, false);
    popup.toggleBitDepth(false);
    EXPECT_TRUE(MidiClient::is14BitController(engine.cutoff));
}

TEST_F(MidiLearnPopups, ClearRemovesTheAssignmentAndTheLearnTarget)
{
    ZNJucePopupMidiLearn popup(&editor, engine.sugar.get());
    assign(engine.cutoff, 40, false);
    engine.sugar->setLearnTarget(cutoffIndex());
    popup.show(cutoffIndex(), 40, false);
    popup.applyController(false);
    EXPECT_EQ(MidiClient::controllerOf(engine.cutoff), -1);
    EXPECT_EQ(engine.midi().getLearnTarget(), nullptr);
    EXPECT_FALSE(popup.isVisible());

    // An unknown parameter only closes the popup.
    popup.show(9999, 5, false);
    popup.applyController(true);
    EXPECT_FALSE(popup.isVisible());
}

TEST_F(MidiLearnPopups, DeleteAndAlert)
{
    // A factory preset current: nothing is deleted, the popup closes.
    FakeEditor withFactory({ testing::presetText("Factory One") });
    auto& library = *withFactory.host.library;
    library.rebuildLibrary();
    ASSERT_TRUE(library.selectPreset(testing::filteredIndexOf(library, "Factory One")));
    const juce::StringArray before = testing::filesBelow(withFactory.host.userFolder());
    withFactory.remove.show();
    EXPECT_EQ(withFactory.remove.getMessageLabel().getText(),
              juce::String("Are you sure you want to\ndelete the preset 'Factory One'?"));
    EXPECT_TRUE(withFactory.remove.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(withFactory.remove.isVisible());
    EXPECT_EQ(testing::filesBelow(withFactory.host.userFolder()), before);

    ZNJucePopupAlert alert(&editor);
    alert.show("Title", "Message");
    EXPECT_FALSE(alert.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(alert.isVisible());
    EXPECT_TRUE(alert.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(alert.isVisible());

    // A message's action runs once when the user closes it (Okay or Escape); not when another
    // message replaces it, nor when it is withdrawn because it no longer holds.
    int runs = 0;
    alert.show("Gone", "Message", [&] { ++runs; });
    alert.getOkButton().onClick();
    EXPECT_FALSE(alert.isVisible());
    EXPECT_EQ(runs, 1);
    alert.show("Gone", "Message", [&] { ++runs; });
    EXPECT_TRUE(alert.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(runs, 2);
    alert.show("Gone", "Message", [&] { ++runs; });
    alert.show("Other", "Message");
    alert.withdraw("Gone");
    EXPECT_TRUE(alert.isVisible()) << "a withdrawal hid another message";
    alert.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    alert.show("Gone", "Message", [&] { ++runs; });
    alert.withdraw("Gone");
    EXPECT_FALSE(alert.isVisible());
    alert.show("Plain", "Message");
    alert.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(runs, 2);
}
} // namespace
} // namespace velmora::test
