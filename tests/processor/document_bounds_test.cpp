// Documents beyond what the framework's parser and trees handle in linear time, and text that
// must survive a save as itself: the state refuses what is beyond its bounds and keeps what it
// had; notes come back as the characters they are, cut at their bound.
#include "state_fixture.h"

#include "processor/state_document.h"
#include "common/xml_gate.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
class DocumentBounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuce();
        freshConfigFolder();
        processor = std::make_unique<VelmoraProcessor>();
        saved = stateOf(*processor);
        document = documentOf(saved);
        ASSERT_NE(document, nullptr);
    }

    // The saved document with `extra` inserted into the root's start tag.
    juce::MemoryBlock savedWith(const std::string& extra) const
    {
        std::string text = document->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
        text.insert(text.find('>') - (text[text.find('>') - 1] == '/' ? 1 : 0), extra);
        return blobOf(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    }

    std::unique_ptr<VelmoraProcessor> processor;
    juce::MemoryBlock saved;
    std::unique_ptr<juce::XmlElement> document;
};

std::string repeated(const std::string& piece, int count)
{
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}
} // namespace

TEST_F(DocumentBounds, AStateBeyondTheBoundsIsRefusedAndTheCurrentStateKept)
{
    std::string attributes;
    for (int i = 0; i < 50000; ++i)
        attributes += " u" + std::to_string(i) + "=\"1\"";
    struct Case
    {
        const char* what;
        std::string extra;
    };
    const Case cases[] = {
        { "50,000 unknown root attributes", attributes },
        { "600,000 character references in the notes", " notes=\"" + repeated("&#8364;", 600000) + "\"" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        processor->setCurrentPresetKey("before");
        restore(*processor, savedWith(c.extra));
        const auto after = documentOf(stateOf(*processor));
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->getStringAttribute("currentPresetUuid"), "before");
        EXPECT_LT(after->getNumAttributes(), xml::kMaxAttributesPerElement);
    }
}

TEST_F(DocumentBounds, NotesWithCharactersBeyondAsciiAreSavedAsThoseCharacters)
{
    const juce::String notes = juce::String::fromUTF8("Bass \xe2\x82\xac 5 \xe2\x80\x94 \xf0\x9f\x8e\xb8 & <more> \"quoted\"");
    auto withNotes = std::make_unique<juce::XmlElement>(*document);
    withNotes->setAttribute("notes", notes);
    restore(*processor, blobOf(*withNotes));

    const auto first = stateOf(*processor);
    const juce::String text = xmlTextOf(first);
    EXPECT_TRUE(text.contains(juce::String::fromUTF8("Bass \xe2\x82\xac 5 \xe2\x80\x94 \xf0\x9f\x8e\xb8"))) << text.substring(0, 200);
    EXPECT_FALSE(text.contains("&#8364;"));
    // Saved again, the state is the same size: it does not grow with each save.
    restore(*processor, first);
    const auto second = stateOf(*processor);
    EXPECT_EQ(documentOf(second)->getStringAttribute("notes"), notes);
    EXPECT_EQ(second.getSize(), first.getSize());
}

TEST_F(DocumentBounds, NotesLongerThanTheirBoundAreCutAtACharacter)
{
    auto withNotes = std::make_unique<juce::XmlElement>(*document);
    withNotes->setAttribute("notes", juce::String::fromUTF8(repeated("\xe2\x82\xac", 100000).c_str()));
    // Written as the characters themselves, as our own saves write them.
    const juce::String text = withNotes->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const std::string plain = xml::withPlainUnicode(text.toRawUTF8(), text.getNumBytesAsUTF8());
    restore(*processor, blobOf(juce::String::fromUTF8(plain.data(), static_cast<int>(plain.size()))));
    const auto after = documentOf(stateOf(*processor));
    ASSERT_NE(after, nullptr);
    const juce::String notes = after->getStringAttribute("notes");
    EXPECT_LE(static_cast<int>(notes.getNumBytesAsUTF8()), xml::kMaxNotesBytes);
    EXPECT_GT(static_cast<int>(notes.getNumBytesAsUTF8()), xml::kMaxNotesBytes - 3);
    EXPECT_EQ(notes.getLastCharacter(), static_cast<juce::juce_wchar>(0x20ac));
}
