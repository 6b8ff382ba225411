#pragma once
// What every keyboard instrument built on the engine shares: the standard parameters, the voice
// front end, the output nodes, descriptor parameters and the instrument-level graph answers.

#include "engine/arp_params.h"
#include "engine/graph.h"
#include "engine/param_descriptors.h"

#include <memory>
#include <vector>

namespace velmora
{
// One control-voltage input of the instrument: its CV node and the nodes that feed it.
struct CvBlock
{
    Node* cv = nullptr;
    Node* noise = nullptr;
    Node* envFollower = nullptr;
    Node* lfo = nullptr;
    Node* random = nullptr;
};

// The six parameters every instrument has, at fixed graph-wide node and port indices.
struct StandardParamRow
{
    const char* id;
    bool toggle;
    int nodeIndex;
    int outputPort;
    float min;
    float max;
    float defaultValue;
};

inline constexpr StandardParamRow kStandardParams[] = {
    { "monoPolyParam", true, 11, 1, 0.0f, 1.0f, 0.0f },
    { "legatoParam", true, 15, 51, 0.0f, 1.0f, 0.0f },
    { "glideOnLegatoParam", true, 13, 2, 0.0f, 1.0f, 0.0f },
    { "legatoAuxParam", true, 93, 314, 0.0f, 1.0f, 0.0f },
    { "pitchWheelParam", false, 4, 4, -1.0f, 1.0f, 0.0f },
    { "modWheelParam", false, 5, 3, 0.0f, 1.0f, 0.0f },
};

class InstrumentGraph : public Graph
{
public:
    static constexpr int kSynthNodeIndex = 170;
    static constexpr int kTrunkNodeIndex = 232;
    static constexpr int kDownSampleNodeIndex = 233;
    // The voice front end's ports are fixed; its gate output is the second.
    static constexpr int kSynthFirstPort = 768;
    static constexpr int kSynthGatePort = kSynthFirstPort + 1;
    static constexpr int kTrunkFirstPort = 805;
    static constexpr int kDownSampleFirstPort = 811;

    InstrumentGraph();
    ~InstrumentGraph() override;

    // ---- building (called by the concrete graph's buildSignalPath, in this order) ----
    void addInstrumentParams();
    void addOutputNodes();
    void createDescriptorParams();

    // ---- graph interface ----
    bool initialise() override { return true; }
    Node* getEventNode() override { return syn; }
    Node* getRecorderNode() override { return nullptr; }
    KeyBoard* getKeyBoard() override { return keyBoard; }
    void setMonoPoly(bool on) override;
    bool isMonoPolyOn() override;
    bool isPolyphonic() override { return isMonoPolyOn(); }
    void setLegato(bool on) override;
    bool isLegato() override;
    void setLegatoAux(bool on) override;
    bool isLegatoAux() override;
    void setGlideOnLegato(bool on) override;
    bool isGlideOnLegato() override;
    bool isKeyLegatoMode(int keySlot) override { return false; }
    bool isHoldOn() override { return false; }
    bool toggleHold() override { return false; }
    int getVoiceAllocationMode() override { return 0; }
    void reservedHookA() override {}
    bool isArpeggiatorOn() override { return false; }
    void beginPresetChange() override {}
    void endPresetChange() override {}
    bool loadPatch(const std::string& path, std::string& name, std::string& bank, std::string& preset, bool option,
                   bool flag) override
    {
        return false;
    }
    bool reservedQueryA() override { return false; }
    void reservedHookB() override {}
    void onMidiConfigChanged() override {}
    void reservedHookC() override {}
    void onSignalPathBuilt() override {}
    bool isLaneSilent(int lane) override;
    float mapPitch(int voice, float pitch) override { return pitch; }
    void reservedHookD() override {}
    // Defaults stay as the descriptors declared them.
    void storeParamDefaults() override {}
    void reservedHookE() override {}
    int reservedValueA() override { return 1; }
    std::string getPresetPath(const std::string& a, const std::string& b, const std::string& c) override
    {
        return "bundlePresetPath";
    }
    void reservedHookF() override {}
    float getNumVoices() override { return static_cast<float>(timing.voiceCount); }
    void reservedHookG() override {}
    bool reservedFlagA() override { return true; }
    bool reservedFlagB() override { return false; }

    // Modulation endpoint tables; the concrete instrument supplies them.
    virtual const ModEndpoint* getModSources() { return nullptr; }
    virtual int getNumModSources() { return 0; }
    virtual const ModEndpoint* getModDestinations() { return nullptr; }
    virtual int getNumModDestinations() { return 0; }
    // Both tables, for the modulation matrix.
    ModEndpointTables getModEndpoints()
    {
        return { getModSources(), getNumModSources(), getModDestinations(), getNumModDestinations() };
    }

    // ---- accessors ----
    // Appended by the concrete graph's constructor only.
    std::vector<std::unique_ptr<ParamDescriptor>>& getDescriptors() { return descriptors; }
    const std::vector<Param*>& getDescriptorParams() const { return descriptorParams; }
    std::vector<CvBlock*>& getCvBlocks() { return cvBlocks; }
    InstrumentArpParameters* getArpParameters() const { return arpParameters.get(); }

    std::vector<std::unique_ptr<ParamDescriptor>> descriptors;
    std::vector<Param*> descriptorParams;
    std::vector<CvBlock*> cvBlocks;
    Node* syn = nullptr;
    KeyBoard* keyBoard = nullptr;
    std::unique_ptr<InstrumentArpParameters> arpParameters;
    Param* monoPolyParam = nullptr;
    Param* legatoParam = nullptr;
    Param* legatoAuxParam = nullptr;
    Param* glideOnLegatoParam = nullptr;
    Param* pitchWheelParam = nullptr;
    Param* modWheelParam = nullptr;
    Node* trunk = nullptr;
    Node* downsample = nullptr;

protected:
    // The standard nodes live in the layers above the engine, which build them here: the voice
    // front end on kSynthFirstPort, the trunk on kTrunkFirstPort, the decimator on
    // kDownSampleFirstPort (a test may build small stand-ins on the same ports). createSynthNode
    // also reports the node's KeyBoard (may stay null). Null, the default, leaves the slot empty.
    virtual Node* createSynthNode(KeyBoard*& keyBoardOut)
    {
        keyBoardOut = nullptr;
        return nullptr;
    }
    virtual Node* createTrunkNode() { return nullptr; }
    virtual Node* createDownSampleNode() { return nullptr; }

    // Whether a toggle is on, counting a value set from another thread that waits for the render.
    static bool isOn(Param* param);
    // A toggle from any thread (Graph::setParamValue).
    void setParam(Param* param, bool on);
};
} // namespace velmora
