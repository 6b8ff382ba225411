// The expansion-pack catalogue, the merge of pack presets and the pack document.

#include "preset_test_support.h"

#include "presets/preset_resources.h"
#include "presets/store_manager.h"
#include "common/xml_gate.h"
#include "support/hostile_files.h"

#include <chrono>

using namespace velmora;
using namespace velmora::testing;

namespace
{
class StoreTest : public PresetTest
{
protected:
    juce::File writeFile(const juce::String& relativePath, const juce::String& text)
    {
        const juce::File f = home.root.getChildFile(relativePath);
        f.getParentDirectory().createDirectory();
        f.replaceWithText(text);
        return f;
    }

    static juce::String documentOf(const StoreItem& item, const juce::MemoryBlock& archive)
    {
        auto element = StoreItem::toXml(item, {}, {});
        element->getChildByName("data")->deleteAllChildElements();
        element->getChildByName("data")->addTextElement(archive.toBase64Encoding());
        return element->toString();
    }
};

struct CountingListener final : ZNStoreManagerListener
{
    explicit CountingListener(juce::StringArray& calls, juce::String name) : log(calls), id(std::move(name)) {}
    void storeItemsChanged() override
    {
        log.add(id);
        if (onCall)
            onCall();
    }
    juce::StringArray& log;
    juce::String id;
    std::function<void()> onCall;
};
} // namespace

TEST_F(StoreTest, BuiltInCatalogue)
{
    FakeHost host;
    ZNStoreManager store(host);
    EXPECT_EQ(store.items.size(), 0); // read when first asked for
    store.loadItems();
    ASSERT_EQ(store.items.size(), 3);

    juce::StringArray skus;
    for (int i = 0; i < store.items.size(); ++i)
    {
        const StoreItem& item = *store.items[i];
        SCOPED_TRACE(item.name);
        skus.addIfNotAlreadyThere(item.sku);
        EXPECT_EQ(store.indexOfSku(item.sku), i);
        EXPECT_EQ(store.indexOfSku(item.sku.toUpperCase()), -1);
        EXPECT_EQ(item.presets.size(), 35);
        EXPECT_EQ(item.version, 1);
        EXPECT_EQ(item.flag, 0);
        EXPECT_TRUE(item.date.matchesWildcard("20\?\?-\?\?-\?\?", false));
        EXPECT_TRUE(item.name.isNotEmpty() && item.description.isNotEmpty() && item.price.isNotEmpty());

        juce::MemoryBlock picture;
        ASSERT_TRUE(decodeBase64Block(item.thumbnail, picture));
        ASSERT_GT(picture.getSize(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(picture[0]), 0xff); // JPEG start of image
        EXPECT_EQ(static_cast<unsigned char>(picture[1]), 0xd8);

        for (const auto* preset : item.presets)
        {
            EXPECT_EQ(preset->getTagName(), "Tyrn");
            EXPECT_EQ(preset->getIntAttribute("version"), 6);
            EXPECT_TRUE(preset->getStringAttribute("name").isNotEmpty());
            EXPECT_EQ(preset->getNumChildElements(), 173);
        }
    }
    EXPECT_EQ(skus.size(), 3);
    EXPECT_EQ(store.indexOfSku(""), -1);
}

TEST_F(StoreTest, BuiltInPackEntriesAreInThePresetFileForm)
{
    for (const auto& text : embeddedPackDocuments())
    {
        auto root = juce::parseXML(juce::String::fromUTF8(text.data, text.size));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->getTagName(), "StoreItem");
        juce::MemoryBlock archive;
        ASSERT_TRUE(decodeBase64Block(root->getChildByName("data")->getAllSubText(), archive));
        juce::MemoryInputStream in(archive, false);
        juce::ZipFile zip(in);
        ASSERT_EQ(zip.getNumEntries(), 35);
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            std::unique_ptr<juce::InputStream> entry(zip.createStreamForEntry(i));
            ASSERT_NE(entry, nullptr);
            const juce::String bytes = entry->readEntireStreamAsString();
            auto preset = juce::parseXML(bytes);
            ASSERT_NE(preset, nullptr);
            // Byte for byte what the library's writer produces for the same document.
            EXPECT_EQ(bytes, preset->toString()) << zip.getEntry(i)->filename;
            EXPECT_EQ(zip.getEntry(i)->filename, preset->getStringAttribute("name") + ".velmoraPreset");
        }
    }
}

