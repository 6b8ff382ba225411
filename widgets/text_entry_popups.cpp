#include "widgets/text_entry_popups.h"

#include "presets/plugin_preset_manager.h"
#include "presets/random_preset_names.h"
#include "widgets/confirmation_popups.h"

namespace velmora
{
namespace
{
constexpr juce::juce_wchar firstRefusedCharacter = 0x04ff;
constexpr juce::uint32 popupBackground = 0xff1a1a1a;
constexpr juce::uint32 brightText = 0xffe6e6e6;
constexpr int fieldTop = 200;

juce::String currentPresetNameOr(ZNPopupHost* editor, const juce::String& fallback)
{
    if (editor == nullptr)
        return fallback;
    const juce::String name = editor->getPresetLibrary().getCurrentPresetName();
    return name.isEmpty() ? fallback : name;
}

void paintPopupFrame(juce::Component& popup, juce::Graphics& g, const juce::Component& underlined)
{
    g.fillAll(juce::Colour(popupBackground));
    g.setColour(juce::Colour(brightText));
    g.drawRect(popup.getLocalBounds(), 1);
    const juce::Rectangle<int> b = underlined.getBounds();
    g.drawHorizontalLine(b.getBottom() - 1, static_cast<float>(b.getX()), static_cast<float>(b.getRight()));
}

void setUpLabel(juce::Label& label, const juce::String& text, const juce::Font& font)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centred);
    label.setFont(font);
}
} // namespace

juce::String filterPresetNameText(const juce::String& text)
{
    juce::String result;
    int count = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty() && count < ZNJucePopup::maxNameLength;)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c < firstRefusedCharacter)
        {
            result << juce::String::charToString(c);
            ++count;
        }
    }
    return result;
}

// ---------------------------------------------------------------- base

ZNJucePopup::ZNJucePopup(const juce::String& title, const juce::String& prompt, const juce::String& confirmText,
                         const juce::String& cancelText)
{
    setLookAndFeel(&lookAndFeel);
    setUpLabel(titleLabel, title, lookAndFeel.getAlertWindowTitleFont());
    setUpLabel(promptLabel, prompt, lookAndFeel.getAlertWindowMessageFont());
    textField.setFont(fontForStyle("Regular", 40.0f));
    textField.setText({}, false);
    textField.addListener(this);
    confirmButton.setButtonText(confirmText);
    cancelButton.setButtonText(cancelText);
    confirmButton.onClick = [this] { confirm(); };
    cancelButton.onClick = [this] { dismiss(); };
    for (juce::Button* b : { static_cast<juce::Button*>(&confirmButton), static_cast<juce::Button*>(&cancelButton) })
        b->setWantsKeyboardFocus(false);
    addAndMakeVisible(titleLabel);
    addAndMakeVisible(promptLabel);
    addAndMakeVisible(textField);
    addAndMakeVisible(confirmButton);
    addAndMakeVisible(cancelButton);
    confirmButton.setVisible(confirmText.isNotEmpty());
    cancelButton.setVisible(cancelText.isNotEmpty());
}

ZNJucePopup::~ZNJucePopup()
{
    textField.removeListener(this);
    setLookAndFeel(nullptr);
}

void ZNJucePopup::show()
{
    setWantsKeyboardFocus(true);
    resized();
    toFront(false);
    setVisible(true);
    if (textField.isVisible())
        textField.grabKeyboardFocus();
}

void ZNJucePopup::dismiss()
{
    setWantsKeyboardFocus(false);
    setVisible(false);
}

void ZNJucePopup::setFieldText(const juce::String& text)
{
    textField.setText(text, false);
    textField.selectAll();
}

void ZNJucePopup::paint(juce::Graphics& g)
{
    paintPopupFrame(*this, g, textField);
}

bool ZNJucePopup::keyPressed(const juce::KeyPress& key)
{
    if (!isVisible())
        return false;
    if (key == juce::KeyPress::escapeKey)
    {
        dismiss();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        confirm();
        return true;
    }
    if (key == juce::KeyPress::rightKey)
    {
        textField.moveCaretToEnd(false);
        return true;
    }
    return false;
}

void ZNJucePopup::layoutButtons(int cancelX, int confirmX, int bottomMargin)
{
    const int bh = lookAndFeel.getAlertWindowButtonHeight();
    const int y = getHeight() - bh - bottomMargin;
    cancelButton.setBounds(cancelX, y, 160, bh);
    confirmButton.setBounds(confirmX, y, 160, bh);
}

void ZNJucePopup::resized()
{
    const int w = getWidth();
    const int cx = w / 2;
    const int bw = w - 80;
    const int x = cx - bw / 2;
    titleLabel.setBounds(x, 60, bw, 50);
    promptLabel.setBounds(x, titleLabel.getBottom(), bw, 100);
    textField.setBounds(x, fieldTop, bw, 40);
    layoutButtons(cx - 260, cx + 100, 44);
}

void ZNJucePopup::filterField()
{
    const juce::String filtered = filterPresetNameText(textField.getText());
    if (filtered != textField.getText())
        textField.setText(filtered, false);
}

// ---------------------------------------------------------------- save as

ZNJucePopupSaveAs::ZNJucePopupSaveAs(ZNPopupHost* editor_)
    : ZNJucePopup("Save Preset As...", "Please enter a preset name", "Save", "Cancel"), editor(editor_)
{
    randomButton.setButtonText("Random");
    randomButton.setWantsKeyboardFocus(false);
    randomButton.onClick = [this] { pickRandomName(); };
    addAndMakeVisible(randomButton);
    textField.setInputRestrictions(maxNameLength, {});
}

void ZNJucePopupSaveAs::show()
{
    setFieldText(currentPresetNameOr(editor, "No Name"));
    ZNJucePopup::show();
}

