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
// Our documents nest two deep; anything far deeper is not ours and must not recurse the parser.
inline constexpr int kMaxElementDepth = 32;
// Bounds of a document from outside. Our own stay far below each: about 200 elements and 100
// attributes on one element. Beyond them the framework's parser and trees slow down with the
// square of the count (attributes of one element, character references in one text).
inline constexpr size_t kMaxDocumentBytes = 4 * 1024 * 1024;
inline constexpr int kMaxElements = 16384;
inline constexpr int kMaxAttributesPerElement = 1024;
inline constexpr int kMaxCharacterReferences = 65536;
// The preset's notes: longer notes are cut at a character boundary when read.
inline constexpr int kMaxNotesBytes = 64 * 1024;

// The document of a host blob, or null with the reason: too short, wrong magic, a length of 0 or
// below, text that is not XML (or nests implausibly deep), or a root other than `rootTag`.
std::unique_ptr<juce::XmlElement> readBlob(const void* data, int sizeInBytes, const juce::String& rootTag,
                                           juce::String& reason);

// Wraps a document as the host blob: single-line XML after the header, then a zero byte.
void writeBlob(const juce::XmlElement& document, juce::MemoryBlock& destination);

// The bytes as valid UTF-8: every byte that does not belong to a well-formed sequence (and
// every zero byte) becomes '?'. The framework's string type must never see malformed text.
std::string sanitiseUtf8(const char* bytes, size_t size);

// Depth of the deepest element of an XML text, counted without parsing (comments, processing
// instructions and CDATA are skipped roughly; an estimate that never undercounts real nesting).
int estimateElementDepth(const juce::String& xmlText);

// Why an XML text is beyond the bounds above (counted in one pass, without parsing), or empty
// when it is within them.
juce::String documentShapeProblem(const juce::String& xmlText);

// Cuts the root's "notes" to kMaxNotesBytes; true when it did.
bool limitNotes(juce::XmlElement& document);

// XML text as the framework writes it, with its numeric references to characters beyond ASCII
// turned back into the characters: a save then reads back as fast as it was written, and text
// does not grow with each save.
std::string withPlainUnicode(const char* xml, size_t size);

// A property read as a number: value-tree numbers as they are, text parsed as a decimal number
// (leading blanks allowed; no digits reads as 0, as the value tree converts). Empty when the
// property is missing.
std::optional<double> readNumber(const juce::ValueTree& tree, const juce::Identifier& name);
// The same, empty also when the number is not finite.
std::optional<double> readFiniteNumber(const juce::ValueTree& tree, const juce::Identifier& name);
// A number as text: value-tree text as it is, numbers parsed as above.
double numberFromVar(const juce::var& value);

// Narrowed to single precision without undefined behaviour: beyond the float range it becomes
// an infinity of the same sign.
float toFloat(double value);

// The integer part of a finite number, limited to lo..hi; NaN gives `fallback`.
int toIntClamped(double value, int lo, int hi, int fallback);

// True for a non-zero number (a bool property reads as such).
inline bool isTrue(double value) { return value != 0.0; }
} // namespace statedoc
} // namespace velmora
