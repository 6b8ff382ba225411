#pragma once
// The store page of the preset panel: the expansion packs of the catalogue as a scrolling grid
// of tiles under a search field, the pack page that one tile opens, auditions of pack presets
// through the processor, and the pack builder as a hidden overlay over the grid. Message thread
// only.

#include "browser/store_pack_detail.h"
#include "browser/store_share_component.h"
#include "editor/preset_panel.h"
#include "widgets/small_controls.h"

namespace velmora
{
// A catalogue picture: JUCE's base-64 text of an image file's bytes, decoded by whichever
// registered image format recognises them; a null image when it cannot be read.
juce::Image decodeThumbnail(const juce::String& thumbnailText);

class StoreItemComponent : public juce::Component
{
public:
    static constexpr int kWidth = 307;
    static constexpr int kHeight = 407;

    explicit StoreItemComponent(StoreItem* item);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void refresh();
    void loadThumbnail(const juce::String& thumbnailText);
    // An installed pack (its presets are in the library) shows kInstalledText, not a price.
    void setInstalled(bool installed);
    static constexpr const char* kInstalledText = "Installed";

    StoreItem* getItem() const { return item; }
    bool hasThumbnail() const { return thumbnail.isValid(); }
    // "NEW!", "SALE" or empty, as the flag asks.
    juce::String getBadgeText() const;
    juce::Colour getBadgeColour() const;
    juce::Rectangle<float> getBadgeArea() const { return badgeArea; }
    juce::Rectangle<float> getThumbnailArea() const { return thumbnailArea; }
    juce::Label& getNameLabel() { return nameLabel; }
    juce::Label& getPriceLabel() { return priceLabel; }

private:
    StoreItem* item;
    bool installed = false;
    juce::Image thumbnail;
    juce::Label nameLabel;
    juce::Label priceLabel;
    juce::Rectangle<float> thumbnailArea, badgeArea;
};

class StoreGridView : public juce::Component
{
public:
    static constexpr int kColumns = 5;
    static constexpr int kMargin = 42;

    void setItems(juce::Array<StoreItem*> items);
    const juce::OwnedArray<StoreItemComponent>& getTiles() const { return tiles; }

private:
    juce::OwnedArray<StoreItemComponent> tiles;
};

class StoreComponent : public PresetPanelStore,
                       public juce::TextEditor::Listener,
                       public ZNStoreManagerListener,
                       public juce::ChangeListener
{
public:
    explicit StoreComponent(VelmoraEditor& editor);
    ~StoreComponent() override;

    void setVisible(bool shouldBeVisible) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void storeItemsChanged() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // Null ends the audition.
    void previewPreset(juce::XmlElement* preset);
    void setPreviewEnabled(bool enabled) override;
    // Null returns to the grid.
    void showPack(StoreItem* item);
    // True when every preset of the pack is in the preset library already.
    bool isInstalled(const StoreItem* item) const;
    void openPackBuilder(const juce::Array<PresetRecord>& records) override;
    // The builder is about to delete this item: an audition remembered from it is forgotten.
    void forgetPresetsOf(const StoreItem* item);

    juce::Viewport& getGridViewport() { return viewport; }
    StoreGridView& getGrid() { return grid; }
    StorePackDetail& getPackDetail() { return packDetail; }
    StoreShareComponent& getPackBuilder() { return builder; }
    ZNJuceTextEditor& getSearchField() { return *searchField; }
    const juce::Array<StoreItem*>& getFilteredItems() const { return filteredItems; }
    const juce::XmlElement* getLastAuditionedPreset() const { return lastPreviewedPreset; }
    VelmoraEditor& getEditor() { return editor; }

private:
    // True when the element still belongs to a catalogue item or to the builder's item.
    bool isKnownPreset(const juce::XmlElement* preset) const;

    juce::Viewport viewport;
    StoreGridView grid;
    StoreShareComponent builder;
    juce::XmlElement* lastPreviewedPreset = nullptr;
    VelmoraEditor& editor;
    PluginPresetManager& library;
    ZNStoreManager& catalogue;
    StorePackDetail packDetail;
    juce::Array<StoreItem*> filteredItems;
    ShownTextField<ZNJuceTextEditor> searchField;
    juce::String searchText;
    juce::Image magnifier;
};
} // namespace velmora
