// Every kind of document the product saves, with the hardest characters on offer in its names,
// notes and tags (control characters, U+FFFE, U+FFFF, a lone surrogate, beside legal but unusual
// ones: U+0085, U+2028, characters beyond the first plane, right-to-left text), reads back
// through the library's scan and through a load alike, and holds what was offered less the
// characters XML does not allow: nothing the product writes is read back different or not at all.

#include "state_fixture.h"

#include "common/settings_file.h"
#include "common/xml_gate.h"
#include "common/xml_start_tag.h"
#include "presets/store_manager.h"
#include "presets/user_preset_scan.h"
#include "processor/state_document.h"
#include "support/hostile_files.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
juce::String character(juce::juce_wchar c)
{
    return juce::String::charToString(c);
}

// A text holding each hard character, and the same text as it must read back.
struct Offered
{
    juce::String text;
    juce::String kept;
};

Offered offered(const char* word)
{
    const juce::String legal = juce::String::fromUTF8(" \xC2\x85 \xE2\x80\xA8 \xF0\x9F\x8E\xB8 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85");
    Offered o;
    o.text = juce::String(word) + character(0x0b) + character(0x1b) + character(0x01) + legal + character(0xfffe)
             + character(0xffff) + character(0xd800) + " end";
    o.kept = juce::String(word) + legal + " end";
    return o;
}

juce::File userPresetFolderIn(const juce::File& config)
{
    return config.getChildFile("Zarn").getChildFile("User Presets").getChildFile("Velmora");
}

// The file read as the library lists it and as a load reads it: both give `name` and `notes`.
void expectScannedAndLoaded(const juce::File& file, const juce::String& name, const juce::String& notes)
{
    SCOPED_TRACE(file.getFullPathName());
    const std::optional<PresetRecord> scanned = readUserPresetRecord(file, "velmoraPreset");
    ASSERT_TRUE(scanned.has_value());
    const PresetRecord& listed = *scanned;
    EXPECT_EQ(listed.name, name);
    EXPECT_EQ(listed.notes, notes);
    const xml::Document loaded = xml::readFile(file);
    ASSERT_TRUE(loaded) << loaded.problem;
    EXPECT_EQ(loaded.root->getStringAttribute("name"), name);
    EXPECT_EQ(loaded.root->getStringAttribute("notes"), notes);
}
} // namespace

