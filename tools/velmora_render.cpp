// velmora-render-engine (velmora-render in a build without the plug-in): renders the instrument's
// engine alone, without the plug-in processor or JUCE, offline to a WAV file, from a built-in
// 30-second phrase or a standard MIDI file, driving the graph the way the plug-in processor does
// (sub-blocks cut where an event falls, each event delivered at its frame, modulation matrix, render),
// and prints the real-time factor. --bench prints a table of real-time factors and the
// instance's memory.

#include "engine/mod_matrix.h"
#include "engine/sound_device.h"
#include "engine/sugar.h"
#include "instrument/velmora_graph.h"
#include "platform/clock.h"
#include "tools/wav_file_writer.h"
#include "tools/render_common.h"

#include <malloc.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef VELMORA_TOOL_NAME
#define VELMORA_TOOL_NAME "velmora-render"
#endif

using namespace velmora;
using namespace velmora::render;

namespace
{
// ---------------------------------------------------------------- the instrument

// The processor's part: engine host, instrument graph and modulation matrix.
struct Instance
{
    // quiet: the build's ready line is not printed (the benchmark builds many instances).
    explicit Instance(bool quiet = false)
    {
        sugar = std::make_unique<Sugar>(&device, &graph, "velmoraSettings", "velmoraPatch", "Velmora", true, false,
                                        "", "", "", "");
        {
            const QuietStdout quietBuild(quiet);
            sugar->start();
        }
        matrix = std::make_unique<ModMatrix>(&graph, graph.getModEndpoints(), "Mod Processor");
    }
    ~Instance()
    {
        matrix.reset();
        sugar.reset();
    }

    void prepare(double sampleRate, int blockSize)
    {
        EngineTiming& t = graph.timing;
        t.sampleRate = float(sampleRate);
        t.hostBlockSize = blockSize;
        t.rateChanged = 1;
        t.update();
        graph.prepare();
    }

    void set(const char* id, float v)
    {
        if (Param* p = graph.getParam(id))
            p->setValue(v);
        else
            cli::complain("no parameter %s", id);
    }

    void route(int source, int destination, float amount, bool bipolar)
    {
        ModSlot slot;
        slot.source = int16_t(source);
        slot.destination = int16_t(destination);
        slot.amount = int16_t(std::lrint(amount * 10000.0f));
        slot.options = bipolar ? kModOptionOffset : 0;
        matrix->postSlot(kModCommandSetAndEnable, slot);
    }

