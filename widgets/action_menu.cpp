/*
 * Builds a drop-down menu of text buttons, one per ActionMenu::Row, and carries out the chosen
 * action on the editor or its preset library. A click hides the menu first, then maps the button
 * back to its row and runs that row's action. While the menu is visible it also listens to mouse
 * presses across the desktop, so that a press elsewhere closes it. Preset changes and each showing
 * re-evaluate whether the save and delete entries are enabled.
 */
#include "widgets/action_menu.h"

#include "lookandfeel/zn_look_and_feel.h"
#include "widgets/confirmation_popups.h"
#include "widgets/keyboard_widget.h"
#include "widgets/text_entry_popups.h"

namespace velmora
{
namespace
{
constexpr int menuHeight = 600;

// Must stay in the order of ActionMenu::Row: the same index picks the text here and is cast to the
// Row that runAction switches on, so moving a text alone would label another action.
const char* const rowTexts[ActionMenu::numRows] = {
    "Init Preset",       "Save Preset",     "Save Preset As",  "Delete Current Preset",
    "Copy Synth 1 -> 2", "Copy Synth 2 -> 1", "Swap Synth 1 & 2", "Import State...",
    "Export State...",   "Open Presets Folder", "Open Manual", "Contact Us For Help",
};
// Separator lines sit on the top edge of these rows.
constexpr ActionMenu::Row separatorRows[] = { ActionMenu::copySynth1To2, ActionMenu::importState,
                                              ActionMenu::openPresetsFolder };
} // namespace

// A null editor gives a null presetLibrary; the menu still builds and lays out, but its entries
// then do nothing.
ActionMenu::ActionMenu(ZNPopupHost* editor_)
    : editor(editor_), presetLibrary(editor_ != nullptr ? &editor_->getPresetLibrary() : nullptr)
{
    lookAndFeel.setColour(juce::TextButton::textColourOnId, juce::Colour(ZNColours::brightText).withAlpha(juce::uint8(0x80)));
    lookAndFeel.setColour(juce::TextButton::textColourOffId, juce::Colour(ZNColours::brightText));
    for (int row = 0; row < numRows; ++row)
    {
        auto entry = std::make_unique<ZNJuceButtonText>();
        entry->setButtonText(rowTexts[row]);
        entry->addListener(this);
        addAndMakeVisible(*entry);
        entries[static_cast<size_t>(row)] = std::move(entry);
    }
    // Both stay disabled until refreshEntries has looked at the current preset.
    getEntry(savePreset).setEnabled(false);
    getEntry(deleteCurrentPreset).setEnabled(false);
    setLookAndFeel(&lookAndFeel);
    if (presetLibrary != nullptr)
        presetLibrary->addPresetChangeListener(this);
    // Has to come after the loop, because it calls resized(), which dereferences every entry. The
    // height of 402 does not last: resized() sets it to menuHeight, giving 320 x 600.
    setSize(320, 402);
}

ActionMenu::~ActionMenu()
{
    if (presetLibrary != nullptr)
        presetLibrary->removePresetChangeListener(this);
    // The desktop outlives this menu, so a menu destroyed while open must unregister or later
    // presses would reach a dead object.
    listenToDesktop(false);
    // Detaches the lookAndFeel member before it is destroyed along with the menu.
    setLookAndFeel(nullptr);
    for (auto& entry : entries)
        entry->removeListener(this);
}

void ActionMenu::presetChanged(const juce::String&)
{
    refreshEntries();
}

void ActionMenu::refreshEntries()
{
    bool userPreset = false;
    if (presetLibrary != nullptr)
    {
        const PresetRecord& current = presetLibrary->getCurrentPreset();
        // A sourceIndex of -1 is not enough: the preset's file must also exist on disk, so one
        // deleted outside the program disables both entries at the next refresh.
        userPreset = current.sourceIndex == -1 && presetLibrary->getUserPresetFile(current.name).existsAsFile();
    }
    getEntry(savePreset).setEnabled(userPreset);
    getEntry(deleteCurrentPreset).setEnabled(userPreset);
}

void ActionMenu::listenToDesktop(bool on)
{
    // Keeps registrations paired: showing an already visible menu adds no second listener, and
    // hiding a hidden one removes nothing.
    if (on == listeningToDesktop)
        return;
    listeningToDesktop = on;
    if (on)
        juce::Desktop::getInstance().addGlobalMouseListener(this);
    else
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
}

void ActionMenu::setVisible(bool shouldBeVisible)
{
    juce::Component::setVisible(shouldBeVisible);
    if (shouldBeVisible)
    {
        // The preset's file may have come or gone since the last preset change, so the state is
        // checked again on each showing.
        refreshEntries();
        toFront(false);
    }
    // Outside presses close the menu for as long as it is open, not only until the press that
    // opened it is released.
    listenToDesktop(shouldBeVisible);
}

void ActionMenu::mouseDown(const juce::MouseEvent& e)
{
    if (!isVisible())
        return;
    // A press on the toggle component or its children is left to that component, so the menu is
    // not closed here before the toggle handles its own click.
    if (toggleComponent != nullptr && e.eventComponent != nullptr
        && (e.eventComponent == toggleComponent.getComponent() || toggleComponent->isParentOf(e.eventComponent)))
        return;
    // The entries fill the menu and the menu is in front, so its own bounds say whether the
    // press landed on it or on one of its entries.
    const juce::Point<int> p = e.getEventRelativeTo(this).getPosition();
    if (!getLocalBounds().contains(p))
        setVisible(false);
}

void ActionMenu::buttonClicked(juce::Button* button)
{
    for (int row = 0; row < numRows; ++row)
        if (entries[static_cast<size_t>(row)].get() == button)
        {
            // Hiding first also drops the desktop listener, so presses in a popup opened by the
            // action no longer reach this menu.
            setVisible(false);
            runAction(static_cast<Row>(row));
            return;
        }
}

void ActionMenu::runAction(Row row)
{
    if (editor == nullptr || presetLibrary == nullptr)
        return;
    switch (row)
    {
    case initPreset:
        if (ZNKeyboardWidget* keyboard = editor->getOnScreenKeyboard())
            keyboard->getRecognizer()->resetAllKeys();
        presetLibrary->resetToInit();
        break;
    case savePreset:
        // Decided at click time: an empty or "Init" name, or a user file that is not this
        // preset's own, goes to the save-as popup.
        if (presetLibrary->canSaveCurrentPreset())
            presetLibrary->saveCurrentPreset();
        else if (ZNJucePopupSaveAs* saveAs = editor->getSaveAsPopup())
            saveAs->show();
        break;
    case savePresetAs:
        if (ZNJucePopupSaveAs* saveAs = editor->getSaveAsPopup())
            saveAs->show();
        break;
    case deleteCurrentPreset:
        // Only shows the popup; nothing is deleted from here.
        if (ZNJucePopupDelete* popup = editor->getDeletePopup())
            popup->show();
        break;
    case copySynth1To2: editor->copySynth1ToSynth2(); break;
    case copySynth2To1: editor->copySynth2ToSynth1(); break;
    case swapSynths: editor->swapSynthLayers(); break;
    case importState: presetLibrary->importPreset(); break;
    case exportState: presetLibrary->exportCurrentPreset(); break;
    case openPresetsFolder: presetLibrary->revealUserPresetFolder(); break;
    case openManual: openWebLink(*editor, editor->getManualUrl()); break;
    case contactUs: openWebLink(*editor, editor->getSupportUrl()); break;
    // The count of rows, not an action; buttonClicked stops before it.
    case numRows: break;
    }
}

void ActionMenu::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.drawRect(getLocalBounds(), 1);
    for (Row row : separatorRows)
    {
        // Read from the entry's current bounds, so the separators follow the layout. At a width of
        // 320 a line runs from x = 5 to 315.
        const float y = static_cast<float>(getEntry(row).getY());
        g.drawLine(5.0f, y, static_cast<float>(getWidth() - 5), y, 3.0f);
    }
}

void ActionMenu::resized()
{
    for (int row = 0; row < numRows; ++row)
        entries[static_cast<size_t>(row)]->setBounds(0, rowHeight * row, getWidth(), rowHeight);
    // Setting the size calls resized() again; the second pass finds the height equal to menuHeight
    // and ends the recursion.
    if (getHeight() != menuHeight)
        setSize(getWidth(), menuHeight);
}
} // namespace velmora
