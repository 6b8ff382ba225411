#pragma once
// The instrument's processor: the Velmora graph as a member, its host parameter layout, the
// discrete switches applied per sub-block, the transport hooks and the settings it reads.

#include "engine/midi_map.h"
#include "instrument/velmora_graph.h"
#include "processor/parameter_layout.h"
#include "processor/synth_base_processor.h"

#include <array>
#include <functional>
#include <memory>

namespace velmora
{
class VelmoraProcessor;

// The instrument's editor. The editor layer defines it, so the processor names the editor
// without including anything above itself (resolved when the program is linked).
juce::AudioProcessorEditor* createVelmoraEditor(VelmoraProcessor& processor);

class VelmoraProcessor : public SynthBaseProcessor
{
public:
    VelmoraProcessor();
    ~VelmoraProcessor() override;

    VelmoraGraph& getGraph() { return instrumentGraph; }

    juce::AudioProcessorEditor* createEditor() override;

    // Descriptor poll, then the nineteen switches, each only when it differs from the graph.
    void applyParametersToGraph() override;
    void transportStarted(float ppqPosition) override;
    void transportMoved(float ppqPosition) override;

    // ---- state document ----
    void writeStateAttributes(juce::ValueTree& tree, bool withInstanceData) override;
    void readStateAttributes(const juce::ValueTree& tree) override;
    void upgradeStateTree(juce::ValueTree& tree) override;

    // ---- layer copy and swap (message thread) ----
    void copySynth1ToSynth2();
    void copySynth2ToSynth1();
    // Direction 0 copies layer 1 onto layer 2, 1 the reverse.
    void copySynthLayer(int direction);
    // Exchanges the layers' parameter values; routings stay, and it cannot be undone.
    void swapSynthLayers();
    // Clears the target layer's routings and copies the source layer's onto it.
    void copyLayerModulation(int direction);
    // The source layer's values in `source` onto the target layer's entries of `destination`,
    // without undo.
    static void copyLayerParameters(int direction, const juce::ValueTree& source, juce::ValueTree& destination);

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    juce::AudioProcessorValueTreeState::ParameterLayout addGraphParameters();

    // ---- settings ----
    void migrateSettings();
    void loadSettings();

    // ---- MIDI controller maps ----
    void setDefaultMidiMap();
    void resetMidiMap();
    // In the application, stores what changed in the map since it was last read or stored, one
    // parameter at a time, into the map the settings file holds when it is written: instances
    // sharing the file keep each other's assignments (a parameter both changed takes the later
    // change).
    void saveMidiMapSetting();
    // Every map text (file, settings, saved state, the default) goes through here: the usable
    // lines replace the map, dropped lines are reported on standard output and, in short, in
    // `report`; a text that maps no controller leaves the map as it was (false). Blank text is the
    // empty map in a state or the settings (as written), and maps nothing in a file.
    bool applyMidiMapText(const std::string& text, const juce::String& origin, juce::String& report,
                          BlankMapText blank = BlankMapText::emptyMap);
    // Import: an asynchronous chooser whose result goes to midiMapChosen, then to
    // midiMapFileChosen, which tells the user of a refused file or of dropped lines through
    // `tell` (title, message): the editor's own alert; without one, a framework alert window.
    // A file that holds nothing (earlier versions exported a map with no assignment so) clears
    // the map only once the user confirms it through `ask` (title, message, the confirming
    // button's text, what it does); without one it is refused.
    using MapImportTeller = std::function<void(const juce::String& title, const juce::String& message)>;
    using MapImportAsker = std::function<void(const juce::String& title, const juce::String& message,
                                              const juce::String& confirmText, std::function<void()> confirmed)>;
    void importMidiMap(MapImportTeller tell = {}, MapImportAsker ask = {});
    void midiMapChosen(const juce::FileChooser& chooser, const MapImportTeller& tell = {}, const MapImportAsker& ask = {});
    void midiMapFileChosen(const juce::File& file, const MapImportTeller& tell = {}, const MapImportAsker& ask = {});
    static constexpr const char* kMapNotImportedTitle = "MIDI map not imported";
    static constexpr const char* kMapPartlyImportedTitle = "MIDI map imported without some lines";
    static constexpr const char* kMapClearTitle = "Clear the MIDI map?";
    static constexpr const char* kMapClearButton = "Clear Map";
    // How an import takes a file of nothing but white space.
    enum class BlankMapFile
    {
        refused,    // maps nothing: the map stays
        clearsTheMap // the user confirmed that it stands for the map with no assignment
    };
    // Replaces the whole map by the file's usable lines; remembers its folder. A file that
    // cannot be read or maps no controller (an empty file too, unless `blank` says it clears the
    // map) is refused: false, the reason in `message`, and the map (and its setting) stays. A
    // file that says it assigns none (as an export of such a map writes it) clears the map.
    // Imported with lines dropped: true, and `message` says which.
    bool importMidiMapFile(const juce::File& file, juce::String& message, BlankMapFile blank = BlankMapFile::refused);
    bool importMidiMapFile(const juce::File& file);
    // True when the file can be read and holds nothing but white space.
    static bool isBlankMapFile(const juce::File& file);
    // Export: a modal chooser, then exportMidiMapToFile; a failure is reported.
    void exportMidiMap();
    // Writes the map with CR LF line ends through a temporary file moved into place (a map with
    // no assignment as noAssignmentLine); on failure the old file stays and the reason is returned.
    bool exportMidiMapToFile(const juce::File& file, juce::String& error);