TEST_F(StoreTest, MergeGivesEveryPackPresetItsPacksAuthorAndDate)
{
    FakeHost host({presetText("Factory One"), presetText("Factory Two")});
    ZNStoreManager store(host);
    auto& library = *host.library;

    store.mergePackPresets();
    EXPECT_EQ(library.getNumPackPresets(), 105);
    store.mergePackPresets();
    EXPECT_EQ(library.getNumPackPresets(), 105);
    EXPECT_EQ(library.getNumPresets(), 107);

    // The library took the process's shared copy; the catalogue read now holds the same.
    store.loadItems();
    juce::StringArray packNames;
    for (const auto* item : store.items)
    {
        packNames.add(item->name);
        for (const auto* preset : item->presets)
        {
            EXPECT_EQ(preset->getStringAttribute("author"), item->name);
            EXPECT_EQ(preset->getStringAttribute("date"), item->date);
        }
    }

    // Source indices continue after the factory presets, in catalogue and archive order.
    const StoreItem& second = *store.items[1];
    const juce::String firstOfSecond = second.presets[0]->getStringAttribute("name");
    const PresetRecord record = library.getPreset(library.indexOfPreset(second.name + ":" + firstOfSecond));
    EXPECT_EQ(record.sourceIndex, 2 + 35);
    EXPECT_EQ(record.author, second.name);
    // The pack's date text is the day it shows, not a number of milliseconds.
    EXPECT_EQ(juce::Time(record.date).formatted("%Y-%m-%d"), second.date);
    for (const auto& name : packNames)
        EXPECT_TRUE(library.getAllAuthors().contains(name));

    ASSERT_TRUE(library.selectPreset(library.indexOfFilteredPreset(record.key)));
    EXPECT_EQ(library.getCurrentPreset().sourceIndex, 37);
    EXPECT_EQ(library.getCurrentPreset().name, firstOfSecond);
}

TEST_F(StoreTest, MergeReplacesTheAuthorAPackPresetNamed)
{
    FakeHost host;
    StoreItem item;
    item.name = "Night Pack";
    item.sku = "night";
    item.date = "2024-01-02";
    const juce::File a = writeFile("a/A.velmoraPreset", presetText("A", "Somebody Else"));
    const juce::MemoryBlock archive = zipPresetFiles({a});

    ZNStoreManager store(host, {documentOf(item, archive), "not xml", documentOf(item, archive)});
    ASSERT_EQ(store.items.size(), 2); // the text that is not XML gives no item
    store.mergePackPresets();
    const PresetRecord record = host.library->getPreset(0);
    EXPECT_EQ(record.author, "Night Pack");
    EXPECT_EQ(juce::Time(record.date).formatted("%Y/%m/%d %H:%M:%S"), "2024/01/02 00:00:00");
}

TEST_F(StoreTest, Listeners)
{
    FakeHost host;
    ZNStoreManager store(host, {});
    juce::StringArray calls;
    CountingListener first(calls, "first"), second(calls, "second"), third(calls, "third");

    store.addListener(&first);
    store.addListener(&first);
    store.addListener(nullptr);
    store.addListener(&second);
    store.addListener(&third);
    // The most recently added first; one removed during the walk is not called afterwards.
    third.onCall = [&] { store.removeListener(&first); };
    store.notifyListeners();
    EXPECT_EQ(calls, juce::StringArray("third", "second"));

    calls.clear();
    third.onCall = nullptr;
    store.removeListener(&third);
    store.notifyListeners();
    EXPECT_EQ(calls, juce::StringArray("second"));
}

