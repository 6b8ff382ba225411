#include "presets/store_manager.h"

#include "presets/plugin_preset_manager.h"
#include "presets/preset_files.h"
#include "presets/preset_resources.h"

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
} // namespace

ZNStoreManager::ZNStoreManager(PresetLibraryHost& processor_)
    : ZNStoreManager(processor_, builtInPackDocuments())
{
}

ZNStoreManager::ZNStoreManager(PresetLibraryHost& processor_, const std::vector<juce::String>& packDocuments)
    : processor(&processor_),
      presetLibrary(&processor_.getPresetManager())
{
    readItems(packDocuments);
}

ZNStoreManager::~ZNStoreManager() = default;

void ZNStoreManager::readItems(const std::vector<juce::String>& documents)
{
    items.clear();
    for (const auto& text : documents)
    {
        if (!xmlWithinLimits(text))
        {
            std::printf("ZNStoreManager: a pack document is beyond the document bounds; it was skipped\n");
            continue;
        }
        auto root = juce::parseXML(text);
        if (auto item = StoreItem::fromXml(root.get()))
            items.add(item.release());
    }
}

int ZNStoreManager::indexOfSku(const juce::String& sku) const
{
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->sku.compare(sku) == 0)
            return i;
    return -1;
}

void ZNStoreManager::mergePackPresets()
{
    presetLibrary->clearPackPresets();
    for (auto* item : items)
    {
        for (auto* preset : item->presets)
        {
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
