// Cost of the MIDI input on the audio thread: notes through the key-slot allocator, plain
// controllers and controllers that move learned parameters. Prints ns per event.

#include "engine/graph.h"
#include "engine/midi_client.h"
#include "engine/midi_map.h"
#include "engine/sound_device.h"
#include "engine/sugar.h"
#include "support/test_graph.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace velmora;

namespace
{
class NullEventNode : public Node
{
public:
    explicit NullEventNode(Graph* g) : Node(g, "events", -1) {}
    void process() override {}
    int getNumPorts() const override { return 0; }
};

// A graph of 32 parameters with a silent event node, and a started host.
struct Bench
{
    Bench()
    {
        graph.build = [](test::TestGraph& t) {
            t.setEventNode(t.add("events", new NullEventNode(&t)));
            for (int i = 0; i < 32; ++i)
                t.addParam("param" + std::to_string(i), t.allocateNodeIndex(), i, 0.0f, 1.0f, 0.5f, 0, {});
        };
        sugar = std::make_unique<Sugar>(&device, &graph, "s", "p", "Velmora", true, false, "", "", "", "");
        sugar->start();
    }
    SoundDevice device;
    std::unique_ptr<Sugar> sugar;
    test::TestGraph graph { test::TestGraph::Config { 33, 32, -1 } };
};

void BM_NoteOnOff(benchmark::State& state)
{
    Bench b;
    MidiClient& midi = b.sugar->getMidiClient();
    int n = 0;
    for (auto _ : state)
    {
        const uint8_t note = static_cast<uint8_t>(36 + (n % 16));
        midi.handleMidi(1000, 0x90, note, 100);
        midi.handleMidi(1000, 0x80, note, 0);
        if (++n % 256 == 0)
            b.graph.drainMessages(); // keep the ring from filling
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NoteOnOff);

void BM_ControllerLearned(benchmark::State& state)
{
    Bench b;
    const int learned = static_cast<int>(state.range(0));
    std::string map;
    for (int i = 0; i < learned; ++i)
        map += "\"param" + std::to_string(i) + "\": [" + std::to_string(20 + (i % 4)) + ", 0],\n";
    loadMidiMap(b.graph, map);
    MidiClient& midi = b.sugar->getMidiClient();
    int n = 0;
    for (auto _ : state)
    {
        midi.handleMidi(1000, 0xB0, static_cast<uint8_t>(20 + (n % 4)), static_cast<uint8_t>(n & 0x7f));
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ControllerLearned)->Arg(0)->Arg(4)->Arg(32);
} // namespace

BENCHMARK_MAIN();
