#include "common/string_fold.h"

#include "platform/text_fold.h"

#include <algorithm>

namespace velmora::fold
{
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
    std::sort(strings.begin(), strings.end(),
              [](const juce::String& a, const juce::String& b) { return compareNatural(a, b, true) < 0; });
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
    if (keys.contains(key, false))
        return key;
    for (const auto& stored : keys)
        if (equalsIgnoringAsciiCase(stored, key))
            return stored;
    return key;
}
} // namespace velmora::fold
