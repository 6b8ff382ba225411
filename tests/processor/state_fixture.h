#pragma once
// Helpers of the saved-state tests: blobs, their documents and comparisons.

#include "processor_fixture.h"

#include "engine/graph_message.h"

#include <map>
#include <set>

namespace velmora::test
{
inline juce::MemoryBlock stateOf(juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// The document inside a host blob (parsed by hand, not by the code under test).
inline std::unique_ptr<juce::XmlElement> documentOf(const juce::MemoryBlock& blob)
{
    if (blob.getSize() <= 9)
        return nullptr;
    const auto* bytes = static_cast<const char*>(blob.getData());
    return juce::parseXML(juce::String::fromUTF8(bytes + 8, static_cast<int>(blob.getSize()) - 9));
}

inline juce::String xmlTextOf(const juce::MemoryBlock& blob)
{
    const auto* bytes = static_cast<const char*>(blob.getData());
    return juce::String::fromUTF8(bytes + 8, static_cast<int>(blob.getSize()) - 9);
}

// Wraps XML text the way a host blob carries it, with an optional length field of its own.
inline juce::MemoryBlock blobOf(const juce::String& xmlText, std::optional<juce::int32> lengthField = std::nullopt)
{
    juce::MemoryBlock block;
    const char magic[4] = { 'V', 'C', '2', '!' };
    block.append(magic, 4);
    const juce::int32 length = lengthField.value_or(static_cast<juce::int32>(xmlText.getNumBytesAsUTF8()));
    const juce::uint8 lengthBytes[4] = { static_cast<juce::uint8>(length & 0xff), static_cast<juce::uint8>((length >> 8) & 0xff),
                                         static_cast<juce::uint8>((length >> 16) & 0xff),
                                         static_cast<juce::uint8>((static_cast<juce::uint32>(length) >> 24) & 0xff) };
    block.append(lengthBytes, 4);
    block.append(xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    const char zero = 0;
    block.append(&zero, 1);
    return block;
}

inline juce::MemoryBlock blobOf(const juce::XmlElement& document)
{
    return blobOf(document.toString(juce::XmlElement::TextFormat().singleLine()));
}

inline void restore(juce::AudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
}

inline std::map<juce::String, juce::String> attributesOf(const juce::XmlElement& e, const std::set<juce::String>& skip = {})
{
    std::map<juce::String, juce::String> out;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        if (skip.count(e.getAttributeName(i)) == 0)
            out[e.getAttributeName(i)] = e.getAttributeValue(i);
    return out;
}

// Every PARAM child as id -> value, in document order kept separately.
inline std::vector<std::pair<juce::String, juce::String>> paramsOf(const juce::XmlElement& e)
{
    std::vector<std::pair<juce::String, juce::String>> out;
    for (const juce::XmlElement* child : e.getChildIterator())
        out.emplace_back(child->getStringAttribute("id"), child->getStringAttribute("value"));
    return out;
}

// The host parameters' plain values by id.
inline std::map<juce::String, float> parameterValues(VelmoraProcessor& p)
{
    std::map<juce::String, float> out;
    for (juce::AudioProcessorParameter* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            out[ranged->paramID] = p.getRawParameterValue(ranged->paramID);
    return out;
}

// Statuses of the graph's queued messages, read without consuming them (nothing renders).
inline std::vector<int32_t> queuedMessageStatuses(Graph& graph)
{
    std::vector<int32_t> out;
    int queued = 0;
    const uint8_t* p = graph.getMessageRing().beginRead(queued);
    for (int at = 0; p != nullptr && at + static_cast<int>(sizeof(GraphMessage)) <= queued; at += sizeof(GraphMessage))
    {
        GraphMessage m;
        std::memcpy(&m, p + at, sizeof(m));
        out.push_back(m.status);
    }
    return out;
}

inline void renderQuietly(juce::AudioProcessor& p, int blocks = 2, int frames = 256)
{
    renderBlocks(p, blocks, frames, 2);
}
} // namespace velmora::test
