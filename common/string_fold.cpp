/*
 * Adapts string comparing, sorting and case changes on the framework's strings to the platform
 * layer, which works on UTF-8 bytes. Each call passes views of its arguments' own bytes, and a new
 * string is built from the result only where text changes. Names go through composition before
 * sameText or the sort compares them, while tags and setting keys go through the ASCII comparison,
 * which storedKey uses to find the spelling a settings array holds.
 */
#include "common/string_fold.h"

#include "platform/text_fold.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velmora::fold
{
juce::String composed(const juce::String& text)
{
    // Most names are already composed: the string itself is kept, not a copy.
    if (!platform::mayChangeWhenComposed(utf8(text)))
        return text;
    const std::string form = platform::composed(utf8(text));
    // The check above only says the text may change, so the composed result is compared too and an
    // unchanged text still returns the original string.
    if (form == utf8(text))
        return text;
    return juce::String::fromUTF8(form.data(), static_cast<int>(form.size()));
}

bool sameText(const juce::String& a, const juce::String& b)
{
    if (a == b)
        return true;
    // Two texts each in their one spelling for certain differ as they are.
    if (!platform::mayChangeWhenComposed(utf8(a)) && !platform::mayChangeWhenComposed(utf8(b)))
        return false;
    return platform::composed(utf8(a)) == platform::composed(utf8(b));
}

int indexOfSameText(const juce::StringArray& list, const juce::String& text)
{
    for (int i = 0; i < list.size(); ++i)
        if (sameText(list[i], text))
            return i;
    return -1;
}

bool showsSomething(const juce::String& text)
{
    return platform::showsSomething(utf8(text));
}

juce::String trimmedBlanks(const juce::String& text)
{
    const std::string_view all = utf8(text);
    const std::string_view kept = platform::trimmedBlanks(all);
    // Trimming only takes bytes off the ends, so equal sizes mean nothing was removed and no
    // comparison of contents is needed.
    if (kept.size() == all.size())
        return text;
    return juce::String::fromUTF8(kept.data(), static_cast<int>(kept.size()));
}

bool equalsIgnoringCase(const juce::String& a, const juce::String& b)
{
    return platform::equalsIgnoringCase(utf8(a), utf8(b));
}

bool containsIgnoringCase(const juce::String& text, const juce::String& part)
{
    return platform::containsIgnoringCase(utf8(text), utf8(part));
}

int compareNatural(const juce::String& a, const juce::String& b, bool ignoreCase)
{
    return platform::compareNatural(utf8(a), utf8(b), ignoreCase);
}

void sortNaturalIgnoringCase(juce::StringArray& strings)
{
    if (strings.size() < 2)
        return;
    std::vector<std::pair<juce::String, juce::String>> keyed; // composed form, the string
    keyed.reserve(static_cast<size_t>(strings.size()));
    // Composing here costs one call per string; inside the comparison it would run twice for each
    // pair the sort looks at.
    for (const auto& s : strings)
        keyed.emplace_back(composed(s), s);
    // The test must stay "< 0": std::sort needs a strict order, and "<= 0" would put two equal
    // strings each before the other.
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return compareNatural(a.first, b.first, true) < 0; });
    // The original spelling goes back into the list; the composed form serves only as the sort
    // key.
    for (int i = 0; i < strings.size(); ++i)
        strings.getReference(i) = std::move(keyed[static_cast<size_t>(i)].second);
}

bool equalsIgnoringAsciiCase(const juce::String& a, const juce::String& b)
{
    return platform::equalsIgnoringAsciiCase(utf8(a), utf8(b));
}

bool containsIgnoringAsciiCase(const juce::String& text, const juce::String& part)
{
    return platform::containsIgnoringAsciiCase(utf8(text), utf8(part));
}

juce::String asciiLower(const juce::String& text)
{
    const std::string lower = platform::asciiLower(utf8(text));
    return juce::String::fromUTF8(lower.data(), static_cast<int>(lower.size()));
}

juce::String asciiUpper(const juce::String& text)
{
    std::string upper(utf8(text));
    for (char& c : upper)
        c = platform::asciiUpper(c);
    return juce::String::fromUTF8(upper.data(), static_cast<int>(upper.size()));
}

bool isTagName(const juce::XmlElement& element, const juce::String& name)
{
    return equalsIgnoringAsciiCase(element.getTagName(), name);
}

const juce::XmlElement* childNamed(const juce::XmlElement& parent, const juce::String& name)
{
    for (const auto* child : parent.getChildIterator())
        if (isTagName(*child, name))
            return child;
    return nullptr;
}

juce::String storedKey(const juce::StringPairArray& values, const juce::String& key)
{
    const juce::StringArray& keys = values.getAllKeys();
    // An exact match wins over an earlier key that differs in case: with "Gain" and "gain" stored,
    // asking for "gain" gives "gain", not "Gain".
    if (keys.contains(key, false))
        return key;
    for (const auto& stored : keys)
        if (equalsIgnoringAsciiCase(stored, key))
            return stored;
    // The result alone doesn't tell whether the key was found, so UserSettings::Keys looks it up
    // again in contains and get, while set uses it as the new key.
    return key;
}
} // namespace velmora::fold
