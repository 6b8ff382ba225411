#pragma once
// What a hosted instance's saved state holds, judged against the factory presets' own documents:
// the preset the state is named for, and the parameters whose values are not that preset's.

#include "common/xml_gate.h"
#include "processor/factory_presets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace velmora::test
{
// A factory preset: its name and the value its document gives each parameter.
struct PresetValues
{
    juce::String name;
    std::map<juce::String, double> values;
};

inline const std::vector<PresetValues>& factoryPresetValues()
{
    static const std::vector<PresetValues> presets = [] {
        std::vector<PresetValues> out;
        for (const char* text : factoryPresetTexts())
        {
            PresetValues preset;
            if (text != nullptr)
                if (auto root = xml::parse(text, std::strlen(text)).root)
                {
                    preset.name = root->getStringAttribute("name");
                    for (auto* child : root->getChildWithTagNameIterator("PARAM"))
                        if (child->hasAttribute("value") && preset.values.count(child->getStringAttribute("id")) == 0)
                            preset.values[child->getStringAttribute("id")] = child->getDoubleAttribute("value");
                }
            out.push_back(std::move(preset));
        }
        return out;
    }();
    return presets;
}

// "VC2!", the XML text's length, the text and a zero byte; bytes after it are the wrapper's own.
inline std::unique_ptr<juce::XmlElement> readStateBlob(const void* data, size_t size)
{
    if (size < 9 || std::memcmp(data, "VC2!", 4) != 0)
        return nullptr;
    uint32_t length = 0;
    std::memcpy(&length, static_cast<const char*>(data) + 4, 4);
    if (length + 9u > size)
        return nullptr;
    return juce::parseXML(juce::String::fromUTF8(static_cast<const char*>(data) + 8, static_cast<int>(length)));
}

// Our document inside the state a host saves of the instance (its component state).
inline std::unique_ptr<juce::XmlElement> savedDocument(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock blob;
    plugin.getStateInformation(blob);
    auto host = readStateBlob(blob.getData(), blob.getSize());
    if (host == nullptr)
        return nullptr;
    juce::XmlElement* component = host->getChildByName("IComponent");
    juce::MemoryBlock inner;
    if (component == nullptr || !inner.fromBase64Encoding(component->getAllSubText()))
        return nullptr;
    return readStateBlob(inner.getData(), inner.getSize());
}

struct StateVerdict
{
    juce::String name;     // the name the state carries
    bool known = false;    // a factory preset of that name exists
    juce::StringArray foreign; // parameters whose values are not that preset's ("id: saved, preset's")
    bool whole() const { return known && foreign.isEmpty(); }
};

// Judges a saved document against the factory presets of its name (any one of them may match);
// parameters in `ignored` (ones the host automates meanwhile) are not compared.
inline StateVerdict judgeState(const juce::XmlElement& document, const juce::StringArray& ignored = {})
{
    StateVerdict verdict;
    verdict.name = document.getStringAttribute("name");
    std::map<juce::String, double> saved;
    for (auto* child : document.getChildWithTagNameIterator("PARAM"))
        saved.emplace(child->getStringAttribute("id"), child->getDoubleAttribute("value"));
    bool first = true;
    for (const PresetValues& preset : factoryPresetValues())
    {
        if (preset.name != verdict.name)
            continue;
        juce::StringArray foreign;
        for (const auto& [id, value] : preset.values)
        {
            if (ignored.contains(id))
                continue;
            const auto found = saved.find(id);
            // Stored as floats: a value read back differs from the document's text by rounding only.
            if (found == saved.end() || !(std::abs(found->second - value) <= 1.0e-4 * (1.0 + std::abs(value))))
                foreign.add(id + ": " + (found == saved.end() ? juce::String("none") : juce::String(found->second))
                            + ", preset's " + juce::String(value));
        }
        if (first || foreign.size() < verdict.foreign.size())
            verdict.foreign = foreign;
        first = false;
        verdict.known = true;
        if (foreign.isEmpty())
            break;
    }
    return verdict;
}
} // namespace velmora::test
