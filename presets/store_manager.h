#pragma once
// The expansion-pack catalogue and the pack document that carries one pack: its descriptive
// fields as attributes and its preset files as a stored (uncompressed) zip archive in JUCE's
// base-64 text.

#include "presets/preset_library_host.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace velmora
{
class StoreItem
{
public:
    juce::String name;
    juce::String sku;
    juce::String price;
    juce::String description;
    juce::String author;
    juce::String date;
    int flag = 0; // 1 new, 2 on sale, other values no badge
    int version = 0;
    juce::String thumbnail; // JUCE base-64 text of an image file; empty without a picture
    juce::OwnedArray<juce::XmlElement> presets;

    // The pack document of the item's text and integer fields, the picture read from
    // thumbnailFile and the archive of presetFiles (missing files and folders are left out).
    static std::unique_ptr<juce::XmlElement> toXml(const StoreItem& item, const juce::File& thumbnailFile,
                                                   const juce::Array<juce::File>& presetFiles);
    // Null for a null element; otherwise an item, with as many presets as the archive yields.
    static std::unique_ptr<StoreItem> fromXml(const juce::XmlElement* element);
};

// Upper bound for a pack's archive or picture: far above the built-in packs (a few hundred
// kilobytes), low enough that a bad document cannot exhaust memory.
inline constexpr size_t kMaxPackDataBytes = 64 * 1024 * 1024;

// JUCE base-64 text (byte count, ".", six bits per character) into `block`, refused (false,
// block empty) when the count is not a plain decimal number, exceeds maxBytes or exceeds what
// the text can hold, so nothing is allocated for a size the data does not back.
bool decodeBase64Block(const juce::String& text, juce::MemoryBlock& block, size_t maxBytes = kMaxPackDataBytes);

juce::MemoryBlock zipPresetFiles(const juce::Array<juce::File>& files);
std::unique_ptr<juce::XmlElement> createPackXml(const StoreItem& item, const juce::String& thumbnailPath,
                                                const juce::StringArray& presetPaths);

class ZNStoreManagerListener
{
public:
    virtual ~ZNStoreManagerListener() = default;
    virtual void storeItemsChanged() = 0;
};

// The built-in packs' preset documents in catalogue order, each with its pack's name as author
// and the pack's date, as the library takes them. They are the same for every instance, so the
// process parses them once and shares them read-only while any instance holds them.
using SharedPackPresets = std::vector<std::shared_ptr<const juce::XmlElement>>;
std::shared_ptr<const SharedPackPresets> builtInPackPresets();

class ZNStoreManager : public juce::ChangeBroadcaster
{
public:
    // The built-in packs. The catalogue's items are read when first asked for (loadItems): the
    // library takes the packs' presets from the process's shared copy.
    explicit ZNStoreManager(PresetLibraryHost& processor);
    // The given pack document texts, in catalogue order.
    ZNStoreManager(PresetLibraryHost& processor, const std::vector<juce::String>& packDocuments);
    ~ZNStoreManager() override;

    // Reads the built-in packs into items when they were left for later; otherwise nothing.
    void loadItems();

    int indexOfSku(const juce::String& sku) const;
    // Replaces the library's pack presets with every item's presets (author and date set to
    // the pack's) and rescans the library.
    void mergePackPresets();

    void addListener(ZNStoreManagerListener* listener);
    void removeListener(ZNStoreManagerListener* listener);
    // Most recently added first.
    void notifyListeners();

    juce::OwnedArray<StoreItem> items;

private:
    void readItems(const std::vector<juce::String>& documents);

    PresetLibraryHost* processor;
    PluginPresetManager* presetLibrary;
    // The built-in packs, not yet read into items; and the presets the library shares from them.
    bool itemsPending = false;
    std::shared_ptr<const SharedPackPresets> sharedPresets;
    juce::ListenerList<ZNStoreManagerListener> listeners;
};
} // namespace velmora