// A user preset saved with a typed name and tag (refused while they hold what a name cannot) and
// such notes; the same preset through the host's state; and a preset file of an earlier version
// holding them by reference, imported and saved again.
TEST(WrittenDocuments, PresetsAndTheHostStateReadBackAsOffered)
{
    auto p = freshProcessor();
    const juce::File config = juce::File(juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {}));
    auto& library = p->getPresetManager();
    const Offered name = offered("Name"), notes = offered("Notes"), tag = offered("Tag");

    // A typed name or tag holding what a name cannot hold (control characters, line breaks) is
    // refused whole; what one can hold (letters of any script, a sign beyond the basic plane) is
    // written and read back as typed.
    EXPECT_FALSE(library.saveCurrentPresetAs(name.text));
    const juce::String typedName = "Name" + juce::String::fromUTF8(" \xF0\x9F\x8E\xB8 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 end");
    const juce::String typedTag = "Tag" + juce::String::fromUTF8(" \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    library.getCurrentPreset().notes = notes.text;
    library.addTagToCurrentPreset(tag.text);
    EXPECT_FALSE(library.getCurrentPreset().tags.contains(tag.kept));
    library.addTagToCurrentPreset(typedTag);
    ASSERT_TRUE(library.saveCurrentPresetAs(typedName));
    EXPECT_EQ(library.getCurrentPreset().name, typedName);
    EXPECT_EQ(library.getCurrentPreset().notes, notes.kept);
    EXPECT_TRUE(library.getCurrentPreset().tags.contains(typedTag));
    const juce::File saved = library.getUserPresetFile(typedName);
    ASSERT_TRUE(saved.existsAsFile());
    expectScannedAndLoaded(saved, typedName, notes.kept);
    int listed = 0;
    for (int i = 0; i < library.getNumPresets(); ++i)
        if (library.getPreset(i).filePath == saved.getFullPathName())
        {
            ++listed;
            EXPECT_EQ(library.getPreset(i).name, typedName);
            EXPECT_TRUE(library.getPreset(i).tags.contains(typedTag));
        }
    EXPECT_EQ(listed, 1);

    // The host's state, with the live state given the offered texts as a host-side edit would.
    juce::ValueTree live = p->getLiveParameterState();
    ASSERT_TRUE(live.isValid());
    live.setProperty("name", name.text, nullptr);
    live.setProperty("notes", notes.text, nullptr);
    juce::MemoryBlock state;
    p->getStateInformation(state);
    juce::String reason;
    const auto document = statedoc::readBlob(state.getData(), static_cast<int>(state.getSize()), p->getPluginCode(), reason);
    ASSERT_NE(document, nullptr) << reason;
    EXPECT_EQ(document->getStringAttribute("name"), name.kept);
    EXPECT_EQ(document->getStringAttribute("notes"), notes.kept);
    auto other = std::make_unique<VelmoraProcessor>();
    other->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    runMessages(20);
    EXPECT_EQ(other->getPresetManager().getCurrentPresetName(), name.kept);
    EXPECT_EQ(other->getPresetManager().getCurrentPreset().notes, notes.kept);

    // Import State of an earlier version's file ("&#11;" as pasted from a word processor), then
    // Save Preset As: the library lists what a load reads.
    const juce::File earlier = config.getChildFile("Earlier.velmoraPreset");
    ASSERT_TRUE(writeText(earlier, "<Tyrn version=\"6\" name=\"Pasted&#11;Name&#xFFFE;\" author=\"User\" notes=\"line&#11;two&#27;\xEF\xBF\xBE\">"
                                   "<PARAM id=\"synth1LowPassCutoff\" value=\"20000.0\"/></Tyrn>"));
    library.importChosenPreset(earlier);
    runMessages(20);
    EXPECT_EQ(library.getCurrentPresetName(), "PastedName");
    EXPECT_EQ(library.getCurrentPreset().notes, "linetwo");
    ASSERT_TRUE(library.saveCurrentPresetAs(library.getCurrentPresetName()));
    expectScannedAndLoaded(library.getUserPresetFile("PastedName"), "PastedName", "linetwo");
    // And the earlier file itself still lists and loads, its characters dropped alike.
    const juce::File copied = userPresetFolderIn(config).getChildFile("Copied.velmoraPreset");
    ASSERT_TRUE(earlier.copyFileTo(copied));
    expectScannedAndLoaded(copied, "PastedName", "linetwo");
    EXPECT_TRUE(library.loadPresetFromFile(copied));
    EXPECT_EQ(library.getCurrentPresetName(), "PastedName");
}

// A pack document, written as the share page and the pack tool write it.
TEST(WrittenDocuments, PacksReadBackAsOffered)
{
    initialiseJuce();
    const juce::File config = freshConfigFolder();
    // A pack of one preset, written as the share page and the pack tool write it, read as the
    // store reads it: the pack's fields and its preset's name as offered, less what XML refuses.
    const juce::File preset = config.getChildFile("Packed.velmoraPreset");
    ASSERT_TRUE(writeText(preset, "<Tyrn version=\"6\" name=\"Packed&#11;One\" author=\"User\"/>"));
    StoreItem item;
    const Offered packName = offered("Pack");
    item.name = packName.text;
    item.description = packName.text;
    const auto pack = createPackXml(item, {}, juce::StringArray { preset.getFullPathName() });
    ASSERT_NE(pack, nullptr);
    const std::string text = xml::writtenText(*pack, {}, xml::Form::asciiReferences);
    const xml::StartTag tag = xml::readRootStartTag(text.data(), text.size(), { "name" });
    ASSERT_TRUE(tag.wasRead()) << tag.problem;
    EXPECT_EQ(tag.values[0], packName.kept);
    const xml::Document loaded = xml::parse(text);
    ASSERT_TRUE(loaded) << loaded.problem;
    const auto read = StoreItem::fromXml(loaded.root.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->name, packName.kept);
    EXPECT_EQ(read->description, packName.kept);
    ASSERT_EQ(read->presets.size(), 1);
    EXPECT_EQ(read->presets[0]->getStringAttribute("name"), "PackedOne");
}

