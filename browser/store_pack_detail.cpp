/*
 * Shows one pack and keeps its preset rows, their order and the audition in step. showPack copies
 * the pack's texts into labels and reads its preset elements into records; applySort reorders the
 * records, and the list box fetches its rows through the model methods. Choosing a row leads to
 * previewSelectedPreset, which hands the store the element found through the record's sourceIndex,
 * not the row number. The pack is borrowed, so it must live until showPack is given another one or
 * null.
 */
#include "browser/store_pack_detail.h"

#include "browser/store_component.h"
#include "lookandfeel/reading_order.h"
#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
constexpr int kPackRowHeight = 52;
constexpr int kPackScrollBar = 11;

void styleLabel(juce::Label& label, const char* style, float height, juce::uint32 colour)
{
    label.setFont(fontForStyle(style, height));
    label.setColour(juce::Label::textColourId, juce::Colour(colour));
}
} // namespace

StorePackDetail::StorePackDetail(StoreComponent& s, VelmoraEditor* e, ZNStoreManager& c)
    : store(s), editor(e), catalogue(c)
{
    list.setModel(this);
    list.setRowHeight(kPackRowHeight);
    list.setColour(juce::ListBox::backgroundColourId, juce::Colour(0x00000000));
    list.getViewport()->setScrollBarThickness(kPackScrollBar);
    // A vertical step is one row high, so stepping from a row boundary lands on another boundary.
    list.getViewport()->setSingleStepSizes(20, kPackRowHeight);

    backButton.setLookAndFeel(&backLookAndFeel);
    for (auto* header : { &sortName, &sortTags, &sortAuthor })
    {
        header->setLookAndFeel(&sortLookAndFeel);
        // JUCE flips the toggle before it tells the listeners, so buttonClicked reads the new
        // state.
        header->setClickingTogglesState(true);
    }

    styleLabel(nameLabel, "Bold", 66.0f, ZNColours::text);
    // 28 units: capitals of 8 px at the editor's default (half) size, the smallest that reads.
    styleLabel(authorCaption, "Book", 28.0f, ZNColours::grey);
    styleLabel(dateLabel, "Book", 28.0f, ZNColours::grey);
    styleLabel(descriptionLabel, "Book", 28.0f, ZNColours::text);
    styleLabel(authorLabel, "Bold", 35.75f, ZNColours::text);
    styleLabel(countLabel, "Bold", 35.75f, ZNColours::text);
    styleLabel(priceLabel, "Bold", 35.75f, ZNColours::yellow);
    authorCaption.setText("Author", juce::dontSendNotification);

    for (juce::Component* c : { (juce::Component*) &list, (juce::Component*) &backButton,
                                (juce::Component*) &sortName, (juce::Component*) &sortTags,
                                (juce::Component*) &sortAuthor, (juce::Component*) &nameLabel,
                                (juce::Component*) &authorCaption, (juce::Component*) &authorLabel,
                                (juce::Component*) &dateLabel, (juce::Component*) &countLabel,
                                (juce::Component*) &descriptionLabel, (juce::Component*) &priceLabel })
        addAndMakeVisible(c);
}

// Members die in reverse order of declaration: the look-and-feels go before the buttons that use
// them, and the records before the list that asks for them. Detaching everything here keeps the
// survivors from reaching dead objects.
StorePackDetail::~StorePackDetail()
{
    backButton.setLookAndFeel(nullptr);
    for (auto* header : { &sortName, &sortTags, &sortAuthor })
        header->setLookAndFeel(nullptr);
    list.setModel(nullptr);
}

// Null empties the rows and the picture but leaves the label texts as they were. The sort mode
// carries over from the pack shown before, so new rows appear in the order last chosen.
void StorePackDetail::showPack(StoreItem* newItem)
{
    item = newItem;
    if (item != nullptr)
    {
        nameLabel.setText(item->name, juce::dontSendNotification);
        priceLabel.setText(item->price, juce::dontSendNotification);
        descriptionLabel.setText(item->description, juce::dontSendNotification);
        authorLabel.setText(item->author, juce::dontSendNotification);
        dateLabel.setText(item->date, juce::dontSendNotification);
        countLabel.setText(juce::String(item->presets.size()) + " Presets", juce::dontSendNotification);
        thumbnail = decodeThumbnail(item->thumbnail);
    }
    else
        thumbnail = {};

    records.clearQuick();
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    if (item != nullptr)
        for (int i = 0; i < item->presets.size(); ++i)
        {
            auto record = PresetRecord::fromXmlText(item->presets[i]->toString(format));
            // The record remembers its element, so any sort keeps each row's audition.
            record.sourceIndex = i;
            records.add(record);
        }

    // The selection is dropped before the rows are sorted and counted anew; a row number kept from
    // the previous pack would point at an unrelated preset.
    updatePackControls();
    applySort();
    setVisible(true);
    repaint();
}

