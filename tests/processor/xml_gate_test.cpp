// The XML gate alone: what it takes, what it refuses and why, and that what it takes reads
// exactly as the framework's parser reads it, for every document the product ships and every
// form the framework writes. The framework's own reader appears here only as the reference.

#include "processor_fixture.h"

#include "common/settings_file.h"
#include "common/xml_gate.h"
#include "presets/preset_resources.h"
#include "processor/factory_presets.h"
#include "support/hostile_files.h"

#include <algorithm>
#include <cstring>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Compares a tree the gate built with the one juce::parseXML builds from `text`. The text is
// passed apart from the gate's result so that a caller can hand the framework a different spelling
// of the same document, such as one with the forbidden characters already taken out. A failed
// ASSERT here returns from this helper alone; the calling test goes on.
void expectSameTree(const xml::Document& gate, const juce::String& text)
{
    const auto reference = juce::parseXML(text);
    ASSERT_NE(reference, nullptr);
    ASSERT_TRUE(gate) << gate.problem;
    // The false means attribute order is not ignored: a gate that kept every value but handed the
    // attributes over in another order would fail here.
    EXPECT_TRUE(gate.root->isEquivalentTo(reference.get(), false));
}
} // namespace

// Each sample is parsed from raw bytes and must be taken; its tree is then held against the
// framework's. The UTF-16 forms follow apart from the table, since their bytes are built unit by
// unit, and they are checked by the value of `x` instead of against the reference.
TEST(XmlGate, TakesEveryFormOurDocumentsComeIn)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        { "bare element", "<a/>" },
        { "declaration and CR LF lines", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<a x=\"1\">\r\n  <b/>\r\n</a>\r\n" },
        { "declaration in lower case, single quotes", "<?xml version='1.0' encoding='utf-8'?><a x='1'/>" },
        { "declared ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a/>" },
        { "byte-order mark", "\xEF\xBB\xBF<a x=\"\xC3\xA9\"/>" },
        { "the predefined entities", "<a x=\"&lt;&gt;&amp;&quot;&apos;\">&lt;b&gt; &amp; c</a>" },
        { "character references", "<a x=\"&#10;&#13;&#9;&#x41;&#X1F600;\">&#233;&#x10FFFF;</a>" },
        { "a '>' and the other quote inside values", "<a x=\"b>c'd\" y='e\"f'/>" },
        { "comments and processing instructions around the root", "<!-- c --><?pi x?>\n<a><!-- in -->t</a>\n<!-- after -->\n" },
        { "CDATA", "<a><![CDATA[<b>&nope;</b>]]></a>" },
        { "blanks around names and '='", "<a  x = \"1\"\n\ty\t=\t'2' ><b\n/></a >" },
        { "names with digits, dots, dashes and colons", "<n:a-b.c_1 x-y.z:w=\"1\"/>" },
        { "32 levels", std::string([] {
              // Builds 32 start tags and then 32 end tags, the deepest nesting the gate takes. The
              // refusal test builds 33 the same way, so the two samples together pin the bound
              // from both sides.
              std::string s;
              for (int i = 0; i < 32; ++i)
                  s += "<a>";
              for (int i = 0; i < 32; ++i)
                  s += "</a>";
              return s;
          }()) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const xml::Document d = xml::parse(c.bytes);
        EXPECT_TRUE(d) << d.problem;
        // rfind with position 0 can match at the very start alone, so this is a prefix test. The
        // sample with a byte-order mark is checked for being taken, and its tree is not compared
        // with the reference.
        if (c.bytes.rfind("\xEF\xBB\xBF", 0) != 0)
            expectSameTree(d, juce::String::fromUTF8(c.bytes.data(), static_cast<int>(c.bytes.size())));
    }

    // UTF-16 with a byte-order mark, both byte orders, a character beyond the first plane.
    const juce::String text = juce::String::fromUTF8("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a x=\"\xC3\xA9\xF0\x9F\x98\x80\"/>");
    for (const bool bigEndian : { false, true })
    {
        juce::MemoryOutputStream out;
        // The mark is U+FEFF in the order of the units that follow: FF FE for little-endian, FE FF
        // for big-endian. It has to come first, as the bytes carry no other sign of their order
        // that a reader could use before decoding the declaration.
        out.writeByte(static_cast<char>(bigEndian ? 0xfe : 0xff));
        out.writeByte(static_cast<char>(bigEndian ? 0xff : 0xfe));
        // Code unit by code unit: a character beyond the first plane is two of them.
        for (auto* u = text.toUTF16().getAddress(); *u != 0; ++u)
        {
            // U+1F600 passes through here as two units, 0xD83D and then 0xDE00, each written in
            // the chosen byte order. The loop ends at the string's terminating zero, which is not
            // written.
            const auto unit = static_cast<juce::uint16>(*u);
            // writeShort puts the low byte first whatever the machine, so '<' (0x003C) goes out as
            // 3C 00, and as 00 3C in the big-endian branch.
            if (bigEndian)
                out.writeShortBigEndian(static_cast<short>(unit));
            else
                out.writeShort(static_cast<short>(unit));
        }
        const xml::Document d = xml::parse(out.getMemoryBlock());
        ASSERT_TRUE(d) << d.problem;
        EXPECT_EQ(d.root->getStringAttribute("x"), juce::String::fromUTF8("\xC3\xA9\xF0\x9F\x98\x80"));
    }
    // The same document as text a reader already decoded from the file: its declaration still
    // names the file's encoding.
    const xml::Document decoded = xml::parse(text);
    // The declaration says UTF-16 here too, yet the text must be taken because it comes as a
    // juce::String. The same kind of declaration on plain bytes without a mark is refused, as the
    // refusal table shows, so the two ways in must treat the declared encoding differently.
    ASSERT_TRUE(decoded) << decoded.problem;
    EXPECT_EQ(decoded.root->getStringAttribute("x"), juce::String::fromUTF8("\xC3\xA9\xF0\x9F\x98\x80"));
}

