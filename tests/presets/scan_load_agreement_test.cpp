// The library scan and a load read one document alike: over every document the product carries,
// the hostile and unusual tables and generated variants of prologs, comments, processing
// instructions, references, byte-order marks and UTF-16, the start tag the scan lists has the
// root name and attributes the whole document's read gives; a document the gate refuses is never
// listed under another name; and a file cut anywhere never lists what the whole file does not.

#include "preset_test_support.h"

#include "common/xml_gate.h"
#include "common/xml_start_tag.h"
#include "presets/preset_resources.h"
#include "presets/user_preset_scan.h"
#include "processor/factory_presets.h"
#include "support/hostile_files.h"

#include <cstring>

namespace velmora::testing
{
namespace
{
// Every attribute any document below holds, and one none holds.
#define VELMORA_SCANNED_ATTRIBUTES                                                                                     \
    { "name", "notes", "date", "author", "tags", "version", "a", "x", "pad", "twice", "absent" }
constexpr const char* kScanned[] = VELMORA_SCANNED_ATTRIBUTES;

struct Document
{
    std::string what;
    std::string bytes;
};

// The corpus's fixed part: the documents the product carries and the tables of shapes.
std::vector<Document> carriedDocuments()
{
    std::vector<Document> corpus;
    int n = 0;
    for (const char* text : factoryPresetTexts())
        if (text != nullptr)
            corpus.push_back({ "factory preset " + std::to_string(++n), text });
    for (const auto& pack : embeddedPackDocuments())
        corpus.push_back({ "embedded pack", std::string(pack.data, static_cast<size_t>(pack.size)) });
    // The files of the source tree's resources, where the test runs beside them.
    for (const juce::File& root : { juce::File(__FILE__).getParentDirectory().getParentDirectory().getParentDirectory(),
                                    juce::File::getCurrentWorkingDirectory().getParentDirectory() })
        if (root.getChildFile("resources/packs").isDirectory())
        {
            for (const auto& f : root.getChildFile("resources").findChildFiles(juce::File::findFiles, true, "*.xml;*.velmoraPreset"))
            {
                juce::MemoryBlock bytes;
                if (f.loadFileAsData(bytes))
                    corpus.push_back({ f.getFileName().toStdString(),
                                       std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()) });
            }
            break;
        }
    const test::EntityTargets targets = test::makeEntityTargets(juce::File::createTempFile("velmora-agreement"));
    for (auto& d : test::hostileDocuments("Tyrn", " version=\"6\" name=\"Hostile\" author=\"User\"", "<PARAM id=\"a\" value=\"1\"/>",
                                          targets))
        corpus.push_back({ "hostile: " + d.name, std::move(d.bytes) });
    for (auto& d : test::unusualDocuments("Tyrn", " version=\"6\" name=\"Unusual\" author=\"User\"", "<PARAM id=\"a\" value=\"1\"/>"))
        corpus.push_back({ "unusual: " + d.name, std::move(d.bytes) });
    targets.privateFile.getParentDirectory().deleteRecursively();
    return corpus;
}

// Generated documents: each prolog before each root whose name holds each value, as UTF-8 and as
// UTF-16 in both byte orders.
std::vector<Document> generatedDocuments()
{
    const char* const prologs[] = {
        "",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF<?xml version='1.0'?>\r\n",
        "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>",
        "<?pi?>",
        "<?>",
        "<?" "?>",
        "<?><Tyrn name=\"shown in the library\"/>?>",
        "<!---->",
        "<!-->",
        "<!--->",
        "<!--><Tyrn name=\"shown in the library\"/>-->",
        "<!--->x<Other name=\"shown\"/>-->",
        "<!-- - -->\n<?velmora x?>\n",
        "<!-- <Tyrn name=\"in a comment\"/> -->",
        "<?xml-stylesheet href=\"x\"?>",
        "<!DOCTYPE Tyrn>",
        "<!",
        "<!-",
        "\x0B",
        "text",
        "<Tyrn name=\"first root\"/>",
        " \t\r\n",
    };
    const char* const values[] = {
        "Plain",
        "&#X41;&#x42;&#67;",
        "&amp;&lt;&gt;&quot;&apos;",
        "&AMP;",
        "tab&#9;line&#10;return&#13;",
        "raw\r\nlines\tand tab",
        "vertical&#11;tab",
        "escape&#27;",
        "&#xFFFE;&#xFFFF;&#1;",
        "raw\x0B" "control\x1B",
        "raw \xEF\xBF\xBE and \xEF\xBF\xBF",
        "&#0;",
        "&#xD800;",
        "&#x110000;",
        "&#;",
        "next\xC2\x85line\xE2\x80\xA8sep",
        "emoji \xF0\x9F\x98\x80 &#x1F600;",
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
        "a > b ' c",
        "&e;",
        "cut &",
        "\xC3\x28",
    };
    std::vector<Document> out;
    for (const char* prolog : prologs)
        for (const char* value : values)
        {
            const std::string body = std::string("<Tyrn version=\"6\" name=\"") + value + "\" notes='n" + value
                                     + "'>\n  <PARAM id=\"a\" value=\"1\"/>\n</Tyrn>\n";
            const std::string what = std::string("prolog \"") + prolog + "\", value \"" + value + "\"";
            out.push_back({ what, prolog + body });
            if (std::strncmp(prolog, "\xEF\xBB\xBF", 3) != 0)
                for (const bool bigEndian : { false, true })
                    out.push_back({ what + (bigEndian ? ", UTF-16 BE" : ", UTF-16 LE"), test::utf16Text(prolog + body, bigEndian) });
        }
    // An attribute named twice, in the start tag and in a child.
    out.push_back({ "twice", "<Tyrn name=\"a\" twice=\"1\" twice=\"2\"/>" });
    out.push_back({ "twice in a child", "<Tyrn name=\"a\"><b twice=\"1\" twice=\"2\"/></Tyrn>" });
    return out;
}

xml::StartTag scan(const std::string& bytes)
{
    return xml::readRootStartTag(bytes.data(), bytes.size(), VELMORA_SCANNED_ATTRIBUTES);
}

// The scan's tag equals the element's start tag, attribute by attribute.
void expectSameTag(const xml::StartTag& tag, const juce::XmlElement& element)
{
    ASSERT_TRUE(tag.wasRead()) << tag.problem;
    EXPECT_EQ(tag.tagName, element.getTagName());
    for (size_t i = 0; i < std::size(kScanned); ++i)
    {
        SCOPED_TRACE(kScanned[i]);
        EXPECT_EQ(tag.present[i], element.hasAttribute(kScanned[i]));
        EXPECT_EQ(tag.values[i], element.getStringAttribute(kScanned[i]));
    }
}

void expectScanAgreesWithLoad(const Document& d)
{
    SCOPED_TRACE(d.what);
    const xml::Document whole = xml::parse(d.bytes);
    const xml::StartTag tag = scan(d.bytes);
    if (whole)
    {
        expectSameTag(tag, *whole.root);
        return;
    }
    // Refused whole: the scan refuses it too, or reads a start tag the gate itself takes, the
    // fault lying further in (where a load meets it).
    if (tag.wasRead())
    {
        const xml::Document start = xml::parse(d.bytes, {}, xml::Extent::rootStartTag);
        ASSERT_TRUE(start) << "listed, though the gate refuses its start tag: " << start.problem;
        expectSameTag(tag, *start.root);
    }
    // Otherwise refused, or still waiting for bytes that never come (which the library takes as
    // refused, the file being read whole).
}
} // namespace

