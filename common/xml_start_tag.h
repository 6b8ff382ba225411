#pragma once
// The root element's start tag of an XML document, read straight from its bytes without building
// a tree: all that a listing of many documents needs (a preset's name, author, date and tags),
// at a small part of a full parse's cost. It takes no more than a full read would: a document
// type declaration, an entity reference other than the five predefined ones and the character
// references, a reference to a character XML does not allow, a NUL byte, malformed UTF-8 and
// beyond-bound sizes and counts are refused, and the reader never looks past the start tag.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace velmora::xml
{
struct StartTag
{
    enum class Outcome
    {
        read,     // the start tag was complete; the wanted attributes are in `values`
        needMore, // the bytes end inside the prolog or the start tag
        refused   // not a document to read; `problem` says why
    };

    Outcome outcome = Outcome::needMore;
    juce::String tagName;
    // One per wanted name, in the order asked for; empty for an attribute the tag does not have.
    // A repeated attribute keeps its last value, as a value tree made from the element would.
    std::vector<juce::String> values;
    // Whether each wanted attribute was present.
    std::vector<bool> present;
    juce::String problem;

    bool wasRead() const { return outcome == Outcome::read; }
};

// Reads the start tag of the root element from the first `size` bytes of a UTF-8 document (a
// byte-order mark is skipped), decoding only the attributes named in `wanted`; every other
// attribute is checked as strictly but not kept.
StartTag readRootStartTag(const char* bytes, size_t size, std::initializer_list<const char*> wanted);
} // namespace velmora::xml
