#pragma once
// The modulation matrix: one slot record per source x destination pair of the instrument's
// endpoint tables. An active slot owns one of 128 output ports, summed unscaled into its
// destination port; once per control block the matrix computes every active slot's output.

#include "engine/float4.h"
#include "engine/message_ring.h"
#include "engine/node.h"
#include "engine/param_descriptors.h"
#include "engine/port.h"
#include "engine/port_block_pool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora
{
class Graph;

// The routing of one slot: eight signed 16-bit fields, 16 bytes. A field value v stands
// for v * 1e-4 (see modFieldValue).
struct ModSlot
{
    int16_t source = 0;
    int16_t destination = 0;
    int16_t amount = 10000;
    int16_t controllerAmount = 0;
    int16_t functionParameter = 0;
    int16_t controller = -1; // source index of the controlling source, -1 none
    int16_t function = -1;   // 1..13, -1 none
    int16_t options = 0;     // bit 0: offset the source

    bool operator==(const ModSlot&) const = default;
};
static_assert(sizeof(ModSlot) == 16);

inline constexpr int16_t kModUnity = 10000;
inline constexpr int16_t kModOptionOffset = 1;

// v * 1e-4 in single precision, as every reader of a slot field computes it.
inline float modFieldValue(int16_t v) { return static_cast<float>(v) * 9.99999975e-05f; }

// A slot's fields as the editor and the audio thread share them: the editor edits fields in
// place while the audio thread reads them, so each 16-bit field is loaded and stored whole.
struct SharedModSlot
{
    std::atomic<int16_t> source { 0 };
    std::atomic<int16_t> destination { 0 };
    std::atomic<int16_t> amount { kModUnity };
    std::atomic<int16_t> controllerAmount { 0 };
    std::atomic<int16_t> functionParameter { 0 };
    std::atomic<int16_t> controller { -1 };
    std::atomic<int16_t> function { -1 };
    std::atomic<int16_t> options { 0 };

    ModSlot load() const;
    void store(const ModSlot& slot);
};
static_assert(sizeof(SharedModSlot) == 16 && std::atomic<int16_t>::is_always_lock_free);

// The shaping functions a slot may apply to its output.
enum ModFunction : int16_t
{
    kModFunctionNone = -1,
    kModScale = 1,
    kModOffset = 2,
    kModLowClip = 3,
    kModHighClip = 4,
    kModExponential = 5,
    kModLowPass = 6,
    kModHighPass = 7,
    kModSlew = 8,
    kModLowSlew = 9,
    kModHighSlew = 10,
    kModSampleAndHold = 11,
    kModBounce = 12,
    kModNormalisedExponential = 13,
};
inline constexpr int kModFunctionCount = 13;

// The label the modulation editor shows for a function (1..13), or "" for none.
const char* modFunctionLabel(int function);

// Running state of one slot's shaping function (audio thread only).
struct ModFunctionState
{
    Float4 state;          // lag, slew and hold value; bounce height in lane 0
    float timer = 0.0f;    // hold countdown (11), elapsed fall time (12)
    int32_t direction = 0; // sign of the bounce output: 1 positive, 0 negative
    // The function the state belongs to: another function must not read it (a negative lag
    // value taken as a bounce height gives the square root of a negative number).
    int16_t function = kModFunctionNone;

    void reset()
    {
        state = Float4(0.0f);
        timer = 0.0f;
        direction = 0;
        function = kModFunctionNone;
    }
};

// Applies shaping function `function` with parameter field `parameter` to `frames` frames of
// `block` in place. dt is the reciprocal of the host sample rate. normAmount is the slot's
// amount (halved when the source is offset), used by the normalised exponential only.
void applyModFunction(int function, int16_t parameter, Float4* block, int frames, float dt,
                      float normAmount, ModFunctionState& state);

// One slot record; the editor reads records while the audio thread changes them, so every field
// it reads is atomic. functionState belongs to the audio thread.
struct ModRecord
{
    std::atomic<int32_t> used { 0 };
    std::atomic<int32_t> connected { 0 };
    SharedModSlot slot;
    std::atomic<int32_t> output { -1 };
    std::atomic<float> display[4] = { 0.0f, 0.0f, 0.0f, 0.0f }; // first frame of the latest output
    ModFunctionState functionState;

    Float4 getDisplayValue() const;
};

enum ModCommandCode : int16_t
{
    kModCommandEnable = 1,
    kModCommandDisable = 2,
    kModCommandSetAndEnable = 3,
    kModCommandStore = 4,
    kModCommandSetAndConnect = 5,
    kModCommandClearAll = 6,
    kModCommandClearStored = 7,
    kModCommandClearDestinationKind = 8,
};

// 32-byte record of the matrix's command ring.
struct ModCommand
{
    int16_t command = 0;
    uint8_t unused[14] = {};
    ModSlot slot;
};
static_assert(sizeof(ModCommand) == 32);

// Owns the matrix's 128 output ports; never registered in the graph, never run by it.
class ZNModNode : public Node
{
public:
    ZNModNode(Graph* graph, const std::string& name);
    void process() override {}
    int getNumPorts() const override;
};

// What the editor shows for one destination.
struct ModDepthSummary
{
    struct Range
    {
        float low = 0.0f;
        float high = 0.0f;
    };
    bool active = false;
    float total = 0.0f;
    Range ranges[4]; // source kinds 1, 2, 3 and 4
};

class ModMatrix
{
public:
    static constexpr int kOutputCount = 128;
    static constexpr int kCommandBytes = static_cast<int>(sizeof(ModCommand));
    // The message ring's fixed capacity: 2,048 commands.
    static constexpr int kRingCapacity = MirroredRingBuffer::defaultCapacity;

    // graph owns the ports the endpoints name; the tables must outlive the matrix.
    ModMatrix(Graph* graph, const ModEndpointTables& endpoints, const std::string& nodeName = "Mod Processor");
    ~ModMatrix();

    ModMatrix(const ModMatrix&) = delete;
    ModMatrix& operator=(const ModMatrix&) = delete;

    // Audio thread, once per control block before the graph renders it.
    void process();
    // Carries out the queued commands: process() does it first. Without an audio thread the
    // processor calls it on the message thread, excluding the audio thread while it runs.
    void applyCommands();
    bool hasQueuedCommands() const { return ring.getFill() > 0; }

    // ---- command posting (any thread; false when the ring dropped the command, which is
    // reported once for each run of refusals) ----
    bool requestEnable(int destinationPort, int sourcePort);
    bool requestDisable(int destinationPort, int sourcePort);
    bool requestClearAll();
    bool requestClearStored();
    bool requestClearDestinationKind(int kind);
    bool postSlot(int command, const ModSlot& slot);
    // Off the audio thread: frees the port blocks no routing uses and none waits for (an output
    // holds a block only while a routing uses it). The processor's housekeeping timer calls it.
    void releaseSpareBlocks();
    // After posting a batch (a restored state's routing): the mark stays until a process() has
    // carried out every command posted before it, so a save meanwhile knows the records lag
    // behind, and a save afterwards finds all of the batch in them.
    void markBatchPosted() { batchesPosted.fetch_add(1, std::memory_order_release); }
    bool isBatchWaiting() const
    {
        return batchesPosted.load(std::memory_order_acquire) != batchesDone.load(std::memory_order_acquire);
    }

    // ---- editor queries (message thread) ----
    std::vector<const ModEndpoint*> getSortedSources() const;
    const ModEndpoint* findSource(int port) const;
    const ModEndpoint* findDestination(int port) const;
    const ModEndpoint* getSource(int index) const;
    const ModEndpoint* getDestination(int index) const;
    std::string getDestinationName(int port) const;
    std::vector<int> getDestinationsOfSource(int sourcePort) const;
    std::vector<int> getSourcesOfDestination(int destinationPort) const;
    std::vector<int> getModulatedDestinations() const;
    std::vector<int> getUsedSources() const;
    ModDepthSummary getDepthSummary(int destinationPort) const;
    // The slot for in-place editing; null when either port is not in its table.
    SharedModSlot* getSlot(int destinationPort, int sourcePort);
    bool isSlotEnabled(int destinationPort, int sourcePort) const;
    int firstFreeOutput() const;

    // Table index of an endpoint port, -1 when the port is not in the table.
    int sourceIndexOf(int port) const;
    int destinationIndexOf(int port) const;

    // Posts store / set-and-connect commands that copy one layer's routing onto the other.
    void copyLayerMods(const std::string& fromPrefix, const std::string& toPrefix);

    // Moves on whenever what getDepthSummary reports may have changed: a command carried out,
    // a shown output value that moved, a slot edited in place (noteSlotEdited). The editor's
    // knobs compare it instead of asking for their summaries on every refresh.
    uint32_t getSummaryRevision() const { return summaryRevision.load(std::memory_order_acquire); }
    // Message thread, after writing a slot's fields in place (getSlot).
    void noteSlotEdited() { summaryRevision.fetch_add(1, std::memory_order_release); }

    // The editor refreshes its views when it takes a 1 (compare-and-exchange 1 -> 0).
    bool takeModulationChanged();
    bool takeModulationCleared();

    // ---- records ----
    int getNumSources() const { return numSources; }
    int getNumDestinations() const { return numDestinations; }
    int getRecordCount() const { return numSources * numDestinations; }
    // Record of source index s and destination index d: s * destination count + d.
    const ModRecord& getRecord(int index) const { return records[static_cast<size_t>(index)]; }
    int recordIndex(int sourceIndex, int destinationIndex) const;
    Port& getOutputPort(int output) { return outputs[static_cast<size_t>(output)].port; }
    // Port blocks ready for routings to take.
    int spareBlocks() const { return blocks.spare(); }
    bool isOutputInUse(int output) const;
    Graph* getGraph() const { return graph; }
    ZNModNode& getNode() { return *node; }

    // ---- the modulation editor's selection (message thread). The flags are atomic because
    // the panel that completes an assignment clears them with an exchange while other panels
    // test them; the other fields are plain and touched on the message thread only.
    int selectedDestination = -1; // destination port shown in the slot details, -1 none
    std::string selectedDestinationName;
    std::atomic<bool> destinationPicking { false }; // a click on a knob selects a destination
    std::atomic<bool> sourcePending { false };      // a picked source waits for a destination
    int pendingSource = -1;                         // that source's port, -1 none
    std::atomic<bool> pendingSourceIsGlobal { false }; // the picked source is of kind 1

    std::atomic<uint8_t> modulationChanged { 0 };
    std::atomic<uint8_t> modulationCleared { 0 };
    std::atomic<uint32_t> batchesPosted { 0 };
    std::atomic<uint32_t> batchesDone { 0 }; // written by the audio thread only

private:
    struct Output
    {
        std::atomic<int32_t> inUse { 0 };
        Port port;
        // Audio thread: the first heldFrames frames of the block hold heldValue, as the last
        // fill left them (0: not known).
        Float4 heldValue;
        int32_t heldFrames = 0;
    };

    void handleCommand(const ModCommand& command);
    void reserveSummedSources();
    void resetRecord(ModRecord& record, int sourceIndex);
    bool connectRecord(int recordIndex, int output);
    void disconnectRecord(int recordIndex);
    Port* destinationPortOf(int destinationIndex) const;
    Port* graphPort(int portIndex) const;
    void processRecord(int recordIndex, const ModEndpoint* sources, const ModEndpoint* destinations,
                       bool polyphonic, float dt, int frames);
    void insertActive(int recordIndex);
    void removeActive(int recordIndex);
    bool isValidRecordAddress(const ModSlot& slot) const;
    bool post(int16_t command, const ModSlot& slot);

    Graph* graph;
    const ModEndpoint* sourceTable = nullptr;
    const ModEndpoint* destinationTable = nullptr;
    std::unique_ptr<ZNModNode> node;
    int numSources = 0;
    int numDestinations = 0;
    std::unique_ptr<ModRecord[]> records;
    std::unique_ptr<Output[]> outputs;
    std::unordered_map<int, int> sourceMap;
    std::unordered_map<int, int> destinationMap;
    MirroredRingBuffer ring;

    // Audio thread only: active record indices in record order, and a scratch block for the
    // controller signal.
    int activeRecords[kOutputCount] = {};
    int activeCount = 0;
    int refusedThisDrain = 0; // routings that found no free output

    // Posters: a full ring is reported once until a post gets through again.
    std::atomic<bool> ringFullReported { false };
    std::unique_ptr<Float4[]> scratch;

    // Audio thread only: what each routed source gave over the last maxBlockFrames frames, the
    // oldest first, in a block lent from the pool while a routing reads the source. The routings
    // read their sources that far back: the matrix runs before the graph renders a block, so a
    // source's own buffer holds the block before, and a delay of one block would follow the size
    // of the blocks (a pitch routing's step would move the phase it leaves behind with it). The
    // largest block is the shortest delay that every block size can keep.
    struct SourceHistory
    {
        Float4* frames = nullptr;
        uint32_t takenAt = 0; // the process() that last took its source's block
    };
    std::unique_ptr<SourceHistory[]> histories; // one per source
    uint32_t processCount = 0;
    int renderedFrames = 0; // the frames of the block rendered since the last process()
    // The source's frames maxBlockFrames back, for the current block; its block taken first.
    const Float4* delayedSource(int sourceIndex);
    // Gives back the histories of sources no routing read in this process().
    void releaseUnreadHistories();

    // Output blocks: an output holds one from the pool while a routing uses it, and shares the
    // parking block otherwise. A command that may connect a routing adds a block before it is
    // posted; spare blocks are freed while no such command waits (posted == handled), down to
    // the reserve of the connected routings' histories.
    static constexpr int kBlocksPerConnect = 3; // an output, its source's and its controller's history
    PortBlockPool blocks { kBlocksPerConnect * kOutputCount };
    // Written by the thread that applies commands. A connected routing may take its source's and
    // its controller's history at any later process() (the commands may have been carried out on
    // the message thread while no audio ran, a controller may be chosen in place): those blocks
    // stay in the pool, or a routing would read its sources without their history, by a delay
    // that depended on when the spare blocks happened to be freed.
    std::atomic<int> connectedRoutings { 0 };
    // Under postLock, while no connecting command waits: frees the spare blocks above the reserve.
    void trimToReserve();
    int historyReserve() const { return (kBlocksPerConnect - 1) * connectedRoutings.load(std::memory_order_acquire); }
    std::unique_ptr<Float4[]> parking;
    std::mutex postLock; // posting threads only; the audio thread never takes it
    std::atomic<uint32_t> connectsPosted { 0 };
    std::atomic<uint32_t> connectsHandled { 0 }; // written by the thread that applies commands
    std::atomic<uint32_t> summaryRevision { 0 };
    int unsuppliedThisDrain = 0; // routings that found no block (a command posted past post())
};
} // namespace velmora
