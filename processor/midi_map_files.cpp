// The MIDI controller map as the user and the settings keep it: "ccmap" files, the standalone
// application's "midiMap" setting and the default map.

#include "processor/velmora_processor.h"

#include "common/bounded_file.h"
#include "common/safe_file.h"
#include "engine/midi_map.h"
#include "presets/preset_files.h"

#include <algorithm>
#include <cstdio>

namespace velmora
{
namespace
{
constexpr const char* kMapExtension = "ccmap";

juce::String mapFilePattern()
{
    return "*." + juce::String(kMapExtension);
}
} // namespace

bool VelmoraProcessor::applyMidiMapText(const std::string& text, const juce::String& origin, juce::String& report,
                                        BlankMapText blank)
{
    const MidiMapReading reading = loadMidiMap(instrumentGraph, text, blank);
    // The reading's account is ASCII: names and numbers are quoted printable. Standard output
    // lists the first few dropped lines; the user's message names the first one and counts the
    // rest, so that it fits the editor's alert.
    const std::string account = reading.describe();
    report = juce::String(reading.describe(1));
    if (!reading.installs())
    {
        std::printf("VelmoraProcessor: the MIDI map in %s was not read: %s. The current map is unchanged.\n",
                    origin.toRawUTF8(), account.c_str());
        return false;
    }
    if (!reading.dropped.empty())
        std::printf("VelmoraProcessor: the MIDI map in %s was read without some of its lines: %s.\n",
                    origin.toRawUTF8(), account.c_str());
    return true;
}

void VelmoraProcessor::setDefaultMidiMap()
{
    juce::String report;
    applyMidiMapText(defaultMidiMap, "the default map", report);
}

void VelmoraProcessor::resetMidiMap()
{
    juce::String report;
    if (isStandalone())
    {
        applyMidiMapText(settings.getValue("midiMap").toStdString(), "the settings", report);
        storedMidiMap = midiMapAssignments(instrumentGraph);
    }
    else
        setDefaultMidiMap();
}

void VelmoraProcessor::saveMidiMapSetting()
{
    // The plug-ins' map travels in the host's state instead.
    if (!isStandalone())
        return;
    std::vector<MidiMapAssignment> now = midiMapAssignments(instrumentGraph);
    std::vector<MidiMapAssignment> changes = changedAssignments(storedMidiMap, now);
    std::vector<std::string> order;
    order.reserve(now.size());
    for (const MidiMapAssignment& a : now)
        order.push_back(a.name);
    storedMidiMap = std::move(now);
    if (changes.empty())
        return;
    // Made again under the settings lock to what the file holds when it is written.
    settings.update("midiMap", [changes = std::move(changes), order = std::move(order)](const std::optional<juce::String>& stored) {
        return std::optional<juce::String>(
            juce::String::fromUTF8(withMidiMapChanges(stored.value_or(juce::String()).toStdString(), changes, order).c_str()));
    });
}

void VelmoraProcessor::importMidiMap(MapImportTeller tell, MapImportAsker ask)
{
    const juce::String last = settings.getValue("lastImportDirectory");
    const juce::File start = last.isNotEmpty() ? juce::File(last) : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // Replaces (and so closes) a chooser that is still open.
    importChooser = std::make_unique<juce::FileChooser>("Please select the MIDI map you want to import...", start,
                                                        mapFilePattern(), true, false, getActiveEditor());
    importChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [this, tell = std::move(tell), ask = std::move(ask)](const juce::FileChooser& chooser) {
                                   midiMapChosen(chooser, tell, ask);
                               });
}

void VelmoraProcessor::midiMapChosen(const juce::FileChooser& chooser, const MapImportTeller& tell, const MapImportAsker& ask)
{
    const juce::File file = chooser.getResult();
    if (file == juce::File())
        return;
    midiMapFileChosen(file, tell, ask);
}

