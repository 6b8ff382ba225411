#include "widgets/text_entry_popups.h"

#include "presets/plugin_preset_manager.h"
#include "presets/random_preset_names.h"
#include "common/string_fold.h"
#include "widgets/confirmation_popups.h"

namespace velmora
{
namespace
{
constexpr juce::juce_wchar firstRefusedCharacter = 0x04ff;
constexpr int fieldTop = 200;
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
    : ZNPopupPanel(title, prompt)
{
    textField.setSetUp([this](juce::TextEditor& field) {
        field.setFont(fontForStyle("Regular", 40.0f));
        field.setInputRestrictions(maxNameLength, {});
        field.addListener(this);
    });
    addAndMakeVisible(textField);
    setUnderlinedField(&textField);
    addButton(confirmButton, confirmText);
    addButton(cancelButton, cancelText);
    confirmButton.onClick = [this] { confirm(); };
    cancelButton.onClick = [this] { dismiss(); };
    confirmButton.setVisible(confirmText.isNotEmpty());
    cancelButton.setVisible(cancelText.isNotEmpty());
}

ZNJucePopup::~ZNJucePopup()
{
    if (auto* field = textField.getIfBuilt())
        field->removeListener(this);
}

void ZNJucePopup::show()
{
    resized();
    showOnTop();
    if (textField.isVisible())
        textField->grabKeyboardFocus();
}

void ZNJucePopup::setFieldText(const juce::String& text)
{
    textField->setText(text, false);
    textField->selectAll();
}

bool ZNJucePopup::keyPressed(const juce::KeyPress& key)
{
    if (ZNPopupPanel::keyPressed(key))
        return true;
    if (isVisible() && key == juce::KeyPress::rightKey)
    {
        textField->moveCaretToEnd(false);
        return true;
    }
    return false;
}

void ZNJucePopup::resized()
{
    const int cx = getWidth() / 2;
    titleLabel.setBounds(textRow(60, 50));
    messageLabel.setBounds(textRow(titleLabel.getBottom(), 100));
    textField.setBounds(textRow(fieldTop, 40));
    placeButtons(cancelButton, cx - 260, confirmButton, cx + 100, 44);
}

void ZNJucePopup::filterField()
{
    const juce::String filtered = filterPresetNameText(textField.getText());
    if (filtered != textField.getText())
        textField->setText(filtered, false);
}

// ---------------------------------------------------------------- save as

ZNJucePopupSaveAs::ZNJucePopupSaveAs(ZNPopupHost* editor_)
    : ZNJucePopup("Save Preset As...", "Please enter a preset name", "Save", "Cancel"), editor(editor_)
{
    randomButton.setButtonText("Random");
    randomButton.setWantsKeyboardFocus(false);
    randomButton.onClick = [this] { pickRandomName(); };
    addAndMakeVisible(randomButton);
}

void ZNJucePopupSaveAs::show()
{
    setFieldText(currentPresetNameOrNoName(editor));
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
    // The name as the library will keep it, so that the question concerns the file written. A
    // name that shows nothing is refused by the library, which says why.
    const juce::String name = presetNameFromText(textField.getText());
    if (editor != nullptr)
    {
        PluginPresetManager& library = editor->getPresetLibrary();
        if (name.isNotEmpty() && library.userPresetExists(name))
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
    const int bh = buttonHeight();
    randomButton.setBounds(getWidth() / 2 - 80, getHeight() - bh - 44, 160, bh);
}

void ZNJucePopupSaveAs::textEditorTextChanged(juce::TextEditor& field)
{
    if (textField.holds(field))
        filterField();
}

// ---------------------------------------------------------------- new tag

ZNJucePopupNewTag::ZNJucePopupNewTag(ZNPopupHost* editor_)
    : ZNJucePopup("New Tag", "Please enter a tag name", "Add", "Cancel"), editor(editor_)
{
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
    placeButtons(cancelButton, cx - 180, confirmButton, cx + 20, 40);
}

void ZNJucePopupNewTag::textEditorTextChanged(juce::TextEditor& field)
{
    if (textField.holds(field))
        filterField();
}

// ---------------------------------------------------------------- rename

ZNJucePopupRename::ZNJucePopupRename(ZNPopupHost* editor_)
    : ZNPopupPanel("Rename Preset...", "Please enter a preset name"), editor(editor_)
{
    nameLabel.setEditable(true, false, false);
    nameLabel.setFont(fontForStyle("Regular", 40.0f));
    nameLabel.setText({}, juce::dontSendNotification);
    nameLabel.addListener(this);
    addAndMakeVisible(nameLabel);
    setUnderlinedField(&nameLabel);
    addButton(saveButton, "Save");
    addButton(cancelButton, "Cancel");
    cancelButton.onClick = [this] { hidePopup(); };
}

ZNJucePopupRename::~ZNJucePopupRename()
{
    nameLabel.removeListener(this);
}

void ZNJucePopupRename::dismiss()
{
    nameLabel.hideEditor(true);
    hidePopup();
}

void ZNJucePopupRename::confirm()
{
    nameLabel.hideEditor(false);
    renameCurrentPreset(currentPresetNameOrNoName(editor), nameLabel.getText());
}

void ZNJucePopupRename::renameCurrentPreset(const juce::String& oldName, const juce::String& typedName)
{
    const juce::String newName = presetNameFromText(typedName);
    if (!fold::sameText(newName, oldName) && editor != nullptr)
    {
        PluginPresetManager& library = editor->getPresetLibrary();
        if (newName.isNotEmpty() && library.userPresetFileExists(newName))
        {
            if (ZNJucePopupOverwrite* overwrite = editor->getOverwritePopup())
                overwrite->showForRename(oldName, newName);
        }
        else
        {
            library.renamePreset(oldName, newName);
        }
    }
    hidePopup();
}

void ZNJucePopupRename::resized()
{
    const int cx = getWidth() / 2;
    titleLabel.setBounds(textRow(60, 50));
    messageLabel.setBounds(textRow(titleLabel.getBottom(), 100));
    nameLabel.setBounds(textRow(fieldTop, 40));
    placeButtons(cancelButton, cx - 180, saveButton, cx + 20, 40);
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
    forwardReturnAndEscape(field);
}
} // namespace velmora
