// The controller map reader: any text is read line by line without harm, and the map the graph
// holds after a text was loaded writes a text that reads back whole and writes the same again.

#include "fuzz_support.h"

#include "engine/midi_client.h"
#include "engine/midi_map.h"
#include "engine/sugar.h"
#include "support/recording_node.h"
#include "support/recording_sound_device.h"
#include "support/test_graph.h"

#include <memory>

using namespace velmora;

namespace
{
// An engine host with a graph of a few parameters named as the instrument's are, one of them
// with a name as long as a map line allows.
struct Host
{
    Host()
    {
        graph.build = [](test::TestGraph& t) {
            t.setEventNode(t.add("events", new test::RecordingNode(&t)));
            t.addToggleParam("syn_hold_t", t.allocateNodeIndex(), 0, 0, {});
            t.addParam("synth1LowPassCutoff", t.allocateNodeIndex(), 1, 20.0f, 20000.0f, 1000.0f, 0, {});
            t.addParam("synthVolumeParam", t.allocateNodeIndex(), 2, -60.0f, 6.0f, 0.0f, 0, {});
            t.addParam("synth1Lfo1Rate", t.allocateNodeIndex(), 3, 0.0f, 10.0f, 1.0f, 0, {});
        };
        sugar = std::make_unique<Sugar>(&device, &graph, "velmoraSettings", "velmoraPatch", "Velmora", true, false, "",
                                        "", "", "");
        sugar->start();
    }

    test::RecordingSoundDevice device;
    test::TestGraph graph { test::TestGraph::Config { .nodeIndexMax = 6, .portIndexMax = 5 } };
    std::unique_ptr<Sugar> sugar;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Host host;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const MidiMapReading reading = loadMidiMap(host.graph, text);
    fuzz::check(reading.droppedCount >= reading.dropped.size()
                    && reading.dropped.size() <= MidiMapReading::keptDroppedLines,
                "dropped lines are counted and the first few kept");
    (void) reading.describe();
    if (!reading.installs())
        return 0;

    const std::string written = writeMidiMap(host.graph);
    const MidiMapReading again = loadMidiMap(host.graph, written);
    fuzz::check(again.droppedCount == 0 && again.installs(), "the written map reads back without a dropped line",
                fuzz::shown(written) + "\n" + again.describe());
    const std::string rewritten = writeMidiMap(host.graph);
    fuzz::check(rewritten == written, "the written map, read back, writes the same",
                fuzz::shown(written) + "\nthen\n" + fuzz::shown(rewritten));
    return 0;
}
