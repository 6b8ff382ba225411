/*
 * Builds the instrument's processor around its graph and keeps that graph in step with host
 * parameters, transport and stored settings. Construction sets up the engine, creates the
 * parameter tree, caches a pointer to each switch's raw value, then loads presets, the start-up
 * program, settings and the MIDI map. From then on applyParametersToGraph reads the cached values,
 * converts them to the graph's own units and passes the per-layer ones through applyLayerSwitch,
 * the path the public layer setters also take. The remaining methods forward transport positions,
 * convert older settings or read values back out of the graph.
 */
#include "processor/velmora_processor.h"

#include "engine/midi_client.h"
#include "engine/midi_map.h"
#include "common/string_fold.h"
#include "nodes/compressor.h"
#include "nodes/noise.h"
#include "processor/factory_presets.h"

#include <cmath>

namespace velmora
{
namespace
{
// Index of the graph port that getPitchVoltageBuffer reads. It is a fixed number, so it holds only
// while the graph numbers its ports the same way.
constexpr int kPitchVoltagePort = 768;
} // namespace

VelmoraProcessor::VelmoraProcessor() : SynthBaseProcessor("Tyrn", "velmoraPreset")
{
    setupEngine(instrumentGraph, "velmoraSettings", "velmoraPatch", "Velmora");
    createValueTreeState(createParameterLayout());
    // Needs the parameter tree created just above. The slot is the row number in
    // kProcessorParamRows and SwitchParam indexes the same array, so the enum and the table must
    // keep one order: synHold, for example, is entry 17 in both.
    for (int i = 0; i < kNumProcessorParams; ++i)
        switchValues[static_cast<size_t>(i)] = valueTreeState->getRawParameterValue(kProcessorParamRows[i].id);

    const auto& texts = factoryPresetTexts();
    factoryPresets.assign(texts.begin(), texts.end());
    // The pack presets join the library, which is scanned with them.
    storeManager.mergePackPresets();
    loadDefaultState();
    {
        const std::unique_ptr<juce::XmlElement> startup = getFactoryPresetXml(kStartupProgram);
        // Named for its program as a program the host selects is, so that a save carries the
        // number and the host shows it.
        if (presetManager.loadPresetXml(startup.get()))
        {
            setCurrentSourceIndex(kStartupProgram);
            showFactoryProgram(kStartupProgram);
        }
    }
    // Runs after the presets are in place, because converting old favourites looks each name up
    // among them.
    migrateSettings();
    loadSettings();
    resetMidiMap();
    // The start-up preset change cannot be undone.
    undoManager->clearUndoHistory();
}

VelmoraProcessor::~VelmoraProcessor()
{
    // Posted calls may reach into the graph, which goes first.
    detachPostedCalls();
    // Drops a chooser that may still be open while the other members exist. Left to member
    // destruction, it would go only after members declared below it, such as storedMidiMap.
    importChooser.reset();
}

juce::AudioProcessorEditor* VelmoraProcessor::createEditor()
{
    return createVelmoraEditor(*this);
}

// ---------------------------------------------------------------- parameter layout

juce::AudioProcessorValueTreeState::ParameterLayout VelmoraProcessor::addGraphParameters()
{
    // The namespace is spelled out because the member of the same name hides the free function
    // that is meant here.
    return velmora::addGraphParameters(instrumentGraph.getDescriptors());
}

juce::AudioProcessorValueTreeState::ParameterLayout VelmoraProcessor::createParameterLayout()
{
    // Graph parameters come first and the processor's own follow. JUCE numbers parameters in
    // layout order, so swapping the two steps would shift the index of each parameter.
    juce::AudioProcessorValueTreeState::ParameterLayout layout = addGraphParameters();
    addProcessorParameters(layout);
    return layout;
}

// ---------------------------------------------------------------- switches and transport

int VelmoraProcessor::switchInteger(SwitchParam p) const
{
    return static_cast<int>(truncateToInt(switchValue(p)));
}

// The table covers seven switches for two layers, fourteen parameters; the five after the loop
// make up the nineteen. The base class's pass over the graph parameters comes first.
void VelmoraProcessor::applyParametersToGraph()
{
    SynthBaseProcessor::applyParametersToGraph();
    VelmoraGraph& g = instrumentGraph;

    // How a switch's host value becomes the graph's: truncated, any value but 0, or 2 minus the
    // truncated value (the host lists those choices in the opposite order).
    enum class Read
    {
        integer,
        // Tested on the untruncated value, so 0.5 counts as on here, while integer would turn it
        // into 0.
        on,
        twoMinusInteger,
    };
    struct Row
    {
        LayerSwitch which;
        SwitchParam layer1;
        SwitchParam layer2;
        Read read;
    };
    static constexpr Row kLayerSwitches[] = {
        { LayerSwitch::legatoMode, synth1LegatoMode, synth2LegatoMode, Read::integer },
        { LayerSwitch::filterOrder, synth1FilterOrder, synth2FilterOrder, Read::integer },
        { LayerSwitch::oscCrossover, synth1OscCrossoverEnabled, synth2OscCrossoverEnabled, Read::on },
        { LayerSwitch::accent, synth1Accent, synth2Accent, Read::on },
        { LayerSwitch::subFilterMode, synth1SubFilterMode, synth2SubFilterMode, Read::twoMinusInteger },
        { LayerSwitch::osc2Octave, synth1Osc2Octave, synth2Osc2Octave, Read::twoMinusInteger },
        { LayerSwitch::subOctave, synth1SubOctave, synth2SubOctave, Read::integer },
    };
    for (const Row& row : kLayerSwitches)
        for (int layer = 0; layer < 2; ++layer)
        {
            const SwitchParam p = layer == 0 ? row.layer1 : row.layer2;
            int v = 0;
            switch (row.read)
            {
            case Read::integer:
                v = switchInteger(p);
                break;
            case Read::on:
                v = switchOn(p) ? 1 : 0;
                break;
            case Read::twoMinusInteger:
                // Host values 0, 1 and 2 become 2, 1 and 0.
                v = 2 - switchInteger(p);
                break;
            }
            applyLayerSwitch(row.which, layer, v);
        }
    // These two are truncated before the test, so 0.5 reads as off, unlike the compressor and hold
    // switches below.
    g.setDelayStereo(switchInteger(synth1DelayStereo) != 0);
    g.setChorusExpand(switchInteger(synth2ChorusExpand) != 0);
    {
        const bool on = switchOn(compEnabled);
        // The graph's flag and the node's own state are both compared, so the switch is applied
        // again if either has drifted from the host's value. A graph without a compressor node
        // counts as off.
        const bool nodeOn = g.compressor != nullptr && g.compressor->isEnabled();
        if (on != g.isCompEnabled() || on != nodeOn)
            g.setCompEnabled(on);
    }
    // Passed on as the raw float, neither truncated nor reduced to on and off.
    g.setKeyboardCorrection(switchValue(keyboardCorrection));
    {
        const bool on = switchOn(synHold);
        if (on != g.isHoldOn())
            g.setHold(on ? 1.0f : 0.0f);
    }
}

void VelmoraProcessor::transportStarted(float ppqPosition)
{
    instrumentGraph.restartSyncedLfos(ppqPosition);
}

void VelmoraProcessor::transportMoved(float ppqPosition)
{
    instrumentGraph.syncLfoPhases(ppqPosition);
}

// ---------------------------------------------------------------- settings

void VelmoraProcessor::migrateSettings()
{
    // Only a version above 1 ends the migration here; a file with no version goes on.
    if (settings.containsKey("version") && settings.getInteger("version", 0) > 1)
        return;

    // The names of the older setting become keys here; the file is changed in one step, from
    // what it holds when written, so that instances starting together neither convert the list
    // twice nor drop favourites another one marked meanwhile.
    juce::StringArray converted;
    // A semicolon inside double quotes does not split a name.
    for (const juce::String& name : juce::StringArray::fromTokens(settings.getValue("favourites"), ";", "\""))
    {
        // The first lookup wins, so a name found by both gets the "Zarn:" key. A name found by
        // neither is left out of the converted list.
        if (presetManager.indexOfPresetNamed(name, true) >= 0)
            converted.add("Zarn:" + name);
        else if (presetManager.indexOfPresetNamed(name, false) >= 0)
            converted.add("User:" + name);
    }
    settings.update([converted](UserSettings::Keys& file) {
        if (!file.contains("version"))
            file.set("version", "2");
        // If another instance has already converted the list, its old key is gone and nothing is
        // added a second time.
        if (!file.contains("favourites"))
            return;
        // Keys already in the file are kept and the converted ones go after them.
        juce::StringArray keys = PluginPresetManager::favouritesFromText(file.get(PluginPresetManager::kFavouritesSetting).value_or(""));
        keys.addArray(converted);
        file.set(PluginPresetManager::kFavouritesSetting, PluginPresetManager::favouritesText(keys));
        file.remove("favourites");
    });
    // The favourites were rewritten directly in the settings, so the preset manager has to read
    // them again.
    presetManager.reloadFavourites();
}

void VelmoraProcessor::loadSettings()
{
    Sugar& e = *engine;
    // Only the text "1" means on; a value such as "true" reads as off.
    auto flag = [this](const char* key) { return fold::equalsIgnoringAsciiCase(settings.getValue(key), "1"); };

    // Defaults are written only where the file has no value when it is written: another
    // instance may have stored the user's choice meanwhile.
    if (!settings.containsKey("midiMap"))
    {
        // The default map must be in the graph before writeMidiMap turns the graph's map into
        // text. A plug-in instance uses the default too but does not store it.
        setDefaultMidiMap();
        if (isStandalone())
            settings.setValueIfAbsent("midiMap", juce::String(writeMidiMap(instrumentGraph)));
    }
    // Written before the flags are read below, since loadMappingFromPreset and ccMapActive would
    // not read as on without a stored "1".
    settings.setValueIfAbsent("loadMappingFromPreset", "1");
    settings.setValueIfAbsent("ccMapActive", "1");
    settings.setValueIfAbsent("pitchBendRange", "2");

    e.setSilentPresetChanges(flag("silentPresetChanges"));

    // Inside a host these defaults stand whatever the file says; only the application reads its
    // channels from the settings.
    int in = 0;
    int out = 1;
    if (isStandalone())
    {
        if (settings.containsKey("midiInChannel"))
            in = settings.getInteger("midiInChannel", in);
        if (settings.containsKey("midiOutChannel"))
            out = settings.getInteger("midiOutChannel", out);
    }
    if (in != e.getMidiClient().getMidiInputChannel())
        e.setMidiInputChannel(in);
    if (out != e.getMidiOutputChannel())
        e.setMidiOutputChannel(out);

    e.setLoadPitchBendFromPreset(flag("loadPitchBendFromPreset"));
    e.setLoadMappingFromPreset(flag("loadMappingFromPreset"));
    e.setPitchBendRange(settings.getInteger("pitchBendRange", 2));
    e.setSendNotes(flag("sendNotes"));
    e.setSendPolyPressure(flag("sendPolyPressure"));
    e.setSendChannelPressure(flag("sendChannelPressure"));
    e.setSendVelocity(flag("sendVelocity"));
    e.setSendControls(flag("sendControls"));
    e.setCcMapActive(flag("ccMapActive"));
    // Read as a number, so any integer but 0 turns it on, whereas the flags above accept only "1".
    instrumentGraph.showOutputVu = settings.getInteger("showOutputVu", 0) != 0;
}

// ---------------------------------------------------------------- accessors

float VelmoraProcessor::getCvOutputLevel(int input)
{
    // An index out of range, an empty block or a node that is not a CVNode yields 0 instead of an
    // error.
    auto& blocks = instrumentGraph.getCvBlocks();
    if (input < 0 || input >= static_cast<int>(blocks.size()) || blocks[static_cast<size_t>(input)] == nullptr)
        return 0.0f;
    auto* cv = dynamic_cast<CVNode*>(blocks[static_cast<size_t>(input)]->cv);
    if (cv == nullptr)
        return 0.0f;
    // Takes the node's third port and only the first sample of its buffer, without its sign: -0.4
    // is reported as 0.4.
    const float* out = reinterpret_cast<const float*>(instrumentGraph.getPort(cv->firstPort + 2)->getBuffer());
    return std::fabs(out[0]);
}

void VelmoraProcessor::setKeyboardScrollerWidth(float width)
{
    if (width != keyboardScrollerWidth)
        keyboardScrollerWidth = width;
}

void VelmoraProcessor::setKeyboardScrollerPos(float position)
{
    if (position != keyboardScrollerPos)
        keyboardScrollerPos = position;
}

void VelmoraProcessor::setScaleMask(int mask)
{
    if (mask != scaleMask)
        scaleMask = mask;
}

// Changes the graph but not the synHold parameter, so the next applyParametersToGraph puts the
// host's value back if the two differ.
void VelmoraProcessor::setHold(bool on)
{
    if (on != instrumentGraph.isHoldOn())
        instrumentGraph.setHold(on ? 1.0f : 0.0f);
}

const float* VelmoraProcessor::getPitchVoltageBuffer()
{
    // Points into the graph's own buffer rather than at a copy, so the contents change as the
    // graph runs and the caller must not free it.
    return reinterpret_cast<const float*>(instrumentGraph.getPort(kPitchVoltagePort)->getBuffer());
}

// Expects the value in the graph's units, with any host conversion already done.
void VelmoraProcessor::applyLayerSwitch(LayerSwitch which, int layer, int value)
{
    VelmoraGraph& g = instrumentGraph;
    switch (which)
    {
    case LayerSwitch::legatoMode:
        if (value != g.getLegatoMode(layer))
            g.setLegatoMode(layer, value);
        break;
    case LayerSwitch::filterOrder:
        if (value != g.getFilterOrder(layer))
            g.setFilterOrder(layer, value);
        break;
    case LayerSwitch::oscCrossover:
        // Both sides are compared as booleans, so a value of 2 while the crossover is on changes
        // nothing and causes no rebuild.
        if ((value != 0) != g.isOscCrossover(layer))
            g.setOscCrossover(layer, value != 0);
        break;
    case LayerSwitch::accent:
        if ((value != 0) != g.isAccent(layer))
            g.setAccent(layer, value != 0);
        break;
    case LayerSwitch::subFilterMode:
        if (value != g.getSubFilterMode(layer))
            g.setSubFilterMode(layer, value);
        break;
    case LayerSwitch::osc2Octave:
        if (value != g.getOsc2Octave(layer))
            g.setOsc2Octave(layer, value);
        break;
    case LayerSwitch::subOctave:
        if (value != g.getSubOctave(layer))
            g.setSubOctave(layer, value);
        break;
    }
}

// Like the other layer setters below, this leaves the host parameter alone, so a differing host
// value replaces it on the next applyParametersToGraph.
void VelmoraProcessor::setFilterOrder(int layer, int order) { applyLayerSwitch(LayerSwitch::filterOrder, layer, order); }

// Takes the graph's numbering, which runs opposite to the host's: 2 here matches a host value of
// 0. The same holds for setOsc2Octave.
void VelmoraProcessor::setSubFilterMode(int layer, int type)
{
    applyLayerSwitch(LayerSwitch::subFilterMode, layer, type);
}

void VelmoraProcessor::setOscCrossover(int layer, bool on) { applyLayerSwitch(LayerSwitch::oscCrossover, layer, on); }

void VelmoraProcessor::setLegatoMode(int layer, int mode) { applyLayerSwitch(LayerSwitch::legatoMode, layer, mode); }

void VelmoraProcessor::setAccent(int layer, bool on) { applyLayerSwitch(LayerSwitch::accent, layer, on); }

void VelmoraProcessor::setSubOctave(int layer, int mode) { applyLayerSwitch(LayerSwitch::subOctave, layer, mode); }

void VelmoraProcessor::setOsc2Octave(int layer, int index) { applyLayerSwitch(LayerSwitch::osc2Octave, layer, index); }
} // namespace velmora

// The plug-in wrappers' factory.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Ownership passes to the calling wrapper, which deletes the processor.
    return new velmora::VelmoraProcessor();
}
