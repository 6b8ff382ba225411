#pragma once
// The one door through which every XML document the product reads passes: preferences, settings,
// host state, presets, pack documents and catalogues, the tools' inputs. Bytes go in; a tree or
// the reason for refusing them comes out.
//
// The bytes are checked before the framework's parser sees any of them, and the parser then reads
// exactly those bytes from memory (never a file: given a file it resolves entities against the
// file's folder and opens whatever an entity names). Refused: a document type declaration or any
// other markup declaration, an entity reference other than the five predefined ones and numeric
// character references, an attribute named twice in one start tag, a zero byte, bytes that are
// not UTF-8 (or not the encoding declared), and documents beyond the size, depth and count bounds below. The parser recurses once per
// level of nesting and slows down with the square of some counts; expanding a self-referencing
// entity overflows its stack. Nothing else in the product constructs the framework's XML parser.
// A character XML does not allow, in a value or a text, is dropped rather than refused (see
// isXmlCharacter). The library's scan reads a root's start tag with this same tokenizer
// (common/xml_start_tag.h), so that what it lists is what a load gives.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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

struct Limits
{
    size_t maxBytes = kMaxDocumentBytes;
    int maxDepth = kMaxElementDepth;
    int maxElements = kMaxElements;
    int maxAttributesPerElement = kMaxAttributesPerElement;
    int maxReferences = kMaxCharacterReferences;
};

enum class Extent
{
    wholeDocument,
    // Only the root's start tag: its name and attributes, without children. The bytes after the
    // start tag are neither checked nor parsed.
    rootStartTag
};

struct Document
{
    std::unique_ptr<juce::XmlElement> root; // null when refused
    juce::String problem;                   // why it was refused, worded for a diagnostic line

    explicit operator bool() const { return root != nullptr; }
};

// The gate. A UTF-8 byte-order mark is skipped; text with a UTF-16 byte-order mark is converted
// to UTF-8 (refused when it is not well-formed UTF-16) and then checked as any other.
Document parse(const void* bytes, size_t size, const Limits& limits = {}, Extent extent = Extent::wholeDocument);
Document parse(const std::string& bytes, const Limits& limits = {}, Extent extent = Extent::wholeDocument);
Document parse(const juce::MemoryBlock& bytes, const Limits& limits = {}, Extent extent = Extent::wholeDocument);
// Text already in memory and decoded: its UTF-8 bytes, checked as any other, but for a declared
// encoding of UTF-16, which names the file's bytes the text was decoded from.
Document parse(const juce::String& text, const Limits& limits = {}, Extent extent = Extent::wholeDocument);

// A file through the gate: only a regular file (never a named pipe or a device, which are not
// opened at all) of at most limits.maxBytes is read.
Document readFile(const juce::File& file, const Limits& limits = {}, Extent extent = Extent::wholeDocument);

// Why the bytes would be refused, or empty when they would be parsed (the check alone, without
// building a tree; a document that passes may still be refused by the parser as not XML).
juce::String checkBytes(const void* bytes, size_t size, const Limits& limits = {},
                        Extent extent = Extent::wholeDocument);

// Cuts the root's "notes" to kMaxNotesBytes; true when it did.
bool limitNotes(juce::XmlElement& document);

// The bytes as valid UTF-8: every byte that does not belong to a well-formed sequence (and
// every zero byte) becomes '?'. For texts that are not documents (a JSON body, a name).
std::string sanitiseUtf8(const char* bytes, size_t size);

// The one rule for characters, XML 1.0's: a document may hold tab, line feed, carriage return,
// U+0020-U+D7FF, U+E000-U+FFFD and U+10000-U+10FFFF, raw or by reference. A reader drops any
// other character in a value or a text (a control character or U+FFFE, raw or as "&#11;", and a
// surrogate by reference, "&#55296;"): earlier versions saved such characters, pasted into notes
// and names, and those files keep loading and listing, every reader (the library scan, a load,
// the host state, Import State) taking them alike. A reference to zero or beyond Unicode is still
// refused, as no version wrote one; so is a surrogate written raw, which is no UTF-8. Writers and the ways in keep them out (writtenText,
// withXmlCharactersOnly), so that nothing saved is read back different.
constexpr bool isXmlCharacter(uint32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

// The text without the characters XML does not allow (nor lone surrogates): for names, notes and
// tags as they come in (typed, pasted, imported), before anything holds or saves them.
juce::String withXmlCharactersOnly(const juce::String& text);

enum class Form
{
    // Characters beyond ASCII as themselves: a save reads back as fast as it was written, and
    // text does not grow with each save.
    plainUnicode,
    // As the framework writes them, numeric references (files the framework itself reads).
    asciiReferences
};

// XML text as the framework writes it, made what our readers read back as written: references
// to characters XML does not allow (the framework writes a control character, U+FFFE or a lone
// surrogate so) and any such character or malformed byte are dropped. Every document the product
// saves is written through here.
std::string writtenText(const char* xml, size_t size, Form form = Form::plainUnicode);
std::string writtenText(const juce::XmlElement& document, const juce::XmlElement::TextFormat& format,
                        Form form = Form::plainUnicode);
// writtenText in plain Unicode.
std::string withPlainUnicode(const char* xml, size_t size);
} // namespace velmora::xml