TEST_F(StoreTest, GoldenElementOfAnItemWithoutPresets)
{
    StoreItem item;
    item.name = "A";
    item.sku = "B";
    item.description = "C";
    item.date = "D";
    item.author = "E";
    item.version = 1;
    item.price = "F";
    item.flag = 2;

    auto element = StoreItem::toXml(item, {}, {juce::File()});
    ASSERT_NE(element, nullptr);
    // An empty archive is its 22-byte end record; the text is JUCE's own base 64.
    EXPECT_EQ(element->toString(juce::XmlElement::TextFormat().withoutHeader()),
              "<StoreItem name=\"A\" sku=\"B\" description=\"C\" date=\"D\" author=\"E\" version=\"1\"\r\n"
              "           price=\"F\" flag=\"2\" thumbnail=\"\">\r\n"
              "  <data>22.PsTAF.........................</data>\r\n"
              "</StoreItem>\r\n");
}

TEST_F(StoreTest, RoundTripWithPictureAndSkippedPaths)
{
    const juce::File one = writeFile("one/Deep Sub.velmoraPreset", presetText("Deep Sub", "User", "Sub"));
    const juce::File two = writeFile("two/Deep Sub.velmoraPreset", presetText("Other", "User"));
    const juce::File picture = writeFile("picture.jpg", "not really a jpeg, any bytes do");
    const juce::File folder = home.root.getChildFile("one");

    StoreItem item;
    item.name = "Pack <1> & \"co\"";
    item.sku = "sku.1";
    item.description = "line";
    item.date = "2023-11-21";
    item.author = "Zarn";
    item.version = 3;
    item.price = "4.99";
    item.flag = 1;
    auto element = createPackXml(
        item, picture.getFullPathName(),
        {one.getFullPathName(), "", folder.getFullPathName(), home.root.getChildFile("missing").getFullPathName(),
         two.getFullPathName()});

    auto parsed = juce::parseXML(element->toString());
    auto read = StoreItem::fromXml(parsed.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->name, item.name);
    EXPECT_EQ(read->sku, item.sku);
    EXPECT_EQ(read->description, item.description);
    EXPECT_EQ(read->date, item.date);
    EXPECT_EQ(read->author, item.author);
    EXPECT_EQ(read->price, item.price);
    EXPECT_EQ(read->version, 3);
    EXPECT_EQ(read->flag, 1);
    EXPECT_EQ(read->thumbnail, element->getStringAttribute("thumbnail"));
    juce::MemoryBlock pictureBytes;
    ASSERT_TRUE(decodeBase64Block(read->thumbnail, pictureBytes));
    EXPECT_EQ(pictureBytes.toString(), picture.loadFileAsString());

    // Both files of the same name are kept, in the order given.
    ASSERT_EQ(read->presets.size(), 2);
    EXPECT_TRUE(read->presets[0]->isEquivalentTo(juce::parseXML(one).get(), false));
    EXPECT_TRUE(read->presets[1]->isEquivalentTo(juce::parseXML(two).get(), false));

    // Entries are stored uncompressed and named after the file alone.
    juce::MemoryBlock archive = zipPresetFiles({one, two});
    juce::MemoryInputStream in(archive, false);
    juce::ZipFile zip(in);
    ASSERT_EQ(zip.getNumEntries(), 2);
    EXPECT_EQ(zip.getEntry(0)->filename, "Deep Sub.velmoraPreset");
    EXPECT_EQ(zip.getEntry(1)->filename, "Deep Sub.velmoraPreset");
    const auto* bytes = static_cast<const unsigned char*>(archive.getData());
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 0); // compression method of the first local header: stored
}