// The preferences and the app's settings, one writer for both.
TEST(WrittenDocuments, SettingsReadBackAsOffered)
{
    initialiseJuce();
    const juce::File config = freshConfigFolder();
    const Offered value = offered("Value");
    juce::StringPairArray values;
    values.set("folder", value.text);
    values.set("plain", "1");
    const juce::File prefs = settingsFileIn(config);
    juce::String problem;
    ASSERT_TRUE(settings_file::write(prefs, values, problem)) << problem;
    const auto settings = settings_file::read(prefs, true);
    ASSERT_EQ(settings.outcome, settings_file::Outcome::read) << settings.problem;
    EXPECT_EQ(settings.values["folder"], value.kept);
    EXPECT_EQ(settings.values["plain"], "1");
}

// An earlier version wrote a lone surrogate in notes (and names) as a character reference. Such a
// preset lists, loads, imports and travels in a pack, and a host state holding one restores every
// parameter: the reference is dropped as any character XML does not allow, whoever reads it.
TEST(WrittenDocuments, SurrogatesAnEarlierVersionWroteAreDroppedByEveryReader)
{
    auto p = freshProcessor();
    const juce::File config = juce::File(juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {}));
    auto& library = p->getPresetManager();
    const char* const id = "synth1LowPassRes";
    const float before = p->getRawParameterValue(id);
    const float wanted = before > 0.5f ? 0.25f : 0.75f;
    const juce::String earlier = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Tyrn version=\"6\" name=\"Warm&#55296; Pad\" "
                                 "author=\"User\" tags=\"Pad\" notes=\"dark&#55296; and&#xDFFF; warm\">\r\n  <PARAM id=\""
                                 + juce::String(id) + "\" value=\"" + juce::String(wanted) + "\"/>\r\n</Tyrn>\r\n";

    // In the user folder: listed and loaded with its sound.
    const juce::File file = userPresetFolderIn(config).getChildFile("Warm Pad.velmoraPreset");
    ASSERT_TRUE(writeText(file, earlier.toStdString()));
    library.rebuildLibrary();
    expectScannedAndLoaded(file, "Warm Pad", "dark and warm");
    const int listed = library.indexOfPresetNamed("Warm Pad", false);
    ASSERT_GE(listed, 0) << "left out of the library";
    ASSERT_TRUE(library.loadPresetFromFile(file));
    runMessages(20);
    EXPECT_EQ(library.getCurrentPreset().notes, "dark and warm");
    EXPECT_FLOAT_EQ(p->getRawParameterValue(id), wanted);

    // Imported (Import State) from elsewhere.
    p->getValueTreeState().getParameter(id)->setValueNotifyingHost(p->getValueTreeState().getParameterRange(id).convertTo0to1(before));
    const juce::File outside = config.getChildFile("Elsewhere.velmoraPreset");
    ASSERT_TRUE(writeText(outside, earlier.toStdString()));
    library.importChosenPreset(outside);
    runMessages(20);
    EXPECT_EQ(library.getCurrentPresetName(), "Warm Pad");
    EXPECT_FLOAT_EQ(p->getRawParameterValue(id), wanted);

    // A host state that holds one: restored whole, every parameter with its value.
    auto document = documentOf(stateOf(*p));
    ASSERT_NE(document, nullptr);
    document->removeAttribute("notes");
    const std::map<juce::String, float> saved = parameterValues(*p);
    juce::String text = document->toString(juce::XmlElement::TextFormat().singleLine());
    text = text.replaceFirstOccurrenceOf("<Tyrn ", "<Tyrn notes=\"kept&#55296; whole\" ");
    auto other = std::make_unique<VelmoraProcessor>();
    restore(*other, blobOf(text));
    runMessages(20);
    EXPECT_EQ(other->getPresetManager().getCurrentPreset().notes, "kept whole");
    EXPECT_EQ(parameterValues(*other), saved);

    // In a pack: the preset inside reads as the file does.
    StoreItem item;
    item.name = "Pack";
    const auto pack = createPackXml(item, {}, juce::StringArray { file.getFullPathName() });
    ASSERT_NE(pack, nullptr);
    const std::string packText = xml::writtenText(*pack, {}, xml::Form::asciiReferences);
    const xml::Document loaded = xml::parse(packText);
    ASSERT_TRUE(loaded) << loaded.problem;
    const auto read = StoreItem::fromXml(loaded.root.get());
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->presets.size(), 1);
    EXPECT_EQ(read->presets[0]->getStringAttribute("name"), "Warm Pad");
    EXPECT_EQ(read->presets[0]->getStringAttribute("notes"), "dark and warm");
}
