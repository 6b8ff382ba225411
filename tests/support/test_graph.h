#pragma once

// A small concrete graph for engine and node tests, and the pieces a test needs around it.

#include "engine/graph.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test
{
// An engine host stand-in: running switch, product name, and a record of parameter requests
// and device notifications.
class FakeHost : public EngineHost
{
public:
    bool isRunning() const override { return running; }
    void requestParameter(const std::string& name, float value) override { requests.push_back({ name, value }); }
    std::string getProductName() const override { return productName; }
    std::string getPresetsPath(const std::string& name) const override
    {
        return "presets" + (name.empty() || name[0] == '/' ? name : "/" + name);
    }
    void notifyDevice(int kind) override { notifications.push_back(kind); }
    Sugar* asSugar() override { return nullptr; }

    bool running = true;
    std::string productName = "Velmora";
    std::vector<std::pair<std::string, float>> requests;
    std::vector<int> notifications;
};

// A Graph with configurable sizes whose signal path is built by a callback. The arrays are
// allocated at construction (no engine host: the graph counts as running). Every instrument
// hook answers with the InstrumentGraph defaults (false, nothing, identity).
class TestGraph : public Graph
{
public:
    struct Config
    {
        int nodeIndexMax = 64;
        int portIndexMax = 256;
        int outputPortIndex = -1; // the port render() writes to the host (-1: silence)
    };

    TestGraph();
    explicit TestGraph(Config config, EngineHost* host = nullptr);

    // Called by buildSignalPath(); finaliseSignalPath() follows unless the callback did it.
    std::function<void(TestGraph&)> build;

    // Runs initialise, buildSignalPath and onSignalPathBuilt as the engine host's start does.
    void start();

    // Messages drained from the message ring go here (may stay null: records are then dropped).
    void setEventNode(Node* node) { eventNode = node; }
    void setOutputPortIndex(int index) { config.outputPortIndex = index; }

    // Adds a node with the next free node index and returns it typed.
    template <typename T>
    T* add(const std::string& name, T* node)
    {
        return static_cast<T*>(addNode(name, node, nextNodeIndex++));
    }
    int allocateNodeIndex() { return nextNodeIndex++; }

    bool initialise() override { return true; }
    void buildSignalPath() override;
    int getNodeIndexMax() const override { return config.nodeIndexMax; }
    int getPortIndexMax() const override { return config.portIndexMax; }
    int getOutputPortIndex() const override { return config.outputPortIndex; }
    Node* getEventNode() override { return eventNode; }
    Node* getRecorderNode() override { return nullptr; }
    KeyBoard* getKeyBoard() override { return nullptr; }
    void setMonoPoly(bool on) override { monoPoly = on; }
    bool isMonoPolyOn() override { return monoPoly; }
    bool isPolyphonic() override { return monoPoly; }
    void setLegato(bool on) override { legato = on; }
    bool isLegato() override { return legato; }
    void setLegatoAux(bool on) override { legatoAux = on; }
    bool isLegatoAux() override { return legatoAux; }
    void setGlideOnLegato(bool on) override { glideOnLegato = on; }
    bool isGlideOnLegato() override { return glideOnLegato; }
    bool isKeyLegatoMode(int) override { return false; }
    bool isHoldOn() override { return false; }
    bool toggleHold() override { return false; }
    void reservedHookA() override {}
    bool isArpeggiatorOn() override { return false; }
    void beginPresetChange() override { ++beginPresetChangeCalls; }
    void endPresetChange() override { ++endPresetChangeCalls; }
    bool loadPatch(const std::string&, std::string&, std::string&, std::string&, bool, bool) override
    {
        return false;
    }
    bool reservedQueryA() override { return false; }
    void reservedHookB() override {}
    void onMidiConfigChanged() override { ++midiConfigChangedCalls; }
    void reservedHookC() override {}
    void onSignalPathBuilt() override {}
    bool isLaneSilent(int) override { return false; }
    float mapPitch(int, float pitch) override { return pitch; }
    bool reservedFlagB() override { return false; }

    int beginPresetChangeCalls = 0;
    int endPresetChangeCalls = 0;
    int midiConfigChangedCalls = 0;

private:
    Config config;
    Node* eventNode = nullptr;
    int nextNodeIndex = 0;
    bool monoPoly = false;
    bool legato = false;
    bool legatoAux = false;
    bool glideOnLegato = false;
};

// A node with numOutputs output ports that fills every frame of each with a function of
// (port number, absolute oversampled frame counter); by default a constant per port.
class SourceNode : public Node
{
public:
    using Generator = std::function<Float4(int port, int64_t frame)>;

    SourceNode(Graph* graph, int firstPort, int numOutputs = 1, float impedance = 1.0f);
    void process() override;
    int getNumPorts() const override { return numOutputs; }

    void setConstant(int port, Float4 value);
    void setGenerator(Generator g) { generator = std::move(g); }
    Port* out(int i = 0) { return getPort(firstPort + i); }

    int firstPort;
    int numOutputs;
    int64_t frameCounter = 0;
    int processCalls = 0;

private:
    std::vector<Float4> constants;
    Generator generator;
};

// A node with numInputs input ports that reads each one per block (through Port::read) and
// keeps what it read, block after block, in captured[port].
class SinkNode : public Node
{
public:
    SinkNode(Graph* graph, int firstPort, int numInputs = 1, float impedance = 1.0f);
    void process() override;
    int getNumPorts() const override { return numInputs; }

    Port* in(int i = 0) { return getPort(firstPort + i); }
    // The pointer that the last Port::read returned for port i.
    const Float4* lastRead(int i = 0) const { return lastReads[static_cast<size_t>(i)]; }

    int firstPort;
    int numInputs;
    std::vector<std::vector<Float4>> captured;
    std::vector<const Float4*> lastReads;
    int processCalls = 0;
};

// Records every event the graph hands to its event node.
class EventRecorderNode : public Node
{
public:
    explicit EventRecorderNode(Graph* graph) : Node(graph, "events", -1) {}
    void handleEvent(uint64_t timestamp, int32_t status, int32_t data, float value1, float value2) override
    {
        events.push_back({ timestamp, status, data, value1, value2 });
        if (onEvent)
            onEvent(events.back());
    }
    void process() override {}
    int getNumPorts() const override { return 0; }

    std::vector<GraphMessage> events;
    std::function<void(const GraphMessage&)> onEvent;
};
} // namespace velmora::test