    SoundDevice device;
    VelmoraGraph graph;
    std::unique_ptr<Sugar> sugar;
    std::unique_ptr<ModMatrix> matrix;
};

// Called before a sub-block renders, with the time of its first frame; sets parameters and
// switches as the processor's parameter poll and switch application would.
using Automation = std::function<void(Instance&, double seconds)>;

// Renders `frames` host frames in host blocks of `block` (HostBlockSizes); as in the processor, a
// sub-block ends where the next event falls, so that each event is delivered at its own frame.
void renderInstance(Instance& inst, double rate, int block, int64_t frames, const std::vector<Event>& events,
                    const Automation& automation, AudioSink* out)
{
    Graph& graph = inst.graph;
    EngineTiming& t = graph.timing;
    alignas(16) static float renderBuffer[2 * maxBlockFrames];
    static float left[maxBlockFrames], right[maxBlockFrames];
    uint64_t nanos = 1000000000ull;
    double position = 0.0;
    size_t next = 0;
    HostBlockSizes sizes(block);
    const auto frameOf = [rate](const Event& e) { return int64_t(std::floor(e.seconds * rate)); };
    for (int64_t start = 0; start < frames;)
    {
        const int n = int(std::min<int64_t>(sizes.next(), frames - start));
        t.hostBlockSize = n;
        t.rateChanged = 1;
        t.update();
        const uint64_t duration = uint64_t(float(n) / float(rate) * 1.0e9f);
        graph.setBlockTiming(uint32_t(n), nanos, position + n, nanos + duration, 0.0, 0.0);
        bool first = true;
        bool cut = false;
        for (int offset = 0; offset < n;)
        {
            int end = n;
            for (size_t k = next; k < events.size(); ++k)
                if (const int64_t p = frameOf(events[k]) - start; p > offset)
                {
                    end = int(std::min<int64_t>(p, n));
                    break;
                }
            // Once an event cuts the host block, its spans render as one control block each.
            cut = cut || end < n;
            t.hostBlockSize = end - offset;
            t.rateChanged = 1;
            t.exactBlock = cut ? 1 : 0;
            t.update();
            t.hostBlockSize = n - offset;
            const int f = t.hostFrames;
            if (f <= 0)
                break;
            if (automation && !graph.isSuspended())
                automation(inst, double(start + offset) / rate);
            while (next < events.size())
            {
                const int64_t p = frameOf(events[next]) - start;
                if (p >= offset + f)
                    break;
                const Event& e = events[next++];
                inst.sugar->handleMidiEvent(e.bytes[0], e.bytes[1], e.length == 3 ? e.bytes[2] : 0,
                                            uint32_t(std::max<int64_t>(p, offset)));
            }
            inst.matrix->process();
            graph.render(first, graph.getOutputPortIndex(), renderBuffer);
            first = false;
            if (out != nullptr)
            {
                for (int i = 0; i < f; ++i)
                {
                    left[i] = renderBuffer[2 * i];
                    right[i] = renderBuffer[2 * i + 1];
                }
                out->write(left, right, f);
            }
            offset += f;
        }
        start += n;
        nanos += duration;
        position += n;
    }
}

// ---------------------------------------------------------------- the benchmark phrase

void setUpPhrase(Instance& inst)
{
    VelmoraGraph& g = inst.graph;
    g.setMonoPoly(true); // duophonic: layer 2 plays the second voice
    for (int layer = 0; layer < 2; ++layer)
        g.setLegatoMode(layer, 1);
    g.setGlideOnLegato(true);
    g.setCompEnabled(true);
    g.setChorusExpand(false);

    for (const PhraseSetting& s : kPhraseSettings)
        inst.set(s.id, s.value);
    if (renderSound != nullptr)
        for (const PhraseSetting& s : renderSound->settings)
            inst.set(s.id, s.value);
    for (const PhraseRoute& r : kPhraseRoutes)
        inst.route(r.source, r.destination, r.amount, r.bipolar);
}

// The chorus switches to its expanded model half-way.
void phraseAutomation(Instance& inst, double seconds)
{
    const bool expand = seconds >= kPhraseSeconds / 2.0;
    if (inst.graph.isChorusExpand() != expand)
        inst.graph.setChorusExpand(expand);
}

// ---------------------------------------------------------------- runs

// The engine-only build has no preset library: the sound is always the phrase's own.
Timing timedRender(double rate, int block, bool phrase, AudioSink* out, const std::vector<Event>* midi,
                   double seconds, bool quiet, const SoundChoice&)
{
    Instance inst(quiet);
    inst.prepare(rate, HostBlockSizes(block).largest());
    std::vector<Event> events;
    if (midi != nullptr)
        events = *midi;
    else if (phrase)
        events = phraseEvents();
    if (phrase && midi == nullptr)
        setUpPhrase(inst);
    const int64_t frames = int64_t(seconds * rate);
    const uint64_t t0 = platform::monotonicNanos();
    const Automation automation = phrase && midi == nullptr ? Automation(phraseAutomation) : Automation();
    renderInstance(inst, rate, block, frames, events, automation, out);
    const uint64_t t1 = platform::monotonicNanos();
    return Timing { double(frames) / rate, double(t1 - t0) * 1e-9 };
}

void runBench()
{
    std::printf("%s benchmark (the engine alone): %.0f s per run, one instance, one thread\n", cli::programName().c_str(),
                kPhraseSeconds);
    printMemoryPerInstance("the engine alone", [](double rate) {
        auto inst = std::make_unique<Instance>(true);
        inst->prepare(rate, 256);
        renderInstance(*inst, rate, 256, int64_t(rate), {}, {}, nullptr);
        return inst;
    });
    printRealTimeTable(timedRender);
}
} // namespace

int main(int argc, char** argv)
{
    // Denormals are flushed as on the audio thread.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    const RenderTool tool {
        VELMORA_TOOL_NAME, // velmora-render-engine beside the processor's velmora-render
        "renders the instrument's engine alone (no plug-in processor, no JUCE) to a WAV file, from a built-in\n"
        "30-second phrase or a standard MIDI file, and prints how much faster than real time it ran",
        "",
        false,
        timedRender,
        runBench,
        WavFileWriter::open,
    };
    try
    {
        return runCommandLine(argc, argv, tool);
    }
    catch (const std::exception& error)
    {
        cli::complain("%s", error.what());
        return cli::kRunFailed;
    }
}
