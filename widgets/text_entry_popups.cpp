/*
 * Turns typed text into calls on the preset library: save under a name, add a tag, rename. Each
 * confirm() reads its field and reaches the library through the popup host; if the name is taken,
 * saving and renaming hand the question to the overwrite popup instead. The popup then closes, and
 * without a host closing is all it does. Saving and tagging share a base whose field is built on
 * demand, while renaming uses an editable juce::Label.
 */
#include "widgets/text_entry_popups.h"

#include "presets/plugin_preset_manager.h"
#include "presets/random_preset_names.h"
#include "common/string_fold.h"
#include "widgets/confirmation_popups.h"

namespace velmora
{
namespace
{
constexpr int fieldTop = 200;
// The gate's note: between the field's underline and the buttons, two lines of its font.
constexpr int noteTop = 246;
constexpr int noteHeight = 60;
} // namespace

// ---------------------------------------------------------------- base

ZNJucePopup::ZNJucePopup(const juce::String& title, const juce::String& prompt, const juce::String& confirmText,
                         const juce::String& cancelText, const juce::String& noun)
    : ZNPopupPanel(title, prompt)
{
    // Stored here and run for each editor the field builds; font, gate and listener set on one
    // editor would be lost when it is released. It is given before the field is added, since
    // becoming visible can build an editor. The noun is captured by value because the
    // constructor's argument may be gone by then.
    textField.setSetUp([this, noun](juce::TextEditor& field) {
        field.setFont(fontForStyle("Regular", 40.0f));
        NameEntryGate::install(field, noun, [this](const juce::String& note) {
            fieldNote.setText(note, juce::dontSendNotification);
        });
        field.addListener(this);
    });
    addAndMakeVisible(textField);
    setUpFieldNote(fieldNote);
    addAndMakeVisible(fieldNote);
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
    // Asks only for an editor that exists; textField-> would build one just to remove its
    // listener.
    if (auto* field = textField.getIfBuilt())
        field->removeListener(this);
}

void ZNJucePopup::show()
{
    fieldNote.setText({}, juce::dontSendNotification);
    resized();
    showOnTop();
    if (textField.isVisible())
        textField->grabKeyboardFocus();
}

// The arrow operator builds the editor even while the popup is hidden, since a selection needs
// one. ZNJucePopupSaveAs::show() fills the field this way before the popup appears.
void ZNJucePopup::setFieldText(const juce::String& text)
{
    fieldNote.setText({}, juce::dontSendNotification);
    textField->setText(text, false);
    textField->selectAll();
}

bool ZNJucePopup::keyPressed(const juce::KeyPress& key)
{
    if (ZNPopupPanel::keyPressed(key))
        return true;
    // Matters when the popup itself has the focus, as after pickRandomName(): the selection is
    // dropped and the caret goes behind the last character.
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
    fieldNote.setBounds(textRow(noteTop, noteHeight));
    placeButtons(cancelButton, cx - 260, confirmButton, cx + 100, 44);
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
    // name it cannot keep is refused by the library, which says why.
    const CheckedName name = checkPresetName(textField.getText());
    if (editor != nullptr)
    {
        PluginPresetManager& library = editor->getPresetLibrary();
        // A name already in use only goes to the overwrite popup, so nothing is saved over an
        // existing preset here. The dismiss() below runs on either path.
        if (name.isKept() && library.userPresetExists(name.name))
        {
            if (ZNJucePopupOverwrite* overwrite = editor->getOverwritePopup())
                overwrite->showForSaveAs(name.name);
        }
        else
        {
            library.saveCurrentPresetAs(name.isKept() ? name.name : textField.getText());
        }
    }
    dismiss();
}

void ZNJucePopupSaveAs::resized()
{
    ZNJucePopup::resized();
    const int bh = buttonHeight();
    // Covers 80 units to each side of the centre, in the gap the base leaves between its buttons,
    // which it places from centre - 260 and centre + 100.
    randomButton.setBounds(getWidth() / 2 - 80, getHeight() - bh - 44, 160, bh);
}

// ---------------------------------------------------------------- new tag

ZNJucePopupNewTag::ZNJucePopupNewTag(ZNPopupHost* editor_)
    : ZNJucePopup("New Tag", "Please enter a tag name", "Add", "Cancel", "tag"), editor(editor_)
{
}

void ZNJucePopupNewTag::show()
{
    ZNJucePopup::show();
    setFieldText({});
}

void ZNJucePopupNewTag::confirm()
{
    // Blanks at both ends are dropped: "  warm " is added as "warm", and a field of blanks reaches
    // the library as an empty string.
    if (editor != nullptr)
        editor->getPresetLibrary().addTagToCurrentPreset(textField.getText().trim());
    dismiss();
}

void ZNJucePopupNewTag::resized()
{
    ZNJucePopup::resized();
    const int cx = getWidth() / 2;
    // Places the buttons again over the base's layout; with no Random button between them they
    // stand closer together.
    placeButtons(cancelButton, cx - 180, confirmButton, cx + 20, 40);
}

// ---------------------------------------------------------------- rename

ZNJucePopupRename::ZNJucePopupRename(ZNPopupHost* editor_)
    : ZNPopupPanel("Rename Preset...", "Please enter a preset name"), editor(editor_)
{
    // A single click opens the editor, and the last false makes leaving the field keep what was
    // typed.
    nameLabel.setEditable(true, false, false);
    nameLabel.setFont(fontForStyle("Regular", 40.0f));
    nameLabel.setText({}, juce::dontSendNotification);
    nameLabel.addListener(this);
    addAndMakeVisible(nameLabel);
    setUnderlinedField(&nameLabel);
    setUpFieldNote(fieldNote);
    addAndMakeVisible(fieldNote);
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
    // Must come before getText(), which would otherwise return the text from before the edit.
    // Closing the editor this way also reports a changed text to labelTextChanged(), which trims
    // it.
    nameLabel.hideEditor(false);
    renameCurrentPreset(currentPresetNameOrNoName(editor), nameLabel.getText());
}

void ZNJucePopupRename::renameCurrentPreset(const juce::String& oldName, const juce::String& typedName)
{
    const CheckedName newName = checkPresetName(typedName);
    // A kept name that matches the old one only closes the popup; without this test the preset's
    // own file could bring up the overwrite question. A name that is not kept goes on, so that the
    // library can refuse it.
    if (!(newName.isKept() && fold::sameText(newName.name, oldName)) && editor != nullptr)
    {
        PluginPresetManager& library = editor->getPresetLibrary();
        if (newName.isKept() && library.userPresetFileExists(newName.name))
        {
            if (ZNJucePopupOverwrite* overwrite = editor->getOverwritePopup())
                overwrite->showForRename(oldName, newName.name);
        }
        else
        {
            // A name the library cannot keep is refused there, saying why.
            library.renamePreset(oldName, newName.isKept() ? newName.name : typedName);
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
    fieldNote.setBounds(textRow(noteTop, noteHeight));
    placeButtons(cancelButton, cx - 180, saveButton, cx + 20, 40);
}

void ZNJucePopupRename::labelTextChanged(juce::Label* label)
{
    if (label != &nameLabel)
        return;
    // Sent without a notification, or setting the trimmed text would call this method again.
    nameLabel.setText(nameLabel.getText().trim(), juce::dontSendNotification);
}

// juce::Label makes a new editor each time it opens one, so the gate and the key handling are
// installed here and not once in the constructor. The note left by an earlier edit is cleared
// first.
void ZNJucePopupRename::editorShown(juce::Label* label, juce::TextEditor& field)
{
    if (label != &nameLabel)
        return;
    fieldNote.setText({}, juce::dontSendNotification);
    NameEntryGate::install(field, "name", [this](const juce::String& note) {
        fieldNote.setText(note, juce::dontSendNotification);
    });
    forwardReturnAndEscape(field);
}
} // namespace velmora
