#pragma once
// The instrument as the processor holds it: a VelmoraGraph under a started engine host with a
// plain sound device, and a sub-block driver that delivers MIDI into the right sub-block.

#include "engine/sound_device.h"
#include "engine/sugar.h"
#include "instrument/velmora_graph.h"
#include "platform/random_seed.h"
#include "support/block_driver.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test
{
struct MidiEvent
{
    int frame; // absolute host frame
    uint8_t status, data1, data2;
};

struct Instrument
{
    // shareOutputs off: every parameter keeps a block of its own (a reference render).
    explicit Instrument(unsigned seed = 1234, bool shareOutputs = true)
    {
        platform::setInjectedRandomSeed(seed);
        graph.outputSharing = shareOutputs ? 1 : 0;
        sugar = std::make_unique<Sugar>(&device, &graph, "velmoraSettings", "velmoraPatch", "Velmora", true, false,
                                        "", "", "", "");
        CaptureStdout capture;
        sugar->start();
        startOutput = capture.take();
    }

    ~Instrument() { sugar.reset(); }

    void prepare(double sampleRate, int blockSize)
    {
        driver = std::make_unique<BlockDriver>(graph, sampleRate, blockSize);
        rate = sampleRate;
    }

    // Renders `frames` host frames in host blocks of `block`, delivering each event in the
    // sub-block that holds its frame, as the processor does. Returns interleaved stereo.
    std::vector<float> render(int frames, int block, const std::vector<MidiEvent>& events = {})
    {
        std::vector<float> out;
        out.reserve(2 * static_cast<size_t>(frames));
        for (int done = 0; done < frames;)
        {
            const int n = std::min(block, frames - done);
            const int blockStart = rendered;
            driver->renderHostBlock(n, out, [&](int offset, int sub) {
                for (const MidiEvent& e : events)
                {
                    const int p = e.frame - blockStart;
                    if (p >= offset && p < offset + sub)
                        sugar->handleMidiEvent(e.status, e.data1, e.data2, static_cast<uint32_t>(p));
                }
            });
            rendered += n;
            done += n;
        }
        return out;
    }

    static std::vector<float> channel(const std::vector<float>& stereo, int c)
    {
        std::vector<float> mono(stereo.size() / 2);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = stereo[2 * i + static_cast<size_t>(c)];
        return mono;
    }

    SoundDevice device;
    VelmoraGraph graph;
    std::unique_ptr<Sugar> sugar;
    std::unique_ptr<BlockDriver> driver;
    std::string startOutput;
    double rate = 48000.0;
    int rendered = 0;
};
} // namespace velmora::test
