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

// Names the user writes (presets, tags, authors, packs) in their one spelling: canonically
// composed (platform::composed), so that "e" + U+0301 and "\u00e9" are the same letter.
juce::String composed(const juce::String& text);
// Whether two names or tags read the same: equal once composed, letter case counting.
bool sameText(const juce::String& a, const juce::String& b);
// The first entry of `list` that reads the same as `text`, or -1.
int indexOfSameText(const juce::StringArray& list, const juce::String& text);
// Whether the text draws something: a name of blanks, marks or invisible characters does not.
bool showsSomething(const juce::String& text);
// Without blanks at either end (platform::trimmedBlanks), whatever the locale.
juce::String trimmedBlanks(const juce::String& text);

// Names compared ignoring letter case (Unicode's simple case folding), composed.
bool equalsIgnoringCase(const juce::String& a, const juce::String& b);
bool containsIgnoringCase(const juce::String& text, const juce::String& part);
// As they are: sorts compose their keys once (composed).
int compareNatural(const juce::String& a, const juce::String& b, bool ignoreCase);
// In natural order ignoring case, by their composed forms; strings that compare equal keep no
// particular order.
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
