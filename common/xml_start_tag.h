#pragma once
// The root element's start tag of an XML document, read straight from its first bytes without
// building a tree: all that a listing of many documents needs (a preset's name, author, date and
// tags), at a small part of a full parse's cost. It is the gate's own reading (common/xml_gate)
// stopped after that start tag: one tokenizer for the prolog, the tag and its values, so that
// the scan lists exactly the name and attributes a load of the whole document gives, refuses
// what the gate refuses up to there (a document type declaration, an entity reference, a zero
// byte, malformed UTF-8, beyond-bound counts), drops the characters XML does not allow as the
// gate does, and never looks past the start tag.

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
        needMore, // the bytes end inside the prolog or the start tag; `problem` says where
        refused   // not a document to read; `problem` says why, in the gate's words
    };

    Outcome outcome = Outcome::needMore;
    juce::String tagName;
    // One per wanted name, in the order asked for; empty for an attribute the tag does not have.
    // (An attribute named twice is refused, as the gate refuses it.)
    std::vector<juce::String> values;
    // Whether each wanted attribute was present.
    std::vector<bool> present;
    juce::String problem;

    bool wasRead() const { return outcome == Outcome::read; }
};

// Reads the start tag of the root element from the first `size` bytes of a document (a UTF-8
// byte-order mark is skipped; text with a UTF-16 one must be given whole), decoding only the
// attributes named in `wanted`; every other attribute is checked as strictly but not kept.
StartTag readRootStartTag(const char* bytes, size_t size, std::initializer_list<const char*> wanted);
} // namespace velmora::xml
