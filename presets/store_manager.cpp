/*
 * Reads pack documents into catalogue items and feeds their presets to the preset library. With
 * the built-in packs, reading is put off: until loadItems runs, mergePackPresets takes the presets
 * from a shared parsed set and the item list stays empty. Documents passed to the constructor are
 * read at once. Both routes give each preset its item's name as author and its item's date before
 * the library receives it.
 */
#include "presets/store_manager.h"

#include "presets/plugin_preset_manager.h"
#include "presets/preset_files.h"
#include "presets/preset_resources.h"
#include "platform/shared_while_held.h"
#include "common/xml_gate.h"

#include <cstdio>

namespace velmora
{
namespace
{
std::vector<juce::String> builtInPackDocuments()
{
    std::vector<juce::String> texts;
    for (const auto& text : embeddedPackDocuments())
        texts.push_back(juce::String::fromUTF8(text.data, text.size));
    return texts;
}

// Every preset of every item, with the item's name as author and its date.
void stampPackPresets(juce::OwnedArray<StoreItem>& items)
{
    for (auto* item : items)
        for (auto* preset : item->presets)
        {
            preset->setAttribute("author", item->name);
            preset->setAttribute("date", item->date);
        }
}
} // namespace

std::shared_ptr<const SharedPackPresets> builtInPackPresets()
{
    static SharedWhileHeld<SharedPackPresets> shared;
    return shared.get([] {
        juce::OwnedArray<StoreItem> items;
        for (const auto& text : builtInPackDocuments())
        {
            // A refused document is reported when an instance reads its catalogue.
            const xml::Document document = xml::parse(text);
            if (auto item = StoreItem::fromXml(document.root.get()))
                items.add(item.release());
        }
        stampPackPresets(items);
        SharedPackPresets presets;
        // The presets are moved out because the items are destroyed when this function returns.
        // Taking from the front keeps document order.
        for (auto* item : items)
            while (!item->presets.isEmpty())
                presets.emplace_back(item->presets.removeAndReturn(0));
        return presets;
    });
}

ZNStoreManager::ZNStoreManager(PresetLibraryHost& processor_)
    : processor(&processor_),
      presetLibrary(&processor_.getPresetManager()),
      itemsPending(true)
{
}

ZNStoreManager::ZNStoreManager(PresetLibraryHost& processor_, const std::vector<juce::String>& packDocuments)
    : processor(&processor_),
      presetLibrary(&processor_.getPresetManager())
{
    readItems(packDocuments);
}

ZNStoreManager::~ZNStoreManager() = default;

void ZNStoreManager::loadItems()
{
    if (!itemsPending)
        return;
    // From here on mergePackPresets uses this instance's own items instead of the shared set.
    itemsPending = false;
    readItems(builtInPackDocuments());
    stampPackPresets(items);
}

void ZNStoreManager::readItems(const std::vector<juce::String>& documents)
{
    // Clearing deletes the old items, so pointers to them or their presets must not be kept across
    // a read.
    items.clear();
    for (const auto& text : documents)
    {
        const xml::Document document = xml::parse(text);
        if (!document)
        {
            std::printf("ZNStoreManager: a pack document was skipped: %s\n", document.problem.toRawUTF8());
            // A skipped document leaves no gap: if the second of three is refused, the third's
            // item gets index 1.
            continue;
        }
        if (auto item = StoreItem::fromXml(document.root.get()))
            items.add(item.release());
    }
}

// Case-sensitive; the first match wins. While the built-in items are still pending this gives -1
// for every sku.
int ZNStoreManager::indexOfSku(const juce::String& sku) const
{
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->sku.compare(sku) == 0)
            return i;
    return -1;
}

void ZNStoreManager::mergePackPresets()
{
    // Emptied first, so that merging again replaces the pack presets instead of doubling them.
    presetLibrary->clearPackPresets();
    if (itemsPending)
    {
        // The pointer is kept, so later merges reuse the same parsed set.
        if (sharedPresets == nullptr)
            sharedPresets = builtInPackPresets();
        for (const auto& preset : *sharedPresets)
            presetLibrary->addPackPreset(preset);
        presetLibrary->rebuildLibrary();
        return;
    }
    for (auto* item : items)
    {
        for (auto* preset : item->presets)
        {
            // Items read from documents given to the constructor have not been stamped yet; for
            // built-in items this writes the same values again.
            preset->setAttribute("author", item->name);
            preset->setAttribute("date", item->date);
            presetLibrary->addPackPreset(*preset);
        }
    }
    presetLibrary->rebuildLibrary();
}

void ZNStoreManager::addListener(ZNStoreManagerListener* listener)
{
    if (listener != nullptr)
        listeners.add(listener);
}

void ZNStoreManager::removeListener(ZNStoreManagerListener* listener)
{
    listeners.remove(listener);
}

void ZNStoreManager::notifyListeners()
{
    listeners.call([](ZNStoreManagerListener& l) { l.storeItemsChanged(); });
}
} // namespace velmora
