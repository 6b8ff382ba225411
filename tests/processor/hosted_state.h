// What tests that set a hosted instance up through its saved state share: the positions of the
// modulation sources and destinations, a routing slot as the state keeps it, and the "VC2!" blob
// that our state and the host's state around it both come in.
#pragma once

#include "instrument/velmora_tables.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace velmora::test
{
inline int modSourcePosition(const char* group, const char* name)
{
    for (int i = 0; i < kNumModSources; ++i)
        if (std::strcmp(kModSourceRows[i].group, group) == 0 && std::strcmp(kModSourceRows[i].name, name) == 0)
            return i;
    return -1;
}

inline int modDestinationPosition(const char* name)
{
    for (int i = 0; i < kNumModDestinations; ++i)
        if (std::strcmp(kModDestinationRows[i].name, name) == 0)
            return i;
    return -1;
}

// One routing slot as the state stores it: eight 16-bit little-endian fields as hex digits.
inline juce::String modSlotText(int source, int destination, int amount)
{
    const int16_t fields[8] = { static_cast<int16_t>(source), static_cast<int16_t>(destination),
                                static_cast<int16_t>(amount), 0, 0, -1, -1, 0 };
    juce::String text;
    for (int16_t field : fields)
    {
        const auto bits = static_cast<uint16_t>(field);
        text << juce::String::toHexString(static_cast<int>(bits & 0xff)).paddedLeft('0', 2)
             << juce::String::toHexString(static_cast<int>(bits >> 8)).paddedLeft('0', 2);
    }
    return text;
}

// "VC2!", the XML text's length, the text and a zero byte: both our own blob and the one the
// host wraps it in. Bytes after it are the wrapper's own.
inline std::unique_ptr<juce::XmlElement> readStateBlob(const juce::MemoryBlock& blob, juce::MemoryBlock* tail = nullptr)
{
    if (blob.getSize() < 9 || std::memcmp(blob.getData(), "VC2!", 4) != 0)
        return nullptr;
    uint32_t length = 0;
    std::memcpy(&length, static_cast<const char*>(blob.getData()) + 4, 4);
    if (length + 9u > blob.getSize())
        return nullptr;
    if (tail != nullptr)
        *tail = juce::MemoryBlock(static_cast<const char*>(blob.getData()) + 9 + length, blob.getSize() - 9 - length);
    return juce::parseXML(juce::String::fromUTF8(static_cast<const char*>(blob.getData()) + 8, static_cast<int>(length)));
}

inline juce::MemoryBlock writeStateBlob(const juce::XmlElement& xml)
{
    const juce::String text = xml.toString(juce::XmlElement::TextFormat().singleLine());
    const size_t length = text.getNumBytesAsUTF8();
    juce::MemoryBlock blob(length + 9, true);
    auto* bytes = static_cast<char*>(blob.getData());
    std::memcpy(bytes, "VC2!", 4);
    const auto length32 = static_cast<uint32_t>(length);
    std::memcpy(bytes + 4, &length32, 4);
    std::memcpy(bytes + 8, text.toRawUTF8(), length);
    return blob;
}
} // namespace velmora::test
