// The scan of the user's preset folder: each file read only as far as its root element's start
// tag, by a reader that refuses what a full read refuses; records that agree with a full read of
// the same documents; and files read once per process, again only when they changed.

#include "preset_test_support.h"

#include "common/xml_gate.h"
#include "common/xml_start_tag.h"
#include "presets/user_preset_scan.h"
#include "processor/factory_presets.h"
#include "support/hostile_files.h"
#include "support/read_permissions.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::testing
{
namespace
{
using Outcome = xml::StartTag::Outcome;

xml::StartTag readTag(const std::string& text)
{
    return xml::readRootStartTag(text.data(), text.size(), { "name", "tags" });
}

class UserPresetScanTest : public PresetTest
{
};
} // namespace

TEST(StartTagTest, TableOfShapes)
{
    const std::string nul("<Tyrn name=\"a\0b\"/>", 18);
    const std::string nulAfterTag = std::string("<Tyrn name=\"Kept\">\n  <PARAM id=\"x\0\"/>\n</Tyrn>", 45);
    std::string manyAttributes = "<Tyrn";
    for (int i = 0; i <= xml::kMaxAttributesPerElement; ++i)
        manyAttributes += " a" + std::to_string(i) + "=\"\"";
    manyAttributes += "/>";
    std::string manyReferences = "<Tyrn name=\"";
    for (int i = 0; i <= xml::kMaxCharacterReferences; ++i)
        manyReferences += "&amp;";
    manyReferences += "\"/>";

    const struct
    {
        const char* what;
        std::string text;
        Outcome outcome;
        const char* name;
        const char* problem;
    } cases[] = {
        { "plain", "<Tyrn scale=\"4095\" name=\"Deep Sub\" tags=\"Bass;Sub\">", Outcome::read, "Deep Sub", "" },
        { "declaration, comment and instruction before", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?><Tyrn name='Q'/>",
          Outcome::read, "Q", "" },
        { "the five entities and character references",
          "<Tyrn name=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#10;\"/>", Outcome::read, "&<>\"'AB\n", "" },
        { "repeated attribute", "<Tyrn name=\"first\" name=\"last\"/>", Outcome::refused, "", "\"name\" twice" },
        { "a NUL past the start tag is not looked at", nulAfterTag, Outcome::read, "Kept", "" },
        { "document type declaration", "<!DOCTYPE x [<!ENTITY a \"&a;\">]><Tyrn name=\"&a;\"/>", Outcome::refused, "",
          "document type declaration" },
        { "document type declaration alone", "<?xml version=\"1.0\"?><!DOCTYPE Tyrn><Tyrn/>", Outcome::refused, "",
          "document type declaration" },
        { "an entity in a wanted attribute", "<Tyrn name=\"&e;\"/>", Outcome::refused, "", "entity reference" },
        { "an entity in another attribute", "<Tyrn notes=\"&e;\" name=\"x\"/>", Outcome::refused, "",
          "entity reference" },
        { "a reference to NUL", "<Tyrn name=\"&#0;\"/>", Outcome::refused, "",
          "character reference" },
        { "a reference to a surrogate, dropped", "<Tyrn name=\"A&#xD800;B&#56320;\"/>", Outcome::read, "AB", "" },
        { "a reference beyond Unicode", "<Tyrn name=\"&#x110000;\"/>", Outcome::refused, "",
          "character reference" },
        { "a NUL byte in the tag", nul, Outcome::refused, "", "zero byte" },
        { "malformed UTF-8", "<Tyrn name=\"\xC3\x28\"/>", Outcome::refused, "", "not valid UTF-8" },
        { "an overlong encoding", "<Tyrn name=\"\xC0\xAF\"/>", Outcome::refused, "", "not valid UTF-8" },
        { "text before the root", "hello <Tyrn/>", Outcome::refused, "", "no root element" },
        { "too many attributes", manyAttributes, Outcome::refused, "", "more than 1024 attributes" },
        { "too many references", manyReferences, Outcome::refused, "", "more than 65536 character references" },
        { "cut inside the tag", "<Tyrn name=\"Deep", Outcome::needMore, "", "" },
        { "cut inside the prolog", "<?xml version", Outcome::needMore, "", "" },
        { "cut inside a character", "<Tyrn name=\"\xC3", Outcome::needMore, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const xml::StartTag tag = readTag(c.text);
        EXPECT_EQ(tag.outcome, c.outcome) << tag.problem;
        EXPECT_EQ(tag.values[0], juce::String::fromUTF8(c.name));
        EXPECT_TRUE(tag.problem.contains(c.problem)) << tag.problem;
    }
    const std::string huge(xml::kMaxDocumentBytes + 1, ' ');
    EXPECT_EQ(readTag(huge).outcome, Outcome::refused);
}

// The start tag alone gives every factory preset the record a full read of the document gives.
TEST(StartTagTest, AgreesWithAFullReadOfEveryFactoryPreset)
{
    int compared = 0;
    for (const char* text : factoryPresetTexts())
    {
        if (text == nullptr)
            continue;
        const std::string bytes(text);
        const xml::StartTag tag =
            xml::readRootStartTag(bytes.data(), bytes.size(), { "name", "notes", "date", "author", "tags" });
        ASSERT_TRUE(tag.wasRead()) << tag.problem;
        const PresetRecord light =
            PresetRecord::fromAttributes(tag.values[0], tag.values[1], tag.values[2], tag.values[3], tag.values[4]);
        const PresetRecord full = PresetRecord::fromXmlText(juce::String::fromUTF8(text));
        SCOPED_TRACE(full.name);
        EXPECT_EQ(light.name, full.name);
        EXPECT_EQ(light.notes, full.notes);
        EXPECT_EQ(light.date, full.date);
        EXPECT_EQ(light.author, full.author);
        EXPECT_EQ(light.tags, full.tags);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// Hostile files among the presets: the scan reads none of them further than it may, leaves each
// out with its reason, and the presets around them keep their records.
TEST_F(UserPresetScanTest, HostileFilesAreLeftOutWithTheirReasons)
{
    FakeHost host;
    const juce::File folder = host.userFolder();
    const auto write = [&](const char* name, const std::string& bytes) {
        ASSERT_TRUE(test::writeText(folder.getChildFile(juce::String(name) + ".velmoraPreset"), bytes));
    };
    write("Entities", "<!DOCTYPE x [<!ENTITY a \"&a;&a;\"><!ENTITY e SYSTEM \"/etc/passwd\">]><Tyrn name=\"&e;\"/>");
    write("Nul", std::string("<Tyrn name=\"N\0\"/>", 17));
    write("Truncated", "<Tyrn name=\"Cut");
    write("Huge", "<Tyrn name=\"Huge\" notes=\"" + std::string(5 * 1024 * 1024, 'x') + "\"/>");
    ASSERT_TRUE(test::makePipe(folder.getChildFile("Pipe.velmoraPreset")));
    ASSERT_EQ(::symlink("/nonexistent/target", folder.getChildFile("Dangling.velmoraPreset").getFullPathName().toRawUTF8()), 0);
    folder.getChildFile("A Folder.velmoraPreset").createDirectory();
    host.writeUserFile("Fine.velmoraPreset", presetText("Fine", "User", "Bass"));
    // A start tag longer than the part of a file read first, and a file in UTF-16.
    write("Long", presetText("Long", "User", "Sub").replace("notes=\"\"", "notes=\"" + juce::String::repeatedString("n", 20000) + "\"")
                      .toStdString());
    const juce::String utf16Name = juce::String::fromUTF8("Wide \xC3\xA9");
    {
        juce::FileOutputStream out(folder.getChildFile("Wide.velmoraPreset"));
        out.writeText(presetText(utf16Name, "User"), true, true, nullptr);
    }
    // UTF-16 as an editor saves it, declaring its encoding (a full read takes it).
    {
        juce::FileOutputStream out(folder.getChildFile("Declared.velmoraPreset"));
        out.writeText("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + presetText("Declared", "User"), true, true, nullptr);
    }
    ASSERT_EQ(::symlink("/dev/zero", folder.getChildFile("Zero.velmoraPreset").getFullPathName().toRawUTF8()), 0);

    ::testing::internal::CaptureStdout();
    const auto started = juce::Time::getMillisecondCounter();
    std::vector<UnlistedPresetFile> unlisted;
    const auto records = scanUserPresetFolder(folder, "velmoraPreset", nullptr, &unlisted);
    const auto took = juce::Time::getMillisecondCounter() - started;
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_LT(took, 20000u) << "a file held the scan";

    juce::StringArray named;
    for (const auto& r : records)
    {
        EXPECT_TRUE(r.name.isNotEmpty()) << r.filePath;
        named.add(juce::File(r.filePath).getFileNameWithoutExtension());
    }
    named.sort(false);
    EXPECT_EQ(named, juce::StringArray({ "Declared", "Fine", "Long", "Wide" }));
    juce::StringArray left;
    for (const auto& u : unlisted)
    {
        left.add(juce::File(u.filePath).getFileNameWithoutExtension());
        EXPECT_TRUE(u.problem.isNotEmpty()) << u.filePath;
        // One line in the log for each, with its path and its reason.
        EXPECT_NE(log.find("\"" + u.filePath.toStdString() + "\" is not listed in the library: " + u.problem.toStdString()),
                  std::string::npos)
            << log;
    }
    left.sort(false);
    EXPECT_EQ(left, juce::StringArray({ "Dangling", "Entities", "Huge", "Nul", "Pipe", "Truncated", "Zero" }));
    for (const auto& r : records)
    {
        if (r.name == "Long")
            EXPECT_EQ(r.tags, juce::StringArray("Sub"));
        if (r.filePath.endsWith("Wide.velmoraPreset"))
            EXPECT_EQ(r.name, utf16Name);
    }
    // A full read of each UTF-16 file takes it as the scan did.
    for (const auto& [leaf, name] : { std::pair { "Wide", utf16Name }, std::pair { "Declared", juce::String("Declared") } })
    {
        SCOPED_TRACE(leaf);
        EXPECT_TRUE(host.library->loadPresetFromFile(folder.getChildFile(juce::String(leaf) + ".velmoraPreset")));
        EXPECT_EQ(host.library->getCurrentPreset().name, name);
    }
}

// What users leave in the preset folder, through the library as the librarian shows it: a file
// that cannot be read is left out with one line in the log saying why (once, not at every
// rescan); a document without a usable name is listed, and chosen, under its file name; a
// file's extension counts in either letter case. No row is ever blank.
TEST_F(UserPresetScanTest, EveryRowOfTheLibraryHasANameAndEveryFileLeftOutIsLogged)
{
    FakeHost host;
    const juce::File folder = host.userFolder();
    const auto withName = [](const juce::String& name) {
        auto root = juce::parseXML(presetText("x", "User"));
        if (name == "(none)")
            root->removeAttribute("name");
        else
            root->setAttribute("name", name);
        return root->toString();
    };
    host.writeUserFile("Nameless.velmoraPreset", withName("(none)"));
    host.writeUserFile("Blank.velmoraPreset", withName(""));
    host.writeUserFile("Spaces.velmoraPreset", withName(juce::String::fromUTF8("  \xC2\xA0")));
    // Marks and invisible characters alone, as earlier versions saved them.
    host.writeUserFile("Marks.velmoraPreset", withName(juce::String::fromUTF8("\xCC\x81\xCC\x88")));
    host.writeUserFile("Invisible.velmoraPreset", withName(juce::String::fromUTF8("\xE2\x80\x8B\xEF\xB8\x8F\xE2\x80\x8F")));
    host.writeUserFile("UPPER.VELMORAPRESET", presetText("Upper Case", "User"));
    host.writeUserFile("mixed.VelmoraPreset", presetText("Mixed Case", "User"));
    host.writeUserFile(".velmoraPreset", presetText("Only An Extension", "User"));
    host.writeUserFile("Other.txt", presetText("Not A Preset File", "User"));
    host.writeUserFile("Empty.velmoraPreset", "");
    ASSERT_TRUE(test::makePipe(folder.getChildFile("Pipe.velmoraPreset")));
    const juce::String loop = folder.getChildFile("Loop.velmoraPreset").getFullPathName();
    ASSERT_EQ(::symlink(loop.toRawUTF8(), loop.toRawUTF8()), 0);
    ASSERT_EQ(::symlink("/dev/zero", folder.getChildFile("Zero.velmoraPreset").getFullPathName().toRawUTF8()), 0);
    const juce::File locked = host.writeUserFile("Locked.velmoraPreset", presetText("Locked", "User"));
    ASSERT_EQ(::chmod(locked.getFullPathName().toRawUTF8(), 0), 0);

    const test::ReadPermissionsEnforced permissions;
    const bool lockedRefused = permissions.available();
    if (!lockedRefused)
        std::printf("[ SKIPPED  ] the row of a file without read permission: this root cannot give up reading it\n");

    ::testing::internal::CaptureStdout();
    host.library->rebuildLibrary();
    const std::string log = ::testing::internal::GetCapturedStdout();

    const struct
    {
        const char* file;
        const char* listedAs; // null: left out
        const char* why;
    } rows[] = {
        { "Nameless.velmoraPreset", "Nameless", "" },
        { "Blank.velmoraPreset", "Blank", "" },
        { "Spaces.velmoraPreset", "Spaces", "" },
        { "Marks.velmoraPreset", "Marks", "" },
        { "Invisible.velmoraPreset", "Invisible", "" },
        { "UPPER.VELMORAPRESET", "Upper Case", "" },
        { "mixed.VelmoraPreset", "Mixed Case", "" },
        { "Empty.velmoraPreset", nullptr, "it is empty" },
        { "Pipe.velmoraPreset", nullptr, "a named pipe" },
        { "Loop.velmoraPreset", nullptr, "its symbolic links lead round in a loop" },
        { "Zero.velmoraPreset", nullptr, "a device" },
        { "Locked.velmoraPreset", nullptr, "permission denied" },
    };
    auto& library = *host.library;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.file);
        const juce::String path = folder.getChildFile(row.file).getFullPathName();
        int index = -1;
        for (int i = 0; i < library.getNumFilteredPresets(); ++i)
            if (library.getFilteredPreset(i).filePath == path)
                index = i;
        if (row.listedAs == nullptr)
        {
            if (juce::String(row.file) == "Locked.velmoraPreset" && !lockedRefused)
                continue;
            EXPECT_LT(index, 0);
            const std::string line = "Preset file \"" + path.toStdString() + "\" is not listed in the library: " + row.why + "\n";
            EXPECT_NE(log.find(line), std::string::npos) << log;
            continue;
        }
        ASSERT_GE(index, 0);
        EXPECT_EQ(library.getFilteredPreset(index).name, juce::String(row.listedAs));
        // Chosen, it loads and becomes the current preset under the name it is listed under.
        EXPECT_TRUE(library.selectPreset(index));
        EXPECT_EQ(library.getCurrentPreset().name, juce::String(row.listedAs));
        EXPECT_EQ(library.getCurrentPreset().filePath, path);
    }
    for (int i = 0; i < library.getNumPresets(); ++i)
    {
        EXPECT_TRUE(library.getPreset(i).name.isNotEmpty()) << library.getPreset(i).filePath;
        EXPECT_FALSE(library.getPreset(i).filePath.endsWith("/.velmoraPreset"));
        EXPECT_FALSE(library.getPreset(i).filePath.endsWith("Other.txt"));
    }
    EXPECT_EQ(log.find("Only An Extension"), std::string::npos);

    // A rescan with nothing changed says nothing again.
    ::testing::internal::CaptureStdout();
    library.rebuildLibrary();
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("is not listed"), std::string::npos);
}

// A second library in the same process reads no file; a file changed, added or removed is read or
// dropped at the next scan, whoever changed it.
TEST_F(UserPresetScanTest, FilesAreReadOncePerProcessAndAgainWhenTheyChange)
{
    FakeHost first;
    for (int i = 0; i < 40; ++i)
        first.writeUserFile("P" + juce::String(i) + ".velmoraPreset", presetText("P" + juce::String(i), "User"));
    const juce::File folder = first.userFolder();
    size_t read = 0;
    ASSERT_EQ(scanUserPresetFolder(folder, "velmoraPreset", &read).size(), 40u);
    EXPECT_EQ(read, 40u);

    FakeHost second;
    second.library->rebuildLibrary();
    EXPECT_EQ(second.library->getNumPresets(), 40);
    scanUserPresetFolder(folder, "velmoraPreset", &read);
    EXPECT_EQ(read, 0u);

    // Saved by the other library, replaced by another program in place, added, removed.
    ASSERT_TRUE(second.library->selectPreset(filteredIndexOf(*second.library, "P1")));
    ASSERT_TRUE(second.library->saveCurrentPresetAs("P1 Renamed"));
    const juce::File p2 = folder.getChildFile("P2.velmoraPreset");
    {
        juce::FileOutputStream out(p2);
        out.setPosition(0);
        out.truncate();
        out.writeText(presetText("P2 Edited", "User"), false, false, nullptr);
    }
    folder.getChildFile("P3.velmoraPreset").deleteFile();

    first.library->rebuildLibrary();
    EXPECT_GE(filteredIndexOf(*first.library, "P1 Renamed"), 0);
    EXPECT_GE(filteredIndexOf(*first.library, "P2 Edited"), 0);
    EXPECT_LT(filteredIndexOf(*first.library, "P2"), 0);
    EXPECT_LT(filteredIndexOf(*first.library, "P3"), 0);
    EXPECT_EQ(first.library->getNumPresets(), 40);
    scanUserPresetFolder(folder, "velmoraPreset", &read);
    EXPECT_EQ(read, 0u);
}
} // namespace velmora::testing
