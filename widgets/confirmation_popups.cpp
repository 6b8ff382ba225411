/*
 * Runs the pop-up panels that confirm overwriting or deleting a preset, show a message or a
 * question, and edit the MIDI controller number of a parameter. A show call fills in the texts,
 * stores what the later answer needs in members or button callbacks, and brings the panel to the
 * front. The button callbacks then act on the preset library, the engine or a stored action and
 * hide the panel. Because one panel object is shown again and again, each show call has to replace
 * what the previous one left behind. A refused controller number is reported through the host's
 * alert once the panel is hidden.
 */
#include "widgets/confirmation_popups.h"

#include "engine/midi_client.h"
#include "engine/param.h"
#include "engine/sugar.h"
#include "lookandfeel/reading_order.h"
#include "presets/plugin_preset_manager.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora
{
namespace
{
// In MIDI the numbers 120 to 127 are channel mode messages, so 119 is the highest one that can be
// assigned.
constexpr int lastLearnableController = 119;
// Controllers from 96 on have no partner 32 above them: they cannot be 14-bit pairs.
constexpr int lastPairableController = 95;
} // namespace

// ---------------------------------------------------------------- overwrite

ZNJucePopupOverwrite::ZNJucePopupOverwrite(ZNPopupHost* editor_)
    : ZNPopupPanel("Preset Exists", "The preset exists. Do you want to overwrite it?"), editor(editor_)
{
    addButton(overwriteButton, "Overwrite");
    addButton(cancelButton, "Cancel");
    cancelButton.onClick = [this] { hidePopup(); };
    setVisible(false);
}

// Expects newName and renameMode to be set already: the text uses the name now, and confirm()
// reads both when the button is clicked.
void ZNJucePopupOverwrite::showPopup()
{
    messageLabel.setText("The preset '" + newName + "' exists.\nDo you want to overwrite it?",
                         juce::dontSendNotification);
    overwriteButton.onClick = [this] { confirm(); };
    showOnTop();
}

void ZNJucePopupOverwrite::showForSaveAs(const juce::String& name)
{
    newName = name;
    // Must be reset here, since an earlier rename leaves it true and confirm() would then rename
    // instead of save.
    renameMode = false;
    showPopup();
}

void ZNJucePopupOverwrite::showForRename(const juce::String& oldName_, const juce::String& newName_)
{
    newName = newName_;
    oldName = oldName_;
    renameMode = true;
    showPopup();
}

// Follows the mode of the latest show call. Without an editor it only closes the panel.
void ZNJucePopupOverwrite::confirm()
{
    if (editor != nullptr)
    {
        PluginPresetManager& library = editor->getPresetLibrary();
        if (renameMode)
            library.renamePreset(oldName, newName);
        else
            library.saveCurrentPresetAs(newName);
    }
    hidePopup();
}

void ZNJucePopupOverwrite::resized()
{
    juce::Rectangle<int> area = getLocalBounds().reduced(40);
    // Sizes are kept at zero or above here and in the steps below, so a tiny panel gets empty
    // areas rather than negative ones.
    area.setSize(std::max(area.getWidth(), 0), std::max(area.getHeight(), 0));
    titleLabel.setBounds(area.removeFromTop(std::min(50, area.getHeight())));
    const int bh = buttonHeight();
    juce::Rectangle<int> row = area.removeFromBottom(std::min(bh, area.getHeight()));
    // The message gets what is left once the title is cut from the top and the button row from the
    // bottom, so it has to come after both.
    messageLabel.setBounds(area);
    juce::Rectangle<int> left = row.removeFromLeft(row.getWidth() / 2);
    // Takes 40 units off each side: a panel 600 wide leaves a row of 520, halves of 260 and
    // buttons 180 wide.
    auto narrowed = [](juce::Rectangle<int> r) {
        return juce::Rectangle<int>(r.getX() + 40, r.getY(), std::max(r.getWidth() - 80, 0), r.getHeight());
    };
    cancelButton.setBounds(narrowed(left));
    overwriteButton.setBounds(narrowed(row));
}

// ---------------------------------------------------------------- delete

ZNJucePopupDelete::ZNJucePopupDelete(ZNPopupHost* editor_)
    : ZNPopupPanel("Delete Preset", "Are you sure you want to delete the preset?"), editor(editor_)
{
    addButton(deleteButton, "Delete");
    addButton(cancelButton, "Cancel");
    deleteButton.onClick = [this] { confirm(); };
    cancelButton.onClick = [this] { hidePopup(); };
    setVisible(false);
}

void ZNJucePopupDelete::show()
{
    // The name is looked up at each show and is only for display; confirm() deletes whatever
    // preset is current in the library at that time.
    messageLabel.setText("Are you sure you want to\ndelete the preset '" + currentPresetNameOrNoName(editor) + "'?",
                         juce::dontSendNotification);
    resized();
    showOnTop();
}

void ZNJucePopupDelete::confirm()
{
    // A preset without a user file is refused by the library; nothing to report.
    if (editor != nullptr)
        editor->getPresetLibrary().deleteCurrentPreset();
    hidePopup();
}

void ZNJucePopupDelete::resized()
{
    const int cx = getWidth() / 2;
    titleLabel.setBounds(textRow(60, 50));
    messageLabel.setBounds(textRow(110, 150));
    placeButtons(cancelButton, cx - 180, deleteButton, cx + 20, 40);
}

// ---------------------------------------------------------------- alert

ZNJucePopupAlert::ZNJucePopupAlert(ZNPopupHost* editor_) : ZNPopupPanel("Alert", "Alert Message?"), editor(editor_)
{
    addButton(okButton, "Okay");
    okButton.onClick = [this] { close(); };
    addButton(actionButton, {});
    actionButton.onClick = [this] {
        // Taken first: the action may show this popup again.
        const std::function<void()> action = std::exchange(pendingAction, nullptr);
        closed = nullptr;
        // Hidden before the action runs; the other way round, a message shown by the action would
        // be hidden again at once.
        hidePopup();
        if (action)
            action();
    };
    actionButton.setVisible(false);
    setVisible(false);
}

// Turns the panel into a plain message. A question still waiting loses its action without running
// it, and an earlier onClosed is replaced without being called.
void ZNJucePopupAlert::show(const juce::String& title, const juce::String& message, std::function<void()> onClosed)
{
    pendingAction = nullptr;
    closed = std::move(onClosed);
    okButton.setButtonText("Okay");
    actionButton.setVisible(false);
    titleLabel.setText(title, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
    // The panel's size may be unchanged, so the layout is run by hand: it depends on whether the
    // action button is visible and on the length of the message.
    resized();
    showOnTop();
}

// Turns the panel into a question. The okay button becomes Cancel and still runs close(), which
// drops the action unrun.
void ZNJucePopupAlert::ask(const juce::String& title, const juce::String& message, const juce::String& actionText,
                           std::function<void()> action)
{
    closed = nullptr;
    pendingAction = std::move(action);
    okButton.setButtonText("Cancel");
    actionButton.setButtonText(actionText);
    actionButton.setVisible(true);
    titleLabel.setText(title, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
    resized();
    showOnTop();
}

// Takes back a message that no longer applies, recognised by its title. Neither callback runs, and
// a panel that is hidden or shows another title is left alone.
void ZNJucePopupAlert::withdraw(const juce::String& title)
{
    if (!isVisible() || titleLabel.getText() != title)
        return;
    pendingAction = nullptr;
    closed = nullptr;
    hidePopup();
}

void ZNJucePopupAlert::close()
{
    pendingAction = nullptr;
    hidePopup();
    // Taken first: the action may show another message.
    if (auto action = std::exchange(closed, nullptr))
        action();
}

void ZNJucePopupAlert::fitMessage()
{
    // A long message (a file's name and what was wrong with it) is set smaller rather than cut
    // short; a tenth is left for the words that do not fill their lines.
    const juce::Rectangle<int> area = messageLabel.getBounds();
    // Starts from the look-and-feel's font each time, so a long message does not leave the next
    // one small.
    juce::Font font = lookAndFeel.getAlertWindowMessageFont();
    const float usual = font.getHeight();
    // Compares the text's width on a single line with the total width of the lines that fit. In an
    // area of 500 by 200, height 40 gives 5 lines or 2500 units; text 2400 wide needs 2640 and is
    // refused, while at 36 it needs about 2376 and fits. If nothing fits, the last height tried
    // stays, which is not below six tenths of the usual one.
    for (float height = usual; height >= usual * 0.6f; height -= 2.0f)
    {
        font.setHeight(height);
        const int lines = juce::jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / height));
        const float width = stringWidthInReadingOrder(font, messageLabel.getText());
        if (width * 1.1f <= static_cast<float>(lines * area.getWidth()))
            break;
    }
    messageLabel.setFont(font);
}

void ZNJucePopupAlert::resized()
{
    const int bh = buttonHeight();
    titleLabel.setBounds(textRow(60, 80));
    if (actionButton.isVisible())
        placeButtons(okButton, getWidth() / 2 - 180, actionButton, getWidth() / 2 + 20, 40);
    else
        okButton.setBounds(getWidth() / 2 - 80, getHeight() - bh - 40, 160, bh);
    // A message may name a file and what was wrong with it: it has the room down to the button.
    messageLabel.setBounds(textRow(140, juce::jmax(100, okButton.getY() - 10 - 140)));
    fitMessage();
}

// ---------------------------------------------------------------- controller number

ZNJucePopupMidiLearn::ZNJucePopupMidiLearn(ZNPopupHost* editor_, Sugar* engine_)
    : ZNPopupPanel("MIDI CC Assignment", "Set a new MIDI CC number"), editor(editor_), engine(engine_)
{
    // One click opens the field, and losing the focus keeps the typed text instead of discarding
    // it.
    ccLabel.setEditable(true, false, false);
    ccLabel.setKeyboardType(juce::TextInputTarget::numericKeyboard);
    ccLabel.setFont(fontForStyle("Regular", 40.0f));
    ccLabel.setText({}, juce::dontSendNotification);
    // The label creates a new text editor for each edit, so the key forwarding has to be attached
    // every time one opens.
    ccLabel.onEditorShow = [this] {
        if (auto* field = ccLabel.getCurrentTextEditor())
            forwardReturnAndEscape(*field);
    };
    addAndMakeVisible(ccLabel);
    setUnderlinedField(&ccLabel);
    addButton(setButton, "Set");
    addButton(clearButton, "Clear");
    addButton(bitDepthButton, "Make 14-bit");
    addButton(cancelButton, "Cancel");
    cancelButton.onClick = [this] { hidePopup(); };
    setVisible(false);
}

void ZNJucePopupMidiLearn::show(int parameterIndex_, int controller_, bool is14Bit)
{
    parameterIndex = parameterIndex_;
    controller = controller_;
    // Decides which buttons appear: controller 20 gets all four, 100 has no bit-depth button, and
    // -1 leaves only Set and Cancel.
    const bool assigned = controller >= 0 && controller <= lastLearnableController;
    clearButton.setVisible(assigned);
    bitDepthButton.setVisible(controller >= 0 && controller <= lastPairableController);
    bitDepthButton.setButtonText(is14Bit ? "Make 7-bit" : "Make 14-bit");
    resized();
    ccLabel.setText(assigned ? juce::String(controller) : juce::String(), juce::dontSendNotification);
    setButton.onClick = [this] { applyController(true); };
    clearButton.onClick = [this] { applyController(false); };
    bitDepthButton.onClick = [this, is14Bit] { toggleBitDepth(is14Bit); };
    showOnTop();
    // Comes after showOnTop(), because a component that is not showing cannot take the keyboard
    // focus.
    ccLabel.showEditor();
}

// Returns either a value or a refusal text ready to be shown, so the caller only has to test the
// value.
TypedValue ZNJucePopupMidiLearn::readController(const juce::String& text)
{
    const juce::String rule = "a controller is a whole number from 0 to " + juce::String(lastLearnableController);
    if (text.trim().isEmpty())
        return { std::nullopt, "No controller number was typed: " + rule + "." };
    const TypedValue typed = readTypedValue(text, platform::TextUnit::none);
    // Dropping the first letter of the rule lets the sentence begin with a capital "A".
    if (!typed.value)
        return { std::nullopt, typed.refusal + " A" + rule.substring(1) + "." };
    const double number = *typed.value;
    // Refuses fractions and numbers outside the range, such as 7.5, -1 or 120, so a returned value
    // converts to int without loss.
    if (number != std::floor(number) || number < 0.0 || number > lastLearnableController)
        return { std::nullopt, "\"" + text.trim() + "\" is no controller number: " + rule + "." };
    return { number + 0.0, {} }; // "-0" is controller 0
}

void ZNJucePopupMidiLearn::applyController(bool set)
{
    Param* param = engine != nullptr ? engine->getParamByIndex(parameterIndex) : nullptr;
    juce::String refusal;
    if (set)
    {
        // While the field is open, the label still holds the text from before the edit, so the
        // typed text has to be read from the editor.
        const juce::String typed = ccLabel.isBeingEdited() && ccLabel.getCurrentTextEditor() != nullptr
                                       ? ccLabel.getCurrentTextEditor()->getText()
                                       : ccLabel.getText();
        const TypedValue read = readController(typed);
        if (!read.value)
        {
            refusal = read.refusal; // the assignment stays as it was
        }
        else if (param != nullptr)
        {
            const int cc = static_cast<int>(*read.value);
            // A controller that cannot pair never keeps the 14-bit flag.
            const bool is14Bit = MidiClient::is14BitController(param) && cc <= lastPairableController;
            engine->getMidiClient().assignLearnedController(cc, is14Bit, param);
        }
    }
    else if (engine != nullptr)
    {
        // The number -1 stands for no controller, matching the tests for a controller of 0 or more
        // in show().
        if (param != nullptr)
            engine->getMidiClient().assignLearnedController(-1, false, param);
        engine->setLearnTarget(-1);
    }
    // Passing true discards the editor's contents, which have been read by now.
    ccLabel.hideEditor(true);
    hidePopup();
    // Reported last, so that the alert comes up after this panel has gone.
    if (refusal.isNotEmpty() && editor != nullptr)
        editor->showAlert("Controller not changed", refusal);
}

void ZNJucePopupMidiLearn::toggleBitDepth(bool wasFourteenBit)
{
    Param* param = engine != nullptr ? engine->getParamByIndex(parameterIndex) : nullptr;
    if (param != nullptr)
    {
        const bool assigned = controller >= 0 && controller <= lastLearnableController;
        // Works on the controller given to show(), not on a number typed since. Controller 20
        // switches between 7-bit and 14-bit, while 100 always ends up 7-bit.
        const bool is14Bit = !wasFourteenBit && assigned && controller <= lastPairableController;
        engine->getMidiClient().setController14Bit(param, is14Bit);
        engine->getMidiClient().assignLearnedController(assigned ? controller : -1, is14Bit, param);
    }
    ccLabel.hideEditor(true);
    hidePopup();
}

void ZNJucePopupMidiLearn::dismiss()
{
    ccLabel.hideEditor(true);
    hidePopup();
}

void ZNJucePopupMidiLearn::resized()
{
    const int w = getWidth(), h = getHeight();
    const int bh = buttonHeight();
    titleLabel.setBounds(textRow(60, 50));
    messageLabel.setBounds(textRow(110, 100));
    ccLabel.setBounds(textRow(210, 40));
    // The divisor matches the visible buttons: the bit-depth button only shows together with
    // Clear, so its presence means four.
    const int n = bitDepthButton.isVisible() ? 4 : clearButton.isVisible() ? 3 : 2;
    const int cell = w / n;
    const int rowRight = w - 10;
    int cellX = 10;
    for (juce::TextButton* b : { &setButton, &clearButton, &bitDepthButton, &cancelButton })
    {
        if (!b->isVisible())
            continue;
        // The row starts at 10, so the last cell is cut at the right margin. With width 600 and
        // four buttons, cells are 150 wide, but the fourth starts at 460 and gets 130, giving a
        // button of 110 instead of 130. Hidden buttons use up no cell.
        const int width = std::min(cell, std::max(rowRight - cellX, 0));
        b->setBounds(cellX + 10, h - bh - 20, std::max(width - 20, 0), bh);
        cellX += cell;
    }
}
} // namespace velmora
