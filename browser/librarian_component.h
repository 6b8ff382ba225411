#pragma once
// The Library page of the preset panel: a sortable list of the presets that pass the current
// filters, a search field, the filter panel (user presets, favourites, tags, authors) and a
// detail pane for the current preset (name, author, date, notes, tags; Init, export, delete).
// A view over the preset library: every filter, sort, favourite, load, audition, rename and tag
// change is the library's; the component keeps a copy of the filtered list and its own filter
// selections. Message thread only.

#include "editor/preset_panel.h"
#include "lookandfeel/button_look_and_feels.h"
#include "presets/plugin_preset_manager.h"
#include "widgets/bound_widgets.h"
#include "widgets/popup_host.h"
#include "widgets/shown_text_field.h"
#include "widgets/small_controls.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmora
{
class LibrarianComponent : public PresetPanelLibrarian,
                           public juce::ListBoxModel,
                           public juce::Button::Listener,
                           public juce::TextEditor::Listener,
                           public juce::Label::Listener,
                           public juce::MultiTimer
{
public:
    enum TimerId
    {
        notesTimer = 1,
        filterStateTimer = 2
    };
    static constexpr int kNotesDelayMs = 1000;
    static constexpr int kFilterStateDelayMs = 50;
    static constexpr int kMaxTagsPerPreset = 3;
    static constexpr int kMaxSearchLength = 28;
    // A click left of this share of the list's width toggles the row's favourite mark.
    static constexpr double kStarColumnShare = 0.065;

    // `host` supplies the popups and the on-screen keyboard; `library` and `processor` must
    // outlive the component.
    LibrarianComponent(ZNPopupHost& host, PluginPresetManager& library, PresetLibraryHost& processor);
    ~LibrarianComponent() override;

    // Opens the new-tag popup; the owner connects it.
    std::function<void()> showNewTagPopup;
    // Shows a title and a message in the editor's alert; the owner connects it.
    std::function<void(const juce::String&, const juce::String&)> showAlert;
    // Shown beside the "Notes" and "Tags" headings while the current preset's notes or tags
    // differ from what its file holds (they reach the file when the preset is saved).
    static constexpr const char* kUnsavedText = "Not saved yet: Save keeps it";

    void refresh() override;
    void applyFilters();
    void updatePresetDetails() override;
    void loadRow(int row);
    void setPreviewEnabled(bool on) override;
    bool isCurrentPresetRow(int row);
    // What was typed into the Preset Name pane, taken by the library's one rule for names.
    void renameCurrentPreset(const juce::String& typedName);

    // ---- juce::ListBoxModel ----
    int getNumRows() override { return filteredPresets.size(); }
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;
    void listBoxItemDoubleClicked(int, const juce::MouseEvent&) override {}
    void returnKeyPressed(int lastRowSelected) override;

    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void labelTextChanged(juce::Label* label) override;
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;
    void editorHidden(juce::Label* label, juce::TextEditor& editor) override;
    void timerCallback(int timerId) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // ---- for tests and the owner ----
    juce::ListBox& getList() { return list; }
    ZNJuceButtonText& getFilterButton() { return filterButton; }
    ZNJuceButton& getInitButton() { return initButton; }
    ZNJuceButton& getExportButton() { return exportButton; }
    ZNJuceButton& getDeleteButton() { return deleteButton; }
    ZNJuceLabel& getNameLabel() { return nameLabel; }
    ZNJuceTextEditor& getNotesEditor() { return *notesEditor; }
    juce::Label& getAuthorLabel() { return authorLabel; }
    juce::Label& getDateLabel() { return dateLabel; }
    ZNJuceTextEditor& getSearchField() { return *searchField; }
    ZNJuceButtonText& getSortNameButton() { return sortName; }
    ZNJuceButtonText& getSortTagsButton() { return sortTags; }
    ZNJuceButtonText& getSortAuthorButton() { return sortAuthor; }
    ZNJuceButtonToggle& getFavouritesStarArea() { return favouritesStarArea; }
    juce::ImageComponent& getFilterPanel() { return filterPanel; }
    ZNJuceButtonToggleSwipe& getUserOnlyToggle() { return userOnlyToggle; }
    ZNJuceButtonToggleSwipe& getFavouritesOnlyToggle() { return favouritesOnlyToggle; }
    ZNJuceButtonText& getClearButton() { return clearButton; }
    juce::Viewport& getFilterViewport() { return filterViewport; }
    juce::Viewport& getTagViewport() { return tagViewport; }
    const std::vector<std::unique_ptr<ZNJuceButtonText>>& getTagFilterButtons() const { return tagFilterButtons; }
    const std::vector<std::unique_ptr<ZNJuceButtonText>>& getGroupFilterButtons() const { return groupFilterButtons; }
    const std::vector<std::unique_ptr<ZNJuceButtonText>>& getTagEditorButtons() const { return tagEditorButtons; }
    const juce::Array<PresetRecord>& getFilteredPresets() const { return filteredPresets; }
    const juce::StringArray& getSelectedTags() const { return selectedTags; }
    const juce::StringArray& getSelectedGroups() const { return selectedGroups; }
    const juce::StringArray& getKnownTags() const { return knownTags; }
    bool isFilterPanelOpen() const { return filterPanelOpen; }
    bool hasUnsavedTags() const { return unsavedTags; }
    bool hasUnsavedNotes() const { return unsavedNotes; }
    // Why the last text typed or pasted into the Preset Name pane was refused or cut, shown beside
    // its heading while the pane is edited; empty when it was not.
    const juce::String& getNameNote() const { return nameNote; }

private:
    void rebuildFilterButtons();
    std::unique_ptr<ZNJuceButtonText> createFilterButton(const juce::String& text, bool on);
    void rebuildTagEditor();
    void sortHeaderClicked(juce::Button* header);
    void updateFilterState();
    bool isFilterActive() const;
    void resetOnScreenKeys();
    void styleTextColours(juce::Component& c);
    // Read-only, and deaf to the mouse, unless the current preset is a user preset.
    void applyNotesAccess(juce::TextEditor& notes);
    void updateUnsavedMarks();
    void showNameNote(const juce::String& note);

    ZNPopupHost& host;
    PluginPresetManager& library;
    PresetLibraryHost& processor;

    juce::Array<PresetRecord> filteredPresets;
    juce::String searchText;
    juce::StringArray selectedTags;
    juce::StringArray selectedGroups;
    juce::StringArray knownTags;
    bool filterPanelOpen = false;
    bool unsavedTags = false;
    bool unsavedNotes = false;
    juce::String nameNote;
    std::vector<std::unique_ptr<ZNJuceButtonText>> tagEditorButtons;
    std::vector<std::unique_ptr<ZNJuceButtonText>> tagFilterButtons;
    std::vector<std::unique_ptr<ZNJuceButtonText>> groupFilterButtons;
    juce::Rectangle<int> nameBox { 1139, 156, 647, 106 };
    juce::Rectangle<int> notesBox { 1144, 415, 647, 274 };

    SettingsToggleButtonLookAndFeel toggleLookAndFeel { ZNColours::background };
    TagButtonLookAndFeel tagLookAndFeel;
    FilterButtonLookAndFeel filterLookAndFeel;
    LibrarianSortButtonLookAndFeel sortLookAndFeel;

    juce::ListBox list;
    ZNJuceButtonText filterButton;
    ZNJuceButton initButton;
    ZNJuceButton exportButton;
    ZNJuceButton deleteButton;
    ZNJuceLabel nameLabel;
    ShownTextField<ZNJuceTextEditor> notesEditor;
    juce::Label authorLabel;
    juce::Label dateLabel;
    ShownTextField<ZNJuceTextEditor> searchField;
    ZNJuceButtonText sortName;
    ZNJuceButtonText sortTags;
    ZNJuceButtonText sortAuthor;
    ZNJuceButtonToggle favouritesStarArea;
    juce::ImageComponent filterPanel;
    ZNJuceButtonToggleSwipe userOnlyToggle;
    ZNJuceButtonToggleSwipe favouritesOnlyToggle;
    ZNJuceButtonText clearButton;
    juce::Viewport filterViewport;
    juce::Component filterContent;
    juce::Viewport tagViewport;
    juce::Component tagContent;

    juce::Image starFilled;
    juce::Image starOutline;
    juce::Image badgeF;
    juce::Image magnifier;
};
} // namespace velmora
