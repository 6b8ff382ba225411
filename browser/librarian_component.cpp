/*
 * Draws and runs the preset browser page: the list, the filter panel over it, and a pane with the
 * current preset's name, notes and tags. Search text, toggles and chosen tags or authors meet in
 * applyFilters, which asks the library for the matching presets and keeps them in filteredPresets,
 * the array that the list's row numbers index. refresh runs the chain in order: filter, rebuild
 * the filter buttons, then fill the pane. Edits in the pane are written to the library's current
 * preset, which is then told of the change. Filter and tag buttons are recreated on each rebuild,
 * so no pointer to one should be kept.
 */
#include "browser/librarian_component.h"

#include "common/string_fold.h"
#include "common/xml_gate.h"

#include "editor/velmora_editor.h"
#include "lookandfeel/reading_order.h"
#include "lookandfeel/velmora_art.h"
#include "widgets/confirmation_popups.h"
#include "widgets/keyboard_gesture_recognizer.h"
#include "widgets/keyboard_widget.h"
#include "widgets/name_entry_gate.h"

namespace velmora
{
namespace
{
constexpr int kRowHeight = 52;
constexpr int kScrollBar = 11;
constexpr int kTagButtonHeight = 53;
// Tag buttons are 53 high, so a step of 61 leaves 8 units between two rows.
constexpr int kTagRowStep = 61;
constexpr int kTagGap = 13;
constexpr int kTagPadding = 26;
// The first row of the tag editor holds the New Tag button alone, from 0 to 53; the tags start 21
// units below it.
constexpr int kTagEditorTop = 74;
// Has to stay within the viewport's 659 units less the 11 of its scroll bar, which is 648.
constexpr int kTagContentWidth = 647;
constexpr int kMaxTagViewportHeight = 305;
// The name gate's note: beside the "Preset Name" heading, up to the name box's right edge.
const juce::Rectangle<int> kNameNoteArea { 1300, 120, 486, 25 };

// Each state of the button has its own text and fill colour. Buttons that do not toggle pass the
// same pair twice.
void setTagColours(juce::Button& b, juce::uint32 textOff, juce::uint32 textOn, juce::uint32 off, juce::uint32 on)
{
    b.setColour(juce::TextButton::textColourOffId, juce::Colour(textOff));
    b.setColour(juce::TextButton::textColourOnId, juce::Colour(textOn));
    b.setColour(juce::TextButton::buttonColourId, juce::Colour(off));
    b.setColour(juce::TextButton::buttonOnColourId, juce::Colour(on));
}

// Compares exactly, which is enough here because the text comes from buttons that were labelled
// with the library's own strings. Adding twice leaves one entry.
void toggleInList(juce::StringArray& list, const juce::String& text, bool on)
{
    if (on)
        list.addIfNotAlreadyThere(text);
    else
        list.removeString(text);
}

// Every entry that reads the same as `text` removed (a tag may be spelt two ways).
void removeSameText(juce::StringArray& list, const juce::String& text)
{
    // Runs from the end so that a removal does not shift the entries still to be checked.
    for (int i = list.size(); --i >= 0;)
        if (fold::sameText(list[i], text))
            list.remove(i);
}
} // namespace

// The component knows the editor only as a popup host, so what it needs beyond that is passed in
// as callbacks. They hold the editor by reference: it has to outlive the returned librarian, and
// its processor must already exist, because the pointer is dereferenced here.
std::unique_ptr<PresetPanelLibrarian> createPresetPanelLibrarian(VelmoraEditor& editor, PluginPresetManager& library)
{
    auto librarian = std::make_unique<LibrarianComponent>(editor, library, *editor.getProcessor());
    librarian->showNewTagPopup = [&editor] { editor.getNewTagPopup().show(); };
    librarian->showAlert = [&editor](const juce::String& title, const juce::String& message) {
        editor.showAlert(title, message);
    };
    return librarian;
}

LibrarianComponent::LibrarianComponent(ZNPopupHost& h, PluginPresetManager& lib, PresetLibraryHost& proc)
    : host(h),
      library(lib),
      processor(proc),
      filterLookAndFeel(art::getImage("chevronDown")),
      filterButton("Filter", this),
      initButton(art::getImage("librarianInit"), this),
      exportButton(art::getImage("librarianExport"), this),
      deleteButton(art::getImage("librarianDelete"), this),
      sortName("Preset name", this),
      sortTags("Tags", this),
      sortAuthor("Author", this),
      favouritesStarArea(juce::Image(), this, nullptr, 0),
      userOnlyToggle(juce::Image(), this),
      favouritesOnlyToggle(juce::Image(), this),
      clearButton("Clear", this),
      starFilled(art::getImage("starFilled")),
      starOutline(art::getImage("starOutline")),
      badgeF(art::getImage("badgeF")),
      magnifier(art::getImage("iconLibrary"))
{
    // The component is the list's model, so the destructor has to take it away again. The
    // transparent background matters too: the "Empty" text is painted by this component and shows
    // through the list.
    list.setModel(this);
    list.setRowHeight(kRowHeight);
    list.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.getViewport()->setScrollBarThickness(kScrollBar);
    list.setWantsKeyboardFocus(false);

    filterButton.setLookAndFeel(&filterLookAndFeel);
    for (auto* header : { &sortName, &sortTags, &sortAuthor })
    {
        header->setLookAndFeel(&sortLookAndFeel);
        // The button flips its own state before the click is reported, and sortHeaderClicked
        // relies on reading the new state.
        header->setClickingTogglesState(true);
    }

    nameLabel.setFont(fontForStyle("Regular", 64.0f));
    nameLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    nameLabel.addListener(this);
    // updatePresetDetails can reach the notes field only once it has been built, so the set-up
    // also applies the access rule. Without that, a field built later would not follow the kind of
    // preset shown.
    notesEditor.setSetUp([this](ZNJuceTextEditor& field) {
        field.setFont(fontForStyle("Book", 28.0f));
        field.setMultiLine(true, true);
        field.setReturnKeyStartsNewLine(true);
        field.setJustification(juce::Justification::topLeft);
        field.addListener(this);
        styleTextColours(field);
        applyNotesAccess(field);
    });
    for (auto* label : { &authorLabel, &dateLabel })
    {
        label->setFont(fontForStyle("Regular", 42.0f));
        label->setJustificationType(juce::Justification::topLeft);
        label->setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    }
    searchField.setSetUp([this](ZNJuceTextEditor& field) {
        field.setFont(fontForStyle("Book", 28.0f));
        // The empty set of allowed characters means that any character may be typed; only the
        // length is limited.
        field.setInputRestrictions(kMaxSearchLength, {});
        field.addListener(this);
        field.setTextToShowWhenEmpty("Search", juce::Colour(ZNColours::grey));
        styleTextColours(field);
    });
    // These are text editor colours on a label: they take effect on the editor the label opens for
    // renaming, since a JUCE label passes its explicit colours on to it.
    styleTextColours(nameLabel);

    for (auto* toggle : { &userOnlyToggle, &favouritesOnlyToggle })
        toggle->setLookAndFeel(&toggleLookAndFeel);
    clearButton.setLookAndFeel(&tagLookAndFeel);
    setTagColours(clearButton, ZNColours::nearBlack, ZNColours::nearBlack, ZNColours::grey, ZNColours::grey);

    for (auto* viewport : { &filterViewport, &tagViewport })
    {
        viewport->setScrollBarsShown(true, false);
        viewport->setScrollBarThickness(kScrollBar);
    }
    // The false keeps ownership here: the contents are members, and the viewports must not delete
    // them.
    filterViewport.setViewedComponent(&filterContent, false);
    tagViewport.setViewedComponent(&tagContent, false);
    filterPanel.setImagePlacement(juce::RectanglePlacement::centred);
    filterPanel.addChildComponent(clearButton);
    clearButton.setVisible(true);

    for (juce::Component* c : { (juce::Component*) &list, (juce::Component*) &filterButton,
                                (juce::Component*) &initButton, (juce::Component*) &exportButton,
                                (juce::Component*) &deleteButton, (juce::Component*) &nameLabel,
                                (juce::Component*) &notesEditor, (juce::Component*) &authorLabel,
                                (juce::Component*) &dateLabel, (juce::Component*) &searchField,
                                (juce::Component*) &sortName, (juce::Component*) &sortTags,
                                (juce::Component*) &sortAuthor, (juce::Component*) &favouritesStarArea,
                                (juce::Component*) &tagViewport })
        addAndMakeVisible(c);
    // Added hidden; refresh shows or hides it according to filterPanelOpen.
    addChildComponent(filterPanel);

    // The fixed size that the coordinates in paint and resized are written for. Setting it calls
    // resized, so it comes after the children are set up.
    setBounds(0, 0, 2045, 1139);
}

LibrarianComponent::~LibrarianComponent()
{
    stopTimer(notesTimer);
    stopTimer(filterStateTimer);
    // JUCE components keep a reference to their look and feel. Each button has to drop it while
    // the look and feel members still exist, whatever order the members are destroyed in. A new
    // button given one of these look and feels needs the same treatment here.
    for (auto* group : { &tagEditorButtons, &tagFilterButtons, &groupFilterButtons })
        for (auto& b : *group)
            b->setLookAndFeel(nullptr);
    for (juce::Component* c : { (juce::Component*) &filterButton, (juce::Component*) &sortName,
                                (juce::Component*) &sortTags, (juce::Component*) &sortAuthor,
                                (juce::Component*) &userOnlyToggle, (juce::Component*) &favouritesOnlyToggle,
                                (juce::Component*) &clearButton })
        c->setLookAndFeel(nullptr);
    // Otherwise the list could still ask a half-destroyed model for its rows.
    list.setModel(nullptr);
}

void LibrarianComponent::styleTextColours(juce::Component& c)
{
    c.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    // 0x33 is 51 of 255, a fifth of full opacity, so selected text stays readable under the
    // highlight.
    c.setColour(juce::TextEditor::highlightColourId, juce::Colour(ZNColours::text).withAlpha(juce::uint8(0x33)));
    c.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    c.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    c.setColour(juce::TextEditor::textColourId, juce::Colour(ZNColours::text));
}

void LibrarianComponent::applyNotesAccess(juce::TextEditor& notes)
{
    // Only a user preset's notes can be changed.
    const bool userPreset = library.getCurrentPreset().sourceIndex == -1;
    // For other presets clicks pass through the field, so it cannot be focused with the mouse, and
    // read-only stops typing should it get the focus another way. A sourceIndex of -1 marks the
    // user's own state, with or without a file.
    notes.setInterceptsMouseClicks(userPreset, userPreset);
    notes.setReadOnly(!userPreset);
}

// ---------------------------------------------------------------- refresh and filters

void LibrarianComponent::refresh()
{
    // A hidden page does no work, so whoever shows it has to call refresh afterwards. The order
    // below counts: rebuildFilterButtons draws the panel's picture only if the panel is already
    // visible, and the tag editor built by updatePresetDetails reads knownTags.
    if (!isVisible())
        return;
    filterPanel.setVisible(filterPanelOpen);
    knownTags = library.getAllTags();
    applyFilters();
    rebuildFilterButtons();
    updatePresetDetails();
}

void LibrarianComponent::applyFilters()
{
    // The click handlers pass a row number straight to library.selectPreset, while previews and
    // favourites look up the key in filteredPresets. Both have to mean the same preset, so a
    // filter or sort change has to come through here.
    filteredPresets = library.setFilter(searchText, userOnlyToggle.getToggleState(),
                                        favouritesOnlyToggle.getToggleState(), selectedTags, selectedGroups);

    // Modes come in pairs: 1 and 2 for the name, 3 and 4 for tags, 5 and 6 for the author, the
    // even one being descending. Mode 4 shows Tags at full strength and switched on, the other two
    // at half strength and off. No notification is sent, as it would come back as a click and
    // change the mode again.
    const int mode = library.getSortMode();
    sortName.setAlpha(mode == 1 || mode == 2 ? 1.0f : 0.5f);
    sortTags.setAlpha(mode == 3 || mode == 4 ? 1.0f : 0.5f);
    sortAuthor.setAlpha(mode == 5 || mode == 6 ? 1.0f : 0.5f);
    sortName.setToggleState(mode == 2, juce::dontSendNotification);
    sortTags.setToggleState(mode == 4, juce::dontSendNotification);
    sortAuthor.setToggleState(mode == 6, juce::dontSendNotification);

    // The list has to learn its new row count before a row is selected. The search stops at the
    // first row holding the current preset, and selecting it scrolls it into view; if the filter
    // hides that preset, no row stays selected.
    list.updateContent();
    int current = -1;
    for (int row = 0; row < filteredPresets.size() && current < 0; ++row)
        if (isCurrentPresetRow(row))
            current = row;
    if (current >= 0)
        list.selectRow(current, false, true);
    else
        list.deselectAllRows();
    list.repaint();
    repaint();
}

// Brings the library's key up to date before comparing, and runs for each row painted. An empty
// key matches nothing, so a state that has no key marks no row, even if a record's key were empty
// as well.
bool LibrarianComponent::isCurrentPresetRow(int row)
{
    library.refreshCurrentPresetKey();
    const auto& current = library.getCurrentPreset();
    if (row < 0 || row >= filteredPresets.size())
        return false;
    const auto& key = filteredPresets.getReference(row).key;
    return key.isNotEmpty() && key == current.key;
}

void LibrarianComponent::sortHeaderClicked(juce::Button* header)
{
    // The header toggled itself: off picks its ascending mode, on the descending one.
    const int odd = header == &sortName ? 1 : header == &sortTags ? 3 : 5;
    // With mode 1 set, a click on Tags switches that header on and gives 3 + 1 = 4; the next click
    // switches it off and gives 3.
    library.setSortMode(header->getToggleState() ? odd + 1 : odd);
    applyFilters();
}

bool LibrarianComponent::isFilterActive() const
{
    return searchText.isNotEmpty() || userOnlyToggle.getToggleState() || favouritesOnlyToggle.getToggleState()
           || !selectedTags.isEmpty() || !selectedGroups.isEmpty();
}

void LibrarianComponent::updateFilterState()
{
    // Runs from filterStateTimer, a little after the filter itself has changed. Sending no
    // notification matters for the star: its click triggers the favourites toggle, which would
    // change the filter once more.
    favouritesStarArea.setToggleState(favouritesOnlyToggle.getToggleState(), juce::dontSendNotification);
    filterButton.setToggleState(isFilterActive(), juce::dontSendNotification);
}

// ---------------------------------------------------------------- filter panel

std::unique_ptr<ZNJuceButtonText> LibrarianComponent::createFilterButton(const juce::String& text, bool on)
{
    // Serves both the filter panel and the tag editor. The caller places the button, keeps it, and
    // has to clear its look and feel before destroying it. Its initial state is set without a
    // notification, so building a button does not count as a click.
    auto button = std::make_unique<ZNJuceButtonText>(text, this);
    button->setLookAndFeel(&tagLookAndFeel);
    button->setClickingTogglesState(true);
    setTagColours(*button, ZNColours::text, ZNColours::nearBlack, ZNColours::accent, ZNColours::green);
    button->setToggleState(on, juce::dontSendNotification);
    return button;
}

void LibrarianComponent::rebuildFilterButtons()
{
    // The panel hangs below the filter button and reaches to the right edge of the search field,
    // so both must have their bounds already. With the button at 388, 43 and 299 by 53, r is 47
    // and the panel gets x 388, y 107, width 1007 - 388 = 619 and height 49 * 9 = 441.
    const auto fb = filterButton.getBounds();
    const int searchRight = searchField.getRight();
    const int r = static_cast<int>(fb.getHeight() * 0.89);
    filterPanel.setBounds(fb.getX(), static_cast<int>(fb.getHeight() * 1.43 + fb.getHeight() + fb.getY() - 64),
                          searchRight - fb.getX(), (r + 2) * 9);

    const int W = filterPanel.getWidth();
    const int H = filterPanel.getHeight();
    // For a width of 619, b is 583, h is 277 and c is 154. That puts the user toggle at 94, the
    // favourites toggle at 338 and the Clear button at 472.
    const int b = juce::jmax(W - 36, 0);
    const int h = (b - 29) / 2;
    const int c = (b - 11) / 3 - 36;
    userOnlyToggle.setBounds(c - 60, 18, 60, 35);
    favouritesOnlyToggle.setBounds(2 * c + 30, 18, 60, 35);
    clearButton.setBounds(b - 111, 18, 100, 30);

    // The buttons must let go of the shared look and feel before they are destroyed.
    for (auto& button : tagFilterButtons)
        button->setLookAndFeel(nullptr);
    tagFilterButtons.clear();
    const auto tags = library.getAllTags();
    // A selected tag that no longer exists would have no button left to switch it off, so it is
    // dropped. The authors get the same check below.
    for (int i = selectedTags.size(); --i >= 0;)
        if (!tags.contains(selectedTags[i]))
            selectedTags.remove(i);

    // Authors fill the column headed "Groups", and selectedGroups holds their names.
    const auto authors = library.getAllAuthors();
    const int k = juce::jmax(tags.size(), authors.size());
    // Both columns scroll together, so the longer one sets the height. In a panel 441 high the
    // viewport starts at 112 and has 329 units, which is exactly seven rows of 47.
    filterContent.setSize(b - 11, k * r);
    filterViewport.setBounds(18, 2 * r + 18, b, juce::jmin(H - (2 * r + 18), filterContent.getHeight()));
    filterPanel.addAndMakeVisible(filterViewport);

    for (int i = 0; i < tags.size(); ++i)
    {
        auto button = createFilterButton(tags[i], selectedTags.contains(tags[i]));
        button->setBounds(0, i * r, 259, 40);
        filterContent.addAndMakeVisible(*button);
        tagFilterButtons.push_back(std::move(button));
    }

    for (auto& button : groupFilterButtons)
        button->setLookAndFeel(nullptr);
    groupFilterButtons.clear();
    for (int i = selectedGroups.size(); --i >= 0;)
        if (!authors.contains(selectedGroups[i]))
            selectedGroups.remove(i);
    for (int j = 0; j < authors.size(); ++j)
    {
        auto button = createFilterButton(authors[j], selectedGroups.contains(authors[j]));
        button->setBounds(h + 18, j * r, 259, 40);
        filterContent.addAndMakeVisible(*button);
        groupFilterButtons.push_back(std::move(button));
    }

    // The toggles join the panel here and not in the constructor. On later rebuilds they are
    // already its children, and adding them again changes nothing.
    filterPanel.addAndMakeVisible(userOnlyToggle);
    filterPanel.addAndMakeVisible(favouritesOnlyToggle);

    // The panel's picture at twice its size, so it stays sharp on a large editor. Only an open
    // panel needs one: opening it comes through refresh, which rebuilds it.
    if (!filterPanel.isVisible())
        filterPanel.setImage(juce::Image());
    else
    {
        // At least one pixel each way, because a JUCE image needs a real size. It starts out
        // transparent, so the corners outside the rounded rectangle stay clear.
        juce::Image picture(juce::Image::ARGB, juce::jmax(1, 2 * W), juce::jmax(1, 2 * H), true);
        {
            // The inner block ends the drawing before the picture is handed to the panel. The
            // scale lets the calls below use panel units: 619 by 441 becomes 1238 by 882 pixels.
            juce::Graphics g(picture);
            g.addTransform(juce::AffineTransform::scale(2.0f));
            g.setColour(juce::Colour(ZNColours::panel));
            g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H), 13.0f);
            g.setFont(fontForStyle("Book", 28.0f));
            g.setColour(juce::Colour(ZNColours::text));
            const int headingY = filterViewport.getY() - r;
            g.drawText("User", 18, userOnlyToggle.getY(), 85, 35, juce::Justification::centredLeft);
            g.drawText("Favorites", c + 72, favouritesOnlyToggle.getY(), 85, 35, juce::Justification::centredLeft);
            g.drawText("Tags", 410 - fb.getX(), headingY, 85, 35, juce::Justification::centredLeft);
            g.drawText("Groups", h - fb.getX() + 428, headingY, 85, 35, juce::Justification::centredLeft);
        }
        filterPanel.setImage(picture, juce::RectanglePlacement::stretchToFit);
    }
    // Raises the panel above the list without taking the keyboard focus from the search field.
    filterPanel.toFront(false);

    favouritesStarArea.setToggleState(favouritesOnlyToggle.getToggleState(), juce::dontSendNotification);
    startTimer(filterStateTimer, kFilterStateDelayMs);
}

