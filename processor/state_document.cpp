/*
 * Converts between a saved state's bytes and its XML document, and reads numbers from that
 * document under one set of rules. The blob is a magic number, a length and the XML text with a
 * closing zero; writeBlob produces it and readBlob checks it in that order before parsing.
 * Attribute values pass through numberFromVar, which marks unusable text as NaN, so that callers
 * can tell an absent value from a bad one. The last two functions narrow the resulting doubles to
 * float or int without an undefined conversion.
 */
#include "processor/state_document.h"

#include "common/string_fold.h"
#include "common/xml_gate.h"
#include "platform/number_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace velmora::statedoc
{
// Each refusal returns null and puts its cause in `reason`; on success `reason` is left untouched.
std::unique_ptr<juce::XmlElement> readBlob(const void* data, int sizeInBytes, const juce::String& rootTag,
                                           juce::String& reason)
{
    if (data == nullptr || sizeInBytes <= kBlobHeaderBytes)
    {
        reason = "the state is " + juce::String(std::max(sizeInBytes, 0)) + " bytes long";
        return nullptr;
    }
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kBlobMagic)
    {
        reason = "the state does not start with \"VC2!\"";
        return nullptr;
    }
    // Read as signed, so a field with its top bit set counts as negative and is refused like zero.
    const auto length = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
    {
        reason = "the state's length field is " + juce::String(length);
        return nullptr;
    }
    // A length beyond the data reads up to the end of the data, and then takes the terminating
    // zero along, which is no part of the text.
    const int available = sizeInBytes - kBlobHeaderBytes;
    // A field of 100 over 60 remaining bytes reads those 60.
    size_t textBytes = static_cast<size_t>(std::min(available, static_cast<int>(length)));
    while (textBytes > 0 && bytes[kBlobHeaderBytes + textBytes - 1] == 0)
        --textBytes;
    xml::Document parsed = xml::parse(bytes + kBlobHeaderBytes, textBytes);
    if (!parsed)
    {
        reason = "the state's XML was refused: " + parsed.problem;
        return nullptr;
    }
    std::unique_ptr<juce::XmlElement> document = std::move(parsed.root);
    if (!fold::isTagName(*document, rootTag))
    {
        reason = "the state's root is \"" + document->getTagName() + "\", not \"" + rootTag + "\"";
        return nullptr;
    }
    xml::limitNotes(*document);
    return document;
}

void writeBlob(const juce::XmlElement& document, juce::MemoryBlock& destination)
{
    destination.reset();
    {
        // The stream needs its own scope: its destructor trims the block to the bytes written, and
        // the size is read right after.
        juce::MemoryOutputStream out(destination, false);
        out.writeInt(static_cast<int>(kBlobMagic));
        // Placeholder for the length, filled in below.
        out.writeInt(0);
        const std::string plain = xml::writtenText(document, juce::XmlElement::TextFormat().singleLine());
        out.write(plain.data(), plain.size());
        out.writeByte(0);
    }
    // The length of the text, written once the text is known.
    const auto length = static_cast<juce::uint32>(destination.getSize() - kBlobHeaderBytes - 1);
    auto* bytes = static_cast<juce::uint8*>(destination.getData());
    // Byte by byte, lowest first, whatever the machine's byte order: a text of 300 bytes is stored
    // as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<juce::uint8>((length >> (8 * i)) & 0xffu);
}


double numberFromVar(const juce::var& value)
{
    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
        return static_cast<double>(value);
    // Other kinds, such as a void value, count as 0 and not as NaN, so they are not reported as
    // bad text.
    if (!value.isString())
        return 0.0;
    // Text is the product's plain decimal form and nothing else ("5abc", " 5", "0x10", "1,5", "",
    // "1e-320" are not numbers it wrote): NaN, which the readers report and replace by the default.
    return platform::readPlainDecimal(value.toString().toStdString()).value_or(std::numeric_limits<double>::quiet_NaN());
}

// Empty means the attribute is absent; NaN means it is there but is no number.
std::optional<double> readNumber(const juce::ValueTree& tree, const juce::Identifier& name)
{
    if (!tree.hasProperty(name))
        return std::nullopt;
    return numberFromVar(tree.getProperty(name));
}

// For callers that need not tell absent from unusable: both give an empty result, as does
// infinity.
std::optional<double> readFiniteNumber(const juce::ValueTree& tree, const juce::Identifier& name)
{
    const std::optional<double> v = readNumber(tree, name);
    if (!v.has_value() || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

std::optional<int> formatVersion(const juce::ValueTree& document)
{
    const std::optional<double> version = readFiniteNumber(document, "version");
    if (!version.has_value())
        return std::nullopt;
    // The fraction is dropped, so 4.7 counts as version 4. The fallback is not reached, since NaN
    // was turned away above.
    return toIntClamped(*version, INT_MIN, INT_MAX, 0);
}

float toFloat(double value)
{
    // Converting a finite double beyond float's range is undefined, so 1e39 becomes infinity here,
    // with its sign kept.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0.0 ? 1.0 : -1.0));
    return static_cast<float>(value);
}

// Truncates toward zero, then limits: 17.9 within 1..17 gives 17. The fallback is returned as
// given, without being limited to lo..hi.
int toIntClamped(double value, int lo, int hi, int fallback)
{
    if (std::isnan(value))
        return fallback;
    const double t = std::trunc(value);
    // Both limits are compared as doubles before the cast, so infinities and huge values never
    // reach it.
    if (t <= static_cast<double>(lo))
        return lo;
    if (t >= static_cast<double>(hi))
        return hi;
    return static_cast<int>(t);
}
} // namespace velmora::statedoc
