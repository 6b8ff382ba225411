#pragma once

#include "engine/engine_timing.h"
#include "engine/float4.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora
{
class Node;

// Stored with a port at init; nothing in the graph branches on it.
enum PortKind : int32_t
{
    portInput = 1,
    portOutput = 2,
    portGateInput = 5,
    portGateOutput = 6,
};

inline constexpr int historyFrames = maxBlockFrames; // a ring of the last 512 frames

// A block to index frame by frame: frame i is frames[i * stride]. Port::readFrames gives stride
// 0 (one value for every frame) when a parameter that holds still drives the port.
struct FrameReader
{
    const Float4* frames;
    int stride;
    const Float4& operator[](int i) const { return frames[i * stride]; }
};

// A gathered input as a block and the gain to apply to it: frame i is frames[i] * gain. block is
// where read() would have left it (the port's own buffer when scaled, otherwise frames); a reader
// that writes into its gathered block writes there.
struct ScaledBlock
{
    Float4* frames;
    float gain;
    bool scaled; // false: gain is 1 and frames is read()'s block itself
    Float4* block;

    // Stores the scaled frames into block as read() would have, and reads them from there: for
    // a reader that writes a block it reads the source through before it reads the source.
    void storeScaled(int count)
    {
        if (!scaled)
            return;
        const Float4 g(gain);
        for (int i = 0; i < count; ++i)
            block[i] = frames[i] * g;
        frames = block;
        gain = 1.0f;
        scaled = false;
    }
};

// One signal terminal: a block of four-lane frames that its owner writes (output) or that
// read() gathers from the connected sources (input). An input scales each ordinary source by
// Zin / (Zin + Zout), or by its fixed gain once setFixedGain was called.
// All operations run on the audio thread once the graph renders (or before rendering starts).
class Port
{
public:
    Port();
    ~Port() = default;

    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void init(Node* owner, const std::string& name, int index, int kind, float impedance);
    // Zeroes buffer, its own phase stream, phaseTail and its history (where it has them);
    // history recording off.
    void clear();
    void setFixedGain(float gain);

    // Off the audio thread, before rendering: room for `more` further sources and destinations,
    // so that connections made while rendering never grow the lists.
    void makeRoomToConnect(int more);
    // Off the audio thread, before rendering, for a port no connection reaches while rendering:
    // the lists hold what the build connected and no room beyond.
    void fitConnections();
    // Called on the destination. Nothing happens when either port has no owner (the null port).
    void connect(Port* source);
    void disconnect(Port* source);
    void disconnectAll();
    void connectSummed(Port* source);
    void disconnectSummed(Port* source);

    // The input for the current control block (blockFrames frames). A single unscaled source is
    // returned in place (its own buffer); a port without sources returns its own buffer.
    Float4* read();
    // read() without its scaled copy: a port whose only source is one ordinary source that has
    // run this block, through a gain other than 1, hands back that source's block and the gain,
    // and leaves its own block as it was. Anything else is read() with gain 1. frames[i] * gain
    // is the very product read() would have stored.
    ScaledBlock readScaled();
    // When read() would add exactly two ordinary sources that have run this block, both through
    // gain 1 or both through other gains, neither being this port: their blocks and gains, and
    // true; frame i of read()'s block is first[i] * firstGain + second[i] * secondGain (without
    // the products at gain 1). The port's block is then not written. Otherwise false.
    bool readSumOfTwo(const Float4*& first, float& firstGain, const Float4*& second, float& secondGain);
    // When read() would give a block of one value (only parameters that hold still drive the
    // port), that value, and true; the block itself is then not written. Otherwise false.
    bool readSteady(Float4& value);
    // Frame 0 of read()'s block; parameters that hold still give it without writing the block.
    Float4 readFirstFrame();
    // read() for readers that only index the block; a steady value is kept in the port (the
    // reader points at it) and the block is not written.
    FrameReader readFrames();
    // The same at host rate (hostFrames frames).
    Float4* readHostBlock();
    // Frame 0 only, into out.
    Float4* readFrame(Float4& out);
    // Phase in [0, 1) continuing this port's previous phase by the sources' average advance.
    // With no source it is the graph's zero block, with one source that source's phase buffer.
    const Float4* readPhase();
    void recordHistory();

    float impedanceGain(const Port* source) const;
    bool hasDestinations() const { return !destinations.empty() || !summedDestinations.empty(); }
    bool hasSources() const { return !impedanceSources.empty() || !paramSources.empty(); }
    // Nothing connected and nothing the modulation matrix sums in: only its writer fills it.
    bool isSourceless() const { return !hasSources() && summedSources.empty(); }
    // Whether anything reads this output: a connected port, or the modulation matrix this
    // block (it marks what it reads with the graph's stamp; without a matrix both stay 0).
    bool isRead(uint32_t modulationStamp) const { return hasDestinations() || modulationRead == modulationStamp; }
    int sourceCount() const { return static_cast<int>(impedanceSources.size() + paramSources.size()); }

    Float4* getBuffer() { return buffer; }
    // The whole block, for filling it frame by frame.
    std::span<Float4> block() { return { buffer, static_cast<size_t>(maxBlockFrames) }; }
    Node* getOwner() const { return owner; }
    int getIndex() const { return index; }
    const std::string& getName() const { return name; }

    // A feedback reader's window: the first `frames` of the 512 most recent frames of this port,
    // oldest first (its output of 512 frames ago). The ring holds them in one piece unless they
    // run past its end (and the ring holds more than one value); then they are joined into
    // `join`, which is returned. Null while the port has no history.
    const Float4* historyWindow(int frames, Float4* join) const;

    // The frames a port block is allocated with: a few more than the block, as blocks allocated
    // one after another would otherwise lie a whole number of 4 KiB pages apart (give or take
    // the allocator's header), and a copy from one to another stalls on loads that seem to hit
    // the stores before them.
    static constexpr int blockAllocationFrames = maxBlockFrames + 15;
    static constexpr size_t blockBytes = sizeof(Float4) * maxBlockFrames;

    // ---- block storage ----
    // A port holds its own block from construction. One that needs a block only some of the
    // time gives it up (park, off the audio thread before rendering) and is lent one from a
    // PortBlockPool while it needs it (lend and unlend, which never allocate). A parked port's
    // buffer is a block it shares with other parked ports: nothing may read or write it then.
    void park(Float4* parking);
    // The block to use from now on, zeroed; the port holds no block of its own.
    void lend(Float4* block);
    // The lent block back (null when none was lent); the port is parked at `parking` again.
    Float4* unlend(Float4* parking);
    bool isParked() const { return storage == nullptr && !lent && !sharedGather && !sharesOutputBlock(); }
    // Off the audio thread, before rendering: an input that only its owner reads, and only
    // within its own process(), gives its block up for two it shares with other such inputs:
    // `gather`, where read() sums its sources, and `silent`, a block of zeros that it reads
    // while it has no sources (it follows every (dis)connection). Nothing may write into
    // `silent`.
    void gatherInShared(Float4* gather, Float4* silent);
    bool gathersInShared() const { return sharedGather; }
    // Off the audio thread, before rendering: a port whose block is written and read only within
    // a render turn, between run places `from` and `to` (Node::runPlace), gives its block up for
    // one it shares with other such ports whose places do not meet (Graph::shareOutputBlocks).
    // Its frames do not outlast the turn; clear() leaves the block alone, as another port may be
    // using it. `to` -1: no reader reads the block at all; with `from` -1 a reader that comes
    // later takes the writer's value and never its block (a toggle), with `from` noPlace it
    // would read the block, and needs one of its own first (Graph::keepReadable).
    void shareOutputBlock(Float4* block, int from, int to);
    static constexpr int32_t noPlace = std::numeric_limits<int32_t>::max();
    bool sharesOutputBlock() const { return sharedOutput.load(std::memory_order_relaxed); }
    int liveFrom() const { return sharedFrom; }
    int liveTo() const { return sharedTo; }
    // Read or written other than through its connections (by the host, the modulation matrix, a
    // node that renders it itself): it keeps a block of its own.
    bool keepsBlock = false;
    // Its node neither reads nor writes it (PortRow::unused).
    bool unused = false;
    // An output its owner's process() writes in full, from its inputs and its own state, in
    // every block in which the output has a reader, and never reads back: while nothing reads
    // it, it may write into a block nothing reads (Graph::shareOutputBlocks).
    bool writtenAnew = false;

private:
    // buffer's frames when the port holds its own block (null while parked or lent), zeroed at
    // construction: apart from the port's fields, so that the fields of many ports share the
    // cache (a read touches them on its own port and on its sources).
    std::unique_ptr<Float4[]> storage;
    bool lent = false;
    bool sharedGather = false;
    // Set before rendering, cleared by the audio thread; read by a thread that posts a routing.
    std::atomic<bool> sharedOutput { false };
    // The planned places; -1 for a port never given a shared block. Set before rendering only.
    int32_t sharedFrom = -1;
    int32_t sharedTo = -1;
    Float4* gatherBlock = nullptr;
    Float4* silentBlock = nullptr;

public:
    // The fields a read touches on its own port and on its sources at the very front.
    std::vector<Port*> impedanceSources;
    std::vector<Node*> paramSources;
    Node* owner = nullptr;
    Float4* buffer; // maxBlockFrames frames
    float impedance = 0.0f;
    float fixedGainOn = 0.0f;
    std::vector<Port*> summedSources;
    float fixedGain = 0.0f;
    int32_t historyPosition = 0;
    int32_t historyOn = 0;
    // Recording an unchanged buffer: frames of it written one block after another with the same
    // block size (historyRepeatBlock); see recordHistory.
    int32_t historyRepeatFrames = 0;
    int32_t historyRepeatBlock = 0;
    // How many of the most recently recorded frames are known to hold historyValue (up to the
    // ring's length): once the whole ring holds it, an unchanged block of that one value, of any
    // length, leaves the ring as it is.
    int32_t historyValueFrames = 0;
    // How many of the block's first frames are known to hold historyValue, for a block its
    // writer leaves as it was (unchanged, or its owner rested).
    int32_t historyBlockValueFrames = 0;
    Float4 historyValue;
    // Set by whoever writes the block (its owner, or the writer of an input without sources)
    // when it left the block as it was the block before, and cleared whenever it writes it:
    // readers and the history recorder may count the block as a repeat. A writer of an input
    // without sources clears it before writing: a reader may set it on a block nothing writes.
    bool unchanged = false;
    int32_t index = 0;
    int32_t kind = 0;
    uint32_t modulationRead = 0; // the modulation stamp of the last block the matrix read it
    // Set on the graph's null port: it never takes an owner, so nothing can connect to it.
    bool isNullPort = false;
    // On the graph's list of ports to record (Graph::noteHistoryPort).
    bool historyListed = false;
    // Whether phase is this port's own stream (the graph tracks phases) rather than the graph's
    // shared scratch block, which nothing reads.
    bool ownsPhase = false;
    std::vector<Port*> destinations;
    std::vector<Port*> summedDestinations;
    std::string name;
    Float4 phaseTail;
    Float4 steadyFrame; // the value readFrames hands out in place of the block
    // Storage the graph hands out (Graph::allocateArrays, finaliseSignalPath, prepare), never
    // allocated on the audio thread. phase: maxBlockFrames frames, never null for a port of a
    // graph. history: historyFrames frames, only for a port that a reader running before its
    // owner reads (a feedback source); null otherwise.
    Float4* phase = nullptr;
    Float4* history = nullptr;

private:
    const EngineTiming* timing() const;  // the owner's timing record
    // readSteady for the parameter sources alone: whether all of them hold still, and the sum
    // they would write to every frame.
    bool readSteadyParams(Float4& value);
    template <bool hostRate>
    Float4* gather();
};

// An output its writer fills with one value block after block: the fill is skipped while the
// block still holds it, and the port is then marked unchanged for readers and the history
// recorder. A port with sources (summed ones too) is refilled by whoever reads it, and a clear
// or a reader's write into the block shows in its first or last frame.
struct HeldFill
{
    Float4 value;
    int frames = 0;  // how many frames were last filled with value (0: not one value)
    // Fills the first `count` frames of out's block with v, unless they hold it already.
    void fill(Port* out, Float4 v, int count);
    // The block is about to be written frame by frame.
    void forget(Port* out);
};
} // namespace velmora
