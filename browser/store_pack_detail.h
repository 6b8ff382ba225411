#pragma once
// The pack page of the store: one pack's name, author, date, description, price, preset count
// and picture, and a list of its presets that sorts by name, tags or author. Selecting or
// clicking a row auditions that preset through the store without loading it. The shown pack
// belongs to the catalogue or to the pack builder; the page never owns it. Message thread only.

#include "lookandfeel/button_look_and_feels.h"
#include "presets/plugin_preset_manager.h"
#include "presets/store_manager.h"
#include "widgets/bound_widgets.h"

namespace velmora
{
class StoreComponent;
class VelmoraEditor;

class StorePackDetail : public juce::Component, public juce::Button::Listener, public juce::ListBoxModel
{
public:
    StorePackDetail(StoreComponent& store, VelmoraEditor* editor, ZNStoreManager& catalogue);
    ~StorePackDetail() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked(int, const juce::MouseEvent&) override {}
    void selectedRowsChanged(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;

    void showPack(StoreItem* item);
    // The price again, and no row selected (which ends an audition a selected row started).
    void updatePackControls();
    void applySort();
    void previewSelectedPreset();
    // The preset element the selected row was read from; null without a selection.
    juce::XmlElement* getSelectedPresetXml();
    void clearSelection();

    const StoreItem* getShownItem() const { return item; }
    // Row order as shown; each record's sourceIndex is the index of its element in the pack.
    const juce::Array<PresetRecord>& getRecords() const { return records; }
    int getSortMode() const { return sortMode; }
    juce::ListBox& getList() { return list; }
    ZNJuceButtonText& getBackButton() { return backButton; }
    ZNJuceButtonText& getSortNameButton() { return sortName; }
    ZNJuceButtonText& getSortTagsButton() { return sortTags; }
    ZNJuceButtonText& getSortAuthorButton() { return sortAuthor; }
    const juce::Label& getNameLabel() const { return nameLabel; }
    const juce::Label& getPriceLabel() const { return priceLabel; }
    const juce::Label& getCountLabel() const { return countLabel; }
    bool hasThumbnail() const { return thumbnail.isValid(); }

private:
    StoreComponent& store;
    VelmoraEditor* editor;
    ZNStoreManager& catalogue;
    ZNJuceButtonText backButton { "Back to store", this };
    juce::ListBox list;
    juce::Array<PresetRecord> records;
    StoreItem* item = nullptr;
    juce::Image thumbnail;
    juce::Label nameLabel, authorCaption, authorLabel, dateLabel, countLabel, descriptionLabel, priceLabel;
    juce::Rectangle<float> thumbnailArea { 68.0f, 126.0f, 412.0f, 412.0f };
    int sortMode = 1;
    ZNJuceButtonText sortName { "Preset name", this };
    ZNJuceButtonText sortTags { "Tags", this };
    ZNJuceButtonText sortAuthor { "Author", this };
    // None at first, so that the first row chosen auditions whichever row it is.
    int lastSelectedRow = -1;
    int lastClickedRow = -1;
    LibrarianSortButtonLookAndFeel sortLookAndFeel;
    TransparentButtonLookAndFeel backLookAndFeel;
};
} // namespace velmora