// ---------------------------------------------------------------- detail pane

void LibrarianComponent::updatePresetDetails()
{
    const auto& current = library.getCurrentPreset();
    // No notification, since a change reported by this label is taken as a rename.
    nameLabel.setText(library.getCurrentPresetName(), juce::dontSendNotification);
    notesEditor.setText(current.notes);
    authorLabel.setText(current.author, juce::dontSendNotification);
    dateLabel.setText(juce::Time(current.date).formatted("%Y/%m/%d %H:%M:%S"), juce::dontSendNotification);

    const bool userPreset = current.sourceIndex == -1;
    deleteButton.setVisible(userPreset && library.getUserPresetFile(current.name).existsAsFile());
    // juce::File expects an absolute path, so anything else becomes an empty File, which does not
    // exist. A preset with a source can be exported even without a file of its own.
    const juce::File file(current.filePath.isNotEmpty() && juce::File::isAbsolutePath(current.filePath)
                              ? juce::File(current.filePath)
                              : juce::File());
    exportButton.setVisible(file.existsAsFile() || current.sourceIndex >= 0);

    // One click opens the name for editing, and losing the focus keeps what was typed instead of
    // discarding it.
    nameLabel.setEditable(userPreset, false, false);
    if (auto* notes = notesEditor.getIfBuilt())
        applyNotesAccess(*notes);

    rebuildTagEditor();
    updateUnsavedMarks();
}