TEST_F(StoreTest, ReaderSkipsWhatIsNotAPreset)
{
    const juce::File a = writeFile("A.velmoraPreset", presetText("A"));
    const juce::File junk = writeFile("Junk.velmoraPreset", "no xml here");
    const juce::File b = writeFile("B.velmoraPreset", presetText("B"));
    StoreItem item;
    const juce::String document = documentOf(item, zipPresetFiles({a, junk, b}));

    auto read = StoreItem::fromXml(juce::parseXML(document).get());
    ASSERT_EQ(read->presets.size(), 2);
    EXPECT_EQ(read->presets[0]->getStringAttribute("name"), "A");
    EXPECT_EQ(read->presets[1]->getStringAttribute("name"), "B");

    EXPECT_EQ(StoreItem::fromXml(nullptr), nullptr);

    // Integers that are missing or not numbers read as 0; the tag name is ignored.
    auto odd = juce::parseXML("<Other version=\"abc\" name=\"n\"/>");
    auto oddItem = StoreItem::fromXml(odd.get());
    ASSERT_NE(oddItem, nullptr);
    EXPECT_EQ(oddItem->version, 0);
    EXPECT_EQ(oddItem->flag, 0);
    EXPECT_EQ(oddItem->name, "n");
    EXPECT_TRUE(oddItem->presets.isEmpty());

    // Text before the archive text spoils its byte count: no presets.
    auto spoiled = juce::parseXML(document);
    spoiled->insertChildElement(juce::XmlElement::createTextElement("x"), 0);
    EXPECT_TRUE(StoreItem::fromXml(spoiled.get())->presets.isEmpty());
}