// Each sample must be refused, and for the expected reason: checking the problem text as well
// keeps a sample from passing because some other rule happened to catch it. The second part lowers
// the limits and goes one past each.
TEST(XmlGate, RefusesEachShapeAndSaysWhy)
{
    struct Case
    {
        const char* what;
        // A std::string rather than a C string, because some samples hold zero bytes. Those are
        // built with an explicit length, as the constructor without one would stop at the first
        // zero.
        std::string bytes;
        const char* reason; // a part of the problem text
    };
    // One level more than the deepest sample the gate takes. The tags are balanced, so depth is
    // the one thing wrong with it.
    std::string deep;
    for (int i = 0; i < 33; ++i)
        deep += "<a>";
    for (int i = 0; i < 33; ++i)
        deep += "</a>";
    // Positions in the expected reasons count bytes from zero: in "<a>x\0y</a>" the zero follows
    // four bytes and is reported at byte 4. The lengths given must match the literals: the odd
    // UTF-16 sample is a 2-byte mark, four units and one stray byte, 11 in all. A wrong length
    // would cut the sample or read past its literal.
    const Case cases[] = {
        { "empty", "", "empty" },
        { "document type", "<!DOCTYPE a><a/>", "document type declaration" },
        { "document type in lower case", "<!doctype a><a/>", "document type declaration" },
        { "document type after a comment", "<!-- x --><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "document type declaration" },
        { "entity declaration inside", "<a><!ENTITY e \"x\"></a>", "markup declaration" },
        { "named entity", "<a>&e;</a>", "entity reference \"&e;\"" },
        { "named entity in a value", "<a x=\"&nbsp;\"/>", "entity reference \"&nbsp;\"" },
        { "predefined name in capitals", "<a>&AMP;</a>", "entity reference" },
        { "bare ampersand", "<a>fish & chips</a>", "'&'" },
        { "reference to zero", "<a>&#0;</a>", "character reference" },
        { "reference beyond Unicode", "<a>&#x110000;</a>", "character reference" },
        { "reference without digits", "<a>&#;</a>", "character reference" },
        { "reference with letters", "<a>&#12a;</a>", "character reference" },
        { "reference without its end", "<a>&#65</a>", "character reference" },
        { "zero byte", std::string("<a>x\0y</a>", 10), "zero byte (at byte 4)" },
        { "zero byte after the root", std::string("<a/>\0", 5), "zero byte" },
        { "lone continuation byte", "<a>\x80</a>", "not valid UTF-8 (at byte 3)" },
        { "overlong", "<a>\xC0\xAF</a>", "not valid UTF-8" },
        { "surrogate in UTF-8", "<a>\xED\xA0\x80</a>", "not valid UTF-8" },
        { "cut inside a character", "<a>\xE2\x82", "not valid UTF-8" },
        { "other declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "encoding \"ISO-8859-1\"" },
        { "declared ASCII, holding more", "<?xml version=\"1.0\" encoding=\"ASCII\"?><a x=\"\xC3\xA9\"/>", "encoding" },
        { "declared UTF-16 without its mark", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", "encoding" },
        { "odd UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0!", 11), "odd number" },
        { "lone surrogate in UTF-16", std::string("\xFF\xFE\x00\xD8<\0a\0/\0>\0", 12), "lone surrogate" },
        { "nested 33 deep", deep, "nested more than 32 deep" },
        { "cut between attributes", "<StoreItem name=\"x\"", "ends inside the start tag of <StoreItem>" },
        { "cut inside a value", "<a x=\"1", "ends inside an attribute value" },
        { "cut before the end tag", "<a><b/>", "before the end tag of <a>" },
        { "closed by another name", "<a></b>", "is closed by" },
        { "unquoted value", "<a x=1/>", "not quoted" },
        { "attribute without value", "<a x/>", "has no value" },
        { "attributes run together", "<a x=\"1\"y=\"2\"/>", "unexpected" },
        { "an attribute twice", "<a x=\"1\" y=\"2\" x=\"3\"/>", "<a> has the attribute \"x\" twice" },
        { "an attribute twice in a child", "<a><b y=\"1\" y=\"1\"></b></a>", "<b> has the attribute \"y\" twice" },
        { "text before the root", "hello <a/>", "no root element" },
        { "no root", "<!-- only -->", "no root element" },
        { "second root", "<a/><b/>", "after its root element" },
        { "text after the root", "<a/>junk", "after its root element" },
        { "processing instruction inside", "<a><?pi?></a>", "processing instruction" },
        { "comment without end", "<a><!-- x</a>", "comment does not end" },
        { "CDATA without end", "<a><![CDATA[x</a>", "CDATA" },
        { "'<' starting nothing", "<a>1 < 2</a>", "starts no element" },
        { "non-ASCII name", "<\xC3\xA9/>", "starts no element" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const xml::Document d = xml::parse(c.bytes);
        EXPECT_FALSE(d);
        EXPECT_TRUE(d.problem.contains(c.reason)) << d.problem;
    }

    // Size and counts, each one past its bound.
    xml::Limits small;
    // The bounds are small enough for short samples to cross, and each of the samples for
    // elements, attributes and references stays under 100 bytes so that the size bound does not
    // answer first.
    small.maxBytes = 100;
    small.maxElements = 3;
    small.maxAttributesPerElement = 2;
    small.maxReferences = 2;
    // 101 blanks also hold no root element, yet the size is the reason expected, so the length has
    // to be judged before the content.
    EXPECT_TRUE(xml::parse(std::string(101, ' '), small).problem.contains("101 bytes long, more than 100"));
    // The root counts as an element: `a`, `b`, `c` and `d` make four against a bound of 3.
    EXPECT_TRUE(xml::parse(std::string("<a><b/><c/><d/></a>"), small).problem.contains("more than 3 elements"));
    EXPECT_TRUE(xml::parse(std::string("<a x=\"1\" y=\"2\" z=\"3\"/>"), small).problem.contains("more than 2 attributes"));
    // Predefined entities count as references along with the numeric ones. Three are refused, and
    // the next line shows that exactly two still pass, so the bound is inclusive.
    EXPECT_TRUE(xml::parse(std::string("<a>&lt;&lt;&lt;</a>"), small).problem.contains("more than 2 character references"));
    EXPECT_TRUE(xml::parse(std::string("<a>&lt;&lt;</a>"), small));
}

// A character XML does not allow, written raw or by reference in a value or a text, is dropped;
// the rest of the document reads as the framework reads it.
TEST(XmlGate, DropsTheCharactersXmlDoesNotAllow)
{
    // Each row pairs the bytes given to the gate with a text the framework can serve as reference
    // for. In "n&#55296;o&#xDC00;&#xd83d;&#xde00;t" the last two references would form U+1F600 as
    // a UTF-16 pair, but each is judged alone and dropped, which leaves "not".
    const struct
    {
        const char* what;
        std::string bytes;
        std::string same; // the same document without them
    } cases[] = {
        { "references in a value", "<a x=\"v&#11;t&#27;&#1;&#x1f;&#xFFFE;&#xffff;\"/>", "<a x=\"vt\"/>" },
        { "raw in a value", "<a x=\"v\x0Bt\x1B\x01\xEF\xBF\xBE\xEF\xBF\xBF\"/>", "<a x=\"vt\"/>" },
        { "in a text", "<a>v&#11;t\x0B<b/>\xEF\xBF\xBFu&#8;</a>", "<a>vt<b/>u</a>" },
        // Lone surrogates by reference, as an earlier version wrote them into notes.
        { "surrogates by reference", "<a x=\"n&#55296;o&#xDC00;&#xd83d;&#xde00;t\">s&#57343;</a>", "<a x=\"not\">s</a>" },
        { "kept: tab, line ends, U+FFFD, U+0085, U+2028, beyond the first plane",
          "<a x=\"&#9;&#10;&#13;&#xFFFD;\xC2\x85\xE2\x80\xA8\xF0\x9F\x98\x80\"/>",
          "<a x=\"&#9;&#10;&#13;&#xFFFD;\xC2\x85\xE2\x80\xA8\xF0\x9F\x98\x80\"/>" },
        { "in a comment, left (never read)", "<a><!-- \x0B --></a>", "<a><!-- \x0B --></a>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const xml::Document d = xml::parse(c.bytes);
        ASSERT_TRUE(d) << d.problem;
        expectSameTree(d, juce::String::fromUTF8(c.same.data(), static_cast<int>(c.same.size())));
        // Reads the same bytes again by the start tag alone, which must drop the same characters
        // as the whole read. Rows whose root has no `x` compare two empty strings.
        const xml::Document start = xml::parse(c.bytes, {}, xml::Extent::rootStartTag);
        ASSERT_TRUE(start) << start.problem;
        EXPECT_EQ(start.root->getStringAttribute("x"), d.root->getStringAttribute("x"));
    }
    // Not dropped where taking it out could end a section early: refused.
    EXPECT_TRUE(xml::parse(std::string("<a><![CDATA[]]\x0B>]]></a>")).problem.contains("CDATA section holds"));
}

// What every writer writes: references to characters XML does not allow and malformed bytes are
// left out, the rest kept as the framework wrote it or as plain Unicode.
TEST(XmlGate, WrittenTextHoldsOnlyWhatReadsBack)
{
    juce::XmlElement e("a");
    // The blank after \x01 is part of the expected text. A hex escape takes in every hex digit
    // that follows it, so a letter from a to f placed straight after one would change the
    // character.
    juce::String hard = juce::String::fromUTF8("n\x0B\x1B\x01 \xC2\x85\xE2\x80\xA8\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C");
    hard += juce::String::charToString(static_cast<juce::juce_wchar>(0xfffe));
    hard += juce::String::charToString(static_cast<juce::juce_wchar>(0xffff));
    hard += juce::String::charToString(static_cast<juce::juce_wchar>(0xd800)); // a lone surrogate
    hard += "\t\r\n&<>\"'";
    e.setAttribute("x", hard);
    e.addTextElement(hard);
    const juce::String kept = juce::String::fromUTF8("n \xC2\x85\xE2\x80\xA8\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\t\r\n&<>\"'");
    // Checks the filter on the plain string first; the loop below then expects the same `kept`
    // after a full write and read in both forms.
    EXPECT_EQ(xml::withXmlCharactersOnly(hard), kept);
    for (const auto form : { xml::Form::plainUnicode, xml::Form::asciiReferences })
    {
        // The single-line format adds no line breaks or indentation of its own, so what reads back
        // from the text element can be compared exactly.
        const std::string text = xml::writtenText(e, juce::XmlElement::TextFormat().singleLine(), form);
        const xml::Document d = xml::parse(text);
        ASSERT_TRUE(d) << d.problem << "\n" << text;
        EXPECT_EQ(d.root->getStringAttribute("x"), kept);
        // The attribute must give back CR LF whole, while in element text the pair comes back as a
        // single LF, the way XML treats literal line ends.
        EXPECT_EQ(d.root->getAllSubText(), kept.replace("\r\n", "\n"));
        // The cast matters where char is signed: a byte such as 0xF0 would be negative there, so
        // it would pass as below 0x80 and the check could not fail. The other form must hold the
        // character beyond the first plane as its four UTF-8 bytes, not as a reference.
        if (form == xml::Form::asciiReferences)
            EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
        else
            EXPECT_NE(text.find("\xF0\x9F\x98\x80"), std::string::npos);
    }
}

// The root's start tag alone, as the library reads records: the rest is neither checked nor read.
TEST(XmlGate, TheRootStartTagAloneIsCheckedAndReadWithoutTheRest)
{
    // The part after the start tag is broken on purpose: an unknown entity, a byte that is not
    // UTF-8, and no end tag. The '>' inside `x` stands in quotes and must not be taken for the end
    // of the tag.
    const std::string text = "<?xml version=\"1.0\"?>\n<Tyrn name=\"A&amp;B\" x=\"a>b\"><PARAM id=\"1\"/>&bad;\xFF";
    const xml::Document d = xml::parse(text, {}, xml::Extent::rootStartTag);
    ASSERT_TRUE(d) << d.problem;
    EXPECT_EQ(d.root->getStringAttribute("name"), "A&B");
    EXPECT_EQ(d.root->getStringAttribute("x"), "a>b");
    // The PARAM element follows in the text but lies beyond the start tag, so it must not show up
    // as a child.
    EXPECT_EQ(d.root->getNumChildElements(), 0);
    EXPECT_FALSE(xml::parse(text)); // whole, it is refused

    // What comes up to the end of the start tag is still checked in full: a document type ahead of
    // the root, a malformed byte in a value, a tag that never closes, and an unknown entity in a
    // value.
    for (const std::string& bad : { std::string("<!DOCTYPE x [<!ENTITY a \"&&a;\">]><Tyrn name=\"&a;\">"),
                                   std::string("<Tyrn name=\"\xFF\">"), std::string("<Tyrn name=\"x\""),
                                   std::string("<Tyrn name=\"&e;\">") })
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(xml::parse(bad, {}, xml::Extent::rootStartTag));
    }
}

// Every document the program carries reads through the gate as the framework reads it.
TEST(XmlGate, EveryShippedDocumentReadsAsTheFrameworkReadsIt)
{
    int factory = 0;
    for (const char* text : factoryPresetTexts())
    {
        // The list may hold null entries. They have to be skipped before strlen, which must not be
        // given a null pointer.
        if (text == nullptr)
            continue;
        // Serves as the label in a failure's trace as well, so it counts from 1 and passes over
        // null entries; it is not an index into the list.
        ++factory;
        SCOPED_TRACE(factory);
        expectSameTree(xml::parse(text, std::strlen(text)), juce::String::fromUTF8(text));
        const auto outer = xml::parse(text, std::strlen(text), {}, xml::Extent::rootStartTag);
        ASSERT_TRUE(outer) << outer.problem;
        EXPECT_EQ(outer.root->getStringAttribute("name"), juce::parseXML(juce::String::fromUTF8(text))->getStringAttribute("name"));
    }
    // Without this the test would pass with nothing compared if the list were empty or held nulls
    // alone.
    EXPECT_GT(factory, 0);

    for (const auto& pack : embeddedPackDocuments())
    {
        // Packs carry their size, and both readers are given it instead of looking for a
        // terminating zero.
        const juce::String text = juce::String::fromUTF8(pack.data, pack.size);
        expectSameTree(xml::parse(pack.data, static_cast<size_t>(pack.size)), text);
    }
}

// The properties format, written and read by us, byte for byte as the framework's properties
// file writes and reads it; a value that is a document stays an element.
TEST(XmlGate, PropertiesFilesAreWrittenAndReadAsTheFrameworkDoes)
{
    initialiseJuce();
    const juce::File folder = freshConfigFolder();
    // Keys ignore case, to match ignoreCaseOfKeyNames set on the framework's side below.
    juce::StringPairArray values(true);
    values.set("plain", "1");
    values.set("text", juce::String::fromUTF8("a \"quoted\" <text> & more\r\nlines\t\xC3\xA9\xF0\x9F\x98\x80"));
    values.set("audioSetup", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"x &amp; y\"/>");
    values.set("almostXml", "<a>&e;</a>");
    values.set("empty", "");
    values.set("sampleRate", juce::String(48000.0));

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = true;
    // A negative delay turns off the framework's timed saving, so the file is written when save()
    // is called.
    options.millisecondsBeforeSaving = -1;
    // "almostXml" is no document to the gate; the framework would store it as one, with its
    // entity dropped, so it is compared apart.
    juce::StringPairArray safe = values;
    safe.remove("almostXml");
    const juce::File theirs = folder.getChildFile("theirs.prefs");
    juce::MemoryBlock written;
    {
        // The inner scope ends this object once its bytes are taken; a new one reads the file from
        // disk further down, so that values left in memory cannot stand in for a real read.
        juce::PropertiesFile reference(theirs, options);
        // Replaces the whole set at once, past setValue, so the object has to be told by hand that
        // it holds unsaved changes.
        reference.getAllProperties() = safe;
        reference.setNeedsToBeSaved(true);
        ASSERT_TRUE(reference.save());
        ASSERT_TRUE(theirs.loadFileAsData(written));
    }
    const std::string ours = settings_file::documentText(safe);
    // Compares whole files, so key order, layout, line ends and escaping all have to match, not
    // just the values.
    EXPECT_EQ(ours, std::string(static_cast<const char*>(written.getData()), written.getSize()));

    const juce::File mine = folder.getChildFile("mine.prefs");
    juce::String problem;
    // Writes the full set, "almostXml" included, whereas the byte comparison above used the
    // reduced one.
    ASSERT_TRUE(settings_file::write(mine, values, problem)) << problem;
    const auto read = settings_file::read(mine, true);
    ASSERT_EQ(read.outcome, settings_file::Outcome::read) << read.problem;
    const juce::PropertiesFile reference(theirs, options);
    // Our reader on our file against the framework's reader on its own file, key by key.
    for (const auto& key : safe.getAllKeys())
        EXPECT_EQ(read.values[key], reference.getValue(key)) << key;
    EXPECT_EQ(read.values["almostXml"], "<a>&e;</a>");
    // The loop above shows that the two readers agree, which they also would if both lost the same
    // character. This holds the hardest value, with its quotes, CR LF, tab and four-byte
    // character, to what was offered.
    EXPECT_EQ(read.values["text"], values["text"]);
}
