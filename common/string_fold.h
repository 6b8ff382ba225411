#pragma once
// The framework's strings through the product's one case fold and natural order
// (platform/text_fold.h). The framework's own ignore-case calls (equalsIgnoreCase,
// indexOfIgnoreCase, compareNatural, sortNatural, and XmlElement::hasTagName with the child
// lookups built on it) fold through the C library and so follow the locale a host sets; nothing
// in the product calls them.

#include <juce_core/juce_core.h>

#include <string_view>

namespace velmora::fold
{
// The string's own UTF-8 bytes, without a copy.
inline std::string_view utf8(const juce::String& s) { return { s.toRawUTF8(), s.getNumBytesAsUTF8() }; }

// Names the user writes (presets, tags, authors, packs): Unicode's simple case folding.
bool equalsIgnoringCase(const juce::String& a, const juce::String& b);
bool containsIgnoringCase(const juce::String& text, const juce::String& part);
int compareNatural(const juce::String& a, const juce::String& b, bool ignoreCase);
// In natural order ignoring case; strings that compare equal keep no particular order.
void sortNaturalIgnoringCase(juce::StringArray& strings);

// Keyword texts (parameter and switch texts, setting keys, product ids): A-Z only.
bool equalsIgnoringAsciiCase(const juce::String& a, const juce::String& b);
bool containsIgnoringAsciiCase(const juce::String& text, const juce::String& part);
juce::String asciiLower(const juce::String& text);
juce::String asciiUpper(const juce::String& text);

// Whether the element's tag is `name`, letter case aside (A-Z only), as the framework's
// hasTagName matches it under the C locale: a document's root is recognised under every locale.
bool isTagName(const juce::XmlElement& element, const juce::String& name);
// The element's first child so named (as isTagName), or null.
const juce::XmlElement* childNamed(const juce::XmlElement& parent, const juce::String& name);

// The key under which `values` holds `key`, letter case aside (the first such), or `key` itself
// when it holds none: the settings files name their keys ignoring case.
juce::String storedKey(const juce::StringPairArray& values, const juce::String& key);
} // namespace velmora::fold
