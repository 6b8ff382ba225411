/*
 * Draws the store page: it turns the catalogue's packs into clickable tiles, filters them by the
 * search text, and switches between the grid, the page of one pack and the pack builder. Changes
 * to the catalogue, the search text or the page's visibility lead to storeItemsChanged, which
 * reloads the catalogue, filters it, rebuilds the tiles and marks the installed packs. A click
 * travels from a tile up to its store, which hides the grid and opens the pack page. Tiles and the
 * filtered list hold plain pointers into the catalogue, so they must be rebuilt whenever it
 * changes. The remembered audition is such a pointer too, and is checked against the packs before
 * it is played again.
 */
#include "browser/store_component.h"

#include "common/image_decoding.h"
#include "common/string_fold.h"
#include <cstdio>

#include "editor/velmora_editor.h"
#include "lookandfeel/velmora_art.h"
#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
constexpr int kMaxSearchLength = 60;
constexpr int kViewportBottom = 1125;
constexpr int kTilePadding = 20;
constexpr int kTileThumbnailHeight = 265;
constexpr int kBadgeWidth = 115;
constexpr int kBadgeHeight = 42;
constexpr int kTileNameHeight = 34;
constexpr int kTilePriceHeight = 34;
constexpr int kTilePriceIndent = 60;
// Far above any thumbnail a pack is built with.
constexpr int kMaxPackThumbnailSide = 4096;
} // namespace

juce::Image decodeThumbnail(const juce::String& thumbnailText)
{
    juce::MemoryBlock bytes;
    // Empty text, undecodable text and text that yields no bytes return a null image silently; a
    // message is printed only when there were bytes but no picture came of them.
    if (thumbnailText.isEmpty() || !decodeBase64Block(thumbnailText, bytes) || bytes.isEmpty())
        return {};
    // A pack's picture is outside input: a damaged one must show the placeholder, not end the
    // process in the framework's decoder.
    juce::String problem;
    juce::Image image = decodeImageSafely(bytes.getData(), bytes.getSize(), kMaxPackThumbnailSide, problem);
    if (!image.isValid())
        std::printf("StoreComponent: a pack thumbnail was not shown: %s\n", problem.toRawUTF8());
    return image;
}

// ---------------------------------------------------------------- tile

StoreItemComponent::StoreItemComponent(StoreItem* shown) : item(shown)
{
    nameLabel.setFont(fontForStyle("Book", 34.0f));
    nameLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    // Clicks on the name open the pack; the price label keeps its own mouse handling.
    nameLabel.setInterceptsMouseClicks(false, false);
    // 28 units: capitals of 8 px at the editor's default (half) size; the label's whole height
    // goes to the text.
    priceLabel.setFont(fontForStyle("Book", 28.0f));
    priceLabel.setBorderSize({});
    priceLabel.setJustificationType(juce::Justification::centredRight);
    priceLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::yellow));
    addAndMakeVisible(nameLabel);
    addAndMakeVisible(priceLabel);
    refresh();
}

// Copies the item's current values into the labels. A tile without an item keeps blank labels and
// the placeholder picture.
void StoreItemComponent::refresh()
{
    if (item == nullptr)
        return;
    nameLabel.setText(item->name, juce::dontSendNotification);
    priceLabel.setText(installed ? juce::String(kInstalledText) : item->price, juce::dontSendNotification);
    loadThumbnail(item->thumbnail);
}

// The flag is stored even without an item. Passing false brings the price back, since the text is
// taken from the item again.
void StoreItemComponent::setInstalled(bool isInstalled)
{
    installed = isInstalled;
    if (item != nullptr)
        priceLabel.setText(installed ? juce::String(kInstalledText) : item->price, juce::dontSendNotification);
}

void StoreItemComponent::loadThumbnail(const juce::String& thumbnailText)
{
    // A picture that cannot be decoded leaves the previous one in place, so the placeholder
    // appears only if none was ever loaded.
    const auto decoded = decodeThumbnail(thumbnailText);
    if (decoded.isValid())
        thumbnail = decoded;
}

juce::String StoreItemComponent::getBadgeText() const
{
    const int flag = item != nullptr ? item->flag : 0;
    return flag == 1 ? "NEW!" : flag == 2 ? "SALE" : juce::String();
}

juce::Colour StoreItemComponent::getBadgeColour() const
{
    // Every flag other than 2 gives green, even when there is no badge; paint asks for the colour
    // only after finding badge text.
    return juce::Colour(item != nullptr && item->flag == 2 ? ZNColours::yellow : ZNColours::green);
}