void StorePackDetail::updatePackControls()
{
    // Replaces the plain price that showPack has just set when the store counts the pack as
    // installed.
    if (item != nullptr)
        priceLabel.setText(store.isInstalled(item) ? juce::String(StoreItemComponent::kInstalledText) : item->price,
                           juce::dontSendNotification);
    clearSelection();
}

// Modes come in pairs: 1 and 2 sort by name, 3 and 4 by tags, 5 and 6 by author, and the even one
// of a pair is descending. Mode 4, for instance, fails the first test, passes the second and has
// no remainder, so it sorts by tags, descending. The active header is opaque, the others half
// faded.
void StorePackDetail::applySort()
{
    if (records.size() >= 2)
    {
        const bool descending = sortMode % 2 == 0;
        if (sortMode <= 2)
            PluginPresetManager::sortPresetsByName(records, descending);
        else if (sortMode <= 4)
            PluginPresetManager::sortPresetsByTags(records, descending);
        else
            PluginPresetManager::sortPresetsByAuthor(records, descending);
    }
    sortName.setAlpha(sortMode <= 2 ? 1.0f : 0.5f);
    sortTags.setAlpha(sortMode == 3 || sortMode == 4 ? 1.0f : 0.5f);
    sortAuthor.setAlpha(sortMode >= 5 ? 1.0f : 0.5f);
    list.updateContent();
    // A sort leaves the row count unchanged, so the rows are repainted explicitly to show their
    // new contents.
    list.repaint();
}

void StorePackDetail::buttonClicked(juce::Button* button)
{
    if (button == &backButton)
    {
        if (auto* owner = findParentComponentOfClass<StoreComponent>())
        {
            owner->getGridViewport().setVisible(true);
            setVisible(false);
            owner->storeItemsChanged();
        }
        return;
    }
    // The header toggled itself: on picks its descending mode, off the ascending one.
    const int ascending = button == &sortName ? 1 : button == &sortTags ? 3 : button == &sortAuthor ? 5 : 0;
    if (ascending == 0)
        return;
    // Tags switched on gives 3 + 1 = 4, switched off gives 3. The headers keep separate toggles,
    // so returning to one flips it from where it was left.
    sortMode = button->getToggleState() ? ascending + 1 : ascending;
    applySort();
}

int StorePackDetail::getNumRows() { return records.size(); }

void StorePackDetail::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // JUCE may ask to paint row numbers past the end of the list.
    if (row < 0 || row >= records.size())
        return;
    g.setColour(juce::Colour(ZNColours::accent));
    g.fillRect(0, 0, width, 1);
    if (selected)
    {
        g.setColour(juce::Colour(ZNColours::selection));
        g.fillRect(0, 0, width, height);
        // The bar, 5 pixels wide at a row height of 52, marks the row that getSelectedPresetXml
        // would use, even if several were selected.
        if (list.getSelectedRow() == row)
        {
            g.setColour(juce::Colour(ZNColours::text));
            g.fillRect(0, 0, height / 10, height);
        }
    }
    const auto& record = records.getReference(row);
    g.setFont(fontForStyle("Book", 30.0f));
    g.setColour(juce::Colour(ZNColours::text));
    const auto left = juce::Justification::centredLeft;
    // The x positions count from the list's left edge at 68: author text at 818 starts at 886 on
    // the page, beneath its header, which spans 825 to 1006.
    drawFittedTextInReadingOrder(g, shownPresetName(record.name), { 86, 0, 325, height }, left, 1, 1.0f);
    drawFittedTextInReadingOrder(g, record.tags.joinIntoString(" "), { 413, 0, 335, height }, left, 1, 1.0f);
    drawFittedTextInReadingOrder(g, record.author, { 818, 0, 250, height }, left, 1, 1.0f);
}