void VelmoraProcessor::midiMapFileChosen(const juce::File& file, const MapImportTeller& tell, const MapImportAsker& ask)
{
    const auto import = [this, file, tell](BlankMapFile blank) {
        juce::String message;
        const bool imported = importMidiMapFile(file, message, blank);
        if (message.isEmpty())
            return;
        const juce::String title = imported ? kMapPartlyImportedTitle : kMapNotImportedTitle;
        if (tell)
            tell(title, message);
        else
            juce::AlertWindow::showMessageBoxAsync(imported ? juce::MessageBoxIconType::InfoIcon
                                                            : juce::MessageBoxIconType::WarningIcon,
                                                   title, message);
    };
    // An empty file may be an earlier version's export of a map with no assignment, or anything
    // else: it clears the map only when the user says so.
    if (ask && isBlankMapFile(file))
    {
        ask(kMapClearTitle,
            "The file " + file.getFileName()
                + " is empty. Earlier versions saved a map with no assignment as an empty file. Import it as such and "
                  "clear every MIDI controller assignment?",
            kMapClearButton, [import] { import(BlankMapFile::clearsTheMap); });
        return;
    }
    import(BlankMapFile::refused);
}

bool VelmoraProcessor::isBlankMapFile(const juce::File& file)
{
    juce::MemoryBlock bytes;
    juce::String reason;
    if (!readBoundedRegularFile(file, maxMidiMapTextBytes, bytes, reason))
        return false;
    const auto* text = static_cast<const char*>(bytes.getData());
    return std::all_of(text, text + bytes.getSize(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    });
}

bool VelmoraProcessor::importMidiMapFile(const juce::File& file)
{
    juce::String message;
    return importMidiMapFile(file, message);
}

bool VelmoraProcessor::importMidiMapFile(const juce::File& file, juce::String& message, BlankMapFile blank)
{
    settings.setValue("lastImportDirectory", file.getParentDirectory().getFullPathName());
    message.clear();
    // A file none of whose lines maps a controller (an empty one too, unless the user said it
    // stands for the map with no assignment) would only clear assignments: refused, the map and
    // its setting stay as they are. One that says it assigns none is the map with no assignment.
    const auto refuse = [&](const juce::String& reason) {
        std::printf("VelmoraProcessor: the MIDI map %s was not imported: %s. The current map is unchanged.\n",
                    file.getFullPathName().toRawUTF8(), reason.toRawUTF8());
        message = "The MIDI map " + file.getFileName() + " was not imported: " + reason
                  + ". The current map is unchanged.";
        return false;
    };
    juce::MemoryBlock bytes;
    juce::String reason;
    if (!readBoundedRegularFile(file, maxMidiMapTextBytes, bytes, reason))
        return refuse(reason);
    const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    juce::String report;
    const BlankMapText blankText = blank == BlankMapFile::clearsTheMap ? BlankMapText::emptyMap : BlankMapText::mapsNothing;
    if (!applyMidiMapText(text, file.getFullPathName(), report, blankText))
        return refuse("it is not a MIDI map (" + report + ")");
    saveMidiMapSetting();
    if (report.isNotEmpty())
        message = "The MIDI map " + file.getFileName() + " was imported without some of its lines: " + report + ".";
    return true;
}

void VelmoraProcessor::exportMidiMap()
{
    juce::FileChooser chooser("Save as...", juce::File::getSpecialLocation(juce::File::userDocumentsDirectory),
                              mapFilePattern(), true);
    if (!chooser.browseForFileToSave(true))
        return;
    juce::String error;
    if (!exportMidiMapToFile(chooser.getResult(), error))
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "MIDI map not saved", error);
}

bool VelmoraProcessor::exportMidiMapToFile(const juce::File& file, juce::String& error)
{
    // CR LF on every line; a CR LF already there stays as it is. A map with no assignment says
    // so, so that the file reads back as that map (an empty file would be refused).
    std::string map = writeMidiMap(instrumentGraph);
    if (map.empty())
        map = std::string(noAssignmentLine) + "\n";
    const juce::String text = withCrLfLineEnds(juce::String(map));
    const auto fail = [&](const juce::String& reason) {
        error = "The MIDI map could not be saved to " + file.getFullPathName() + ": " + reason;
        std::printf("VelmoraProcessor: %s\n", error.toRawUTF8());
        return false;
    };
    if (file == juce::File() || file.isDirectory())
        return fail("not a file");
    if (!file.getParentDirectory().createDirectory())
        return fail("its folder cannot be created");
    // Written beside the target and moved over it, so a failure leaves the old file whole.
    if (const auto written = safe_file::replaceContent(file, text); !written)
        return fail(written.problem);
    return true;
}
} // namespace velmora
