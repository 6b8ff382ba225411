#pragma once
// Limits every XML text from outside passes before the framework's parser sees it: valid UTF-8
// only, and no nesting deeper than our documents could ever have. The state document, preset
// files and packs all read through these.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace velmora::xml
{
// Our documents nest two deep; anything far deeper is not ours and must not recurse the parser.
inline constexpr int kMaxElementDepth = 32;

// The bytes as valid UTF-8: every byte that does not belong to a well-formed sequence (and
// every zero byte) becomes '?'. The framework's string type must never see malformed text.
std::string sanitiseUtf8(const char* bytes, size_t size);

// Depth of the deepest element of an XML text, counted without parsing (comments, processing
// instructions and CDATA are skipped roughly; an estimate that never undercounts real nesting).
int estimateElementDepth(const juce::String& xmlText);
} // namespace velmora::xml