void LibrarianComponent::updateUnsavedMarks()
{
    // What the preset holds: for a user file, the library's record of it (its last scan); for a
    // state without a file (imported, restored, its file deleted), what the document applied last
    // carried, which the live state keeps. Only edits since are unsaved. Factory and pack presets
    // take no edits.
    const auto& current = library.getCurrentPreset();
    juce::StringArray storedTags;
    juce::String storedNotes;
    bool editable = current.sourceIndex == -1;
    if (editable && library.isCurrentPresetUserFile())
    {
        const PresetRecord stored = library.getPreset(library.indexOfPreset(current.key));
        // If the record found belongs to another file, the stored values stay empty, and whatever
        // tags or notes the preset has count as unsaved.
        if (stored.filePath == current.filePath)
        {
            storedTags = stored.tags;
            storedNotes = stored.notes;
        }
    }
    else if (editable)
    {
        const juce::ValueTree live = processor.getLiveParameterState();
        storedTags = splitTags(live.getProperty("tags").toString());
        storedNotes = live.getProperty("notes").toString();
    }
    // The same tags in another order are no change: the file keeps them sorted, the tag buttons
    // add them in the order of the clicks.
    storedTags.removeEmptyStrings();
    fold::sortNaturalIgnoringCase(storedTags);
    juce::StringArray tags = current.tags;
    tags.removeEmptyStrings();
    fold::sortNaturalIgnoringCase(tags);

    const bool newTags = editable && tags != storedTags;
    // Compares the text in the field, not current.notes, which follows only when notesTimer fires;
    // so the mark appears while the user is typing. Both sides are trimmed because the notes are
    // stored trimmed.
    const bool newNotes = editable && notesEditor.getText().trim() != storedNotes.trim();
    if (newTags != unsavedTags || newNotes != unsavedNotes)
    {
        unsavedTags = newTags;
        unsavedNotes = newNotes;
        repaint();
    }
}

