#pragma once
// The pack builder: a form for a pack's catalogue entry, the list of user preset files that go
// into the pack, "Save" (a ".velmoraPack" document, CR LF, through a temporary file), "Preview
// In Store" (the document read back and opened on the pack page) and "Close". The store owns it
// as a hidden overlay over its grid. Message thread only.

#include "presets/preset_record.h"
#include "presets/store_manager.h"
#include "widgets/bound_widgets.h"
#include "widgets/shown_text_field.h"

#include <functional>
#include <memory>

namespace velmora
{
// Reads a pack document text, or a pack file, into a catalogue item. Anything that is not a
// pack document within the document bounds gives null and says why in `problem`.
std::unique_ptr<StoreItem> readPackText(const juce::String& text, juce::String& problem);
std::unique_ptr<StoreItem> readPackFile(const juce::File& file, juce::String& problem);

class StoreShareComponent : public juce::Component, public juce::Button::Listener
{
public:
    StoreShareComponent();
    ~StoreShareComponent() override;

    void visibilityChanged() override;
    void paint(juce::Graphics&) override {}
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // Replaces the records to pack (only those with a file path take part) and the list shown.
    void setPresetRecords(const juce::Array<PresetRecord>& records);

    // The pack document; null when the thumbnail file names something that cannot be a
    // thumbnail (the reason is then in getBuildProblem).
    std::unique_ptr<juce::XmlElement> buildPackXml();
    const juce::String& getBuildProblem() const { return buildProblem; }
    // The document as "Save" would write it, read back; null when it cannot be read.
    std::unique_ptr<StoreItem> buildStoreItem();
    // Asks for a target and writes the pack there.
    void savePack();
    // Writes the pack to this file; false, with the reason in `problem`, when it could not be
    // written (an existing file is then left as it was).
    bool savePackTo(const juce::File& target, juce::String& problem);
    void previewInStore();

    // The save dialog; tests replace it. An empty file means cancelled.
    std::function<juce::File()> chooseSaveTarget;
    // Where a failed save is reported; tests replace it.
    std::function<void(const juce::String& message)> reportProblem;

    StoreItem* getItem() const { return item.get(); }

    // The thumbnail as a pack stores it: the named image decoded and written anew as PNG, at most
    // kThumbnailSide pixels a side (the pack page's thumbnail square), so that nothing but
    // pixels leaves the user's disk. False, with the reason, for anything that is not a regular
    // file within kMaxThumbnailFileBytes holding a PNG or JPEG image of at most
    // kMaxThumbnailSourceSide pixels a side.
    static constexpr size_t kMaxThumbnailFileBytes = 16 * 1024 * 1024;
    static constexpr int kMaxThumbnailSourceSide = 4096;
    static constexpr int kThumbnailSide = 412;
    static bool thumbnailFromFile(const juce::File& file, juce::MemoryBlock& png, juce::String& problem);
    const juce::Array<PresetRecord>& getPresetRecords() const { return records; }
    juce::TextEditor& getNameField() { return *nameField; }
    juce::TextEditor& getSkuField() { return *skuField; }
    juce::TextEditor& getDescriptionField() { return *descriptionField; }
    juce::TextEditor& getPresetFilesField() { return *presetFilesField; }
    juce::TextEditor& getThumbnailField() { return *thumbnailField; }
    juce::TextEditor& getAuthorField() { return *authorField; }
    juce::TextEditor& getVersionField() { return *versionField; }
    juce::TextEditor& getFlagField() { return *flagField; }
    juce::TextEditor& getDateField() { return *dateField; }
    juce::TextEditor& getPriceField() { return *priceField; }
    ZNJuceButtonText& getSaveButton() { return saveButton; }
    ZNJuceButtonText& getPreviewButton() { return previewButton; }
    ZNJuceButtonText& getCloseButton() { return closeButton; }
    juce::ImageComponent& getImageArea() { return imageArea; }

private:
    void updatePresetFilesText();

    juce::Array<PresetRecord> records;
    juce::String buildProblem;
    std::unique_ptr<StoreItem> item;
    juce::ImageComponent imageArea;
    ShownTextField<> nameField, skuField, descriptionField, presetFilesField, thumbnailField, authorField,
        versionField, flagField, dateField, priceField;
    ZNJuceButtonText saveButton { "Save", this };
    ZNJuceButtonText previewButton { "Preview In Store", this };
    ZNJuceButtonText closeButton { "Close", this };
};
} // namespace velmora