    // ---- accessors for the editor, the state and the self-tests ----
    float getCvOutputLevel(int input);
    bool isCvInputEnabled(int input) const { return cvLink != nullptr && cvLink->isCvInputEnabled(input); }
    void setKeyboardScrollerWidth(float width);
    float getKeyboardScrollerWidth() const { return keyboardScrollerWidth; }
    void setKeyboardScrollerPos(float position);
    float getKeyboardScrollerPos() const { return keyboardScrollerPos; }
    void setScaleMask(int mask);
    int getScaleMask() const { return scaleMask; }
    void setBaseFrequency(float hz) { instrumentGraph.setBaseFrequency(hz); }
    float getBaseFrequency() const { return instrumentGraph.getBaseFrequency(); }
    void setHold(bool on);
    bool isHoldOn() { return instrumentGraph.isHoldOn(); }
    float getRandomOutput(int layer, int generator) const { return instrumentGraph.getRandomOutput(layer, generator); }
    int getRandomMode(int layer, int generator) const { return instrumentGraph.getRandomMode(layer, generator); }
    float getLfoOutput(int layer, int lfo) const { return instrumentGraph.getLfoOutput(layer, lfo); }
    const float* getPitchVoltageBuffer();
    void setFilterOrder(int layer, int order);
    int getFilterOrder(int layer) const { return instrumentGraph.getFilterOrder(layer); }
    void setSubFilterMode(int layer, int type);
    int getSubFilterMode(int layer) const { return instrumentGraph.getSubFilterMode(layer); }
    void setOscCrossover(int layer, bool on);
    bool isOscCrossover(int layer) const { return instrumentGraph.isOscCrossover(layer); }
    void setGraphOption(bool on) { instrumentGraph.setGlideOnLegato(on); }
    bool getGraphOption() { return instrumentGraph.isGlideOnLegato(); }
    void setLegatoMode(int layer, int mode);
    int getLegatoMode(int layer) const { return instrumentGraph.getLegatoMode(layer); }
    void setDefaultAccentEnabled(bool on) { instrumentGraph.setDefaultAccentEnabled(on); }
    bool isDefaultAccentEnabled() const { return instrumentGraph.isDefaultAccentEnabled(); }
    void setAccent(int layer, bool on);
    bool isAccent(int layer) const { return instrumentGraph.isAccent(layer); }
    void setSubOctave(int layer, int mode);
    int getSubOctave(int layer) const { return instrumentGraph.getSubOctave(layer); }
    void setOsc2Octave(int layer, int index);
    int getOsc2Octave(int layer) { return instrumentGraph.getOsc2Octave(layer); }

private:
    // Host values of the nineteen processor parameters, in table order.
    enum SwitchParam
    {
        synth1LegatoMode,
        synth2LegatoMode,
        synth1FilterOrder,
        synth2FilterOrder,
        synth1OscCrossoverEnabled,
        synth2OscCrossoverEnabled,
        synth1SubFilterMode,
        synth2SubFilterMode,
        synth1Osc2Octave,
        synth2Osc2Octave,
        synth1SubOctave,
        synth2SubOctave,
        synth1Accent,
        synth2Accent,
        synth1DelayStereo,
        synth2ChorusExpand,
        compEnabled,
        synHold,
        keyboardCorrection,
    };

    // The switches that rewire a layer: the graph's value from the host's, and its getter and setter.
    enum class LayerSwitch
    {
        legatoMode,
        filterOrder,
        oscCrossover,
        accent,
        subFilterMode,
        osc2Octave,
        subOctave,
    };
    // Sets a layer switch in the graph only when it changes: each set rebuilds routing.
    void applyLayerSwitch(LayerSwitch which, int layer, int value);

    float switchValue(SwitchParam p) const { return hostValue(switchValues[static_cast<size_t>(p)]); }
    int switchInteger(SwitchParam p) const;
    bool switchOn(SwitchParam p) const { return switchValue(p) != 0.0f; }

    VelmoraGraph instrumentGraph;
    std::unique_ptr<juce::FileChooser> importChooser;
    // The map as this instance last read it from the settings or stored it there: what it stores
    // next is what changed since, so that another instance's assignments in the file stay.
    std::vector<MidiMapAssignment> storedMidiMap;
    int scaleMask = 4095;
    float keyboardScrollerPos = 0.21f;
    float keyboardScrollerWidth = 300.0f;
    std::array<std::atomic<float>*, kNumProcessorParams> switchValues {};
    // The routing texts of the last restore, saved in place of the matrix's own until the audio
    // thread has carried the restore's commands out (a save in between would lose the routing).
    juce::CriticalSection restoredModsLock;
    juce::String restoredActiveMods, restoredStoredMods;
};
} // namespace velmora