void LibrarianComponent::rebuildTagEditor()
{
    for (auto& button : tagEditorButtons)
        button->setLookAndFeel(nullptr);
    tagEditorButtons.clear();
    const auto& current = library.getCurrentPreset();
    const juce::StringArray tags = current.tags;
    int tagCount = 0;
    for (const auto& t : tags)
        if (t.isNotEmpty())
            ++tagCount;

    // Has to stay the first entry: buttonClicked recognises this button by its place at the front
    // of tagEditorButtons.
    auto newTag = std::make_unique<ZNJuceButtonText>("New Tag +", this);
    newTag->setLookAndFeel(&tagLookAndFeel);
    setTagColours(*newTag, ZNColours::nearBlack, ZNColours::nearBlack, ZNColours::grey, ZNColours::grey);
    newTag->setBounds(0, 0, 260, kTagButtonHeight);
    tagContent.addAndMakeVisible(*newTag);
    tagEditorButtons.push_back(std::move(newTag));
    // Disabling the content disables the buttons in it, so the tags of factory and pack presets
    // can be seen but not changed.
    tagContent.setEnabled(current.sourceIndex == -1);

    // A tag that only this preset carries, such as one just added, still needs a button to remove
    // it. Tags that read the same share one button.
    for (const auto& t : tags)
        if (t.isNotEmpty() && fold::indexOfSameText(knownTags, t) < 0)
            knownTags.add(t);

    const int limit = tagViewport.getWidth() - tagViewport.getScrollBarThickness();
    int x = 0;
    int y = kTagEditorTop;
    for (const auto& t : knownTags)
    {
        if (t.isEmpty())
            continue;
        auto button = createFilterButton(t, fold::indexOfSameText(tags, t) >= 0);
        button->setName("focusedTag");
        const int width = tagLookAndFeel.getTextButtonWidthToFitText(*button, kTagButtonHeight) + kTagPadding;
        // A tag that would end past the limit starts a new row. With a limit of 648 and tags 200
        // wide, three fit, at 0, 213 and 426; the fourth would run from 639 to 839 and moves down
        // to 0.
        if (x + width > limit)
        {
            y += kTagRowStep;
            x = 0;
        }
        button->setBounds(x, y, width, kTagButtonHeight);
        x = button->getRight() + kTagGap;
        tagContent.addAndMakeVisible(*button);
        tagEditorButtons.push_back(std::move(button));
    }

    // At the limit, only tags already on stay enabled, so they can be switched off to make room.
    // New Tag never toggles, so it is disabled then too.
    for (auto& button : tagEditorButtons)
        button->setEnabled(button->getToggleState() || tagCount < kMaxTagsPerPreset);

    tagContent.setBounds(0, 0, kTagContentWidth, y + kTagRowStep);
    // The viewport grows with its content up to 305. One row of tags needs 74 + 61 = 135; a fourth
    // brings the content to 318, and it starts to scroll.
    tagViewport.setBounds(1139, 768, 659, juce::jmin(y + kTagRowStep, kMaxTagViewportHeight));
}