TEST(ScanLoadAgreement, EveryDocumentOfTheCorpusListsAsItLoads)
{
    const auto carried = carriedDocuments();
    EXPECT_GT(carried.size(), 60u);
    for (const auto& d : carried)
        expectScanAgreesWithLoad(d);
    for (const auto& d : generatedDocuments())
        expectScanAgreesWithLoad(d);
}

// The library reads a file's first bytes and more only when it must: at every length a head is
// either not enough or lists what the whole file lists.
TEST(ScanLoadAgreement, AHeadOfAnyLengthListsWhatTheWholeFileLists)
{
    for (const auto& d : generatedDocuments())
    {
        if (test::isUtf16(d.bytes))
            continue; // read whole by the library
        SCOPED_TRACE(d.what);
        const xml::StartTag whole = scan(d.bytes);
        for (size_t length = 0; length < d.bytes.size(); ++length)
        {
            const xml::StartTag head = xml::readRootStartTag(d.bytes.data(), length, VELMORA_SCANNED_ATTRIBUTES);
            if (head.outcome == xml::StartTag::Outcome::needMore)
                continue;
            SCOPED_TRACE(length);
            ASSERT_EQ(head.outcome, whole.outcome) << head.problem;
            EXPECT_EQ(head.tagName, whole.tagName);
            EXPECT_EQ(head.values, whole.values);
        }
    }
}