// Clicking a row that is already selected changes no selection, so selectedRowsChanged stays
// silent; this repeats the audition in that case.
void StorePackDetail::listBoxItemClicked(int row, const juce::MouseEvent&)
{
    if (row == lastClickedRow)
        previewSelectedPreset();
    lastClickedRow = row;
}

void StorePackDetail::selectedRowsChanged(int lastRowSelected)
{
    if (lastRowSelected != lastSelectedRow)
    {
        lastSelectedRow = lastRowSelected;
        previewSelectedPreset();
    }
}

void StorePackDetail::returnKeyPressed(int) { previewSelectedPreset(); }

// Maps the row back to the pack: if a sort moved element 5 to row 0, selecting row 0 returns
// presets[5]. The element still belongs to the pack.
juce::XmlElement* StorePackDetail::getSelectedPresetXml()
{
    const int row = list.getSelectedRow();
    if (item == nullptr || row < 0 || row >= records.size())
        return nullptr;
    return item->presets[records.getReference(row).sourceIndex];
}

void StorePackDetail::previewSelectedPreset()
{
    if (auto* owner = findParentComponentOfClass<StoreComponent>())
        owner->previewPreset(getSelectedPresetXml());
}

// If a row was selected, JUCE answers with selectedRowsChanged(-1), and the store is then handed a
// null preset.
void StorePackDetail::clearSelection() { list.deselectAllRows(); }

void StorePackDetail::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(ZNColours::background));

    const auto b = backButton.getBounds().toFloat();
    g.setColour(juce::Colour(ZNColours::text));
    juce::Path chevron;
    // With the button at x 30, the stroke runs from 33 to its tip at 18 and back to 33. The page
    // draws it because the tip lies outside the button.
    chevron.startNewSubPath(b.getX() + 3.0f, b.getY());
    chevron.lineTo(b.getX() - 12.0f, b.getY() + b.getHeight() / 2.0f);
    chevron.lineTo(b.getX() + 3.0f, b.getBottom());
    g.strokePath(chevron, juce::PathStrokeType(3.0f));

    g.setColour(juce::Colour(ZNColours::accent));
    g.fillRoundedRectangle(thumbnailArea, 14.0f);
    if (thumbnail.isValid())
        g.drawImage(thumbnail, thumbnailArea, juce::RectanglePlacement::stretchToFit);
    else
    {
        // Centres a 70 by 78 box in the picture square: cx is 68 + 171 = 239 and cy is 126 + 167 =
        // 293.
        const float cx = thumbnailArea.getX() + (thumbnailArea.getWidth() - 70.0f) / 2.0f;
        const float cy = thumbnailArea.getY() + (thumbnailArea.getHeight() - 78.0f) / 2.0f;
        juce::Path triangle;
        triangle.addTriangle(cx, cy, cx, cy + 78.0f, cx + 70.0f, cy + 39.0f);
        g.setColour(juce::Colour(ZNColours::text));
        g.fillPath(triangle);
    }

    // The list's background is transparent, so this text, painted by the page beneath it, shows
    // through.
    if (records.isEmpty())
    {
        const auto lb = list.getBounds();
        g.setColour(juce::Colour(ZNColours::accent));
        g.fillRect(lb.getX(), lb.getY(), lb.getWidth(), 1);
        g.setFont(fontForStyle("Book", 28.0f));
        g.setColour(juce::Colour(ZNColours::grey));
        g.drawText("Empty", lb.getX(), lb.getY() + 20, lb.getWidth(), lb.getHeight(), juce::Justification::centredTop,
                   true);
    }
}

void StorePackDetail::resized()
{
    backButton.setBounds(30, 64, 178, 28);
    nameLabel.setBounds(550, 123, 469, 84);
    authorCaption.setBounds(550, 201, 200, 32);
    dateLabel.setBounds(846, 201, 200, 32);
    authorLabel.setBounds(550, 231, 290, 46);
    countLabel.setBounds(846, 231, 144, 46);
    descriptionLabel.setBounds(550, 301, 635, 159);
    priceLabel.setBounds(550, 506, 250, 33);
    sortName.setBounds(93, 600, 270, 39);
    sortTags.setBounds(420, 600, 151, 39);
    sortAuthor.setBounds(825, 600, 181, 39);
    // The height of 490 holds nine full rows of 52 and 22 pixels of a tenth.
    list.setBounds(68, 645, 1113, 490);
}
} // namespace velmora
