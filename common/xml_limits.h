#pragma once
// Limits every XML text from outside passes before the framework's parser sees it: valid UTF-8
// only, no nesting deeper than our documents could ever have, and bounded size and counts. The
// state document, preset files and packs all read through these.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace velmora::xml
{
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
} // namespace velmora::xml