TEST_F(StoreTest, Base64SizesAreCheckedBeforeAllocation)
{
    struct Case
    {
        juce::String text;
        bool accepted;
    };
    const Case cases[] = {
        {"3.gI1X", true},
        {"0.", true},
        {"", false},
        {"no dot", false},
        {".gI1X", false},
        {"-3.gI1X", false},
        {"+3.gI1X", false},
        {" 3.gI1X", false},
        {"4.gI1X", false},          // more bytes than the text holds
        {"99999999999.gI1X", false}, // more digits than any allowed size
        {"4000000000.gI1X", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        juce::MemoryBlock block;
        EXPECT_EQ(decodeBase64Block(c.text, block), c.accepted);
        if (c.accepted)
            EXPECT_EQ(block.getSize(), static_cast<size_t>(c.text.getIntValue()));
        else
            EXPECT_TRUE(block.isEmpty());
    }
    juce::MemoryBlock abc;
    ASSERT_TRUE(decodeBase64Block("3.gI1X", abc));
    EXPECT_EQ(abc.toString(), "abc");

    // A limit below the stated size refuses it.
    juce::MemoryBlock limited;
    EXPECT_FALSE(decodeBase64Block("3.gI1X", limited, 2));

    // A pack whose data claims more than it carries gives an item without presets.
    auto element = juce::parseXML("<StoreItem name=\"big\"><data>4000000000.gI1X</data></StoreItem>");
    auto item = StoreItem::fromXml(element.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->name, "big");
    EXPECT_TRUE(item->presets.isEmpty());
}

TEST_F(StoreTest, EntryClaimingAHugeSizeIsSkipped)
{
    const juce::File a = writeFile("A.velmoraPreset", presetText("A"));
    const juce::File b = writeFile("B.velmoraPreset", presetText("B"));
    juce::MemoryBlock archive = zipPresetFiles({a, b});

    // The first central directory record: its uncompressed size field (offset 24) says 2 GB.
    auto* bytes = static_cast<unsigned char*>(archive.getData());
    size_t central = 0;
    for (size_t i = 0; i + 4 <= archive.getSize(); ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2)
        {
            central = i;
            break;
        }
    ASSERT_GT(central, 0u);
    bytes[central + 24] = 0x00;
    bytes[central + 25] = 0x00;
    bytes[central + 26] = 0x00;
    bytes[central + 27] = 0x80;

    auto read = StoreItem::fromXml(juce::parseXML(documentOf(StoreItem(), archive)).get());
    ASSERT_EQ(read->presets.size(), 1);
    EXPECT_EQ(read->presets[0]->getStringAttribute("name"), "B");
}

TEST_F(StoreTest, NothingFromAPackIsWrittenOutsideTheLibrary)
{
    const juce::File hostile = writeFile("src/x.velmoraPreset", presetText("../../../escape/x", "Zarn"));
    // The archive's entry name itself climbs out of any folder.
    juce::ZipFile::Builder builder;
    builder.addFile(hostile, 0, "../../../../tmp/evil.velmoraPreset");
    juce::MemoryOutputStream out;
    builder.writeToStream(out, nullptr);
    StoreItem item;
    item.name = "Hostile";
    const juce::String document = documentOf(item, out.getMemoryBlock());

    FakeHost host;
    const juce::StringArray before = filesBelow(home.root);
    ZNStoreManager store(host, {document});
    store.mergePackPresets();
    EXPECT_EQ(filesBelow(home.root), before);

    ASSERT_TRUE(host.library->selectPreset(0));
    ASSERT_TRUE(host.library->saveCurrentPreset());
    for (const auto& path : filesBelow(home.root))
        if (!before.contains(path))
        {
            EXPECT_EQ(home.root.getChildFile(path).getParentDirectory(), host.userFolder()) << path;
        }
}

TEST_F(StoreTest, DeeplyNestedXmlIsSkippedNotParsed)
{
    // A million open elements (3 MB, under the entry size limit) would exhaust the stack of a
    // recursive parser.
    const juce::String deep = juce::String::repeatedString("<a>", 1000000);
    const juce::File a = writeFile("A.velmoraPreset", presetText("A"));
    const juce::File nested = writeFile("Deep.velmoraPreset", deep);
    StoreItem item;
    item.name = "Deep";
    auto read = StoreItem::fromXml(juce::parseXML(documentOf(item, zipPresetFiles({nested, a}))).get());
    ASSERT_EQ(read->presets.size(), 1);
    EXPECT_EQ(read->presets[0]->getStringAttribute("name"), "A");

    // The pack document itself nested as deep: no item, the other packs stay.
    FakeHost host;
    ::testing::internal::CaptureStdout();
    ZNStoreManager store(host, {"<StoreItem name=\"x\">" + deep, documentOf(item, zipPresetFiles({a}))});
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(store.items.size(), 1);
    EXPECT_EQ(store.items[0]->name, "Deep");
    EXPECT_NE(printed.find("nested"), std::string::npos) << printed;
}

TEST_F(StoreTest, APackTakesNoMoreTextThanItsDataLimit)
{
    // Entries that each stay under the entry limit but together inflate far beyond what a pack may
    // hold: a few kilobytes of archive per 4 MB document.
    juce::XmlElement document("Tyrn");
    document.setAttribute("name", "Big");
    document.setAttribute("pad", juce::String::repeatedString("x", 4000000));
    const juce::String big = document.toString();
    const int entries = static_cast<int>(kMaxPackDataBytes / 4000000) + 4;
    juce::ZipFile::Builder builder;
    for (int i = 0; i < entries; ++i)
        builder.addEntry(new juce::MemoryInputStream(big.toRawUTF8(), big.getNumBytesAsUTF8(), true), 9,
                         "Big" + juce::String(i) + ".velmoraPreset", juce::Time());
    juce::MemoryOutputStream out;
    ASSERT_TRUE(builder.writeToStream(out, nullptr));
    ASSERT_LT(out.getDataSize(), kMaxPackDataBytes / 8);

    ::testing::internal::CaptureStdout();
    auto read = StoreItem::fromXml(juce::parseXML(documentOf(StoreItem(), out.getMemoryBlock())).get());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(read, nullptr);
    EXPECT_GT(read->presets.size(), 0);
    EXPECT_LE(static_cast<size_t>(read->presets.size()) * big.getNumBytesAsUTF8(), kMaxPackDataBytes);
    EXPECT_NE(printed.find("limit"), std::string::npos) << printed;
}

TEST_F(StoreTest, AnEntryThatIsNotValidUtf8IsRefused)
{
    // The framework's strings step over a lead byte's promised continuation bytes without looking,
    // past the end of the text when it ends early: an entry must be valid UTF-8 to be read at all.
    struct Case
    {
        std::string bytes;
        const char* name; // nullptr: no preset
    };
    const Case cases[] = {
        { "<Tyrn name=\"A\xFF" "B\"/>", nullptr },
        { "<Tyrn name=\"A\xC3\"/>", nullptr },
        { "<Tyrn name=\"A\xF4\x90\x80\x80\"/>", nullptr },
        { "<Tyrn name=\"A\xC0\x80\"/>", nullptr }, // an overlong zero
        { "<Tyrn name=\"A\xED\xA0\x80\"/>", nullptr }, // a surrogate
        { "<Tyrn name=\"\xC3\xA9t\xC3\xA9\"/>", "\xC3\xA9t\xC3\xA9" },
        { "<Tyrn name=\"A\xF4", nullptr },
        { "<Tyrn name=\"abc\xE2\x82", nullptr },
        { "<Tyrn name=\"A\"/>\xF0", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        juce::ZipFile::Builder builder;
        builder.addEntry(new juce::MemoryInputStream(c.bytes.data(), c.bytes.size(), true), 0, "x.velmoraPreset",
                         juce::Time());
        juce::MemoryOutputStream out;
        ASSERT_TRUE(builder.writeToStream(out, nullptr));
        ::testing::internal::CaptureStdout();
        auto read = StoreItem::fromXml(xml::parse(documentOf(StoreItem(), out.getMemoryBlock())).root.get());
        ::testing::internal::GetCapturedStdout();
        ASSERT_NE(read, nullptr);
        if (c.name == nullptr)
        {
            EXPECT_TRUE(read->presets.isEmpty());
            continue;
        }
        ASSERT_EQ(read->presets.size(), 1);
        EXPECT_EQ(read->presets[0]->getStringAttribute("name"), juce::String::fromUTF8(c.name));
    }
}

// The shapes of the XML fault class as a pack document and as preset entries inside a good
// pack: the document yields no item, the entries no preset, and the good entries around them
// are still read. Nothing is expanded or opened on the document's behalf.
TEST_F(StoreTest, PackDocumentsAndEntriesInEachHostileShapeAreRefused)
{
    const auto targets = test::makeEntityTargets(home.root.getChildFile("entity-targets"));
    const juce::File a = writeFile("A.velmoraPreset", presetText("A"));
    const juce::File b = writeFile("B.velmoraPreset", presetText("B"));
    StoreItem good;
    good.name = "Good";
    int n = 0;
    for (const auto& shape : test::hostileDocuments("Tyrn", " version=\"6\"", "<PARAM id=\"x\" value=\"1\"/>", targets))
    {
        SCOPED_TRACE(shape.name);
        test::OpenWatch watch(targets);
        test::PipeRelease release(targets.pipe, 3000);
        const auto start = std::chrono::steady_clock::now();

        // As an entry between two good ones (files are what the pack writer takes).
        const juce::File hostile = home.root.getChildFile("hostile" + juce::String(++n) + ".velmoraPreset");
        ASSERT_TRUE(test::writeText(hostile, shape.bytes));
        ::testing::internal::CaptureStdout();
        auto read = StoreItem::fromXml(xml::parse(documentOf(good, zipPresetFiles({ a, hostile, b }))).root.get());
        ::testing::internal::GetCapturedStdout();
        ASSERT_NE(read, nullptr);
        juce::StringArray names;
        for (const auto* preset : read->presets)
            names.add(preset->getStringAttribute("name"));
        EXPECT_EQ(names.joinIntoString(","), "A,B");

        // As the pack document itself (a text: one without zero bytes, in UTF-8): no item, the
        // good pack after it stays.
        if (shape.bytes.find('\0') == std::string::npos
            && juce::CharPointer_UTF8::isValidString(shape.bytes.data(), static_cast<int>(shape.bytes.size())))
        {
            FakeHost host;
            ::testing::internal::CaptureStdout();
            ZNStoreManager store(host, { juce::String::fromUTF8(shape.bytes.data(), static_cast<int>(shape.bytes.size())),
                                         documentOf(good, zipPresetFiles({ a })) });
            const std::string printed = ::testing::internal::GetCapturedStdout();
            ASSERT_EQ(store.items.size(), 1);
            EXPECT_EQ(store.items[0]->name, "Good");
            EXPECT_NE(printed.find("skipped"), std::string::npos) << printed;
        }

        EXPECT_LT(test::secondsSince(start), 5.0);
        EXPECT_FALSE(watch.opened()) << "the document's entity opened a file";
    }
}