// ---------------------------------------------------------------- audition, rename

void LibrarianComponent::resetOnScreenKeys()
{
    // Either pointer may be null, in which case there are no keys to reset.
    if (auto* keyboard = host.getOnScreenKeyboard())
        if (auto* recognizer = keyboard->getRecognizer())
            recognizer->resetAllKeys();
}

void LibrarianComponent::loadRow(int row)
{
    // A row outside the list previews the empty key. setPreviewEnabled counts on this: it passes
    // -1 to switch the preview off, and gets -1 from the list when nothing is selected.
    if (row < 0 || row >= filteredPresets.size())
    {
        library.previewPresetByKey({});
        return;
    }
    resetOnScreenKeys();
    library.previewPresetByKey(filteredPresets.getReference(row).key);
}

void LibrarianComponent::setPreviewEnabled(bool on)
{
    loadRow(on ? list.getSelectedRow(0) : -1);
}

void LibrarianComponent::renameCurrentPreset(const juce::String& typedName)
{
    // A field left empty keeps the name; a name the library cannot keep is refused there, saying
    // why, and the pane shows the current name again.
    if (fold::trimmedBlanks(typedName).isEmpty())
        return;
    const CheckedName newName = checkPresetName(typedName);
    const juce::String currentName = library.getCurrentPreset().name;
    if (!newName.isKept())
    {
        library.renamePreset(currentName, typedName);
        return;
    }
    // Stops here if the name reads the same, before the check below could find the preset's own
    // file and ask about overwriting it.
    if (fold::sameText(newName.name, currentName))
        return;
    // Another preset owns that name, so the decision passes to the popup and nothing is renamed
    // here. A host without that popup leaves the preset as it was.
    if (library.userPresetFileExists(newName.name))
    {
        if (auto* popup = host.getOverwritePopup())
            popup->showForRename(currentName, newName.name);
        return;
    }
    library.renamePreset(currentName, newName.name);
}

