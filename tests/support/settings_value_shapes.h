#pragma once
// Properties files (the preferences, the standalone settings) in the shapes their values take:
// stored as attributes and as elements, as earlier versions and the framework wrote them, and
// elements the framework's own single-line writer cannot turn back into text. Shared by the
// tests that read them where the processor and the app read them at start.

#include "common/xml_gate.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace velmora::test
{
struct SettingsValueShape
{
    const char* name;
    std::string valueElement; // the VALUE element of key "k", as it stands in the file
    juce::String expected;    // what reading gives for "k"
};

inline std::string propertiesFileWith(const std::string& valueElement)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  " + valueElement
           + "\n  <VALUE name=\"other\" val=\"kept\"/>\n</PROPERTIES>\n";
}

inline std::vector<SettingsValueShape> settingsValueShapes()
{
    const std::string a64(64, 'a');
    return {
        { "an element after text, its attributes past the framework's wrap",
          "<VALUE name=\"k\"><x>t<y a=\"" + a64 + "\" b=\"1\"/></x></VALUE>",
          "<x>t<y a=\"" + a64 + "\" b=\"1\"/></x>" },
        { "an element after text, with an element of its own",
          "<VALUE name=\"k\"><x>t<y><z/></y></x></VALUE>", "<x>t<y><z/></y></x>" },
        { "an element after text, with text after its own element",
          "<VALUE name=\"k\"><x>t<y a=\"" + a64 + "\" b=\"2\" c=\"3\"><z/>u</y>v</x></VALUE>",
          "<x>t<y a=\"" + a64 + "\" b=\"2\" c=\"3\"><z/>u</y>v</x>" },
        { "as an attribute", "<VALUE name=\"k\" val=\"120 &amp; &lt;more&gt;\"/>", "120 & <more>" },
        { "an attribute holding line breaks and other scripts",
          "<VALUE name=\"k\" val=\"a&#13;&#10;b \xC3\xA9\xE4\xB8\xAD\"/>", juce::String::fromUTF8("a\r\nb \xC3\xA9\xE4\xB8\xAD") },
        { "an element as the framework writes one, its attributes wrapped",
          "<VALUE name=\"k\">\n    <DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Built-in Audio Analog Stereo\"\n"
          "                 audioInputDeviceName=\"\" audioDeviceRate=\"48000.0\"/>\n  </VALUE>",
          "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Built-in Audio Analog Stereo\" "
          "audioInputDeviceName=\"\" audioDeviceRate=\"48000.0\"/>" },
        { "an element holding other scripts and line breaks",
          "<VALUE name=\"k\"><x n=\"\xC3\xA9&#10;\">\xE4\xB8\xAD &amp; \"q\"</x></VALUE>",
          "<x n=\"&#233;&#10;\">&#20013; &amp; &quot;q&quot;</x>" },
        { "elements nested, written on lines of their own",
          "<VALUE name=\"k\">\n    <a>\n      <b c=\"1\"/>\n      <d/>\n    </a>\n  </VALUE>", "<a><b c=\"1\"/><d/></a>" },
    };
}

// Values as a user or the program may store them: what the read gives back must be the value, or
// for a value that is an XML document, the same document.
inline std::vector<juce::String> awkwardSettingsValues()
{
    const juce::String a64 = juce::String::repeatedString("a", 64);
    return {
        "<x>t<y a=\"" + a64 + "\" b=\"1\"/></x>",
        "<x>t<y><z/></y></x>",
        "<x>t<y a=\"" + a64 + "\" b=\"2\" c=\"3\"><z/>u</y>v</x>",
        "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"x &amp; y\"/>",
        "<a>&e;</a>",
        "<?xml version=\"1.0\"?><r><s>\xC3\xA9</s></r>",
        "<x>\xE4\xB8\xAD</x>",
        juce::String::fromUTF8("first line\nsecond\r\nthird\rfourth"),
        juce::String::fromUTF8("\xC3\xA9t\xC3\xA9 \xD9\xA1\xD9\xA0 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x8E\xB8 \xC2\xA0"),
        "<not quite",
        "  spaces around  ",
        "",
    };
}

// The value a write of `written` reads back as: the same text, or the same document.
inline ::testing::AssertionResult readsBackAs(const juce::String& written, const juce::String& read)
{
    const xml::Document original = xml::parse(written);
    if (!original)
        return written == read ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure() << "wrote \"" << written << "\", read \"" << read << "\"";
    const xml::Document back = xml::parse(read);
    if (!back)
        return ::testing::AssertionFailure() << "read \"" << read << "\", which is no document: " << back.problem;
    if (!original.root->isEquivalentTo(back.root.get(), false))
        return ::testing::AssertionFailure() << "wrote \"" << written << "\", read \"" << read << "\"";
    return ::testing::AssertionSuccess();
}
} // namespace velmora::test
