/*
 * Builds and renders a graph of audio nodes joined by ports: allocateArrays makes the tables,
 * addNode and the param adders fill them, and finaliseSignalPath freezes the order and hands out
 * run places. From then on setBlockTiming and render serve the blocks, with processNodes running
 * the ordered nodes first, the deferred ones after them and the port histories last. Other threads
 * don't touch the routing directly: they post records into two ring buffers that the render
 * drains. Much of the rest saves memory by letting ports share, park or borrow sample blocks, and
 * that planning relies on the run places staying fixed once rendering begins. The ready flag
 * separates building from rendering, and timedBlocks separates the time when blocks may still be
 * allocated on demand from the time when they must come out of pools.
 */
#include "engine/graph.h"

#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace velmora
{
namespace
{
inline void say(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
}

// Blocks held back for ports that leave a shared block on a routing made on the audio thread.
constexpr int kSpareOutputBlocks = 4;
// The same for outputs of running nodes that leave the block nothing reads, apart from the
// parameters' spares, which changes within a block draw on. Each such output takes one at most,
// and the instrument's routings can give two of them a reader: the crossovers' mixed outputs.
constexpr int kSpareUnreadBlocks = 2;

// Widens [from, to] by the run places at which `reader` is read (its node's, and the node's that
// reads its inputs along with its own); false when it is read outside a planned place: by no
// node, a deferred or unplaced one, one that keeps its input blocks, or a port that keeps its own.
bool widenByReaderPlaces(const Port* reader, int& from, int& to)
{
    const Node* node = reader != nullptr ? reader->owner : nullptr;
    if (node == nullptr || reader->keepsBlock || node->deferred != 0 || node->keepsInputBlocks != 0)
        return false;
    for (const Node* at : { node, static_cast<const Node*>(node->inputsReadWith) })
        if (at != nullptr)
        {
            // Returning false here may leave from and to already widened by the first of the two
            // nodes, so a caller must drop both values on false.
            if (at->runPlace < 0)
                return false;
            from = std::min(from, static_cast<int>(at->runPlace));
            to = std::max(to, static_cast<int>(at->runPlace));
        }
    return true;
}

// A reader takes a source's history when the source has not run yet in this block: its owner
// comes at or after the reader's owner in render order, or never runs at all. A reader outside
// the run order (a parameter, an unregistered node) takes none.
bool readsThroughHistory(const Port& reader, const Port& source)
{
    const Node* readerNode = reader.owner;
    if (readerNode == nullptr || readerNode->runPlace < 0)
        return false;
    const Node* sourceNode = source.owner;
    // The comparison includes equality: a node that reads its own output gets the previous block's
    // samples through a history too.
    return sourceNode == nullptr || sourceNode->runPlace < 0 || sourceNode->runPlace >= readerNode->runPlace;
}
} // namespace

Graph::Graph()
{
    timing.oversampling = 4;
    timing.voiceCount = 2;
    timing.update();
    outputFade.init(&timing, 1.0f, 0.0005f);
    // The mark keeps this port out of the histories and of the shared blocks; its phase points at
    // the scratch stream so that it is never null.
    nullPort.isNullPort = true;
    nullPort.phase = phaseScratch;
    messageRing.init(MirroredRingBuffer::defaultCapacity);
    connectionRing.init(MirroredRingBuffer::defaultCapacity);
}

Graph::~Graph() { releaseAll(); }

// Takes the graph down in an order that matters: ready drops first, so render gives silence, then
// the nodes are deleted while the port array they refer to still exists, and the blocks go last.
// The pointers are nulled on the way, so a second call (the destructor after an explicit release)
// finds nothing left to free.
void Graph::releaseAll()
{
    ready.exchange(0);
    messageRing.release();
    connectionRing.release();
    {
        BenaphoreLock guard(registryLock);
        // A node may be listed more than once (two names, added twice, refused): delete each once.
        std::vector<Node*> owned;
        for (uint32_t i = 0; i < nodeCount; ++i)
            owned.push_back(nodes[i]);
        for (auto& entry : nodesByName)
            owned.push_back(entry.second);
        owned.insert(owned.end(), refusedNodes.begin(), refusedNodes.end());
        // std::unique removes only neighbouring duplicates, hence the sort by address.
        std::sort(owned.begin(), owned.end());
        owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
        for (Node* node : owned)
            delete node;
        nodesByName.clear();
        refusedNodes.clear();
    }
    delete[] nodes;
    nodes = nullptr;
    // Only the table goes here. The params in it are nodes as well, and were deleted above through
    // the node lists or refusedNodes.
    delete[] params;
    params = nullptr;
    delete[] nodesByIndex;
    nodesByIndex = nullptr;
    historyPorts.clear();
    runOrder.clear();
    deferredNodes.clear();
    deferredParams.clear();
    delete[] _portsArray;
    _portsArray = nullptr;
    parkedNodes.clear();
    parkedBlocks.reset();
    parkingBlock.reset();
    spareOutputs.reset();
    spareUnread.reset();
    sharedOutputs.reset();
    sharedInputs.reset();
    phaseStreams.reset();
    historyStore.clear();
    spareHistories.clear();
    nodeCount = 0;
    paramCount = 0;
    portCount = 0;
    nodeCapacity = 0;
}

// The host is taken over on each call, the arrays are made on the first one only. A negative index
// maximum counts as 0, and the arrays have one slot more than their count.
void Graph::allocateArrays(EngineHost* engineHost)
{
    host = engineHost;
    sugar = engineHost != nullptr ? engineHost->asSugar() : nullptr;
    if (nodes != nullptr)
        return; // allocated once; the build may already hold entries
    nodeCapacity = std::max(getNodeIndexMax(), 0);
    portCount = std::max(getPortIndexMax(), 0);
    // The trailing parentheses zero the tables, and lookups depend on it: an index that nobody
    // registered yields null.
    nodes = new Node*[static_cast<size_t>(nodeCapacity) + 1]();
    params = new Param*[static_cast<size_t>(nodeCapacity) + 1]();
    nodesByIndex = new Node*[static_cast<size_t>(nodeCapacity) + 1]();
    _portsArray = new Port[static_cast<size_t>(portCount) + 1];
    // Room for each port once, so that listing a port during a render does not grow the vector.
    historyPorts.reserve(static_cast<size_t>(portCount) + 1);
    // Ports start on the common scratch stream, so phase can be written without a check even while
    // tracking is off.
    for (int i = 0; i <= portCount; ++i)
        _portsArray[i].phase = phaseScratch;
    if (phaseTracking != 0)
        givePhaseStreams();
}

// Cuts one zeroed allocation into a stream per port: port 3 starts 3 * maxBlockFrames entries in.
// It is called from allocateArrays and again from finaliseSignalPath, in case tracking was
// switched on in between; the second call does nothing when the streams exist.
void Graph::givePhaseStreams()
{
    if (phaseStreams != nullptr || _portsArray == nullptr)
        return;
    const size_t ports = static_cast<size_t>(portCount) + 1;
    phaseStreams.reset(new Float4[ports * maxBlockFrames]());
    for (size_t i = 0; i < ports; ++i)
    {
        _portsArray[i].phase = phaseStreams.get() + i * maxBlockFrames;
        _portsArray[i].ownsPhase = true;
    }
}

// historyStore owns the zeroed buffer and callers get a plain pointer. Growing the store moves the
// owners and not the buffers, so the pointers hold until releaseAll.
Float4* Graph::newHistory()
{
    historyStore.emplace_back(new Float4[historyFrames]());
    return historyStore.back().get();
}

// Finds the feedback reads in today's routing and gives their sources a history, then fills the
// spares up to heldSpareHistories. It depends on run places, so it must come after
// finaliseSignalPath has numbered the nodes. Calling it again is harmless, as sources that have a
// history keep it.
void Graph::giveHistories()
{
    if (_portsArray == nullptr)
        return;
    for (int p = 0; p < portCount; ++p)
        for (Port* source : _portsArray[p].impedanceSources)
            giveHistoryFor(&_portsArray[p], source);
    while (spareHistories.size() < heldSpareHistories)
        spareHistories.push_back(newHistory());
}

// One history serves every reader of a source: the second feedback reader finds it set and changes
// nothing. Null arguments are accepted.
void Graph::giveHistoryFor(const Port* reader, Port* source)
{
    if (reader != nullptr && source != nullptr && source->history == nullptr && !source->isNullPort
        && readsThroughHistory(*reader, *source))
        source->history = newHistory();
}

// ------------------------------------------------------------------ parked nodes

Graph::ParkedNode* Graph::findParked(const Node* node) const
{
    for (const auto& parked : parkedNodes)
        if (parked->node == node)
            return parked.get();
    return nullptr;
}

// Takes the blocks away from a node's ports until equipNode lends it some from parkedBlocks.
// Meanwhile the ports point at one common parking block, and portsParked makes processNodes skip
// the node's process(). Parking a node twice, or one without ports, does nothing.
void Graph::parkNodePorts(Node* node)
{
    if (node == nullptr || _portsArray == nullptr || findParked(node) != nullptr)
        return;
    int first = -1, count = 0;
    for (int i = 0; i < portCount; ++i)
        if (_portsArray[i].owner == node)
        {
            if (first < 0)
                first = i;
            // This is the span from the first to the last owned port, gaps included: a node owning
            // ports 10, 11 and 13 gets first 10 and count 4. Loops over the span therefore check
            // the owner again.
            count = i - first + 1;
        }
    if (first < 0)
        return;
    if (parkingBlock == nullptr)
        parkingBlock = PortBlockPool::newBlock();
    for (int i = first; i < first + count; ++i)
        if (_portsArray[i].owner == node)
            _portsArray[i].park(parkingBlock.get());
    auto parked = std::make_unique<ParkedNode>();
    parked->node = node;
    parked->firstPort = first;
    parked->portCount = count;
    parkedNodes.push_back(std::move(parked));
    node->portsParked = 1;
    // Before rendering nothing is lent yet: the pool is made anew with room for every parked port.
    int ports = 0;
    // Summing spans instead of owned ports can only make the pool too large, never too small.
    for (const auto& p : parkedNodes)
        ports += p->portCount;
    parkedBlocks = std::make_unique<PortBlockPool>(ports);
}

// Puts single ports on the parking block when they are marked unused and nothing is connected to
// them on either side. Unlike parkNodePorts this leaves no ParkedNode record and sets no
// portsParked, so the owner goes on running.
void Graph::parkUnusedPorts()
{
    if (_portsArray == nullptr)
        return;
    for (int p = 0; p < portCount; ++p)
        if (Port& port = _portsArray[p]; port.unused && port.owner != nullptr && !port.hasSources()
                                         && !port.hasDestinations() && port.summedSources.empty() && !port.keepsBlock
                                         && port.getBuffer() != nullptr && !port.isParked() && !port.gathersInShared()
                                         && !port.sharesOutputBlock())
        {
            if (parkingBlock == nullptr)
                parkingBlock = PortBlockPool::newBlock();
            port.park(parkingBlock.get());
        }
}

// Lets the inputs of different nodes gather into the same few blocks. That works because the nodes
// run one after another, so a block's content matters only while its one reader is at work. It
// must follow parking and the making of histories, since mayShare looks at both, and it runs once:
// a second call returns at once.
void Graph::shareInputBlocks()
{
    if (_portsArray == nullptr || sharedInputs != nullptr)
        return;
    // An input whose block only its node's process() touches (or that of the node reading its
    // inputs along with its own): gathered there and read there, by nobody else (no
    // destinations), not recorded (no history), not written from outside. Parked nodes' ports
    // hold no block.
    const auto mayShare = [](const Port& port) {
        const Node* owner = port.owner;
        return owner != nullptr && !port.isNullPort && owner->deferred == 0 && owner->portsParked == 0
               && owner->keepsInputBlocks == 0 && (port.kind == portInput || port.kind == portGateInput)
               && port.destinations.empty() && port.summedDestinations.empty() && port.history == nullptr
               && !port.isParked() && !port.gathersInShared();
    };
    // The k-th such input of every reading node gathers into the k-th block.
    std::unordered_map<const Node*, int> taken;
    // The ports are only collected at first, as the number of blocks is known after the last one.
    // Example: a node with three inputs takes blocks 0, 1, 2 and another with two takes 0, 1, so
    // three gathering blocks serve five inputs.
    std::vector<std::pair<Port*, int>> shared;
    int blocks = 0;
    for (int p = 0; p < portCount; ++p)
        if (Port& port = _portsArray[p]; mayShare(port))
        {
            // Inputs of two nodes that are read together are counted under the reading node, so
            // they get different blocks and don't overwrite each other.
            const Node* reader = port.owner->inputsReadWith != nullptr ? port.owner->inputsReadWith : port.owner;
            // A node that reads inputs frame by frame never writes their blocks: one serves them all.
            const int k = port.owner->readsInputsByFrame != 0 ? 0 : taken[reader]++;
            shared.emplace_back(&port, k);
            blocks = std::max(blocks, k + 1);
        }
    if (blocks == 0)
        return;
    // The gathering blocks, then the one block of zeros.
    const size_t stride = Port::blockAllocationFrames;
    // Example: with three gathering blocks this makes four, and the zeros start at 3 * stride.
    sharedInputs.reset(new Float4[(static_cast<size_t>(blocks) + 1) * stride]());
    Float4* silent = sharedInputs.get() + static_cast<size_t>(blocks) * stride;
    for (const auto& [port, k] : shared)
        port->gatherInShared(sharedInputs.get() + static_cast<size_t>(k) * stride, silent);
}

// Plans which outputs can share a block. Each deferred parameter's output has a life, the span of
// run places at which it is read, and lives that don't overlap are packed into common blocks.
// Toggles and unread outputs of running nodes go to one extra block that nothing reads. Run places
// must be final by then, and the plan is made once; later routing changes go through keepReadable.
void Graph::shareOutputBlocks()
{
    if (_portsArray == nullptr || sharedOutputs != nullptr || outputSharing == 0)
        return;
    struct Life
    {
        // Both ends count as occupied: a life from 3 to 5 holds its block at places 3, 4 and 5.
        Port* port;
        int from, to;
    };
    std::vector<Life> lives;
    std::vector<Port*> unread;
    std::vector<Port*> unreadOutputs;
    // The render reads the graph's output itself.
    if (Port* output = getPort(getOutputPortIndex()); !output->isNullPort)
        output->keepsBlock = true;
    for (int p = 0; p < portCount; ++p)
    {
        Port& port = _portsArray[p];
        const Node* owner = port.owner;
        // A port with a history or with summed destinations keeps its own block, since its samples
        // are needed beyond the run places counted here.
        if (owner == nullptr || port.isNullPort || port.keepsBlock || port.isParked() || port.gathersInShared()
            || port.sharesOutputBlock() || !port.summedDestinations.empty() || port.history != nullptr)
            continue;
        if (owner->deferred == 0)
        {
            // An output nothing reads that its owner writes anew once it has a reader: it writes
            // into the block nothing reads until a reader comes (keepReadable).
            if (port.writtenAnew && owner->runPlace >= 0 && owner->portsParked == 0
                && (port.kind == portOutput || port.kind == portGateOutput) && port.destinations.empty()
                && port.isSourceless())
                unreadOutputs.push_back(&port);
            continue;
        }
        // A toggle's readers take its value (Param::writeToBlock, steadyValue, writeToFrame) and
        // never its block, where it writes one frame whenever it is switched: every toggle writes
        // into one block that nothing reads.
        if (static_cast<const Param*>(owner)->isToggle != 0)
        {
            unread.push_back(&port);
            continue;
        }
        if (port.destinations.empty())
            continue;
        // The inverted start values make the first reader set both ends. One reader outside the
        // plan is enough to leave the port with its own block.
        int from = std::numeric_limits<int>::max(), to = -1;
        const bool planned = std::all_of(port.destinations.begin(), port.destinations.end(),
                                         [&](const Port* reader) { return widenByReaderPlaces(reader, from, to); });
        if (planned)
            lives.push_back({ &port, from, to });
    }
    if (lives.empty() && unread.empty() && unreadOutputs.empty())
        return;
    // Earliest start first; a block is free for a life that starts after the last place of the
    // life it holds (two lives that share a place never share a block).
    std::stable_sort(lives.begin(), lives.end(), [](const Life& a, const Life& b) { return a.from < b.from; });
    // Holds, for each block, the last place of the life that occupies it at present.
    std::vector<int> blockEnd;
    std::vector<int> blockOf(lives.size());
    for (size_t i = 0; i < lives.size(); ++i)
    {
        int chosen = -1;
        // Among the free blocks the one released latest is taken. Example with lives 0-2, 1-3, 3-5
        // and 4-6: the first opens block 0, the second overlaps it and opens block 1, the third
        // starts after 2 and reuses block 0, the fourth starts after 3 and reuses block 1. Two
        // blocks serve four ports.
        for (size_t b = 0; b < blockEnd.size(); ++b)
            if (blockEnd[b] < lives[i].from && (chosen < 0 || blockEnd[b] > blockEnd[static_cast<size_t>(chosen)]))
                chosen = static_cast<int>(b);
        if (chosen < 0)
        {
            chosen = static_cast<int>(blockEnd.size());
            // The 0 only makes the entry; the real end is stored two lines on.
            blockEnd.push_back(0);
        }
        blockEnd[static_cast<size_t>(chosen)] = lives[i].to;
        blockOf[i] = chosen;
    }
    const size_t stride = Port::blockAllocationFrames;
    // Counts the planned blocks alone, without the one for unread outputs.
    sharedOutputBlocks = static_cast<int>(blockEnd.size());
    // The planned blocks, then the one the toggles and the unread outputs write into (no run
    // place reads it).
    const size_t unreadBlock = unread.empty() && unreadOutputs.empty() ? 0 : 1;
    sharedOutputs.reset(new Float4[(blockEnd.size() + unreadBlock) * stride]());
    for (size_t i = 0; i < lives.size(); ++i)
        lives[i].port->shareOutputBlock(sharedOutputs.get() + static_cast<size_t>(blockOf[i]) * stride, lives[i].from,
                                        lives[i].to);
    // When neither list has an entry no such block was allocated and this address is past the end;
    // the two loops below then don't run, so it isn't used.
    Float4* nothingReads = sharedOutputs.get() + blockEnd.size() * stride;
    // A negative start tells readsWithinLife that the reader takes the value alone, so a new
    // reader never makes a toggle leave this block.
    for (Port* port : unread)
        port->shareOutputBlock(nothingReads, -1, -1);
    // An end of -1 lies below every run place, so no reader's places fit into this life.
    for (Port* port : unreadOutputs)
        port->shareOutputBlock(nothingReads, Port::noPlace, -1);
    // The argument is the capacity, four times the first filling: room for 16 blocks with 4 in it,
    // so that postConnection can add more later.
    spareOutputs = std::make_unique<PortBlockPool>(4 * kSpareOutputBlocks);
    spareOutputs->add(kSpareOutputBlocks);
    if (!unreadOutputs.empty())
    {
        spareUnread = std::make_unique<PortBlockPool>(4 * kSpareUnreadBlocks);
        spareUnread->add(kSpareUnreadBlocks);
    }
}

// Picks the pool by the kind of owner, so that outputs of running nodes can't use up the spares
// meant for parameters. The result may be null, since spareUnread exists only if the plan found
// unread outputs.
PortBlockPool* Graph::sparesFor(const Port* port) const
{
    const bool running = port->owner != nullptr && port->owner->deferred == 0;
    return running ? spareUnread.get() : spareOutputs.get();
}

// Tells whether a reader fits the plan made by shareOutputBlocks. For a life from 3 to 7 a reader
// at place 5 fits and one at 8 does not, because the block may then hold another port's samples. A
// reader without a planned place doesn't fit either.
bool Graph::readsWithinLife(const Port* source, const Port* reader) const
{
    if (source->liveFrom() < 0)
        return true; // never shared, or read by its value alone
    int first = std::numeric_limits<int>::max(), last = -1;
    return widenByReaderPlaces(reader, first, last) && first >= source->liveFrom() && last <= source->liveTo();
}

// Gives the source a block of its own if this reader would read the shared one outside its planned
// places. A failure isn't passed on here; it shows in the missingOutputBlocks count that prepare
// prints.
void Graph::keepReadable(Port* source, const Port* reader)
{
    if (source->sharesOutputBlock() && !readsWithinLife(source, reader))
        unshareOutput(source);
}

// Moves a port from its shared block to one out of the spares. True means that the port has its
// own block afterwards, also when it had one before; false means that no spare was left and the
// port stays where it was.
bool Graph::unshareOutput(Port* port)
{
    if (!port->sharesOutputBlock())
        return true;
    PortBlockPool* spares = sparesFor(port);
    Float4* block = spares != nullptr ? spares->take() : nullptr;
    // Before the first block nothing renders: the block may be made here.
    if (block == nullptr && spares != nullptr && timedBlocks.load(std::memory_order_acquire) == 0)
    {
        spares->add(1);
        block = spares->take();
    }
    if (block == nullptr)
    {
        // Only counted, as this can happen during a render; prepare reports the number later.
        missingOutputBlocks.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    port->lend(block);
    // The block comes zeroed; a resting owner would leave it so. Its owner writes it anew when
    // it runs (Port::writtenAnew): the whole graph runs the next block.
    if (port->owner != nullptr && port->owner->deferred == 0)
        noteActivity();
    return true;
}

// Adds blocks ahead of time, so that equipNode finds enough of them once rendering has begun and
// it can't make any itself.
void Graph::reserveParkedBlocks(int ports)
{
    if (parkedBlocks != nullptr && ports > 0)
        parkedBlocks->add(ports);
}

// Lends a parked node the blocks it needs to run. It is all or nothing: either each owned port
// gets a block, or those already lent go back and the node stays parked. A node that was never
// parked, or is equipped already, counts as success.
bool Graph::equipNode(Node* node)
{
    ParkedNode* parked = findParked(node);
    if (parked == nullptr || node->portsParked == 0)
        return true;
    // Asks for the whole span. With a gap in it that is more than the loop takes, so the call may
    // be refused although the owned ports alone would have fitted.
    const int missing = parked->portCount - parkedBlocks->spare();
    if (missing > 0)
    {
        // Before the first block nothing renders: the blocks may be made here.
        if (timedBlocks.load(std::memory_order_acquire) != 0)
        {
            unequipped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        parkedBlocks->add(missing);
    }
    for (int i = 0; i < parked->portCount; ++i)
    {
        Port& port = _portsArray[parked->firstPort + i];
        if (port.owner != node)
            continue;
        Float4* block = parkedBlocks->take();
        if (block == nullptr)
        {
            // Another taker came first: what was lent goes back, and the node stays parked.
            for (int j = 0; j < i; ++j)
                if (Port& lentPort = _portsArray[parked->firstPort + j]; lentPort.owner == node)
                    parkedBlocks->give(lentPort.unlend(parkingBlock.get()));
            unequipped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        port.lend(block);
    }
    node->portsParked = 0;
    // Stored last and with release: a thread that sees true in isNodeEquipped also sees the blocks
    // lent above.
    parked->equipped.store(true, std::memory_order_release);
    return true;
}

// Reverses equipNode: the blocks return to the pool, the ports point at the parking block again,
// and processNodes skips the node from then on.
void Graph::unequipNode(Node* node)
{
    ParkedNode* parked = findParked(node);
    if (parked == nullptr || node->portsParked != 0)
        return;
    for (int i = 0; i < parked->portCount; ++i)
        if (Port& port = _portsArray[parked->firstPort + i]; port.owner == node)
            parkedBlocks->give(port.unlend(parkingBlock.get()));
    node->portsParked = 1;
    parked->equipped.store(false, std::memory_order_release);
}

// A node without a parking record has its own blocks and so counts as equipped.
bool Graph::isNodeEquipped(const Node* node) const
{
    const ParkedNode* parked = findParked(node);
    return parked == nullptr || parked->equipped.load(std::memory_order_acquire);
}

// Gives the span stored by parkNodePorts, which is the number of blocks equipNode asks for, and 0
// for a node that was never parked.
int Graph::parkedPortCount(const Node* node) const
{
    const ParkedNode* parked = findParked(node);
    return parked != nullptr ? parked->portCount : 0;
}

bool Graph::isParkedNodeRead(const Node* node) const
{
    const ParkedNode* parked = findParked(node);
    if (parked == nullptr)
        return false;
    for (int i = 0; i < parked->portCount; ++i)
        if (const Port& port = _portsArray[parked->firstPort + i]; port.owner == node && port.hasDestinations())
            return true;
    return false;
}

void Graph::releaseSpareParkedBlocks()
{
    if (parkedBlocks != nullptr)
        parkedBlocks->trim(0);
}

// Prepares the nodes, then reports and makes good what the render could only count. The counters
// are exchanged with 0, so each message covers the time since the previous call. The pools are
// filled up to their constants again and are not cut down if they hold more.
void Graph::prepare()
{
    for (uint32_t i = 0; i < nodeCount; ++i)
        nodes[i]->prepare();
    if (const uint32_t missing = missingHistories.exchange(0); missing != 0)
        std::printf("graph: %u feedback reads found no history and read silence\n", missing);
    if (const uint32_t missing = missingOutputBlocks.exchange(0); missing != 0)
        std::printf("graph: %u ports read outside their turn found no block of their own\n", missing);
    if (spareOutputs != nullptr && spareOutputs->spare() < kSpareOutputBlocks)
        spareOutputs->add(kSpareOutputBlocks - spareOutputs->spare());
    if (spareUnread != nullptr && spareUnread->spare() < kSpareUnreadBlocks)
        spareUnread->add(kSpareUnreadBlocks - spareUnread->spare());
    // The routing may have changed since the build: histories for today's feedback sources,
    // and the spares topped up.
    if (ready.load() != 0)
        giveHistories();
}

// ------------------------------------------------------------------ registration

Node* Graph::addNode(const std::string& name, Node* node, int nodeIndex)
{
    // The graph takes ownership with this call, whether it accepts the node or not: a null result
    // doesn't mean that the caller may delete it.
    if (node == nullptr)
        return nullptr;
    // Keeps the refused node for releaseAll. The search avoids a second entry when the same node
    // is refused again.
    const auto refuse = [&](const std::string& text) -> Node* {
        say(text);
        if (std::find(refusedNodes.begin(), refusedNodes.end(), node) == refusedNodes.end())
            refusedNodes.push_back(node);
        return nullptr;
    };
    if (ready.load() != 0)
        return refuse("Can't add node '" + name + "' with index '" + std::to_string(nodeIndex)
                      + "' since signal path is ready.");
    if (nodes == nullptr || nodeCount >= static_cast<uint32_t>(nodeCapacity) || nodeIndex < 0
        || nodeIndex >= nodeCapacity)
        return refuse("Can't add node '" + name + "' with index '" + std::to_string(nodeIndex)
                      + "' because it's not below the maximum number of nodes " + std::to_string(nodeCapacity)
                      + ".");

    // Two tables with different orders: nodesByIndex goes by the given index, nodes by the order
    // of the calls, and the latter becomes the run order. A second node with the same index or
    // name replaces the first in the lookup, but both stay in nodes and both run.
    nodesByIndex[nodeIndex] = node;
    nodes[nodeCount] = node;
    ++nodeCount;
    node->name = name;
    node->index = nodeIndex;
    BenaphoreLock guard(registryLock);
    nodesByName[name] = node;
    return node;
}

// Places a node directly before or after an anchor. It works only before finaliseSignalPath, which
// copies the order into runOrder. Example: moving A after C in A B C D gives B C D A after the
// first rotation and B C A D after the second. False means that nothing was moved.
bool Graph::moveInRunOrder(Node* node, const Node* anchor, bool after)
{
    if (ready.load() != 0 || node == nullptr || anchor == nullptr || node == anchor || nodes == nullptr)
        return false;
    Node** end = nodes + nodeCount;
    Node** from = std::find(nodes, end, node);
    if (from == end || std::find(nodes, end, anchor) == end)
        return false;
    std::rotate(from, from + 1, end); // the node goes last, the others keep their order
    // The search stops before the last slot, which now holds the node itself.
    Node** to = std::find(nodes, end - 1, anchor) + (after ? 1 : 0);
    std::rotate(to, end - 1, end);
    return true;
}

Node* Graph::addParam(const std::string& name, int nodeIndex, int portIndex, float min, float max,
                      float defaultValue, int steps, ParamMapFn mapping)
{
    return addParamOf(name, false, nodeIndex, portIndex, ParamRange { min, max, defaultValue, steps }, std::move(mapping));
}

Node* Graph::addToggleParam(const std::string& name, int nodeIndex, int portIndex, float defaultValue,
                            ParamMapFn mapping)
{
    return addParamOf(name, true, nodeIndex, portIndex, ParamRange { 0.0f, 1.0f, defaultValue, 2 }, std::move(mapping));
}

Node* Graph::addParamOf(const std::string& name, bool toggle, int nodeIndex, int portIndex, ParamRange range,
                        ParamMapFn mapping)
{
    // The number is used up even if the param is refused, so paramCount can exceed the table and
    // the table can have gaps. That is why loops over params clamp the count to nodeCapacity and
    // check for null.
    const int index = static_cast<int>(paramCount++);
    // Refuse before constructing: a new Param takes over its output port.
    if (ready.load() != 0)
    {
        say("Can't add param '" + name + "' since signal path is ready.");
        return nullptr;
    }
    if (index >= nodeCapacity)
    {
        say("Can't add param '" + name + "' with index '" + std::to_string(index)
            + "' because it's not below the maximum number of params " + std::to_string(nodeCapacity) + ".");
        return nullptr;
    }
    // The host is looked up when a change is reported and not captured here, so a host set later
    // by allocateArrays is used as well.
    auto notify = [this](Sugar*, const std::string& paramName, float value) {
        if (host != nullptr)
            host->requestParameter(paramName, value);
    };
    auto* param = new Param(this, index, toggle, nodeIndex, portIndex, name, range, notify, std::move(mapping));
    return addParamNode(name, param);
}

// Registers a param that already exists, both as a param and as a node. Like addNode it keeps a
// refused one for deletion.
Node* Graph::addParamNode(const std::string& name, Param* param)
{
    if (param == nullptr)
        return nullptr;
    const auto keep = [&]() {
        if (std::find(refusedNodes.begin(), refusedNodes.end(), param) == refusedNodes.end())
            refusedNodes.push_back(param);
    };
    if (ready.load() != 0)
    {
        say("Can't add param '" + name + "' since signal path is ready.");
        keep();
        return nullptr;
    }
    const int index = param->paramIndex;
    if (params == nullptr || index < 0 || index >= nodeCapacity)
    {
        say("Can't add param '" + name + "' with index '" + std::to_string(index)
            + "' because it's not below the maximum number of params " + std::to_string(nodeCapacity) + ".");
        keep();
        return nullptr;
    }
    params[index] = param;
    // A refusal by addNode has already put the param on refusedNodes, so here only the entry in
    // params is taken back.
    Node* added = addNode(name, param, param->index);
    if (added == nullptr)
        params[index] = nullptr;
    return added;
}

// ------------------------------------------------------------------ lookups

Node* Graph::getNode(int index)
{
    if (ready.load() == 0)
    {
        say("Can't get node with index '" + std::to_string(index) + "' since signal path is not ready.");
        return nullptr;
    }
    if (index < 0 || index >= nodeCapacity || nodesByIndex == nullptr)
        return nullptr;
    return nodesByIndex[index];
}

// Lookups answer only once the signal path is ready; during the build they print a message and
// return null. With a name used twice, the node added last is found.
Node* Graph::findNode(const std::string& name)
{
    if (ready.load() == 0)
    {
        say("Can't get node '" + name + "' since signal path is not ready.");
        return nullptr;
    }
    BenaphoreLock guard(registryLock);
    auto it = nodesByName.find(name);
    return it != nodesByName.end() ? it->second : nullptr;
}

Param* Graph::getParam(const std::string& name)
{
    if (ready.load() == 0)
    {
        say("Can't get param '" + name + "' since signal path is not ready.");
        return nullptr;
    }
    const uint32_t count = std::min(paramCount, static_cast<uint32_t>(nodeCapacity));
    for (uint32_t i = 0; i < count; ++i)
        if (params[i] != nullptr && params[i]->name == name)
            return params[i];
    return nullptr;
}

// May also return null for an index within the count, where a param was refused.
Param* Graph::getParamByIndex(int index)
{
    if (ready.load() == 0)
    {
        say("Can't get param with index '" + std::to_string(index) + "' since signal path is not ready.");
        return nullptr;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= paramCount || index >= nodeCapacity)
        return nullptr;
    return params[index];
}

// ------------------------------------------------------------------ finalisation

uint32_t Graph::countPorts() const
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < nodeCount; ++i)
        total += static_cast<uint32_t>(std::max(nodes[i]->getNumPorts(), 0));
    return total;
}

// Ends the build. Raising ready first makes further additions fail; then the counts are compared
// with the enums, the nodes are split into running and deferred ones, and the running ones are
// numbered. Mismatches are only printed and don't stop the graph.
void Graph::finaliseSignalPath()
{
    ready.exchange(1);
    const std::string product = host != nullptr ? host->getProductName() : std::string();
    const int nodeMax = getNodeIndexMax();
    const int portMax = getPortIndexMax();
    const uint32_t ports = countPorts();
    std::printf("graph %s signal path ready! created %lu nodes (expected %i from enum), and %lu ports (expected %i "
                "from enum)\n",
                product.c_str(), static_cast<unsigned long>(nodeCount), nodeMax, static_cast<unsigned long>(ports),
                portMax);
    // Compared in 64 bits, so that a negative maximum doesn't turn into a huge unsigned number.
    if (static_cast<int64_t>(nodeMax) > nodeCount)
        say("WARNING: enum getNodeIndexMax is " + std::to_string(nodeMax) + " nodes but only built "
            + std::to_string(nodeCount) + "\n");
    else if (static_cast<int64_t>(nodeMax) < nodeCount)
        say("ERROR: enum getNodeIndexMax is " + std::to_string(nodeMax) + " nodes but actually built "
            + std::to_string(nodeCount) + "\n");
    if (static_cast<int64_t>(portMax) > ports)
        say("WARNING: enum getPortIndexMax is " + std::to_string(portMax) + " ports but only built "
            + std::to_string(ports) + "\n");
    else if (static_cast<int64_t>(portMax) < ports)
        say("ERROR: enum getPortIndexMax is " + std::to_string(portMax) + " ports but actually built "
            + std::to_string(ports) + "\n");
    verifyPorts();
    runOrder.clear();
    deferredNodes.clear();
    deferredParams.clear();
    // Each list keeps the order of nodes. Deferred nodes get no run place, which is what excludes
    // their ports from feedback histories as readers.
    for (uint32_t i = 0; i < nodeCount; ++i)
    {
        if (nodes[i]->deferred == 0)
            runOrder.push_back(nodes[i]);
        else if (auto* param = dynamic_cast<Param*>(nodes[i]))
            deferredParams.push_back(param);
        else
            deferredNodes.push_back(nodes[i]);
    }
    // Must come before giveHistories, which compares these places to find the feedback reads.
    for (size_t i = 0; i < runOrder.size(); ++i)
        runOrder[i]->runPlace = static_cast<int32_t>(i);
    if (phaseTracking != 0)
        givePhaseStreams();
    giveHistories();
    std::fflush(stdout);
}

// Checks that three numbers agree for each port: its place in the enum, the index of what getPort
// returns, and the index stored in the array entry, with -1 for a place outside the array. It
// reports and corrects nothing.
void Graph::verifyPorts()
{
    const int count = getPortIndexMax();
    for (int i = 0; i < count; ++i)
    {
        Port* port = getPort(i);
        std::string ownerName;
        if (port->owner == nullptr)
        {
            say("ERROR: port " + std::to_string(i) + " has no owner\n");
            ownerName = "*no owner*";
        }
        else
        {
            ownerName = port->owner->name;
        }
        const int arrayIndex = (_portsArray != nullptr && i < portCount) ? _portsArray[i].index : -1;
        if (i != port->index || i != arrayIndex)
            say("ERROR: port " + ownerName + " : " + port->name + " doesnt match! \n port: " + std::to_string(i)
                + "\n getPort: " + std::to_string(port->index) + " \n _portsArray[i]: " + std::to_string(arrayIndex)
                + "\n");
    }
}

// ------------------------------------------------------------------ rendering

bool Graph::isHostRunning() const
{
    // Without a host the runsWithoutHost flag decides.
    return host != nullptr ? host->isRunning() : runsWithoutHost.load() != 0;
}

bool Graph::isProcessing() const { return ready.load() != 0 && framesThisBlock.load() != 0 && isHostRunning(); }

// Renders one control block and writes it as interleaved stereo: frame i goes to out[2 * i] and
// out[2 * i + 1]. At most maxBlockFrames frames are written. The first argument marks the first
// control block of a host block, the only one in which beatOffsetFrames answers.
void Graph::render(bool first, int outputPortIndex, float* out)
{
    firstSubBlock = first ? 1 : 0;
    const int frames = std::clamp(timing.hostFrames, 0, maxBlockFrames);
    if (ready.load() == 0)
    {
        std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }
    // Only the target changes; the gain moves there step by step in the loop below, so a stopping
    // or starting host doesn't cut the sound off at a frame.
    outputFade.target = isHostRunning() ? 1.0f : 0.0f;
    drainMessages();
    processNodes();
    firstSubBlock = 0;

    const Port* port = getPort(outputPortIndex);
    for (int i = 0; i < frames; ++i)
    {
        const float gain = outputFade.step();
        out[2 * i] = port->buffer[i][0] * gain;
        out[2 * i + 1] = port->buffer[i][1] * gain;
    }
}

// Runs one block. Connections are drained first so that the routing is settled before a node runs,
// then requested values are taken, then the nodes run in order. Histories are recorded at the end,
// after the deferred nodes, so a feedback reader gets this block's samples in the next one.
void Graph::processNodes()
{
    if (ready.load() == 0)
        return;
    timing.blockTime = platform::monotonicSeconds();
    if (drainConnectionsEnabled.load() != 0)
        drainConnections();
    // The plain load keeps the usual case cheap. The flag is cleared before the params are
    // visited, so a request that arrives during the loop raises it again and is seen in the next
    // block.
    if (valueRequestsWaiting.load(std::memory_order_relaxed) != 0
        && valueRequestsWaiting.exchange(0, std::memory_order_acquire) != 0)
    {
        const uint32_t count = std::min(paramCount, static_cast<uint32_t>(nodeCapacity));
        for (uint32_t i = 0; i < count; ++i)
            if (params[i] != nullptr)
                params[i]->takeRequestedValue();
    }

    // Cleared for the whole list before the first node runs, so that done tells which nodes have
    // had their turn in this block.
    for (Node* node : runOrder)
        node->done = 0;
    // Decided at the first resting node, after the event node has taken this block's messages.
    int rest = -1;
    for (Node* node : runOrder)
    {
        // Drained again before each node, so a message that arrives while the block is rendered
        // needn't wait for the next one.
        drainMessages();
        if (node->restsWithGraph != 0)
        {
            // Asked once per block, since restsThisBlock consumes the activity flag; the answer
            // then holds for the remaining resting nodes.
            if (rest < 0)
                rest = restsThisBlock() ? 1 : 0;
            if (rest != 0)
            {
                node->rest();
                node->done = Node::doneRested;
                continue;
            }
        }
        // A parked node has no blocks to work in (nothing reads it: equipNode failed).
        if (node->portsParked == 0)
            node->process();
        node->done = Node::doneRan;
    }
    // The -1 of a graph without resting nodes counts as not rested.
    updateRest(rest > 0);
    for (Param* param : deferredParams)
        param->processDeferred();
    for (Node* node : deferredNodes)
        node->processDeferred();
    // Listed ports whose recording was switched off (Port::clear) leave the list.
    for (size_t k = 0; k < historyPorts.size();)
    {
        Port* port = historyPorts[k];
        if (port->historyOn != 0)
        {
            port->recordHistory();
            ++k;
        }
        else
        {
            port->historyListed = false;
            // The last entry fills the gap and k stays, because the entry moved here hasn't been
            // looked at yet.
            historyPorts[k] = historyPorts.back();
            historyPorts.pop_back();
        }
    }
}

// Decides whether the resting nodes skip this block. Only updateRest starts a rest; this method
// continues or ends it. Reading the activity flag also clears it.
bool Graph::restsThisBlock()
{
    // After a change the graph stays awake a whole rest delay, so that the smoothing inside
    // the resting nodes arrives before they stop.
    if (restActivity.exchange(0, std::memory_order_relaxed) != 0)
    {
        quietFrames = 0.0;
        resting = false;
        return false;
    }
    if (!resting)
        return false;
    // A longer block than the quiet ones would read frames no quiet block wrote.
    if (timing.blockFrames > quietSpan || needsWaking())
    {
        resting = false;
        return false;
    }
    return true;
}

// Counts quiet frames after a block in which the graph ran, and starts the rest when there are
// enough. A rested block changes nothing. One block that isn't quiet sets the count back to zero.
void Graph::updateRest(bool rested)
{
    if (rested)
        return;
    if (!isQuietForRest())
    {
        quietFrames = 0.0;
        quietSpan = 0;
        resting = false;
        return;
    }
    quietFrames += static_cast<double>(timing.blockFrames);
    // Remembers the longest quiet block; restsThisBlock wakes the graph for anything longer.
    quietSpan = std::max(quietSpan, timing.blockFrames);
    // Worked example: a delay of 0.5 s at an oversampled rate of 192000 is 96000 frames, reached
    // after 375 quiet blocks of 256. The first block that can be skipped is the one after that.
    if (!resting && quietFrames >= static_cast<double>(restAfterSeconds) * timing.oversampledRate && mayBeginRest())
    {
        beginRest();
        resting = true;
    }
}

// Passes waiting messages to the event node. Messages count as activity, so they wake a resting
// graph. While a preset change has the flag lowered they stay in the ring, and the last lambda
// lets a drain already under way see that too.
void Graph::drainMessages()
{
    if (ready.load() == 0 || drainMessagesEnabled.load() == 0)
        return;
    messageRing.drain(
        static_cast<int>(sizeof(GraphMessage)),
        [this](const uint8_t* record) {
            GraphMessage m;
            // Copied out, since the ring hands over plain bytes with no promise of alignment.
            std::memcpy(&m, record, sizeof m);
            noteActivity();
            // A graph without an event node drops its messages.
            if (Node* eventNode = getEventNode())
                eventNode->handleEvent(m.timestamp, m.status, m.data, m.value1, m.value2);
        },
        [this]() { return drainMessagesEnabled.load() != 0; });
}

// Carries out the routing changes posted by postConnection and postFixedGain, at the start of a
// block and before any node has run. A record without a destination is dropped, and a kind not
// listed here has no effect.
void Graph::drainConnections()
{
    if (ready.load() == 0 || drainConnectionsEnabled.load() == 0)
        return;
    connectionRing.drain(
        static_cast<int>(sizeof(ConnectionRecord)),
        [this](const uint8_t* bytes) {
            noteActivity();
            ConnectionRecord record;
            std::memcpy(&record, bytes, sizeof record);
            if (record.destination == nullptr)
                return;
            if (record.kind == connectionKindConnect)
                record.destination->connect(record.source);
            else if (record.kind == connectionKindDisconnect)
                record.destination->disconnect(record.source);
            else if (record.kind == connectionKindSetFixedGain)
            {
                // The gain travels as raw bits in the unused field, put there by postFixedGain.
                float gain;
                std::memcpy(&gain, &record.unused, sizeof gain);
                record.destination->setFixedGain(gain);
            }
        },
        [this]() { return drainConnectionsEnabled.load() != 0; });
}

// ------------------------------------------------------------------ messages

namespace
{
// One tap for the whole program and not for each graph; atomic because it may be set while
// messages are posted.
std::atomic<Graph::MessageTap> messageTap { nullptr };
} // namespace

void Graph::setMessageTap(MessageTap tap)
{
    messageTap.store(tap);
}

// Queues a message for the next drain; the result is the ring's answer to the write. The tap sees
// the message first, whatever that answer is.
bool Graph::postMessage(uint64_t timestamp, int32_t status, int32_t data, float value1, float value2)
{
    const GraphMessage m { timestamp, status, data, value1, value2 };
    // Never on the audio thread: the tap may write to a file.
    if (auto tap = messageTap.load(std::memory_order_relaxed);
        tap != nullptr && timingThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
        tap(m);
    return messageRing.write(&m, static_cast<int>(sizeof m));
}

// Queues a routing change. Both ports must outlive the record, which holds plain pointers until
// drainConnections gets to it.
bool Graph::postConnection(int32_t kind, Port* destination, Port* source)
{
    // A reader the shared block was not planned for: its block of its own is there before the
    // change (the planned places are fixed before rendering). A port that left its shared block
    // already needs none.
    if (kind == connectionKindConnect && source != nullptr && source->sharesOutputBlock()
        && !readsWithinLife(source, destination))
        if (PortBlockPool* spares = sparesFor(source); spares != nullptr && spares->spare() < spares->getCapacity())
            spares->add(1);
    const ConnectionRecord record { kind, 0, destination, source };
    return connectionRing.write(&record, static_cast<int>(sizeof record));
}

bool Graph::postFixedGain(Port* destination, float gain)
{
    ConnectionRecord record { connectionKindSetFixedGain, 0, destination, nullptr };
    std::memcpy(&record.unused, &gain, sizeof gain);
    return connectionRing.write(&record, static_cast<int>(sizeof record));
}

void messageNode(Node* node, int offset, int type, float value)
{
    if (node == nullptr)
    {
        std::fputs("messageNode: node is null!\n", stdout);
        return;
    }
    node->handleMessage(offset, type, value);
}

// ------------------------------------------------------------------ preset change, idle skip

void Graph::startPresetChange()
{
    // Messages are held back before anything else changes. They can still be posted and wait in
    // the ring. finishPresetChange undoes the three steps in the opposite order, so messages flow
    // again only when the change is complete.
    drainMessagesEnabled.exchange(0);
    beginPresetChange();
    suspended.exchange(1);
}

void Graph::finishPresetChange()
{
    suspended.exchange(0);
    endPresetChange();
    drainMessagesEnabled.exchange(1);
}

// Sets the value directly where changesInPlace allows it. From another thread it only leaves a
// request, which processNodes takes at the start of a block.
void Graph::setParamValue(Param* param, float value)
{
    if (param == nullptr)
        return;
    if (changesInPlace())
        param->setValue(value);
    else
        param->requestValue(value);
}

// Turns a request into the active state on the first call that sees it. The compare-exchange lets
// only one caller consume the request. The activation is remembered even while idleSkipEnabled is
// 0, but the answer is then false.
bool Graph::isIdleSkipActive()
{
    uint8_t expected = 1;
    if (idleSkipRequested.load() == 1 && idleSkipRequested.compare_exchange_strong(expected, 0))
        idleSkipActive.exchange(1);
    return idleSkipEnabled != 0 && idleSkipActive.load() != 0;
}

void Graph::clearMidiLearn()
{
    const uint32_t count = std::min(paramCount, static_cast<uint32_t>(nodeCapacity));
    for (uint32_t i = 0; i < count; ++i)
    {
        if (params[i] == nullptr)
            continue;
        // The -1 stands for no controller assigned.
        params[i]->controller = -1;
        params[i]->controller14Bit = 0;
    }
}

// Makes the present values the new defaults; toggles keep the default they were built with.
void Graph::storeParamDefaults()
{
    const uint32_t count = std::min(paramCount, static_cast<uint32_t>(nodeCapacity));
    for (uint32_t i = 0; i < count; ++i)
        if (params[i] != nullptr && params[i]->isToggle == 0)
            params[i]->defaultValue = params[i]->value;
}

// Without a host the path is relative: "Bass", "Deep" and ".ext" give "presets/Bass/Deep.ext".
// With an empty first part the name already begins with a slash, and none is added.
std::string Graph::getPresetPath(const std::string& a, const std::string& b, const std::string& c)
{
    const std::string name = a + "/" + b + c;
    if (host != nullptr)
        return host->getPresetsPath(name);
    return "presets" + (name.empty() || name[0] == '/' ? name : "/" + name);
}

// ------------------------------------------------------------------ transport

void Graph::setBlockTiming(uint32_t frames, uint64_t startNanos, double position, uint64_t endNanos,
                           double beatStart, double beatEnd)
{
    // The position given is that of the block's end: 1024 with 512 frames means a start of 512.
    const double start = position - static_cast<double>(frames);
    // The first block's start becomes the zero point of the beats computed below.
    if (!sampleOriginSet)
    {
        sampleOrigin = start;
        sampleOriginSet = true;
    }
    // An empty or reversed beat span means that the host gave none, so it is computed from the
    // tempo. At 120 beats per minute and 48000 frames per second a minute has 2880000 frames, and
    // 24000 frames after the origin is 24000 * 120 / 2880000 = beat 1.
    if (beatStart >= beatEnd)
    {
        const double beatsPerMinute = getTempo();
        const double framesPerMinute = static_cast<double>(timing.lastSampleRate) * 60.0;
        if (framesPerMinute > 0.0)
        {
            beatStart = (start - sampleOrigin) * beatsPerMinute / framesPerMinute;
            beatEnd = (position - sampleOrigin) * beatsPerMinute / framesPerMinute;
        }
        else
        {
            beatStart = 0.0;
            beatEnd = 0.0;
        }
    }
    samplePosition = position;
    framesThisBlock.store(static_cast<int32_t>(frames));
    blockStartNanos = startNanos;
    blockEndNanos = endNanos;
    blockEndSeconds = static_cast<double>(endNanos) * nanosToSecondsFactor;
    ppqStart = beatStart;
    ppqEnd = beatEnd;
    // Host tempo and sync hold for one block: whoever supplies them must do so after this call,
    // each time. The getTempo call above still ran with the earlier values.
    hostSync.store(0, std::memory_order_relaxed);
    hostTempoValid.store(0, std::memory_order_relaxed);
    hostTempo.store(0.0f, std::memory_order_relaxed);
    // Before the block's parameter poll and render: from here on other threads post requests.
    timingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // Leaving zero ends the time in which blocks may be allocated on demand. The release makes the
    // thread id stored above visible to whoever sees the new count.
    timedBlocks.fetch_add(1, std::memory_order_release);
}

// True for any thread before the first block, and afterwards only for the thread that last called
// setBlockTiming.
bool Graph::changesInPlace() const
{
    return timedBlocks.load(std::memory_order_acquire) == 0
           || timingThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// The result is always positive, so callers can divide by it; zero, negative values and NaN become
// 1e-5.
float Graph::getTempo() const
{
    const float t = isHostSynced() ? hostTempo.load(std::memory_order_relaxed) : tempo.load(std::memory_order_relaxed);
    return t > 0.0f ? t : 1e-5f; // also catches NaN
}

void Graph::beatOffsetFrames(int* lastBeat, int* offset) const
{
    if (lastBeat == nullptr || offset == nullptr)
        return;
    const double span = ppqEnd - ppqStart;
    // Written as a negated comparison so that a NaN span returns here too.
    if (!(span > 0.0) || firstSubBlock == 0)
        return;
    // Beyond this the whole part of a beat position no longer fits an int.
    if (!(std::fabs(ppqStart) < 1e9))
        return;
    // Host frames, as its readers count: the span is the host block's, and the control block
    // only one part of it (a quarter at a host buffer of 512, four times its host frames at 32).
    const double framesPerBeat = static_cast<double>(framesThisBlock.load()) / span;
    const int beat = static_cast<int>(ppqStart - std::fmod(ppqStart, 1.0));
    double o = std::ceil((ppqStart - beat) * framesPerBeat);
    // Limited before the cast, because converting a double too large for int is undefined.
    if (!(o < static_cast<double>(std::numeric_limits<int>::max())))
        o = static_cast<double>(std::numeric_limits<int>::max());
    int frames = static_cast<int>(o);
    // Within the same beat the new offset counts for only 15 percent, which evens out jitter: an
    // old 500 and a new 512 give 425 + 76.8, cut to 501. A new beat takes its offset at once.
    if (beat == *lastBeat)
        frames = static_cast<int>(0.85 * *offset + 0.15 * frames);
    *offset = frames;
    *lastBeat = beat;
}

double Graph::nowSeconds() { return platform::monotonicSeconds(); }

// Zero means that no range of its own was set, and the common pitchBendRange applies. The master
// range works the same way.
float Graph::getNoteBendRange() const
{
    const float range = noteBendRange.load(std::memory_order_relaxed);
    return range != 0.0f ? range : static_cast<float>(pitchBendRange.load(std::memory_order_relaxed));
}

float Graph::getMasterBendRange() const
{
    const float range = masterBendRange.load(std::memory_order_relaxed);
    return range != 0.0f ? range : static_cast<float>(pitchBendRange.load(std::memory_order_relaxed));
}

// Storing 0 goes back to the common range. The host is notified after the store, so it can read
// the new value.
void Graph::setNoteBendRange(float semitones)
{
    noteBendRange.store(semitones, std::memory_order_relaxed);
    if (host != nullptr)
        host->notifyDevice(3);
}

void Graph::setMasterBendRange(float semitones)
{
    masterBendRange.store(semitones, std::memory_order_relaxed);
    if (host != nullptr)
        host->notifyDevice(3);
}

// Sets a voice's bit in endedVoices without losing bits that other threads set or clear meanwhile.
// Slots outside 0 to 29 are ignored.
void Graph::markVoiceEnded(int keySlot)
{
    if (keySlot < 0 || keySlot > 29)
        return;
    // Slot 0 uses bit 1, so slot 3 gives 16 and slot 29 reaches bit 30. One slot more would touch
    // the sign bit.
    const int32_t bit = 1 << (keySlot + 1);
    int32_t current = endedVoices.load();
    // A failed exchange loads the present value into current, so the next try adds the bit to the
    // up-to-date mask.
    while (!endedVoices.compare_exchange_weak(current, current | bit))
    {
    }
}
} // namespace velmora