void LibrarianComponent::editorShown(juce::Label* label, juce::TextEditor& editor)
{
    if (label != &nameLabel)
        return;
    // The label opens a fresh editor for each edit, so the gate is installed each time and an
    // earlier note is cleared first.
    showNameNote({});
    NameEntryGate::install(editor, "name", [this](const juce::String& note) { showNameNote(note); });
}

void LibrarianComponent::editorHidden(juce::Label* label, juce::TextEditor&)
{
    if (label == &nameLabel)
        showNameNote({});
}

void LibrarianComponent::showNameNote(const juce::String& note)
{
    if (note == nameNote)
        return;
    nameNote = note;
    // paint draws the note, so only its own area needs repainting as the user types.
    repaint(kNameNoteArea);
}

void LibrarianComponent::labelTextChanged(juce::Label* label)
{
    if (label != &nameLabel)
        return;
    renameCurrentPreset(nameLabel.getText());
    // Fills the label from the library again, so a refused or postponed rename shows the name that
    // still holds.
    refresh();
}

// ---------------------------------------------------------------- list

void LibrarianComponent::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list can ask for a row that the latest filter has just removed.
    if (row < 0 || row >= filteredPresets.size())
        return;
    const auto& record = filteredPresets.getReference(row);
    g.setColour(juce::Colour(ZNColours::accent));
    g.fillRect(0, 0, width, 1);
    if (selected)
    {
        g.setColour(juce::Colour(ZNColours::selection));
        g.fillRect(0, 0, width, height);
    }
    // Drawn after the selection's fill, which would otherwise cover it. In a row 52 high the bar
    // is 5 units wide.
    if (isCurrentPresetRow(row))
    {
        g.setColour(juce::Colour(ZNColours::text));
        g.fillRect(0, 0, height / 10, height);
    }
    if (library.isFavourite(record.key))
        g.drawImage(starFilled, { 11.0f, 10.0f, 33.0f, 31.0f }, juce::RectanglePlacement::stretchToFit);

    g.setFont(fontForStyle("Book", 30.0f));
    g.setColour(juce::Colour(ZNColours::text));
    const auto left = juce::Justification::centredLeft;
    drawTextInReadingOrder(g, shownPresetName(record.name), { 66, 0, 325, height }, left, true);
    drawTextInReadingOrder(g, record.tags.joinIntoString(" "), { 393, 0, 335, height }, left, true);
    drawTextInReadingOrder(g, record.author, { 730, 0, 172, height }, left, true);

    if (record.sourceIndex >= 0)
    {
        // A third of 52 is 17. With the scroll bar showing, the row is 949 - 11 = 938 wide, so the
        // badge spans 904 to 921, just past the author column's end at 902.
        const int s = height / 3;
        g.drawImage(badgeF, juce::Rectangle<int>(width - 2 * s, s, s, s).toFloat(),
                    juce::RectanglePlacement::stretchToFit);
    }
}

