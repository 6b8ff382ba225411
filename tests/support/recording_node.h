#pragma once
// An event node for tests: records every GraphMessage the graph drains into it, in order.

#include "engine/graph.h"

#include <string>
#include <vector>

namespace velmora::test
{
class RecordingNode : public Node
{
public:
    explicit RecordingNode(Graph* graph, const std::string& name = "recorder") : Node(graph, name, -1) {}

    void handleEvent(uint64_t timestamp, int32_t status, int32_t data, float value1, float value2) override
    {
        messages.push_back({ timestamp, status, data, value1, value2 });
    }
    void process() override {}
    int getNumPorts() const override { return 0; }

    std::vector<GraphMessage> withStatus(int32_t status) const
    {
        std::vector<GraphMessage> out;
        for (const GraphMessage& m : messages)
            if (m.status == status)
                out.push_back(m);
        return out;
    }
    int count(int32_t status) const { return static_cast<int>(withStatus(status).size()); }
    // Records delivered so far, then forgets them.
    std::vector<GraphMessage> take()
    {
        std::vector<GraphMessage> out;
        out.swap(messages);
        return out;
    }

    std::vector<GraphMessage> messages;
};
} // namespace velmora::test