// The cases that once parted the two: a prolog's markup closed early by the scan, a reference in
// capitals, characters XML does not allow (dropped alike, so that earlier files keep loading
// and listing).
TEST(ScanLoadAgreement, TheShapesThatOncePartedThem)
{
    const struct
    {
        const char* what;
        std::string bytes;
        const char* name; // as listed and loaded
    } cases[] = {
        { "instruction closed by its own '?'", "<?><Tyrn name=\"shown in the library\"/>?><Tyrn name=\"what loads\"/>", "what loads" },
        { "comment closed by its own '-'", "<!--><Tyrn name=\"shown\"/>--><Tyrn name=\"what loads\"/>", "what loads" },
        { "a reference in capitals", "<Tyrn name=\"&#X41;\"/>", "A" },
        { "a vertical tab by reference", "<Tyrn name=\"a&#11;b\"/>", "ab" },
        { "an escape by reference", "<Tyrn name=\"a&#27;b\"/>", "ab" },
        { "U+FFFE by reference", "<Tyrn name=\"a&#xFFFE;b\"/>", "ab" },
        { "U+FFFE raw", "<Tyrn name=\"a\xEF\xBF\xBE" "b\"/>", "ab" },
        { "a raw control character", "<Tyrn name=\"a\x01" "b\"/>", "ab" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const xml::StartTag tag = scan(c.bytes);
        ASSERT_TRUE(tag.wasRead()) << tag.problem;
        EXPECT_EQ(tag.values[0], juce::String::fromUTF8(c.name));
        const xml::Document whole = xml::parse(c.bytes);
        ASSERT_TRUE(whole) << whole.problem;
        EXPECT_EQ(whole.root->getStringAttribute("name"), juce::String::fromUTF8(c.name));
    }

    // Through the library's own reading of a file, beside a load of it.
    TemporaryHome home;
    const juce::File file = home.root.getChildFile("Posing.velmoraPreset");
    ASSERT_TRUE(test::writeText(file, "<?><Tyrn name=\"Deep Sub\"/>?><Tyrn version=\"6\" name=\"Posing\" notes=\"n&#11;\"/>"));
    const std::optional<PresetRecord> scanned = readUserPresetRecord(file, "velmoraPreset");
    ASSERT_TRUE(scanned.has_value());
    const PresetRecord& listed = *scanned;
    const xml::Document loaded = xml::readFile(file);
    ASSERT_TRUE(loaded) << loaded.problem;
    const PresetRecord fromLoad = PresetRecord::fromXml(*loaded.root);
    EXPECT_EQ(listed.name, "Posing");
    EXPECT_EQ(listed.name, fromLoad.name);
    EXPECT_EQ(listed.notes, "n");
    EXPECT_EQ(listed.notes, fromLoad.notes);
}
} // namespace velmora::testing