void LibrarianComponent::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (row < 0 || row >= filteredPresets.size())
        return;
    // A click in the star column only changes the favourite; the preset that is playing stays
    // loaded.
    if (e.x < kStarColumnShare * list.getWidth())
    {
        library.toggleFavourite(filteredPresets.getReference(row).key);
        library.notifyPresetChanged();
        list.repaint();
        return;
    }
    library.selectPreset(row);
    if (processor.isPreviewActive())
        loadRow(row);
}

void LibrarianComponent::returnKeyPressed(int)
{
    // The row passed in is ignored in favour of the first selected one, which is -1 when there is
    // none.
    const int row = list.getSelectedRow(0);
    if (row < 0)
        return;
    library.selectPreset(row);
    if (processor.isPreviewActive())
        loadRow(row);
}

// ---------------------------------------------------------------- buttons, text, timers

void LibrarianComponent::buttonClicked(juce::Button* button)
{
    if (button == &filterButton)
    {
        // refresh does the rest: it shows or hides the panel and builds its picture if it is now
        // open.
        filterPanelOpen = !filterPanelOpen;
        refresh();
    }
    else if (button == &initButton)
    {
        resetOnScreenKeys();
        library.resetToInit();
    }
    else if (button == &exportButton)
    {
        // An empty reason means there is nothing to report.
        const juce::String reason = library.shareCurrentPreset();
        if (reason.isNotEmpty() && showAlert)
            showAlert("This preset cannot be shared", reason);
    }
    else if (button == &deleteButton)
    {
        if (auto* popup = host.getDeletePopup())
            popup->show();
    }
    else if (button == &favouritesStarArea)
        favouritesOnlyToggle.triggerClick();
    else if (button == &userOnlyToggle || button == &favouritesOnlyToggle)
    {
        // A click on the star beside the headers arrives here as well, through the toggle it
        // triggers, so the filter changes in one place.
        applyFilters();
        startTimer(filterStateTimer, kFilterStateDelayMs);
    }
    else if (button == &sortName || button == &sortTags || button == &sortAuthor)
        sortHeaderClicked(button);
    else if (button == &clearButton)
    {
        // The whole filter is emptied before it is applied, and the toggles send no notification.
        // The rebuild then recreates the tag and author buttons switched off.
        selectedTags.clear();
        selectedGroups.clear();
        searchText.clear();
        searchField.setText({});
        userOnlyToggle.setToggleState(false, juce::dontSendNotification);
        favouritesOnlyToggle.setToggleState(false, juce::dontSendNotification);
        applyFilters();
        rebuildFilterButtons();
        // After the rebuild, which starts the same timer at its usual delay.
        startTimer(filterStateTimer, 5);
    }
    else
    {
        for (auto& b : tagFilterButtons)
            if (b.get() == button)
            {
                // The clicked button has already toggled itself, so the buttons need no rebuild
                // and it survives its own click.
                toggleInList(selectedTags, button->getButtonText(), button->getToggleState());
                applyFilters();
                startTimer(filterStateTimer, kFilterStateDelayMs);
                return;
            }
        for (auto& b : groupFilterButtons)
            if (b.get() == button)
            {
                toggleInList(selectedGroups, button->getButtonText(), button->getToggleState());
                applyFilters();
                startTimer(filterStateTimer, kFilterStateDelayMs);
                return;
            }
        if (!tagEditorButtons.empty() && button == tagEditorButtons.front().get())
        {
            if (showNewTagPopup)
                showNewTagPopup();
            return;
        }
        for (auto& b : tagEditorButtons)
            if (b.get() == button)
            {
                // The text is copied because refresh destroys the button. Whether to add or remove
                // is decided by the preset's tags and not by the button's state, and removing
                // takes out each spelling that reads the same. The new list is stored before the
                // library is notified, and current is not used after refresh.
                const juce::String tag = button->getButtonText();
                auto& current = library.getCurrentPreset();
                juce::StringArray tags = current.tags;
                tags.removeEmptyStrings();
                if (fold::indexOfSameText(tags, tag) >= 0)
                    removeSameText(tags, tag);
                else if (tags.size() < kMaxTagsPerPreset)
                    tags.add(tag);
                current.tags = tags;
                library.notifyPresetModified();
                updateUnsavedMarks();
                // Deletes the clicked button; JUCE's click dispatch checks for that.
                refresh();
                return;
            }
    }
}

void LibrarianComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    if (searchField.holds(editor))
    {
        // The list follows each change at once; only the state of the filter button waits for the
        // timer.
        searchText = searchField.getText().trim();
        applyFilters();
        startTimer(filterStateTimer, kFilterStateDelayMs);
    }
    else if (notesEditor.holds(editor))
    {
        // Typing restarts the delay, so the notes reach the library once, after a pause, and not
        // for each letter.
        startTimer(notesTimer, kNotesDelayMs);
        updateUnsavedMarks();
    }
}

void LibrarianComponent::timerCallback(int timerId)
{
    // JUCE timers repeat until stopped; stopping first makes each of them fire once.
    stopTimer(timerId);
    if (timerId == notesTimer)
    {
        // Removes characters that XML cannot hold before the notes are stored. The text in the
        // field itself is left as typed.
        library.getCurrentPreset().notes = xml::withXmlCharactersOnly(notesEditor.getText()).trim();
        library.notifyPresetModified();
        updateUnsavedMarks();
    }
    else if (timerId == filterStateTimer)
        updateFilterState();
}

// ---------------------------------------------------------------- drawing and layout