// The store is looked up at the time of the click, so a tile placed outside a StoreComponent
// ignores it.
void StoreItemComponent::mouseDown(const juce::MouseEvent&)
{
    if (auto* store = findParentComponentOfClass<StoreComponent>())
        store->showPack(item);
}

void StoreItemComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(ZNColours::panel));
    g.setColour(juce::Colour(ZNColours::accent));
    g.fillRect(thumbnailArea);

    if (thumbnail.isValid())
    {
        if (!g.getClipBounds().isEmpty())
            g.drawImage(thumbnail, thumbnailArea, juce::RectanglePlacement::stretchToFit);
    }
    else
    {
        // A right-pointing triangle inset in the thumbnail area. At the standard tile size the
        // area is 267 by 265 at (20, 20), giving corners (110, 100), (110, 205) and (197, 152.5).
        // The lower limits of zero flatten the triangle in a small tile rather than turning it
        // inside out.
        const float x = thumbnailArea.getX() + 90.0f;
        const float y = thumbnailArea.getY() + 80.0f;
        const float d = juce::jmax(0.0f, thumbnailArea.getHeight() - 160.0f);
        const float reach = juce::jmax(0.0f, thumbnailArea.getWidth() - 180.0f);
        juce::Path triangle;
        triangle.addTriangle(x, y, x, y + d, x + reach, y + d / 2.0f);
        g.setColour(juce::Colour(ZNColours::text));
        g.fillPath(triangle);
    }

    g.setFont(fontForStyle("Bold", 28.0f));
    const auto badge = getBadgeText();
    if (badge.isNotEmpty())
    {
        // Rounded only at the top-right and bottom-left: the badge sits in the tile's corner.
        g.setColour(getBadgeColour());
        g.fillRoundedRectangle(badgeArea, 11.0f);
        // All four corners were rounded above; filling the top-left and bottom-right quarters
        // squares those two again. For a badge of 115 by 42 each quarter is 57.5 by 21.
        const auto half = badgeArea.withSize(badgeArea.getWidth() / 2.0f, badgeArea.getHeight() / 2.0f);
        g.fillRect(half);
        g.fillRect(half.withPosition(badgeArea.getCentre()));
        g.setColour(juce::Colour(ZNColours::nearBlack));
        g.drawText(badge, badgeArea, juce::Justification::centred, true);
    }
}

// Strips are cut from the padded area in turn, each limited to what is left, so a short tile loses
// its price first and its picture last. At 307 by 407 the picture takes y 20 to 285 and the name
// 305 to 339. That leaves 28 units for the price, from 359 to 387, rather than the 34 its constant
// allows.
void StoreItemComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    auto area = getLocalBounds().reduced(kTilePadding);
    area.setSize(juce::jmax(0, area.getWidth()), juce::jmax(0, area.getHeight()));
    thumbnailArea = area.removeFromTop(juce::jmin(kTileThumbnailHeight, area.getHeight())).toFloat();
    badgeArea = juce::Rectangle<int>(w - juce::jmin(w, kBadgeWidth), 0, juce::jmin(w, kBadgeWidth),
                                     juce::jmin(h, kBadgeHeight))
                    .toFloat();
    area.removeFromTop(juce::jmin(kTilePadding, area.getHeight()));
    nameLabel.setBounds(area.removeFromTop(juce::jmin(kTileNameHeight, area.getHeight())));
    area.removeFromTop(juce::jmin(kTilePadding, area.getHeight()));
    auto priceRow = area.removeFromBottom(juce::jmin(kTilePriceHeight, area.getHeight()));
    priceRow.removeFromLeft(juce::jmin(kTilePriceIndent, priceRow.getWidth()));
    priceLabel.setBounds(priceRow);
}

// ---------------------------------------------------------------- grid

void StoreGridView::setItems(juce::Array<StoreItem*> items)
{
    // Deletes the old tiles, so no pointer to one may be kept across this call.
    tiles.clear();
    int bottom = 0;
    for (int i = 0; i < items.size(); ++i)
    {
        auto* tile = tiles.add(new StoreItemComponent(items[i]));
        // Tiles run row by row. With five columns, index 7 lands in column 2 of row 1, at x = 42 +
        // 2 * 349 = 740 and y = 42 + 449 = 491.
        tile->setBounds(kMargin + (i % kColumns) * (StoreItemComponent::kWidth + kMargin),
                        kMargin + (i / kColumns) * (StoreItemComponent::kHeight + kMargin), StoreItemComponent::kWidth,
                        StoreItemComponent::kHeight);
        addAndMakeVisible(tile);
        bottom = tile->getBottom();
    }
    // The last tile is in the lowest row, so its bottom is the height needed. With no items the
    // height becomes 0.
    setSize(getWidth(), bottom);
}

