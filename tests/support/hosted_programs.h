#pragma once
// What a hosted instance's saved state holds, judged against the factory presets' own documents:
// the preset the state is named for, and the parameters and attributes whose values are not that
// preset's.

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
// A factory preset: its name, the value its document gives each parameter, and the text of each
// of its root attributes.
struct PresetValues
{
    juce::String name;
    std::map<juce::String, double> values;
    std::map<juce::String, juce::String> attributes;
};

// The instrument attributes a document may leave out, with the value applying it gives them: a
// preset without them is saved with these.
inline const std::map<juce::String, juce::String>& attributeDefaults()
{
    static const std::map<juce::String, juce::String> defaults {
        { "activeMods", "" },          { "storedMods", "" },   { "duophonicEnabled", "0" },
        { "accentDefaultEnabled", "1" }, { "glideOnLegatoEnabled", "0" }, { "voiceAllocationMode", "1" },
        { "scale", "4095" },           { "baseFreq", "440" },  { "keyboardScrollerPos", "0.25" },
        { "keyboardScrollerWidth", "300" },
    };
    return defaults;
}

// Attributes a saved state does not take from the preset: the save's own time.
inline bool isSaveOwnAttribute(const juce::String& name)
{
    return name == "date";
}

// What a preset document gives: its parameter values (the first of each id) and root attributes.
inline PresetValues presetValuesOf(const juce::XmlElement& root)
{
    PresetValues preset;
    preset.name = root.getStringAttribute("name");
    preset.attributes = attributeDefaults();
    for (int i = 0; i < root.getNumAttributes(); ++i)
        if (!isSaveOwnAttribute(root.getAttributeName(i)))
            preset.attributes[root.getAttributeName(i)] = root.getAttributeValue(i);
    for (auto* child : root.getChildWithTagNameIterator("PARAM"))
        if (child->hasAttribute("value") && preset.values.count(child->getStringAttribute("id")) == 0)
            preset.values[child->getStringAttribute("id")] = child->getDoubleAttribute("value");
    return preset;
}

inline const std::vector<PresetValues>& factoryPresetValues()
{
    static const std::vector<PresetValues> presets = [] {
        std::vector<PresetValues> out;
        for (const char* text : factoryPresetTexts())
        {
            PresetValues preset;
            if (text != nullptr)
                if (auto root = xml::parse(text, std::strlen(text)).root)
                    preset = presetValuesOf(*root);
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
    // parameters and attributes whose values are not that preset's ("id: saved, preset's")
    juce::StringArray foreign;
    bool whole() const { return known && foreign.isEmpty(); }
};

// Two attribute texts hold the same value: the same number (a double written back from a float
// differs by rounding only), the same routing slots in any order, or the same text.
inline bool sameAttribute(const juce::String& name, const juce::String& saved, const juce::String& preset)
{
    if (name == "activeMods" || name == "storedMods")
    {
        const auto slots = [](const juce::String& text) {
            juce::StringArray out;
            for (int i = 0; i + 32 <= text.length(); i += 32)
                out.add(text.substring(i, i + 32).toLowerCase());
            out.sort(false);
            return out;
        };
        return slots(saved) == slots(preset);
    }
    const bool numbers = saved.trim().containsOnly("+-.0123456789eE") && preset.trim().containsOnly("+-.0123456789eE")
                         && saved.trim().isNotEmpty() && preset.trim().isNotEmpty();
    if (numbers)
    {
        const double a = saved.getDoubleValue(), b = preset.getDoubleValue();
        return std::abs(a - b) <= 1.0e-6 * (1.0 + std::abs(b));
    }
    return saved == preset;
}

// The parameters and attributes of a saved document whose values are not the preset's ("id:
// saved, preset's"); those in `ignored` (ones the host automates meanwhile) are not compared.
inline juce::StringArray foreignValues(const juce::XmlElement& document, const PresetValues& preset,
                                       const juce::StringArray& ignored = {})
{
    std::map<juce::String, double> saved;
    for (auto* child : document.getChildWithTagNameIterator("PARAM"))
        saved.emplace(child->getStringAttribute("id"), child->getDoubleAttribute("value"));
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
    for (const auto& [attribute, value] : preset.attributes)
    {
        if (ignored.contains(attribute))
            continue;
        const bool present = document.hasAttribute(attribute);
        const juce::String savedText = document.getStringAttribute(attribute);
        if (!present || !sameAttribute(attribute, savedText, value))
            foreign.add(attribute + ": " + (present ? "\"" + savedText + "\"" : juce::String("none")) + ", preset's \""
                        + value + "\"");
    }
    return foreign;
}

// Judges a saved document against the factory presets of its name (any one of them may match).
inline StateVerdict judgeState(const juce::XmlElement& document, const juce::StringArray& ignored = {})
{
    StateVerdict verdict;
    verdict.name = document.getStringAttribute("name");
    bool first = true;
    for (const PresetValues& preset : factoryPresetValues())
    {
        if (preset.name != verdict.name)
            continue;
        const juce::StringArray foreign = foreignValues(document, preset, ignored);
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
