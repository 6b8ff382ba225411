// Preset files. Any file: the library's scan lists what the loader loads (name, notes, date,
// author, tags). A preset saved (as the preset manager writes one: the state, then the record's
// fields) loads back as the same tree and is listed with the fields it was saved with. The
// input's first part is the file; the parts after zero bytes are a name, notes and tags typed for
// the save.

#include "fuzz_support.h"

#include "common/safe_file.h"
#include "common/string_fold.h"
#include "common/xml_gate.h"
#include "presets/preset_files.h"
#include "presets/preset_record.h"
#include "presets/user_preset_scan.h"

#include <juce_data_structures/juce_data_structures.h>

using namespace velmora;

namespace
{
std::string fields(const PresetRecord& r)
{
    return "name \"" + fuzz::shown(r.name.toStdString(), 100) + "\", notes \"" + fuzz::shown(r.notes.toStdString(), 100)
           + "\", date " + std::to_string(r.date) + ", author \"" + fuzz::shown(r.author.toStdString(), 100)
           + "\", tags \"" + fuzz::shown(r.tagsText().toStdString(), 100) + "\"";
}

// The loader's way: the file's text, the gate, the record of the tree.
std::unique_ptr<juce::XmlElement> load(const juce::File& file)
{
    juce::String text;
    if (!readPresetFileText(file, text) || text.isEmpty())
        return nullptr;
    return parseXmlWithinLimits(text);
}

// Text typed or pasted into the save dialog, in the characters a document can hold (the way in
// keeps the others out before anything is saved).
juce::String typed(const std::string& bytes)
{
    const std::string utf8 = xml::sanitiseUtf8(bytes.data(), bytes.size());
    return xml::withXmlCharactersOnly(juce::String(juce::CharPointer_UTF8(utf8.c_str())));
}

void scanListsWhatLoads(const juce::File& file, const juce::XmlElement& loaded, const char* property)
{
    juce::String problem;
    const std::optional<PresetRecord> scanned = readUserPresetRecord(file, "velmoraPreset", &problem);
    fuzz::check(scanned.has_value(), property, "the scan leaves out what loads: " + problem.toStdString());
    PresetRecord listed = *scanned;
    const PresetRecord record = PresetRecord::fromXml(loaded);
    // A name that shows nothing is listed under the file's name; any other is listed as it loads.
    if (listed.name != record.name && listed.name == file.getFileNameWithoutExtension() && !fold::showsSomething(record.name))
        listed.name = record.name;
    fuzz::check(fields(listed) == fields(record), property, "scan:   " + fields(listed) + "\nloader: " + fields(record));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::FolderCleanup cleanup;
    const juce::File folder(fuzz::privateFolder());
    const juce::File file = folder.getChildFile("fuzzed.velmoraPreset");
    const juce::File saved = folder.getChildFile("saved.velmoraPreset");
    const std::vector<std::string> parts = fuzz::splitAtZeros(data, size, 4);

    fuzz::check(file.replaceWithData(parts[0].data(), parts[0].size()), "the input can be written");
    const std::unique_ptr<juce::XmlElement> document = load(file);
    if (document == nullptr)
        return 0;
    scanListsWhatLoads(file, *document, "the scan lists what the loader loads");

    // Saved as the preset manager saves: the state's properties and children, then the fields.
    PresetRecord record = PresetRecord::fromXml(*document);
    if (parts.size() > 1)
        record.name = typed(parts[1]);
    if (parts.size() > 2)
        record.notes = typed(parts[2]);
    if (parts.size() > 3)
        record.tags = splitTags(typed(parts[3]));
    if (record.notes.getNumBytesAsUTF8() > static_cast<size_t>(xml::kMaxNotesBytes))
        return 0; // cut when read, by design
    juce::ValueTree tree("Tyrn");
    tree.copyPropertiesAndChildrenFrom(juce::ValueTree::fromXml(*document), nullptr);
    tree.setProperty("version", 6, nullptr);
    tree.setProperty("name", record.name, nullptr);
    tree.setProperty("date", juce::int64(1700000000000), nullptr);
    tree.setProperty("notes", record.notes, nullptr);
    tree.setProperty("author", "User", nullptr);
    tree.setProperty("tags", record.tagsText(), nullptr);
    const juce::String text = presetFileText(tree.toXmlString());
    const auto written = safe_file::replaceContent(saved, text);
    fuzz::check(written.ok, "the preset can be written", written.problem.toStdString());

    const std::unique_ptr<juce::XmlElement> back = load(saved);
    fuzz::check(back != nullptr, "a saved preset loads", fuzz::shown(text.toStdString(), 2000));
    const juce::ValueTree backTree = juce::ValueTree::fromXml(*back);
    fuzz::check(backTree.isEquivalentTo(tree), "a saved preset loads as the tree saved",
                "saved:\n" + fuzz::shown(text.toStdString(), 2000) + "\nloaded:\n"
                    + fuzz::shown(backTree.toXmlString().toStdString(), 2000));
    scanListsWhatLoads(saved, *back, "the scan lists a saved preset as the loader loads it");
    return 0;
}