void LibrarianComponent::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(ZNColours::text));
    g.setFont(fontForStyle("Regular", 63.0f));
    g.drawText("Library", 60, 35, 188, 73, juce::Justification::centredLeft);

    g.setFont(fontForStyle("Book", 28.0f));
    g.setColour(juce::Colour(ZNColours::grey));
    // The count has the room up to the filter button: "2306 Presets" never ends in "...".
    g.drawText(juce::String(filteredPresets.size()) + " Presets", 58, 120, filterButton.getX() - 58, 25,
               juce::Justification::centredLeft);
    g.drawText("Preset Name", 1144, 120, 144, 25, juce::Justification::centredLeft);
    g.setColour(juce::Colour(ZNColours::yellow));
    // A long note is squeezed to no less than 70 percent of its width on its single line.
    g.drawFittedText(nameNote, kNameNoteArea, juce::Justification::centredRight, 1, 0.7f);
    g.setColour(juce::Colour(ZNColours::grey));
    g.drawText("Author", 1144, 287, 115, 25, juce::Justification::centredLeft);
    g.drawText("Date", 1457, 287, 115, 25, juce::Justification::centredLeft);
    g.drawText("Notes", 1144, 379, 115, 25, juce::Justification::centredLeft);
    g.drawText("Tags", 1144, 717, 115, 25, juce::Justification::centredLeft);
    g.setColour(juce::Colour(ZNColours::yellow));
    if (unsavedNotes)
        g.drawText(kUnsavedText, 1260, 379, 526, 25, juce::Justification::centredRight);
    if (unsavedTags)
        g.drawText(kUnsavedText, 1260, 717, 526, 25, juce::Justification::centredRight);

    // The star is painted here because favouritesStarArea has no image of its own and only takes
    // the clicks.
    g.drawImage(favouritesOnlyToggle.getToggleState() ? starFilled : starOutline, { 69.0f, 176.0f, 33.0f, 31.0f },
                juce::RectanglePlacement::stretchToFit);

    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.fillRect(1067, 0, 4, getHeight());

    const auto fb = filterButton.getBounds().toFloat();
    // While the panel is open the button gets an outline: a light shape with the panel colour laid
    // over it 2 units further in, so 299 by 53 leaves 295 by 49.
    if (filterPanel.isVisible())
    {
        g.setColour(juce::Colour(ZNColours::text));
        g.fillRoundedRectangle(fb, 8.0f);
        auto inner = filterButton.getBounds().reduced(2);
        inner.setSize(juce::jmax(0, inner.getWidth()), juce::jmax(0, inner.getHeight()));
        g.setColour(juce::Colour(ZNColours::panel));
        g.fillRoundedRectangle(inner.toFloat(), 6.0f);
    }
    else
    {
        g.setColour(juce::Colour(ZNColours::panel));
        g.fillRoundedRectangle(fb, 6.0f);
    }

    // A parent paints before its children, so these boxes end up behind the search field, the name
    // and the notes.
    g.setColour(juce::Colour(ZNColours::panel));
    g.fillRoundedRectangle(707.0f, 43.0f, 300.0f, 53.0f, 8.0f);
    g.fillRoundedRectangle(nameBox.toFloat(), 8.0f);
    g.fillRoundedRectangle(notesBox.toFloat(), 8.0f);
    g.drawImage(magnifier, { 726.0f, 61.0f, 20.0f, 20.0f }, juce::RectanglePlacement::stretchToFit);

    // Repeats the line that tops each row, so an empty list keeps its upper edge.
    if (filteredPresets.isEmpty())
    {
        const auto lb = list.getBounds();
        g.setColour(juce::Colour(ZNColours::accent));
        g.fillRect(lb.getX(), lb.getY(), lb.getWidth(), 1);
        g.setFont(fontForStyle("Book", 28.0f));
        g.setColour(juce::Colour(ZNColours::grey));
        g.drawText("Empty", lb.getX(), lb.getY() + 20, lb.getWidth(), lb.getHeight(), juce::Justification::centredTop);
    }
}

void LibrarianComponent::resized()
{
    // The boxes come first: the name and notes are inset from them, and paint fills them. The
    // filter panel and the tag viewport are missing here because their size depends on their
    // contents; the two rebuild methods place them.
    nameBox = { 1139, 156, 647, 106 };
    notesBox = { 1144, 415, 647, 274 };
    // At 52 units a row, a height of 892 shows 17 whole rows and a little of the next.
    list.setBounds(58, 214, 949, 892);
    filterButton.setBounds(388, 43, 299, 53);
    initButton.setBounds(1125, 38, 64, 64);
    exportButton.setBounds(1666, 38, 64, 64);
    deleteButton.setBounds(1750, 38, 64, 64);
    nameLabel.setBounds(nameBox.reduced(20));
    notesEditor.setBounds(notesBox.reduced(20));
    authorLabel.setBounds(1139, 313, 397, 45);
    dateLabel.setBounds(1452, 313, 340, 45);
    searchField.setBounds(751, 53, 256, 53);
    sortName.setBounds(79, 175, 204, 30);
    // Wide enough that its arrow keeps the same distance from "Tags" as the other headers' do.
    sortTags.setBounds(406, 175, 132, 30);
    sortAuthor.setBounds(743, 175, 137, 30);
    favouritesStarArea.setBounds(69, 176, 44, 31);
}
} // namespace velmora