// ---------------------------------------------------------------- store

std::unique_ptr<PresetPanelStore> createPresetPanelStore(VelmoraEditor& editor)
{
    return std::make_unique<StoreComponent>(editor);
}

StoreComponent::StoreComponent(VelmoraEditor& e)
    : editor(e),
      library(e.getProcessor()->getPresetManager()),
      catalogue(e.getProcessor()->getStoreCatalogue()),
      packDetail(*this, &e, catalogue),
      magnifier(art::getImage("iconLibrary"))
{
    searchField.setSetUp([this](ZNJuceTextEditor& field) {
        field.addListener(this);
        field.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
        field.setColour(juce::TextEditor::highlightColourId, juce::Colour(ZNColours::text).withAlpha(0.2f));
        field.setColour(juce::TextEditor::outlineColourId, juce::Colour(0x00000000));
        field.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0x00000000));
        field.setColour(juce::TextEditor::textColourId, juce::Colour(ZNColours::text));
        field.setFont(fontForStyle("Book", 28.0f));
        field.setInputRestrictions(kMaxSearchLength, {});
    });
    addAndMakeVisible(searchField);

    viewport.setScrollBarsShown(true, true);
    // False keeps ownership here: the grid is a member and must not be deleted by the viewport.
    viewport.setViewedComponent(&grid, false);
    addAndMakeVisible(viewport);
    grid.setBounds(0, 0, 1000, 1000);

    // Both overlays start hidden; showPack and openPackBuilder reveal them.
    addChildComponent(packDetail);
    addChildComponent(builder);

    catalogue.addListener(this);
    catalogue.addChangeListener(this);
}

StoreComponent::~StoreComponent()
{
    catalogue.removeListener(this);
    catalogue.removeChangeListener(this);
    // The field may not have been built yet, in which case no listener was added to it.
    if (auto* field = searchField.getIfBuilt())
        field->removeListener(this);
    // The grid is declared after the viewport and so is destroyed before it; the viewport lets go
    // of it first.
    viewport.setViewedComponent(nullptr, false);
}

void StoreComponent::setVisible(bool shouldBeVisible)
{
    // This must come first, because storeItemsChanged returns at once while the component is
    // hidden. Showing the store also leads back from a pack page to the grid.
    juce::Component::setVisible(shouldBeVisible);
    if (!shouldBeVisible)
        return;
    viewport.setVisible(true);
    packDetail.setVisible(false);
    storeItemsChanged();
}

void StoreComponent::storeItemsChanged()
{
    if (!isVisible())
        return;
    // The packs are read when the store is first shown, not when the editor opens.
    catalogue.loadItems();
    filteredItems.clearQuick();
    for (auto* item : catalogue.items)
        if (searchText.isEmpty() || fold::containsIgnoringCase(item->name, searchText))
            filteredItems.add(item);
    grid.setItems(filteredItems);
    // The tiles are new and start as not installed, so the state has to be set after each rebuild.
    for (auto* tile : grid.getTiles())
        tile->setInstalled(isInstalled(tile->getItem()));
    packDetail.updatePackControls();
    repaint();
}

void StoreComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &catalogue)
        storeItemsChanged();
}

void StoreComponent::textEditorTextChanged(juce::TextEditor& field)
{
    if (!searchField.holds(field))
        return;
    // Outer spaces do not count: " bass " searches for "bass", and spaces alone show every pack.
    searchText = searchField.getText().trim();
    storeItemsChanged();
}

bool StoreComponent::isInstalled(const StoreItem* item) const
{
    // The catalogue merges its packs into the library under the pack's name as author.
    if (item == nullptr || item->presets.isEmpty())
        return false;
    for (auto* preset : item->presets)
    {
        // The library is searched by key, so a record with just the name and author is filled in
        // to derive it. One missing preset out of several makes the whole pack count as not
        // installed.
        PresetRecord record;
        record.name = preset->getStringAttribute("name");
        record.author = item->name;
        record.updateKey();
        if (library.indexOfPreset(record.key) < 0)
            return false;
    }
    return true;
}

