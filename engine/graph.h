#pragma once

#include "engine/benaphore.h"
#include "engine/engine_host.h"
#include "engine/engine_timing.h"
#include "engine/float4.h"
#include "engine/graph_message.h"
#include "engine/message_ring.h"
#include "engine/node.h"
#include "engine/param.h"
#include "engine/port.h"
#include "engine/port_block_pool.h"

#include <atomic>
#include <thread>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora
{
class Sugar;
class KeyBoard;
class ModMatrix;
class SoundDevice;

// The runtime of the sound engine: owns every node, parameter and port, keeps them addressable
// by index and name, carries the message and connection rings and renders one control block at
// a time. Building phase: registrations work, lookups are refused. After finaliseSignalPath the
// graph is ready: registrations are refused, lookups and rendering work.
class Graph
{
public:
    Graph();
    virtual ~Graph();

    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // ---- virtual operations (slot order) ----
    // The reserved* slots hold places in this order that instruments may fill; nothing calls them.
    virtual bool initialise() = 0;
    virtual void buildSignalPath() = 0;
    virtual int getNodeIndexMax() const = 0;
    virtual int getPortIndexMax() const = 0;
    virtual int getOutputPortIndex() const = 0;
    virtual Node* getEventNode() = 0;
    virtual Node* getRecorderNode() = 0;
    virtual KeyBoard* getKeyBoard() = 0;
    virtual void setMonoPoly(bool on) = 0;
    virtual bool isMonoPolyOn() = 0;
    virtual bool isPolyphonic() = 0;
    virtual void setLegato(bool on) = 0;
    virtual bool isLegato() = 0;
    virtual void setLegatoAux(bool on) = 0;
    virtual bool isLegatoAux() = 0;
    virtual void setGlideOnLegato(bool on) = 0;
    virtual bool isGlideOnLegato() = 0;
    virtual bool isKeyLegatoMode(int keySlot) = 0;
    virtual bool isHoldOn() = 0;
    virtual bool toggleHold() = 0;
    virtual int getVoiceAllocationMode() { return 0; }
    virtual void reservedHookA() = 0;
    virtual bool isArpeggiatorOn() = 0;
    virtual void beginPresetChange() = 0;
    virtual void endPresetChange() = 0;
    virtual bool loadPatch(const std::string& path, std::string& name, std::string& bank, std::string& preset,
                           bool option, bool flag) = 0;
    virtual bool reservedQueryA() = 0;
    virtual void reservedHookB() = 0;
    virtual void onMidiConfigChanged() = 0;
    virtual void reservedHookC() = 0;
    virtual void onSignalPathBuilt() = 0;
    virtual bool isLaneSilent(int lane) = 0;
    virtual float mapPitch(int voice, float pitch) = 0;
    virtual void reservedHookD() {}
    virtual void storeParamDefaults();
    virtual void reservedHookE() {}
    virtual int reservedValueA() { return 1; }
    virtual std::string getPresetPath(const std::string& a, const std::string& b, const std::string& c);
    virtual void reservedHookF() {}
    virtual float getNumVoices() { return static_cast<float>(timing.voiceCount); }
    virtual void reservedHookG() {}
    virtual bool reservedFlagA() { return false; }
    virtual bool reservedFlagB() = 0;
    // Resting. At the end of every block the graph runs in full: whether its audible path is
    // silent. Once it has been for restAfterSeconds, and mayBeginRest agrees (the effect lines
    // are silent too), beginRest is called and the graph rests.
    virtual bool isQuietForRest() { return false; }
    virtual bool mayBeginRest() { return true; }
    virtual void beginRest() {}
    // Once per resting block, before the first resting node: whether the whole graph must run
    // (a note, an envelope request). Messages, parameter changes and reconnections always wake it.
    virtual bool needsWaking() { return true; }

    // ---- construction and arrays ----
    // Called once by the engine host's constructor (Sugar passes itself); allocates the node,
    // parameter and by-index arrays (getNodeIndexMax entries) and the port array.
    void allocateArrays(EngineHost* host);
    Sugar* getSugar() const { return sugar; }
    EngineHost* getHost() const { return host; }
    // A graph without a host counts as running unless a test says otherwise.
    void setRunsWithoutHost(bool running) { runsWithoutHost.store(running ? 1 : 0); }

    // ---- registration (building phase only) ----
    // Always takes ownership of node, also when the registration is refused.
    Node* addNode(const std::string& name, Node* node, int nodeIndex);
    Node* addParam(const std::string& name, int nodeIndex, int portIndex, float min, float max, float defaultValue,
                   int steps, ParamMapFn mapping);
    // A switch: range 0..1 in two steps.
    Node* addToggleParam(const std::string& name, int nodeIndex, int portIndex, float defaultValue, ParamMapFn mapping);
    Node* addParamNode(const std::string& name, Param* param);
    // Moves a registered node to run right after or right before anchor (building phase). A
    // reader that runs before its source takes the source's output of 512 frames ago, and a
    // node that reads a value once per control block then takes it at the first block to start
    // after that: later or sooner as the host's buffer falls.
    bool runAfter(Node* node, const Node* anchor) { return moveInRunOrder(node, anchor, true); }
    bool runBefore(Node* node, const Node* anchor) { return moveInRunOrder(node, anchor, false); }

    // ---- lookups (ready phase; getPort always) ----
    Node* getNode(int index);
    Node* findNode(const std::string& name);
    Param* getParam(const std::string& name);
    Param* getParamByIndex(int index);
    // Never null: the null port for an index outside 0 .. getPortIndexMax()-1. Inline: nodes
    // look their ports up every block.
    Port* getPort(int index)
    {
        if (index < 0 || index >= portCount || _portsArray == nullptr)
            return &nullPort;
        return &_portsArray[index];
    }
    Port* getNullPort() { return &nullPort; }
    uint32_t getNodeCount() const { return nodeCount; }
    uint32_t getParamCount() const { return paramCount; }
    // Registered node i in render order (0 .. getNodeCount()-1).
    Node* getNodeInOrder(uint32_t i) const { return i < nodeCount ? nodes[i] : nullptr; }
    bool isMonoLegato() { return !isPolyphonic() && isLegato(); }
    bool isMonoRetrigger() { return !isPolyphonic() && !isLegato(); }

    // ---- finalisation ----
    void finaliseSignalPath();
    uint32_t countPorts() const;
    void verifyPorts();
    bool isReady() const { return ready.load() != 0; }

    // ---- rendering (audio thread) ----
    // Renders one control block and writes timing.hostFrames interleaved stereo frames to out.
    void render(bool firstSubBlock, int outputPortIndex, float* out);
    void processNodes();
    void drainMessages();
    void drainConnections();
    bool isProcessing() const;
    bool isHostRunning() const;

    // ---- messages ----
    // Any thread; dropped silently when the ring is full. Returns whether it was queued.
    bool postMessage(uint64_t timestamp, int32_t status, int32_t data, float value1, float value2);
    bool postConnection(int32_t kind, Port* destination, Port* source);
    // Port::setFixedGain carried out by the next render, before its nodes run.
    bool postFixedGain(Port* destination, float gain);
    MirroredRingBuffer& getMessageRing() { return messageRing; }
    // A debugging tap (the app's engine-message log): sees every message posted from outside
    // the audio thread, on the posting thread. Null turns it off.
    using MessageTap = void (*)(const GraphMessage&);
    static void setMessageTap(MessageTap tap);
    MirroredRingBuffer& getConnectionRing() { return connectionRing; }

    // Whether the calling thread may change ports and parameters in place: the thread that times
    // the host blocks, or any thread before the first block. Others post requests the next
    // render applies.
    bool changesInPlace() const;
    // A parameter value from any thread: in place when changesInPlace, else requestValue.
    void setParamValue(Param* param, float value);

    // ---- preset change ----
    // Param::requestValue: the next processNodes hands the waiting values to their params.
    void noteValueRequest() { valueRequestsWaiting.store(1, std::memory_order_release); }
    void startPresetChange();
    void finishPresetChange();
    void enableMessageDrain() { drainMessagesEnabled.exchange(1); }
    void disableMessageDrain() { drainMessagesEnabled.exchange(0); }
    bool isMessageDrainEnabled() const { return drainMessagesEnabled.load() != 0; }
    void enableConnectionDrain() { drainConnectionsEnabled.exchange(1); }
    void disableConnectionDrain() { drainConnectionsEnabled.exchange(0); }
    bool isSuspended() const { return suspended.load() != 0; }
    void setSuspended(bool on) { suspended.exchange(on ? 1 : 0); }

    // ---- resting ----
    // While the graph rests, nodes marked restsWithGraph run rest() instead of process(); the
    // others (events, parameters, modulators, the output stage) run as always.
    bool isResting() const { return resting; }
    // Something that may make the instrument sound: the next block runs in full.
    void noteActivity() { restActivity.store(1, std::memory_order_relaxed); }
    float restAfterSeconds = 1.5f;
    // Counts the changes of any parameter's value (setValue, setFromController): a reader that saw
    // the same count twice knows no parameter moved in between.
    uint32_t paramValueChanges() const { return paramChanges.load(std::memory_order_acquire); }
    void noteParamValueChange() { paramChanges.fetch_add(1, std::memory_order_acq_rel); }
    // Counts the modulation matrix's blocks: a port it read this block carries the same stamp.
    uint32_t modulationStamp = 0;

    // ---- idle skipping ----
    void requestIdleSkip() { idleSkipRequested.exchange(1); }
    bool isIdleSkipActive();

    void clearMidiLearn();

    // ---- transport, tempo, bend ranges, activity ----
    void setBlockTiming(uint32_t frames, uint64_t startNanos, double samplePosition, uint64_t endNanos,
                        double ppqStart, double ppqEnd);
    float getTempo() const;
    void setTempo(float bpm) { tempo.store(bpm, std::memory_order_relaxed); }
    bool isHostSynced() const
    {
        return hostSync.load(std::memory_order_relaxed) != 0 && hostTempoValid.load(std::memory_order_relaxed) != 0;
    }
    void beatOffsetFrames(int* lastBeat, int* offset) const;
    bool isClickEnabled() const { return clickEnabled != 0; }
    double getPpqStart() const { return ppqStart; }
    double getPpqEnd() const { return ppqEnd; }
    int getFramesThisBlock() const { return framesThisBlock.load(); }
    bool isFirstSubBlock() const { return firstSubBlock != 0; }
    uint64_t getBlockStartNanos() const { return blockStartNanos; }
    double nanosToSeconds(double v) const { return v * nanosToSecondsFactor; }
    double secondsToNanos(double v) const { return v * secondsToNanosFactor; }
    static double nowSeconds();
    float getNoteBendRange() const;
    float getMasterBendRange() const;
    int getDefaultNoteBendRange() const { return 48; }
    void setNoteBendRange(float semitones);
    void setMasterBendRange(float semitones);
    void markMidiInActivity() { midiInActivity.exchange(1); }
    void markMidiOutActivity() { midiOutActivity.exchange(1); }
    // KeyBoard: the voice of key slot k ended (bit k + 1). The editor takes the mask.
    void markVoiceEnded(int keySlot);
    // A plain look first: the editor asks at every refresh and the mask is almost always empty.
    int32_t takeEndedVoices()
    {
        return endedVoices.load(std::memory_order_relaxed) == 0 ? 0 : endedVoices.exchange(0);
    }

    // A port started recording its history (Port::gather): it joins the list the render walks
    // instead of every port (each port spans two pages, so a scan touches a page per port).
    void noteHistoryPort(Port* port)
    {
        if (historyPorts.size() < historyPorts.capacity())
        {
            historyPorts.push_back(port);
            port->historyListed = true;
        }
    }

    // A zeroed history for a feedback source that the build did not show (a later routing, a
    // node read out of order); null when none is left, which the graph counts. Audio thread:
    // hands out storage reserved by finaliseSignalPath or prepare, never allocates.
    Float4* takeSpareHistory()
    {
        if (spareHistories.empty())
        {
            missingHistories.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
        Float4* history = spareHistories.back();
        spareHistories.pop_back();
        return history;
    }
    // Feedback reads that found no history left and read silence instead.
    uint32_t getMissingHistories() const { return missingHistories.load(std::memory_order_relaxed); }
    size_t getSpareHistories() const { return spareHistories.size(); }
    // Once the signal path is final, off the audio thread: gives `source` its history now if a
    // connection from it into `reader` would be read through it, for a routing the graph may
    // make later (a switch), so that it needs no spare.
    void giveHistoryFor(const Port* reader, Port* source);
    // How many histories prepare keeps spare for feedback sources that appear later (routings
    // made after the build); a graph that gives its later routings theirs needs fewer.
    size_t heldSpareHistories = 8;

    // ---- nodes that need port blocks only some of the time ----
    // Off the audio thread, before rendering: the node's ports give up their blocks. It then
    // does not run, and nothing may read or write its ports, until equipNode lends it blocks;
    // connecting one of its ports as a source does that (Port::connect).
    void parkNodePorts(Node* node);
    // Off the audio thread, once the signal path is final: ports their node neither reads nor
    // writes (PortRow::unused), and that nothing is connected to, give their blocks up.
    void parkUnusedPorts();
    // Off the audio thread, once the signal path is final and nodes are parked and grouped:
    // inputs that only their owner reads, within its process(), gather into blocks shared
    // between nodes (the k-th such input of every node into the k-th block, every input of a
    // node that reads them frame by frame into the first) instead of each holding one of its
    // own; while one has no sources it reads a block of zeros they share.
    void shareInputBlocks();
    // Off the audio thread, after shareInputBlocks: a parameter's block holds its glide only
    // from the first to the last read in a turn, by the nodes whose inputs it feeds (each turn
    // renders it anew at its first reader). Such blocks are shared between parameters whose
    // readers' run places do not meet. Toggles, whose readers take their value and never their
    // block, all write into one block nothing reads, and so do outputs nothing reads that their
    // owners write anew once they have a reader (Port::writtenAnew), until a reader comes.
    // Ports marked keepsBlock (the graph's output among them: the render reads it), parameters
    // that feed ports marked so or ports written from outside, and parameters without readers
    // keep their own.
    void shareOutputBlocks();
    // Whether `reader` (null: a reader outside the node pass) reads the shared `source` only
    // within the run places its block was planned for.
    bool readsWithinLife(const Port* source, const Port* reader) const;
    // Audio thread (or before rendering): a new reader of a port with a shared block that reads
    // it outside its planned places gets the port a block of its own from the spares, made
    // beforehand by whoever asked for the change (postConnection), or here before the first
    // block. None left: the port keeps the shared block and the graph counts it.
    void keepReadable(Port* source, const Port* reader);
    // Audio thread (or before rendering): the port leaves its shared block for one of its own;
    // false when none was left.
    bool unshareOutput(Port* port);
    uint32_t getMissingOutputBlocks() const { return missingOutputBlocks.load(std::memory_order_relaxed); }
    int sharedOutputBlockCount() const { return sharedOutputBlocks; }
    int spareOutputBlockCount() const { return spareOutputs != nullptr ? spareOutputs->spare() : 0; }
    int spareUnreadBlockCount() const { return spareUnread != nullptr ? spareUnread->spare() : 0; }

    // Off the audio thread: blocks for `ports` more ports of parked nodes to be lent, added
    // before the change that lends them is asked for.
    void reserveParkedBlocks(int ports);
    // Audio thread (or before rendering): lends the parked node blocks from those reserved; false
    // when too few are left (the node stays parked; the graph counts it). Before the first block
    // a missing block is made.
    bool equipNode(Node* node);
    // Audio thread: a node equipped before gives its blocks back and is parked again.
    void unequipNode(Node* node);
    // Any thread: whether a node parked once holds its blocks now.
    bool isNodeEquipped(const Node* node) const;
    // Ports of a parked node (0 for a node never parked).
    int parkedPortCount(const Node* node) const;
    // Whether a port of a node parked once has destinations (something reads it).
    bool isParkedNodeRead(const Node* node) const;
    // Off the audio thread, when no change that lends blocks waits: frees the spare ones.
    void releaseSpareParkedBlocks();
    int spareParkedBlocks() const { return parkedBlocks != nullptr ? parkedBlocks->spare() : 0; }
    // Times equipNode found too few blocks.
    uint32_t getUnequippedNodes() const { return unequipped.load(std::memory_order_relaxed); }

    // Off the audio thread, whenever the sample rate is set (the host's prepare): nodes size
    // their rate-dependent storage (Node::prepare) and spent spare histories are replaced.
    void prepare();

    EngineTiming& getTiming() { return timing; }
    const Float4* getZeroBlock() const { return zeroBlock; }
    Float4* getScratchA() { return scratchA; }
    Float4* getScratchB() { return scratchB; }
    // Where a feedback read joins a window that runs past the end of its source's history ring
    // (Port::historyWindow); valid until the next such read.
    Float4* getHistoryJoin() { return historyJoin; }

    // ---- members (declaration order as the engine documents it) ----
    Benaphore lockA;
    Benaphore registryLock; // guards nodesByName
    Benaphore lockB;
    alignas(16) Float4 zeroBlock[maxBlockFrames];
    // Scratch blocks a node may overwrite during its own process(); nothing survives between nodes.
    alignas(16) Float4 scratchA[maxBlockFrames];
    alignas(16) Float4 scratchB[maxBlockFrames];
    Sugar* sugar = nullptr;
    EngineTiming timing;
    // The thread that times host blocks (setBlockTiming) renders them; changesInPlace asks it.
    std::atomic<uint64_t> timedBlocks { 0 };
    std::atomic<std::thread::id> timingThread {};

    // Transport, tempo and MIDI settings; a change takes effect at the next read. The atomic
    // ones are also set off the audio thread (settings, editor, preset loading); relaxed order.
    uint8_t idleSkipEnabled = 1;
    uint8_t clickEnabled = 1;
    std::atomic<uint8_t> hostSync { 0 };
    std::atomic<uint8_t> hostTempoValid { 0 };
    std::atomic<float> tempo { 120.0f };
    std::atomic<float> hostTempo { 0.0f };
    std::atomic<int32_t> pitchBendRange { 2 };
    std::atomic<float> masterBendRange { 0.0f };
    std::atomic<float> noteBendRange { 0.0f };
    float modWheelDepth = 1.0f;
    std::atomic<uint8_t> sendNotes { 1 };
    std::atomic<uint8_t> sendArpeggiatorNotes { 0 };
    std::atomic<uint8_t> sendPolyPressure { 0 };
    std::atomic<uint8_t> sendChannelPressure { 0 };
    std::atomic<uint8_t> sendVelocity { 0 };
    std::atomic<uint8_t> sendControls { 0 };
    // Whether nodes keep phase streams. Read when the ports get their storage (allocateArrays,
    // finaliseSignalPath): without it every port shares one scratch stream that nothing reads.
    uint8_t phaseTracking = 1;
    // Whether shareOutputBlocks shares blocks (off: every such port keeps its own, as a
    // reference to compare renders against). Read when the signal path is built.
    uint8_t outputSharing = 1;
    std::atomic<int32_t> endedVoices { 0 };

    std::map<std::string, Node*> nodesByName;
    Node** nodes = nullptr;
    uint32_t nodeCount = 0;
    Param** params = nullptr;
    uint32_t paramCount = 0;
    Port nullPort;
    Port* _portsArray = nullptr;
    Node** nodesByIndex = nullptr;
    MirroredRingBuffer messageRing;
    MirroredRingBuffer connectionRing;
    ParamSmoother outputFade;
    std::atomic<uint8_t> ready { 0 };
    std::atomic<uint8_t> idleSkipActive { 0 };
    std::atomic<uint8_t> idleSkipRequested { 0 };
    std::atomic<uint8_t> suspended { 0 };
    std::atomic<uint8_t> drainMessagesEnabled { 1 };
    std::atomic<uint8_t> drainConnectionsEnabled { 1 };
    std::atomic<uint8_t> valueRequestsWaiting { 0 };

    // Block timing of the current host block.
    double nanosToSecondsFactor = 1e-9;
    double secondsToNanosFactor = 1e9;
    uint8_t firstSubBlock = 1;
    std::atomic<int32_t> framesThisBlock { 0 }; // read by isProcessing on the preset-change thread
    double samplePosition = 0.0;
    uint64_t blockStartNanos = 0;
    uint64_t blockEndNanos = 0;
    double blockEndSeconds = 0.0;
    double ppqStart = 0.0;
    double ppqEnd = 0.0;
    double sampleOrigin = 0.0;
    bool sampleOriginSet = false; // a host may really start at sample 0

    std::atomic<uint8_t> midiInActivity { 0 };
    std::atomic<uint8_t> midiOutActivity { 0 };

    // Resting state (audio thread): frames the graph has been quiet, whether it rests now.
    double quietFrames = 0.0;
    int quietSpan = 0; // the longest quiet block: frames every quiet output holds as zeros
    bool resting = false;
    std::atomic<uint8_t> restActivity { 1 };
    std::atomic<uint32_t> paramChanges { 0 };

protected:
    bool moveInRunOrder(Node* node, const Node* anchor, bool after);

    EngineHost* host = nullptr;
    std::atomic<uint8_t> runsWithoutHost { 1 };
    // Nodes whose registration was refused: kept alive (their ports name them as owner) and
    // deleted with the graph.
    std::vector<Node*> refusedNodes;
    int portCount = 0;     // size of _portsArray
    int nodeCapacity = 0;  // size of nodes, params and nodesByIndex
    // Ports that may record history; capacity portCount, reserved once (no audio-thread growth).
    std::vector<Port*> historyPorts;
    // The registered nodes split once the signal path is final: those that run in render order,
    // and the deferred ones (parameters), so that a block walks neither list for the other.
    std::vector<Node*> runOrder;
    std::vector<Node*> deferredNodes;
    // The deferred nodes that are parameters, whose deferred pass is called directly; the other
    // deferred nodes stay in deferredNodes.
    std::vector<Param*> deferredParams;
    // Port storage beyond the blocks: one phase stream per port while phases are tracked, the
    // scratch stream the ports share otherwise, and the histories of feedback sources.
    std::unique_ptr<Float4[]> phaseStreams;
    alignas(16) Float4 phaseScratch[maxBlockFrames];
    alignas(16) Float4 historyJoin[maxBlockFrames];
    std::vector<std::unique_ptr<Float4[]>> historyStore;
    std::vector<Float4*> spareHistories;
    std::atomic<uint32_t> missingHistories { 0 };
    // Nodes parked by parkNodePorts: their ports, and whether they hold lent blocks now. The
    // list is made before rendering and does not grow after.
    struct ParkedNode
    {
        Node* node = nullptr;
        int firstPort = 0;
        int portCount = 0;
        std::atomic<bool> equipped { false };
    };
    std::vector<std::unique_ptr<ParkedNode>> parkedNodes;
    std::unique_ptr<PortBlockPool> parkedBlocks;
    std::unique_ptr<Float4[]> parkingBlock; // what a parked port's buffer points at
    std::unique_ptr<Float4[]> sharedInputs;  // shareInputBlocks' blocks, one after another
    std::unique_ptr<Float4[]> sharedOutputs; // shareOutputBlocks' blocks, one after another
    int sharedOutputBlocks = 0;
    // Blocks for ports that leave a shared block (keepReadable), topped up off the audio thread:
    // parameters' from the first pool, running nodes' outputs from the second.
    std::unique_ptr<PortBlockPool> spareOutputs;
    std::unique_ptr<PortBlockPool> spareUnread;
    std::atomic<uint32_t> missingOutputBlocks { 0 };
    std::atomic<uint32_t> unequipped { 0 };

private:
    // Both kinds of parameter: refused once the signal path is ready or the parameter table is full.
    Node* addParamOf(const std::string& name, bool toggle, int nodeIndex, int portIndex, ParamRange range,
                     ParamMapFn mapping);
    void releaseAll();
    // Phase streams for every port once phases are tracked.
    void givePhaseStreams();
    // Histories for the feedback sources of the built signal path, and the spares.
    void giveHistories();
    Float4* newHistory();
    // The pool a port that leaves its shared block takes its own from (null when none was made).
    PortBlockPool* sparesFor(const Port* port) const;
    ParkedNode* findParked(const Node* node) const;
    // Whether the resting nodes may be skipped this block (clears the activity mark).
    bool restsThisBlock();
    // End of a block: counts quiet time and starts or ends the rest.
    void updateRest(bool rested);
};

inline Port* Node::getPort(int portIndex) const { return graph != nullptr ? graph->getPort(portIndex) : nullptr; }

// Calls node->handleMessage(offset, type, value), or prints "messageNode: node is null!\n".
void messageNode(Node* node, int offset, int type, float value);

// Holds a preset change on the graph: drain stops and parameter changes jump until it ends.
class PresetChangeScope
{
public:
    explicit PresetChangeScope(Graph* g) : graph(g)
    {
        if (graph != nullptr)
            graph->startPresetChange();
    }
    ~PresetChangeScope()
    {
        if (graph != nullptr)
            graph->finishPresetChange();
    }
    PresetChangeScope(const PresetChangeScope&) = delete;
    PresetChangeScope& operator=(const PresetChangeScope&) = delete;

private:
    Graph* graph;
};
} // namespace velmora
