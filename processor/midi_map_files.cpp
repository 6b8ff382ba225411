// The MIDI controller map as the user and the settings keep it: "ccmap" files, the standalone
// application's "midiMap" setting and the default map.

#include "processor/velmora_processor.h"

#include "common/bounded_file.h"
#include "common/safe_file.h"
#include "engine/midi_map.h"
#include "presets/preset_files.h"

#include <cstdio>

namespace velmora
{
namespace
{
constexpr const char* kMapExtension = "ccmap";
// Far above any real map (a few hundred bytes per learned controller).
constexpr size_t kMaxMapFileBytes = 1024 * 1024;

juce::String mapFilePattern()
{
    return "*." + juce::String(kMapExtension);
}
} // namespace

void VelmoraProcessor::setDefaultMidiMap()
{
    loadMidiMap(instrumentGraph, defaultMidiMap);
}

void VelmoraProcessor::resetMidiMap()
{
    if (isStandalone())
        loadMidiMap(instrumentGraph, settings.getValue("midiMap").toStdString());
    else
        setDefaultMidiMap();
}

void VelmoraProcessor::saveMidiMapSetting()
{
    // The plug-ins' map travels in the host's state instead.
    if (isStandalone())
        settings.setValue("midiMap", juce::String(writeMidiMap(instrumentGraph)));
}

void VelmoraProcessor::importMidiMap()
{
    const juce::String last = settings.getValue("lastImportDirectory");
    const juce::File start = last.isNotEmpty() ? juce::File(last) : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // Replaces (and so closes) a chooser that is still open.
    importChooser = std::make_unique<juce::FileChooser>("Please select the MIDI map you want to import...", start,
                                                        mapFilePattern(), true, false, getActiveEditor());
    importChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [this](const juce::FileChooser& chooser) { midiMapChosen(chooser); });
}

void VelmoraProcessor::midiMapChosen(const juce::FileChooser& chooser)
{
    const juce::File file = chooser.getResult();
    if (file == juce::File())
        return;
    juce::String problem;
    if (!importMidiMapFile(file, problem))
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "MIDI map not imported",
                                               problem);
}

bool VelmoraProcessor::importMidiMapFile(const juce::File& file)
{
    juce::String problem;
    return importMidiMapFile(file, problem);
}

bool VelmoraProcessor::importMidiMapFile(const juce::File& file, juce::String& problem)
{
    settings.setValue("lastImportDirectory", file.getParentDirectory().getFullPathName());
    // Reading anything but a map would give the empty map and clear every assignment: a refused
    // file leaves the map and its setting as they are.
    const auto refuse = [&](const juce::String& reason) {
        problem = "The MIDI map " + file.getFullPathName() + " was not imported: " + reason
                  + ". The current map is unchanged.";
        std::printf("VelmoraProcessor: %s\n", problem.toRawUTF8());
        return false;
    };
    juce::MemoryBlock bytes;
    juce::String reason;
    if (!readBoundedRegularFile(file, kMaxMapFileBytes, bytes, reason))
        return refuse(reason);
    const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    if (!isMidiMapText(text))
        return refuse("it is not a MIDI map");
    problem.clear();
    loadMidiMap(instrumentGraph, text);
    saveMidiMapSetting();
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
    // CR LF on every line; a CR LF already there stays as it is.
    const juce::String text = withCrLfLineEnds(juce::String(writeMidiMap(instrumentGraph)));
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
