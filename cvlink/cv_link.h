#pragma once

// The control-voltage link between running instances. Eight CV inputs take their signal from
// DC, a side-chain buffer or an output of another live instance in the shared segment; eight
// CV outputs publish this instrument's modulation sources there.
//
// Threads: readInputs / publishOutputNames / publishOutputs (or beginSubBlock / endSubBlock)
// on the audio thread, lock-free. Routing changes, the 33 ms timerUpdate and the source list on
// the message thread; the state reader on the thread that applies a state. Those share the
// pending-request lock, which the audio thread never takes. Graph ports are re-patched through
// the graph's connection ring, which the render drains.

#include "cvlink/cv_formats.h"
#include "cvlink/shared_memory.h"
#include "engine/float4.h"
#include "engine/param.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace velmora
{
class CVNode;
class DynamicNoiseNode;
class EnvFollowerNode;
class InstrumentGraph;
class LFOShapeNode;
class Node;
class Param;
class Port;
class RandomCVNode;
struct EngineTiming;

struct CVInputRouting
{
    // Shared with the audio thread.
    std::atomic<bool> enabled { false };
    std::atomic<int64_t> sourceId { 0 }; // 0 none, 11 DC, 12/13 side chain, else a peer's id
    std::atomic<int32_t> sourceOutput { 0 };
    std::atomic<float> currentValue { 0.0f };
    std::atomic<int32_t> mode { 1 }; // 0: DC 0.5 and centred side chain; else DC 1.0, raw side chain
    // The follower of this input takes remote values: set by reroute, applied by the reader.
    std::atomic<bool> followerRemote { false };

    // Reader state (audio thread only).
    EngineTiming* timing = nullptr;
    int32_t followerHalf = -1; // -1: restart
    uint32_t followerSequence = 0;
    int32_t streamHalf = -1;
    int32_t streamPosition = 0; // absolute, wraps like the peer's base positions
    uint32_t streamSequence = 0;
    int32_t holdCounter = 0;
    int32_t holdLength = 0;
    ParamSmoother smootherA; // first channel of a two-channel stream
    ParamSmoother smootherB; // second channel
    ParamSmoother smootherC; // single-channel stream
    ParamSmoother smootherD; // noise tone
    bool stalled = false;
    int64_t lastPayloadStamp = 0;
    // Frames of the input's block that the last clear left zero (0 once anything else wrote
    // it), and that count as this block began: a clear of no more frames need not write.
    int32_t zeroFrames = 0;
    int32_t zeroFramesBefore = 0;

    // Connection state (message side, under the request lock).
    bool randomConnected = false;
    bool lfoConnected = false;
    Port* connectedSource = nullptr; // the one source the link gave the input's port
};

struct CVOutputSlot
{
    std::atomic<bool> enabled { false };
    std::atomic<int32_t> source { 0 }; // 0 none, 1..16 a row of the output source table
    CVStreamHalf halves[2] {};
    int32_t currentHalf = 0;
    int32_t framesSinceValue = 0;
};

struct CVRoutingRequest
{
    int32_t input = 0;
    int32_t sourceOutput = 0;
    int64_t sourceId = 0;
};

// One published output of this product: 50 snapshots or two stream halves, a name, kind flags.
struct CVOutputRecord
{
    uint8_t bytes[cvwire::recordSize] {};

    uint8_t* snapshot(int index) { return bytes + static_cast<size_t>(index) * cvwire::snapshotSize; }
    bool lfo() const { return bytes[cvwire::recordLfoFlag] != 0; }
    bool envelope() const { return bytes[cvwire::recordEnvelopeFlag] != 0; }
    bool random() const { return bytes[cvwire::recordRandomFlag] != 0; }
};
static_assert(sizeof(CVOutputRecord) == 2023);

// The sources other instances offer, as the CV input panel lists them.
struct CVSourceOutput
{
    std::string text; // "CV1: S1 LFO1", "Envelope" ...
    int outId = 0;
};
struct CVSourceEntry
{
    std::string type; // peer type name
    int64_t uniqueId = 0;
    int slot = 0;
    bool isThis = false;
    std::vector<CVSourceOutput> outputs;
};
struct CVSourceTree
{
    std::string type = "znPluginTree";
    std::vector<CVSourceEntry> children;
};

// The saved-state properties as the link sees them; the processor adapts its state tree.
class CVStateProperties
{
public:
    virtual ~CVStateProperties() = default;
    virtual bool isValid() const = 0;
    virtual bool hasProperty(const std::string& name) const = 0;
    // The property as text, empty when it is missing.
    virtual std::string getText(const std::string& name) const = 0;
    virtual void setInteger(const std::string& name, int64_t value) = 0;
    virtual void removeProperty(const std::string& name) = 0;
};

// Signed decimal text as the state stores numbers (platform::readPlainDecimal): any other text
// ("5abc", " 7", "0x10") is 0, as no digits are; a fraction is cut; out-of-range values saturate.
int64_t parseStateInt64(const std::string& text);
int32_t parseStateInt32(const std::string& text);

// ---- tables ----
int peerTypeFromName(const std::string& name);
const char* peerTypeName(int code);
std::span<const char* const> peerOutputNames(int code);
// Node or parameter prefix of an output source index; "" outside 1..16.
const char* outputSourceId(int index);
// The sixteen display names of sources 1..16, in order.
std::span<const char* const> outputSourceNames();

class CVLink
{
public:
    static constexpr int kVelmoraPeerType = 9;
    static constexpr const char* kSegmentBaseName = "/ZarnKXSharedV2";
    static constexpr int64_t kSourceDC = 11;
    static constexpr int64_t kSourceSideChainLeft = 12;
    static constexpr int64_t kSourceSideChainRight = 13;
    static constexpr int kSideChainFrames = 512;

    // The base name of the segment of the user running this process (`base` + "-" + user id):
    // with one name for every user, another local user could create the segment first, and the
    // link, which rightly refuses a segment not private to its user, would be switched off.
    static std::string userSegmentBaseName(const std::string& base = kSegmentBaseName);

    // pluginCode: this product's peer type name ("Tyrn"). hostDescription: the host program's
    // description (JUCE's PluginHostType), which names the segment; tests pass their own base.
    explicit CVLink(const std::string& pluginCode, const std::string& hostDescription = {},
                    const std::string& baseName = userSegmentBaseName());
    ~CVLink();

    CVLink(const CVLink&) = delete;
    CVLink& operator=(const CVLink&) = delete;

    // Message thread, once, after the graph's signal path is built.
    void attachGraph(InstrumentGraph* graph);
    InstrumentGraph* getGraph() const { return graph; }
    int getOwnPeerType() const { return typeCode; }

    // ---- audio thread ----
    // Before a sub-block's render: readInputs, then publishOutputNames.
    void beginSubBlock(int subBlockIndex);
    // After it: publishOutputs while the local entry's type code is 9.
    void endSubBlock(int subBlockIndex);
    void readInputs(int subBlockIndex);
    void publishOutputNames();
    void publishOutputs(int subBlockIndex);

    // ---- message thread ----
    void setPublishFlag() { publishFlag.exchange(true); }
    // Frees the segment entries (and users) of peers whose process is gone; on the 4,000 ms
    // timer, as it looks at other processes.
    int freeDeadPeers() { return sharedMemory->freeDeadPeers(); }
    // Lets the segment go when another process changed it under the link, then joins one again
    // (keepSegment), applies queued routing changes and keeps the type-9 connections right
    // (every 33 ms).
    void timerUpdate();
    void keepSegment();
    // How often keepSegment looks the segment's name up (a resize it sees at every tick).
    static constexpr double nameCheckSeconds = 0.5;
    // The segment was let go and not joined again yet.
    bool isSegmentLost() const { return sharedMemory->isDropped(); }
    void requestRoutingChange(int input, int64_t sourceId, int sourceOutput);
    void applyPendingRoutingChanges();
    const CVSourceTree& listAvailableSources();
    std::string getInputSourceName(int input);
    int getInputMode(int input) const;
    void setInputMode(int input, int mode);
    void setOutputSource(int output, int source);

    // ---- any thread ----
    CVInputRouting* getInputRouting(int input);
    CVOutputSlot* getOutputSlot(int output);
    ZNSharedMemory* getSharedMemory() const { return sharedMemory.get(); }
    bool isCvInputEnabled(int input) const;
    int getInputCount() const { return inputCount; }
    int getOutputCount() const { return outputCount; }
    int getDecimationStep() const { return decimationStep; }

    // ---- saved state ----
    // Without the segment the link cannot route, but a state read then keeps its routing and
    // id: the next save writes them back as they came, so re-saving a project loses nothing.
    void writeState(CVStateProperties& state);
    void readState(CVStateProperties& state);

    // Side-chain sources 12 and 13; nothing in this product fills them.
    alignas(16) Float4 sideChainLeft[kSideChainFrames];
    alignas(16) Float4 sideChainRight[kSideChainFrames];

private:
    double lastNameCheck = -1.0e9; // message thread, monotonic seconds
    // The nodes of one CV input's chain, resolved once from the graph's CV block list.
    struct InputChain
    {
        CVNode* cv = nullptr;
        Port* in = nullptr;
        DynamicNoiseNode* noise = nullptr;
        Port* noiseOut = nullptr;
        EnvFollowerNode* env = nullptr;
        Port* envOut = nullptr;
        LFOShapeNode* lfo = nullptr;
        Port* lfoOut = nullptr;
        RandomCVNode* random = nullptr;
        Port* randomOut = nullptr;
    };

    // The graph objects behind one output source, looked up on the message thread so that the
    // audio thread never searches by name.
    struct SourceNodes
    {
        LFOShapeNode* lfo = nullptr;
        Param* wave = nullptr;
        Param* rate = nullptr;
        Port* envelope = nullptr; // "p_out"
        RandomCVNode* random = nullptr;
        Param* mode = nullptr;
        Param* slew = nullptr;
        Param* sync = nullptr;
    };

    // message side
    void resolveGraph();
    void reroute(int input, int64_t sourceId, int sourceOutput);
    void applyPendingLocked();
    void connectSource(int input, Port* source);
    void disconnectSources(int input);
    // The nodes of an input's chain that work only while the link routes it: their ports hold
    // blocks lent by the graph from then on (Graph::parkNodePorts).
    std::array<Node*, 4> sourceNodesOf(const InputChain& c) const;
    // Message side, before an input is enabled: blocks for its chain's parked nodes.
    void reserveChain(int input);
    // Message side, under requestLock: frees the graph's spare blocks once every enabled input's
    // chain holds its blocks and no change waits.
    void releaseSpareBlocks();
    // Audio thread: lends the chain its blocks while its input is enabled, and takes them back
    // once the input is off and nothing reads the chain.
    void equipChain(const InputChain& c, bool enabled);

    // reader
    void clearInput(CVInputRouting& r, Port* in, int frames);
    void decodeEntry(int input, CVInputRouting& r, const InputChain& c, SharedEntryRef entry, int subBlock,
                     int frames);
    void applyLfoSnapshot(const InputChain& c, const uint8_t* s, int frames);
    void applyRandomSnapshot(const InputChain& c, const uint8_t* s, int frames);
    void applyNoiseSnapshot(CVInputRouting& r, const InputChain& c, const uint8_t* s, int frames);
    void feedFollower(CVInputRouting& r, const InputChain& c, const uint8_t* block);
    template <bool twoChannels>
    void readStreamHalves(CVInputRouting& r, const uint8_t* half0, const uint8_t* half1, int capacity, Float4* P,
                          int frames);

    // publisher
    void writeRecordName(uint8_t* record, int source) const;
    bool publishLfo(CVOutputRecord& t, const SourceNodes& s, int subBlock);
    bool publishEnvelope(CVOutputRecord& t, CVOutputSlot& slot, const SourceNodes& s, int frames);
    bool publishRandom(CVOutputRecord& t, const SourceNodes& s, int subBlock);
    void stampLocalEntry(int64_t now, bool payloadToo);

    int32_t typeCode = 0;
    InstrumentGraph* graph = nullptr;
    std::unique_ptr<ZNSharedMemory> sharedMemory;
    CVSourceTree sourceTree;
    int32_t inputCount = 8;
    int32_t outputCount = 8;
    std::array<CVOutputRecord, 8> staging {};
    std::vector<std::unique_ptr<CVInputRouting>> inputs;
    std::vector<std::unique_ptr<CVOutputSlot>> outputs;
    // The link's properties of the last state read while the segment was unavailable.
    std::vector<std::pair<std::string, std::string>> heldState;
    // The held state, and a state read against the segment being joined again (a state may be
    // read on a host's thread); taken before the request lock, never by the audio thread.
    std::recursive_mutex stateLock;
    void holdState(const CVStateProperties& state);
    // Reads a held state once the segment is there again.
    void applyHeldState();
    // The routing and output slots of a state, after its id was taken.
    void readRouting(CVStateProperties& state);
    std::deque<CVRoutingRequest> pending;
    std::mutex requestLock; // pending requests and connection state; never taken by the audio thread
    int32_t decimationStep = 0;
    std::atomic<bool> publishFlag { false };

    std::vector<InputChain> chains;
    std::array<SourceNodes, 17> sources {};
    std::atomic<bool> sourcesResolved { false };
    // Block facts taken before the render, for the publisher after it.
    int32_t subBlockFrames = 0;
    int32_t windowLimit = 10;
    alignas(16) uint8_t payloadCopy[cvwire::largestPeerPayload] {};
};
} // namespace velmora
