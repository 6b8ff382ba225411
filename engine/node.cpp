/*
 * Ties a node to its graph and sets up or marks the graph's ports for it, looking each one up by
 * index.
 */
#include "engine/node.h"

#include "engine/graph.h"

namespace velmora
{
Node::Node(Graph* g, const std::string& nodeName, int nodeIndex)
    : name(nodeName), index(nodeIndex), graph(g), timing(g != nullptr ? &g->timing : nullptr)
{
}

Port* Node::initPort(int portIndex, const std::string& portName, int kind, float impedance)
{
    Port* port = getPort(portIndex);
    if (port != nullptr)
        port->init(this, portName, portIndex, kind, impedance);
    return port;
}

void Node::markWrittenAnew(int portIndex)
{
    // The null port and ports owned by another node stay unmarked.
    if (Port* port = getPort(portIndex); port != nullptr && !port->isNullPort && port->owner == this)
        port->writtenAnew = true;
}
} // namespace velmora
