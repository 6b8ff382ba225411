#pragma once

#include "engine/engine_timing.h"
#include "engine/port.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora
{
class Graph;
class Param;

// One port of a node's port table: its offset from the node's first port (the node's port
// enum), its name (the text the graph and saved connections look it up by), kind and impedance.
struct PortRow
{
    int32_t offset;
    const char* name;
    int32_t kind;
    float impedance;
    // Nothing reads or writes it (it stays in the table for its name): it holds no block once
    // the signal path is final (Graph::parkUnusedPorts).
    bool unused = false;
};

// A node's port count, counted from its port table (a static member next to its port enum,
// so the count is written nowhere else). Row i must be the port at offset i: a table whose
// rows leave the enum's order does not compile.
template <std::size_t count>
consteval int countPorts(const PortRow (&rows)[count])
{
    for (std::size_t i = 0; i < count; ++i)
        if (rows[i].offset != static_cast<int32_t>(i))
            throw "port table rows out of the port enum's order";
    return static_cast<int>(count);
}

// Base of every processing unit. A concrete node owns the consecutive ports
// firstPort .. firstPort + getNumPorts() - 1, initialises each in its constructor (initPort),
// reads inputs with Port::read and writes the first timing->blockFrames frames of its output
// ports' buffers in process().
class Node
{
public:
    Node(Graph* graph, const std::string& name, int nodeIndex);
    virtual ~Node() = default;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Drained messages; called on the graph's event node only.
    virtual void handleEvent(uint64_t timestamp, int32_t status, int32_t data, float value1, float value2) {}
    virtual void reservedHook2() {}
    // Per-node messages (messageNode); Param implements them.
    virtual void handleMessage(int32_t offset, int32_t type, float value) {}
    // Once per control block, in registration order, for nodes that are not deferred.
    virtual void process() = 0;
    // The render loop's deferred pass, for deferred nodes (parameters).
    virtual void processDeferred() {}
    // A source was connected to / disconnected from one of this node's ports.
    virtual void portConnected(int destinationPort, int sourcePort) {}
    virtual void portDisconnected(int destinationPort, int sourcePort) {}
    virtual int getNumPorts() const = 0;
    // Instead of process() while the graph rests (restsWithGraph set): the node's audio inputs
    // are exactly zero and its outputs already hold what zero input gives, so only state that
    // moves on in silence (a recovering gain, a modulation phase) advances.
    virtual void rest() {}
    // Off the audio thread when the sample rate is set (Graph::prepare): storage whose size
    // follows the rate is sized here, never in process().
    virtual void prepare() {}
    // This node as a parameter, or null: nodes that look a parameter up every block take it
    // this way rather than by a cast.
    virtual Param* asParam() { return nullptr; }

    // The graph's port at index (its null port when out of range). Inline, defined in graph.h:
    // nodes look their ports up every block.
    inline Port* getPort(int portIndex) const;
    // Initialises the graph's port portIndex as one of this node's ports and returns it.
    Port* initPort(int portIndex, const std::string& portName, int kind, float impedance);
    // One of its outputs is written in full whenever it has a reader (Port::writtenAnew).
    void markWrittenAnew(int portIndex);
    // Initialises every port of a port table, each at firstPort + its offset.
    template <std::size_t count>
    void initPorts(int firstPort, const PortRow (&rows)[count])
    {
        for (const PortRow& row : rows)
            if (Port* port = initPort(firstPort + row.offset, row.name, row.kind, row.impedance);
                port != nullptr && row.unused)
                port->unused = !port->isNullPort;
    }

    const std::string& getName() const { return name; }
    int getIndex() const { return index; }
    Graph* getGraph() const { return graph; }

    std::string name;
    int32_t deferred = 0;
    int32_t onDemand = 0;
    // This block: 0 not yet, doneRan after process(), doneRested after rest() (its outputs still
    // hold the frames of the block before).
    int32_t done = 0;
    static constexpr int32_t doneRan = 1;
    static constexpr int32_t doneRested = 2;
    // Set by the instrument on the nodes that may stop while it is quiet (Graph::isResting).
    uint8_t restsWithGraph = 0;
    // Its ports hold no blocks (Graph::parkNodePorts): it does not run, and nothing reads or
    // writes its ports, until the graph lends it blocks (Graph::equipNode).
    uint8_t portsParked = 0;
    // Its inputs are written from outside the graph's nodes: they keep blocks of their own
    // (Graph::shareInputBlocks).
    uint8_t keepsInputBlocks = 0;
    // It reads each input's first frame alone (Port::readFrame), which never writes the input's
    // block: its inputs all gather into the first shared block (Graph::shareInputBlocks).
    uint8_t readsInputsByFrame = 0;
    // The node whose process() may read this node's inputs along with its own (a node that
    // renders others ahead): their inputs then never share a block (Graph::shareInputBlocks).
    Node* inputsReadWith = nullptr;
    // Its place in the graph's run order (-1 for deferred nodes and before the path is final).
    int32_t runPlace = -1;
    int32_t index = -1;
    Graph* graph = nullptr;
    EngineTiming* timing = nullptr;
};
} // namespace velmora
