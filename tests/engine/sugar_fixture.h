#pragma once
// A small engine-host setup for the host, MIDI input and MIDI map tests: a test graph with a
// recording event node and four parameters, a recording sound device and a started Sugar.

#include "engine/graph.h"
#include "engine/midi_client.h"
#include "engine/sugar.h"
#include "support/recording_node.h"
#include "support/recording_sound_device.h"
#include "support/test_graph.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::test
{
// Plays the instrument's part for the host: switchable hold and arpeggiator answers, and a
// patch loader that records what it was asked to load.
class HostTestGraph : public TestGraph
{
public:
    HostTestGraph() : TestGraph(Config { .nodeIndexMax = 5, .portIndexMax = 4 }) {}

    bool isHoldOn() override { return hold; }
    bool toggleHold() override
    {
        hold = !hold;
        return hold;
    }
    bool isArpeggiatorOn() override { return arpeggiator; }
    bool loadPatch(const std::string& path, std::string& name, std::string& bank, std::string& preset, bool option,
                   bool) override
    {
        loadedPaths.push_back(path);
        loadOptions.push_back(option);
        name = "loaded name";
        bank = "loaded bank";
        preset = "loaded preset";
        return false;
    }

    bool hold = false;
    bool arpeggiator = false;
    std::vector<std::string> loadedPaths;
    std::vector<bool> loadOptions;
};

struct HostFixture
{
    explicit HostFixture(bool isPlugin = true, bool startNow = true)
    {
        graph.build = [this](TestGraph& t) {
            events = t.add("events", new RecordingNode(&t));
            t.setEventNode(events);
            hold = static_cast<Param*>(t.addToggleParam("syn_hold_t", t.allocateNodeIndex(), 0, 0, {}));
            cutoff = static_cast<Param*>(
                t.addParam("synth1LowPassCutoff", t.allocateNodeIndex(), 1, 20.0f, 20000.0f, 1000.0f, 0, {}));
            volume = static_cast<Param*>(
                t.addParam("synthVolumeParam", t.allocateNodeIndex(), 2, -60.0f, 6.0f, 0.0f, 0, {}));
            rate = static_cast<Param*>(t.addParam("synth1Lfo1Rate", t.allocateNodeIndex(), 3, 0.0f, 10.0f, 1.0f, 0, {}));
        };
        sugar = std::make_unique<Sugar>(&device, &graph, "velmoraSettings", "velmoraPatch", "Velmora", isPlugin, false,
                                        "", "", "", "");
        if (startNow)
            sugar->start();
    }

    MidiClient& midi() { return sugar->getMidiClient(); }

    // One MIDI event at engine time `time`.
    void send(uint8_t status, uint8_t data1, uint8_t data2 = 0, uint64_t time = 1000)
    {
        midi().handleMidi(time, status, data1, data2);
    }

    // Plays the audio thread's drain and returns what reached the event node.
    std::vector<GraphMessage> drain()
    {
        events->messages.clear();
        graph.drainMessages();
        return events->take();
    }

    // Declared before the graph so that the graph, which may still call its host while it
    // deletes its nodes, goes first.
    RecordingSoundDevice device;
    std::unique_ptr<Sugar> sugar;
    HostTestGraph graph;
    RecordingNode* events = nullptr;
    Param* hold = nullptr;
    Param* cutoff = nullptr;
    Param* volume = nullptr;
    Param* rate = nullptr;
};

struct Rec
{
    int32_t status;
    int32_t data;
    float value1;
    float value2;
};

inline std::vector<Rec> strip(const std::vector<GraphMessage>& messages)
{
    std::vector<Rec> out;
    for (const GraphMessage& m : messages)
        out.push_back({ m.status, m.data, m.value1, m.value2 });
    return out;
}

// How many of the records carry `status`.
inline int countStatus(const std::vector<GraphMessage>& messages, int32_t status)
{
    int n = 0;
    for (const GraphMessage& m : messages)
        n += m.status == status ? 1 : 0;
    return n;
}

inline bool operator==(const Rec& a, const Rec& b)
{
    return a.status == b.status && a.data == b.data && a.value1 == b.value1 && a.value2 == b.value2;
}

inline std::ostream& operator<<(std::ostream& os, const Rec& r)
{
    return os << "{" << r.status << ", " << r.data << ", " << r.value1 << ", " << r.value2 << "}";
}
} // namespace velmora::test