void ZNJucePopupSaveAs::pickRandomName()
{
    setFieldText(randomPresetName(random));
    // So that Return and Escape reach keyPressed.
    setWantsKeyboardFocus(true);
    grabKeyboardFocus();
}

void ZNJucePopupSaveAs::confirm()
{
    const juce::String name = textField.getText().trim();
    if (editor != nullptr)
    {
        PluginPresetManager& library = editor->getPresetLibrary();
        if (library.userPresetExists(name))
        {
            if (ZNJucePopupOverwrite* overwrite = editor->getOverwritePopup())
                overwrite->showForSaveAs(name);
        }
        else
        {
            library.saveCurrentPresetAs(name);
        }
    }
    dismiss();
}

void ZNJucePopupSaveAs::resized()
{
    ZNJucePopup::resized();
    const int bh = lookAndFeel.getAlertWindowButtonHeight();
    randomButton.setBounds(getWidth() / 2 - 80, getHeight() - bh - 44, 160, bh);
}

void ZNJucePopupSaveAs::textEditorTextChanged(juce::TextEditor& field)
{
    if (&field == &textField)
        filterField();
}

// ---------------------------------------------------------------- new tag

ZNJucePopupNewTag::ZNJucePopupNewTag(ZNPopupHost* editor_)
    : ZNJucePopup("New Tag", "Please enter a tag name", "Add", "Cancel"), editor(editor_)
{
    textField.setInputRestrictions(maxNameLength, {});
}

void ZNJucePopupNewTag::show()
{
    ZNJucePopup::show();
    setFieldText({});
}

void ZNJucePopupNewTag::confirm()
{
    if (editor != nullptr)
        editor->getPresetLibrary().addTagToCurrentPreset(textField.getText().trim());
    dismiss();
}

void ZNJucePopupNewTag::resized()
{
    ZNJucePopup::resized();
    const int cx = getWidth() / 2;
    layoutButtons(cx - 180, cx + 20, 40);
}

void ZNJucePopupNewTag::textEditorTextChanged(juce::TextEditor& field)
{
    if (&field == &textField)
        filterField();
}

// ---------------------------------------------------------------- rename

ZNJucePopupRename::ZNJucePopupRename(ZNPopupHost* editor_) : editor(editor_)
{
    setLookAndFeel(&lookAndFeel);
    setUpLabel(titleLabel, "Rename Preset...", lookAndFeel.getAlertWindowTitleFont());
    setUpLabel(promptLabel, "Please enter a preset name", lookAndFeel.getAlertWindowMessageFont());
    nameLabel.setEditable(true, false, false);
    nameLabel.setFont(fontForStyle("Regular", 40.0f));
    nameLabel.setText({}, juce::dontSendNotification);
    nameLabel.addListener(this);
    saveButton.setButtonText("Save");
    cancelButton.setButtonText("Cancel");
    cancelButton.onClick = [this] { close(); };
    saveButton.setWantsKeyboardFocus(false);
    cancelButton.setWantsKeyboardFocus(false);
    addAndMakeVisible(titleLabel);
    addAndMakeVisible(promptLabel);
    addAndMakeVisible(nameLabel);
    addAndMakeVisible(saveButton);
    addAndMakeVisible(cancelButton);
}

ZNJucePopupRename::~ZNJucePopupRename()
{
    nameLabel.removeListener(this);
    setLookAndFeel(nullptr);
}

void ZNJucePopupRename::close()
{
    setWantsKeyboardFocus(false);
    setVisible(false);
}

void ZNJucePopupRename::paint(juce::Graphics& g)
{
    paintPopupFrame(*this, g, nameLabel);
}

bool ZNJucePopupRename::keyPressed(const juce::KeyPress& key)
{
    if (!isVisible())
        return false;
    if (key == juce::KeyPress::escapeKey)
    {
        nameLabel.hideEditor(true);
        close();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        // A name still being typed counts (and is filtered) as if its field had been left.
        nameLabel.hideEditor(false);
        renameCurrentPreset(currentPresetNameOr(editor, "No Name"), nameLabel.getText());
        return true;
    }
    return false;
}

void ZNJucePopupRename::renameCurrentPreset(const juce::String& oldName, const juce::String& newName)
{
    if (newName != oldName && editor != nullptr)
    {
        PluginPresetManager& library = editor->getPresetLibrary();
        if (library.userPresetFileExists(newName))
        {
            if (ZNJucePopupOverwrite* overwrite = editor->getOverwritePopup())
                overwrite->showForRename(oldName, newName);
        }
        else
        {
            library.renamePreset(oldName, newName);
        }
    }
    close();
}

void ZNJucePopupRename::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int cx = w / 2;
    const int bw = w - 80;
    const int x = cx - bw / 2;
    const int bh = lookAndFeel.getAlertWindowButtonHeight();
    titleLabel.setBounds(x, 60, bw, 50);
    promptLabel.setBounds(x, titleLabel.getBottom(), bw, 100);
    nameLabel.setBounds(x, fieldTop, bw, 40);
    cancelButton.setBounds(cx - 180, h - bh - 40, 160, bh);
    saveButton.setBounds(cx + 20, h - bh - 40, 160, bh);
}

void ZNJucePopupRename::labelTextChanged(juce::Label* label)
{
    if (label != &nameLabel)
        return;
    nameLabel.setText(filterPresetNameText(nameLabel.getText().trim()), juce::dontSendNotification);
}

void ZNJucePopupRename::editorShown(juce::Label* label, juce::TextEditor& field)
{
    if (label != &nameLabel)
        return;
    field.setInputRestrictions(ZNJucePopup::maxNameLength, {});
    field.addKeyListener(&fieldKeys);
}
} // namespace velmora
