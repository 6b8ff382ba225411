#include "widgets/confirmation_popups.h"

#include "engine/midi_client.h"
#include "engine/param.h"
#include "engine/sugar.h"
#include "presets/plugin_preset_manager.h"

#include <algorithm>

namespace velmora
{
namespace
{
constexpr juce::uint32 popupBackground = 0xff1a1a1a;
constexpr juce::uint32 brightText = 0xffe6e6e6;
constexpr int lastLearnableController = 119;
// Controllers from 96 on have no partner 32 above them: they cannot be 14-bit pairs.
constexpr int lastPairableController = 95;

void paintFrame(juce::Component& popup, juce::Graphics& g)
{
    g.fillAll(juce::Colour(popupBackground));
    g.setColour(juce::Colour(brightText));
    g.drawRect(popup.getLocalBounds(), 1);
}

void setUpLabels(juce::Component& popup, ZNLookAndFeel& lookAndFeel, juce::Label& title, const juce::String& titleText,
                 juce::Label& message, const juce::String& messageText)
{
    popup.setLookAndFeel(&lookAndFeel);
    title.setText(titleText, juce::dontSendNotification);
    title.setJustificationType(juce::Justification::centred);
    title.setFont(lookAndFeel.getAlertWindowTitleFont());
    message.setText(messageText, juce::dontSendNotification);
    message.setJustificationType(juce::Justification::centred);
    message.setFont(lookAndFeel.getAlertWindowMessageFont());
    popup.addAndMakeVisible(title);
    popup.addAndMakeVisible(message);
}

void addButton(juce::Component& popup, juce::TextButton& button, const juce::String& text)
{
    button.setButtonText(text);
    button.setWantsKeyboardFocus(false);
    popup.addAndMakeVisible(button);
}

void showOnTop(juce::Component& popup)
{
    popup.toFront(false);
    popup.setVisible(true);
}

void closePopup(juce::Component& popup)
{
    popup.setWantsKeyboardFocus(false);
    popup.setVisible(false);
}

juce::String presetNameOrNoName(ZNPopupHost* editor)
{
    const juce::String name = editor != nullptr ? editor->getPresetLibrary().getCurrentPresetName() : juce::String();
    return name.isEmpty() ? juce::String("No Name") : name;
}
} // namespace

// ---------------------------------------------------------------- overwrite

ZNJucePopupOverwrite::ZNJucePopupOverwrite(ZNPopupHost* editor_) : editor(editor_)
{
    setUpLabels(*this, lookAndFeel, titleLabel, "Preset Exists", messageLabel,
                "The preset exists. Do you want to overwrite it?");
    addButton(*this, overwriteButton, "Overwrite");
    addButton(*this, cancelButton, "Cancel");
    cancelButton.onClick = [this] { close(); };
    setVisible(false);
}

ZNJucePopupOverwrite::~ZNJucePopupOverwrite()
{
    setLookAndFeel(nullptr);
}

void ZNJucePopupOverwrite::close()
{
    closePopup(*this);
}

void ZNJucePopupOverwrite::showPopup()
{
    messageLabel.setText("The preset '" + newName + "' exists.\nDo you want to overwrite it?",
                         juce::dontSendNotification);
    overwriteButton.onClick = [this] { overwrite(); };
    setWantsKeyboardFocus(true);
    showOnTop(*this);
}

void ZNJucePopupOverwrite::showForSaveAs(const juce::String& name)
{
    newName = name;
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

void ZNJucePopupOverwrite::overwrite()
{
    if (editor != nullptr)
    {
        PluginPresetManager& library = editor->getPresetLibrary();
        if (renameMode)
            library.renamePreset(oldName, newName);
        else
            library.saveCurrentPresetAs(newName);
    }
    close();
}

void ZNJucePopupOverwrite::paint(juce::Graphics& g)
{
    paintFrame(*this, g);
}

bool ZNJucePopupOverwrite::keyPressed(const juce::KeyPress& key)
{
    if (!isVisible())
        return false;
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        overwrite();
        return true;
    }
    return false;
}

void ZNJucePopupOverwrite::resized()
{
    juce::Rectangle<int> area = getLocalBounds().reduced(40);
    area.setSize(std::max(area.getWidth(), 0), std::max(area.getHeight(), 0));
    titleLabel.setBounds(area.removeFromTop(std::min(50, area.getHeight())));
    const int bh = lookAndFeel.getAlertWindowButtonHeight();
    juce::Rectangle<int> row = area.removeFromBottom(std::min(bh, area.getHeight()));
    messageLabel.setBounds(area);
    juce::Rectangle<int> left = row.removeFromLeft(row.getWidth() / 2);
    auto narrowed = [](juce::Rectangle<int> r) {
        return juce::Rectangle<int>(r.getX() + 40, r.getY(), std::max(r.getWidth() - 80, 0), r.getHeight());
    };
    cancelButton.setBounds(narrowed(left));
    overwriteButton.setBounds(narrowed(row));
}

// ---------------------------------------------------------------- delete

ZNJucePopupDelete::ZNJucePopupDelete(ZNPopupHost* editor_) : editor(editor_)
{
    setUpLabels(*this, lookAndFeel, titleLabel, "Delete Preset", messageLabel,
                "Are you sure you want to delete the preset?");
    addButton(*this, deleteButton, "Delete");
    addButton(*this, cancelButton, "Cancel");
    deleteButton.onClick = [this] { deletePreset(); };
    cancelButton.onClick = [this] { close(); };
    setVisible(false);
}

ZNJucePopupDelete::~ZNJucePopupDelete()
{
    setLookAndFeel(nullptr);
}

void ZNJucePopupDelete::close()
{
    closePopup(*this);
}

void ZNJucePopupDelete::show()
{
    setWantsKeyboardFocus(true);
    messageLabel.setText("Are you sure you want to\ndelete the preset '" + presetNameOrNoName(editor) + "'?",
                         juce::dontSendNotification);
    resized();
    showOnTop(*this);
}

void ZNJucePopupDelete::deletePreset()
{
    // A preset without a user file is refused by the library; nothing to report.
    if (editor != nullptr)
        editor->getPresetLibrary().deleteCurrentPreset();
    close();
}

void ZNJucePopupDelete::paint(juce::Graphics& g)
{
    paintFrame(*this, g);
}

bool ZNJucePopupDelete::keyPressed(const juce::KeyPress& key)
{
    if (!isVisible())
        return false;
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        deletePreset();
        return true;
    }
    return false;
}

