#pragma once
// The instrument: both layers' signal path on the engine, its parameter descriptors and
// modulation endpoints, the preset-change fade and the switch operations that re-patch it.

#include "engine/instrument_graph.h"
#include "instrument/velmora_tables.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace velmora
{
class ADSRNode;
class AccentNode;
class ChannelerNode;
class ChorusNode;
class CompressorNode;
class CrossoverNode;
class DAHDSRNode;
class DelayNode;
class KSystemNode;
class LFOShapeNode;
class PanSpreadNode;
class RandomCVNode;
class SVFNode;
class SaturationNode;
class StereoDownMixerNode;
class TrunkNode;
class syncedEffect;
struct LayerNodeRow;

// Adds CV input k's nodes to `graph` at the instrument's own node and port indices. Nothing
// is connected: the nodes work only on demand, once the CV link routes into them.
void addCvBlock(Graph& graph, int k, CvBlock& block);

class VelmoraGraph : public InstrumentGraph
{
public:
    static constexpr int kNodeIndexMax = 300; // 119 nodes and 181 parameters share one index space
    static constexpr int kPortIndexMax = 813;
    static constexpr int kOutputPort = 812; // "downsample" out
    static constexpr int kLayerPortOffset = 263;
    static constexpr int kLayerNodeOffset = 32;
    static constexpr int kLayerParamNodeOffset = 78;
    static constexpr int kPresetWaitSleeps = 99;

    // Port `offset` of the layer node whose layer-1 first port is `firstPort` (a LayerPort).
    static constexpr int layerPort(int layer, int firstPort, int offset)
    {
        return firstPort + offset + layer * kLayerPortOffset;
    }

    VelmoraGraph();
    ~VelmoraGraph() override;

    // ---- graph slots ----
    void buildSignalPath() override;
    int getNodeIndexMax() const override { return kNodeIndexMax; }
    int getPortIndexMax() const override { return kPortIndexMax; }
    int getOutputPortIndex() const override { return kOutputPort; }
    void setMonoPoly(bool on) override;
    // The legato queries test the parameter alone, also while duophonic.
    bool isLegato() override;
    bool isLegatoAux() override;
    bool isGlideOnLegato() override;
    bool isHoldOn() override;
    bool toggleHold() override;
    int getVoiceAllocationMode() override { return voiceAllocationMode.load(std::memory_order_relaxed); }
    void beginPresetChange() override;
    void endPresetChange() override;
    float getNumVoices() override { return 2.0f; }
    bool isQuietForRest() override;
    bool mayBeginRest() override;
    void beginRest() override;
    bool needsWaking() override;
    const ModEndpoint* getModSources() override { return sources.data(); }
    int getNumModSources() override { return kNumModSources; }
    const ModEndpoint* getModDestinations() override { return destinations.data(); }
    int getNumModDestinations() override { return kNumModDestinations; }

    // ---- discrete switches, tuning, tempo sync (layer 0 = "Synth 1", 1 = "Synth 2") ----
    void setFilterOrder(int layer, int order);
    int getFilterOrder(int layer) const { return layerState(layer).filterOrder; }
    void setOscCrossover(int layer, bool on);
    bool isOscCrossover(int layer) const { return layerState(layer).oscCrossover; }
    void setSubOctave(int layer, int mode);
    int getSubOctave(int layer) const { return layerState(layer).subOctave; }
    void setLegatoMode(int layer, int mode);
    int getLegatoMode(int layer) const { return layerState(layer).legatoMode; }
    void setAccent(int layer, bool on);
    bool isAccent(int layer) const { return layerState(layer).accent; }
    void setDefaultAccentEnabled(bool on);
    bool isDefaultAccentEnabled() const { return defaultAccentEnabled; }
    void setSubFilterMode(int layer, int type);
    int getSubFilterMode(int layer) const;
    void setOsc2Octave(int layer, int index);
    int getOsc2Octave(int layer);
    void setCompEnabled(bool on);
    void setChorusExpand(bool on);
    void setDelayStereo(bool on);
    void setKeyboardCorrection(float value);
    void setHold(float value);
    void setVoiceAllocationMode(int mode);
    void setBaseFrequency(float hz);
    float getBaseFrequency() const { return baseFrequency; }
    void syncLfoPhases(float ppq);
    void restartSyncedLfos(float ppq);

    // ---- read-outs for the panels (no locks; last published values) ----
    float getOutputLevelDb(int channel) const;
    float getOutputCorrelation() const;
    float getSaturationAmount(int layer) const;
    float getCompressorReduction() const;
    float getMeterValue(int index) const;
    float getChorusReadout() const;
    float getChorusModulation() const;
    float getDelayReadout() const;
    bool isChorusExpand() const;
    bool isDelayStereo() const;
    bool isCompEnabled() const { return compEnabled; }
    float getKeyboardCorrection();
    float getLfoOutput(int layer, int index) const;
    float getRandomOutput(int layer, int index) const;
    int getRandomMode(int layer, int index) const;

    // Whether the audio thread is rendering the graph now: processing, and the output stage ran
    // within the last few host blocks. A preset change waits for the audio thread only then.
    bool isRendering() const;

    // Set by the processor's settings; the editor shows or hides its output meter.
    bool showOutputVu = false;
    // Lane mode handed to every envelope at build time.
    int envelopeLaneMode = 0;

    // ---- node and parameter references (null until the build) ----
    struct Layer
    {
        Node* vco = nullptr;
        Node* sub = nullptr;
        ChannelerNode* subChanneler = nullptr;
        ChannelerNode* accentChanneler = nullptr;
        PanSpreadNode* oscSpread = nullptr;
        SVFNode* subSvf = nullptr;
        CrossoverNode* crossover = nullptr;
        ADSRNode* filterEnvelope = nullptr;
        ADSRNode* volumeEnvelope = nullptr;
        DAHDSRNode* modEnvelope = nullptr;
        SaturationNode* saturation = nullptr;
        AccentNode* accentController = nullptr;
        Node* subMapper = nullptr;
        // What the dual oscillator reads: pitch, detune, wave and width.
        std::array<Node*, 4> oscillatorSources {};
        std::array<LFOShapeNode*, 3> lfos {};
        std::array<RandomCVNode*, 2> randoms {};
        Param* accentParam = nullptr;
        Param* crossoverParam = nullptr;
        Param* osc2OctaveParam = nullptr;
        Param* subOctaveParam = nullptr;
        Param* subFilterModeParam = nullptr;
        std::array<Param*, 3> lfoSync {}, lfoRate {};
        std::array<Param*, 2> randomSync {}, randomRate {}, randomMode {};
    };
    std::array<Layer, 2> layers {};
    Node* accentRelay = nullptr;
    DelayNode* delay = nullptr;
    ChorusNode* chorus = nullptr;
    StereoDownMixerNode* downMixer = nullptr;
    CompressorNode* compressor = nullptr;
    KSystemNode* ksystem = nullptr;
    TrunkNode* trunkNode = nullptr;
    Param* envelopesOffParam = nullptr; // controlsto0_envelopes_t
    Param* holdParam = nullptr;         // syn_hold_t
    Param* keyboardCorrection = nullptr;
    Param* baseTuning = nullptr;
    Param* compEnabledParam = nullptr;

    // Heartbeat of the output stage, written by the audio thread once per control block.
    struct RenderWatch
    {
        std::atomic<uint64_t> blocks { 0 };
        std::atomic<uint64_t> lastNanos { 0 };
    };
    RenderWatch renderWatch;

protected:
    Node* createSynthNode(KeyBoard*& keyBoardOut) override;
    Node* createTrunkNode() override;
    Node* createDownSampleNode() override;

private:
    struct LayerSwitches
    {
        bool oscCrossover = false;
        int filterOrder = 0;
        int legatoMode = 0;
        int subOctave = 0;
        bool accent = false;
    };

    void createDescriptors();
    void createEndpoints();
    void runSourcesFirst();
    void buildGlobalParams();
    void buildModulators();
    void buildCvBlocks();
    void buildLayer(int layer);
    Node* createLayerNode(const LayerNodeRow& row, int layer, const std::string& name);
    void buildOutputStage();
    void makeConnections();
    void setFixedGains();
    void cacheReferences();
    // The tone paths, effects and shared stages rest while nothing sounds (velmora_rest.cpp).
    void markRestingNodes();

    Param* addContinuous(const char* id, int node, int port, float min, float max, float def, int steps);
    Param* addToggle(const char* id, int node, int port, bool on);

    // Before rendering: room in the lists of every port a switch or the CV link connects, and
    // the other ports' lists fitted to the build's connections.
    void fitConnectionLists();
    // Switch re-patching: on the rendering thread (or before any block) at once, otherwise
    // through the connection ring, which the next render drains before its nodes run.
    void connectPorts(int destination, int source);
    void disconnectPorts(int destination, int source);
    void setPortGain(int port, float gain);
    void waitOneMillisecond() const;

    // The ports a layer's switches (filter order, oscillator crossover, sub octave) connect.
    struct SwitchedPorts
    {
        int lpfIn, lpfOut, hpfIn, noiseOut, spreadOut, submixerIn;
        int vcaIn, submixerOut, subFilterOut, crossoverOut;
        int subSemi, freqOut;
    };
    static SwitchedPorts switchedPorts(int layer);
    // A source that a switch may route into a node running before it is read through its
    // history: it gets that at build time instead of from the graph's spares.
    void giveSwitchedHistories();

    static bool validLayer(int layer) { return layer == 0 || layer == 1; }
    const LayerSwitches& layerState(int layer) const { return switches[layer != 0 ? 1 : 0]; }
    std::string rateText(int destinationPort, float value) const;
    int randomModeOf(const RandomCVNode* node) const;
    syncedEffect* modulatorEffect(int i) const;
    Param* modulatorSync(int i) const;
    Param* modulatorRate(int i) const;

    std::atomic<int> voiceAllocationMode { 1 };
    float baseFrequency = 440.0f;
    bool defaultAccentEnabled = true;
    bool compEnabled = false;
    std::array<LayerSwitches, 2> switches {};

    // What the rest watches: each layer's envelope levels, amplifier and final output.
    struct RestWatch
    {
        std::array<Port*, 6> envelopeOut {};
        std::array<Port*, 2> amplifierOut {}, finalOut {};
        // A layer's output may settle on a constant far below hearing (a saturation curve's
        // rounding at zero): the rest keeps it, so the output stays the same bits.
        std::array<Float4, 2> finalLast {};
        std::array<bool, 2> finalSteady {};
        bool ready = false;
    };
    RestWatch restWatch;

    // Destroyed in reverse order: destinations, sources, then the sub-waveform table.
    std::array<Float4, 3> subWaveTable;
    std::array<ModEndpoint, kNumModSources> sources;
    std::array<ModEndpoint, kNumModDestinations> destinations;
    std::array<CvBlock, 8> cvBlockRecords {};
};
} // namespace velmora