// The pointer may refer to an element already deleted, so it is only compared with those the packs
// hold and must not be dereferenced here.
bool StoreComponent::isKnownPreset(const juce::XmlElement* preset) const
{
    if (preset == nullptr)
        return false;
    if (auto* own = builder.getItem(); own != nullptr && own->presets.contains(preset))
        return true;
    for (auto* item : catalogue.items)
        if (item->presets.contains(preset))
            return true;
    return false;
}

// Has to be called while the item still exists, since its preset list is read.
void StoreComponent::forgetPresetsOf(const StoreItem* item)
{
    if (item != nullptr && lastPreviewedPreset != nullptr && item->presets.contains(lastPreviewedPreset))
        lastPreviewedPreset = nullptr;
}

void StoreComponent::previewPreset(juce::XmlElement* preset)
{
    // Ending an audition keeps the preset in mind, so the preview toggle can play it again.
    if (preset != nullptr)
        lastPreviewedPreset = preset;
    library.previewPresetXml(preset);
    // Asked after the request, so the selection is cleared both when the audition was ended and
    // when none is running afterwards.
    if (!editor.getProcessor()->isPreviewActive())
        packDetail.clearSelection();
    if (auto* panel = findParentComponentOfClass<PresetPanel>())
        panel->updateTabButtons();
}

void StoreComponent::setPreviewEnabled(bool enabled)
{
    // A pack the remembered preset came from may have gone since (a new builder preview, a
    // catalogue reload): only a preset still held by a pack is auditioned again.
    if (enabled && !isKnownPreset(lastPreviewedPreset))
        lastPreviewedPreset = nullptr;
    // With nothing remembered, enabling passes null as well and no audition starts.
    previewPreset(enabled ? lastPreviewedPreset : nullptr);
}

void StoreComponent::showPack(StoreItem* item)
{
    if (item == nullptr)
    {
        viewport.setVisible(true);
        packDetail.setVisible(false);
        // Rebuilding the tiles here brings their installed labels up to date with the library.
        storeItemsChanged();
        return;
    }
    viewport.setVisible(false);
    packDetail.showPack(item);
    packDetail.toFront(true);
}

void StoreComponent::openPackBuilder(const juce::Array<PresetRecord>& records)
{
    builder.setPresetRecords(records);
    builder.setVisible(true);
    builder.toFront(false);
}

void StoreComponent::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(ZNColours::text));
    g.setFont(fontForStyle("Regular", 63.0f));
    g.drawText("Store", 60, 35, 188, 73, juce::Justification::centredLeft, true);

    g.setColour(juce::Colour(ZNColours::panel));
    g.fillRoundedRectangle(420.0f, 43.0f, 655.0f, 53.0f, 8.0f);
    g.drawImage(magnifier, { 430.0f, 61.0f, 20.0f, 20.0f }, juce::RectanglePlacement::fillDestination);

    // With no tiles the grid has no height, so this text behind the viewport is not covered by it.
    if (filteredItems.isEmpty())
    {
        g.setFont(fontForStyle("Book", 28.0f));
        g.setColour(juce::Colour(ZNColours::grey));
        g.drawText("Empty", viewport.getBounds().translated(0, 80), juce::Justification::centredTop, true);
    }
}

void StoreComponent::resized()
{
    searchField.setBounds(460, 53, 607, 53);
    // The field ends at 106, so the viewport starts at 126 and is 999 units high, whatever the
    // height of the store.
    const int top = searchField.getBottom() + 20;
    viewport.setBounds(20, top, juce::jmax(0, getWidth() - 40), juce::jmax(0, kViewportBottom - top));
    const int s = viewport.getScrollBarThickness();
    // Resizing does not move the tiles: their columns and positions stay as setItems placed them.
    grid.setBounds(s, 0, juce::jmax(0, viewport.getWidth() - 2 * s), viewport.getHeight());
    // Tiles already placed keep the grid as tall as they are, so every row stays reachable.
    if (!grid.getTiles().isEmpty())
        grid.setSize(grid.getWidth(), grid.getTiles().getLast()->getBottom());
    packDetail.setBounds(4, 4, juce::jmax(0, getWidth() - 8), juce::jmax(0, getHeight() - 8));
    // The builder covers just the grid's area and leaves the search field in reach; it uses the
    // viewport bounds set above.
    builder.setBounds(viewport.getBounds());
}
} // namespace velmora