void ZNJucePopupDelete::resized()
{
    const int w = getWidth(), h = getHeight();
    const int cx = w / 2, bw = w - 80, x = cx - bw / 2;
    const int bh = lookAndFeel.getAlertWindowButtonHeight();
    titleLabel.setBounds(x, 60, bw, 50);
    messageLabel.setBounds(x, 110, bw, 150);
    cancelButton.setBounds(cx - 180, h - bh - 40, 160, bh);
    deleteButton.setBounds(cx + 20, h - bh - 40, 160, bh);
}

// ---------------------------------------------------------------- alert

ZNJucePopupAlert::ZNJucePopupAlert(ZNPopupHost* editor_) : editor(editor_)
{
    setUpLabels(*this, lookAndFeel, titleLabel, "Alert", messageLabel, "Alert Message?");
    addButton(*this, okButton, "Okay");
    okButton.onClick = [this] { close(); };
    setVisible(false);
}

ZNJucePopupAlert::~ZNJucePopupAlert()
{
    setLookAndFeel(nullptr);
}

void ZNJucePopupAlert::close()
{
    closePopup(*this);
}

void ZNJucePopupAlert::show(const juce::String& title, const juce::String& message)
{
    setWantsKeyboardFocus(true);
    titleLabel.setText(title, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
    showOnTop(*this);
}

void ZNJucePopupAlert::paint(juce::Graphics& g)
{
    paintFrame(*this, g);
}

bool ZNJucePopupAlert::keyPressed(const juce::KeyPress& key)
{
    if (isVisible() && key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    return false;
}

void ZNJucePopupAlert::resized()
{
    const int w = getWidth(), h = getHeight();
    const int cx = w / 2, bw = w - 80, x = cx - bw / 2;
    const int bh = lookAndFeel.getAlertWindowButtonHeight();
    titleLabel.setBounds(x, 60, bw, 80);
    messageLabel.setBounds(x, 140, bw, 100);
    okButton.setBounds(cx - 80, h - bh - 40, 160, bh);
}

// ---------------------------------------------------------------- controller number

ZNJucePopupMidiLearn::ZNJucePopupMidiLearn(ZNPopupHost* editor_, Sugar* engine_) : editor(editor_), engine(engine_)
{
    setUpLabels(*this, lookAndFeel, titleLabel, "MIDI CC Assignment", messageLabel, "Set a new MIDI CC number");
    ccLabel.setEditable(true, false, false);
    ccLabel.setKeyboardType(juce::TextInputTarget::numericKeyboard);
    ccLabel.setFont(fontForStyle("Regular", 40.0f));
    ccLabel.setText({}, juce::dontSendNotification);
    ccLabel.onEditorShow = [this] {
        if (auto* field = ccLabel.getCurrentTextEditor())
            field->addKeyListener(&fieldKeys);
    };
    addAndMakeVisible(ccLabel);
    addButton(*this, setButton, "Set");
    addButton(*this, clearButton, "Clear");
    addButton(*this, bitDepthButton, "Make 14-bit");
    addButton(*this, cancelButton, "Cancel");
    cancelButton.onClick = [this] { close(); };
    setVisible(false);
}

ZNJucePopupMidiLearn::~ZNJucePopupMidiLearn()
{
    setLookAndFeel(nullptr);
}

void ZNJucePopupMidiLearn::close()
{
    closePopup(*this);
}

void ZNJucePopupMidiLearn::show(int parameterIndex_, int controller_, bool is14Bit)
{
    parameterIndex = parameterIndex_;
    controller = controller_;
    setWantsKeyboardFocus(true);
    const bool assigned = controller >= 0 && controller <= lastLearnableController;
    clearButton.setVisible(assigned);
    bitDepthButton.setVisible(controller >= 0 && controller <= lastPairableController);
    bitDepthButton.setButtonText(is14Bit ? "Make 7-bit" : "Make 14-bit");
    resized();
    ccLabel.setText(assigned ? juce::String(controller) : juce::String(), juce::dontSendNotification);
    setButton.onClick = [this] { applyController(true); };
    clearButton.onClick = [this] { applyController(false); };
    bitDepthButton.onClick = [this, is14Bit] { toggleBitDepth(is14Bit); };
    showOnTop(*this);
    ccLabel.showEditor();
}

int ZNJucePopupMidiLearn::parseController(const juce::String& text)
{
    const juce::String digits = text.retainCharacters("0123456789");
    if (digits.isEmpty())
        return 0;
    // Very long numbers must not wrap round to a small controller.
    if (digits.trimCharactersAtStart("0").length() > 9)
        return lastLearnableController;
    return std::clamp(digits.getIntValue(), 0, lastLearnableController);
}

void ZNJucePopupMidiLearn::applyController(bool set)
{
    Param* param = engine != nullptr ? engine->getParamByIndex(parameterIndex) : nullptr;
    if (set)
    {
        const juce::String typed = ccLabel.isBeingEdited() && ccLabel.getCurrentTextEditor() != nullptr
                                       ? ccLabel.getCurrentTextEditor()->getText()
                                       : ccLabel.getText();
        const int cc = parseController(typed);
        if (param != nullptr)
        {
            // A controller that cannot pair never keeps the 14-bit flag.
            const bool is14Bit = MidiClient::is14BitController(param) && cc <= lastPairableController;
            engine->getMidiClient().assignLearnedController(cc, is14Bit, param);
        }
    }
    else if (engine != nullptr)
    {
        if (param != nullptr)
            engine->getMidiClient().assignLearnedController(-1, false, param);
        engine->setLearnTarget(-1);
    }
    ccLabel.hideEditor(true);
    close();
}

void ZNJucePopupMidiLearn::toggleBitDepth(bool wasFourteenBit)
{
    Param* param = engine != nullptr ? engine->getParamByIndex(parameterIndex) : nullptr;
    if (param != nullptr)
    {
        const bool assigned = controller >= 0 && controller <= lastLearnableController;
        const bool is14Bit = !wasFourteenBit && assigned && controller <= lastPairableController;
        engine->getMidiClient().setController14Bit(param, is14Bit);
        engine->getMidiClient().assignLearnedController(assigned ? controller : -1, is14Bit, param);
    }
    ccLabel.hideEditor(true);
    close();
}

void ZNJucePopupMidiLearn::paint(juce::Graphics& g)
{
    paintFrame(*this, g);
    const juce::Rectangle<int> b = ccLabel.getBounds();
    g.drawHorizontalLine(b.getBottom() - 1, static_cast<float>(b.getX()), static_cast<float>(b.getRight()));
}

bool ZNJucePopupMidiLearn::keyPressed(const juce::KeyPress& key)
{
    if (!isVisible())
        return false;
    if (key == juce::KeyPress::escapeKey)
    {
        ccLabel.hideEditor(true);
        close();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        applyController(true);
        return true;
    }
    return false;
}

void ZNJucePopupMidiLearn::resized()
{
    const int w = getWidth(), h = getHeight();
    const int cx = w / 2, bw = w - 80, x = cx - bw / 2;
    const int bh = lookAndFeel.getAlertWindowButtonHeight();
    titleLabel.setBounds(x, 60, bw, 50);
    messageLabel.setBounds(x, 110, bw, 100);
    ccLabel.setBounds(x, 210, bw, 40);
    const int n = bitDepthButton.isVisible() ? 4 : clearButton.isVisible() ? 3 : 2;
    const int cell = w / n;
    const int rowRight = w - 10;
    int cellX = 10;
    for (juce::TextButton* b : { &setButton, &clearButton, &bitDepthButton, &cancelButton })
    {
        if (!b->isVisible())
            continue;
        const int width = std::min(cell, std::max(rowRight - cellX, 0));
        b->setBounds(cellX + 10, h - bh - 20, std::max(width - 20, 0), bh);
        cellX += cell;
    }
}
} // namespace velmora
