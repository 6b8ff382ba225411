#pragma once
// The saved state document as outside input: the host blob's wrapping ("VC2!", a 32-bit
// little-endian length, the XML text, a zero byte) and checked reads of the document's numbers,
// so that nothing a host project or preset file holds reaches the engine unchecked.

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <string>

namespace velmora
{
namespace statedoc
{
inline constexpr juce::uint32 kBlobMagic = 0x21324356; // "VC2!" read little-endian
inline constexpr int kBlobHeaderBytes = 8;

// The document of a host blob, or null with the reason: too short, wrong magic, a length of 0 or
// below, text that is not XML (or nests implausibly deep), or a root other than `rootTag`.
std::unique_ptr<juce::XmlElement> readBlob(const void* data, int sizeInBytes, const juce::String& rootTag,
                                           juce::String& reason);

// Wraps a document as the host blob: single-line XML after the header, then a zero byte.
void writeBlob(const juce::XmlElement& document, juce::MemoryBlock& destination);

// A property read as a number: value-tree numbers as they are, text only when it is a plain
// decimal number (platform::readPlainDecimal), any other text NaN. Empty when the property is
// missing.
std::optional<double> readNumber(const juce::ValueTree& tree, const juce::Identifier& name);
// The same, empty also when the number is not finite.
std::optional<double> readFiniteNumber(const juce::ValueTree& tree, const juce::Identifier& name);
// The format version a document names: its "version" as a whole number. Empty when it names none,
// or no finite number: such a document is taken as it stands, by a load and an audition alike
// (only a document that names an older version is upgraded, and only for an audition).
std::optional<int> formatVersion(const juce::ValueTree& document);
// A number as text: value-tree text as it is, numbers parsed as above.
double numberFromVar(const juce::var& value);

// Narrowed to single precision without undefined behaviour: beyond the float range it becomes
// an infinity of the same sign.
float toFloat(double value);

// The integer part of a finite number, limited to lo..hi; NaN gives `fallback`.
int toIntClamped(double value, int lo, int hi, int fallback);

// True for a non-zero number (a bool property reads as such).
// Non-zero; NaN (text that is no number) is not true.
inline bool isTrue(double value) { return value == value && value != 0.0; }
} // namespace statedoc
} // namespace velmora
