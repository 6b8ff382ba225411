// velmora-memory: how much memory plug-in instances take in one process, as a host that opens
// several of them sees it. At each rate it builds a first instance and then further ones, each
// prepared and rendering a second of the phrase while the earlier ones live, and prints the heap
// and the resident memory each one added. The first instance also pays for what the process
// keeps once for every instance (tables, factory and pack presets, word lists); the further ones
// show what an instance costs on its own.
//
//   velmora-memory [--instances N] [--rate HZ] [--hold]
//
// --hold builds N instances at the one rate given and waits for a line on standard input
// before it ends, for a heap profiler or a look at /proc.

#include "processor/velmora_processor.h"
#include "platform/command_line.h"
#include "tools/processor_session.h"
#include "tools/render_common.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::render;

namespace
{
// A new instance, prepared at `rate` and one second of the phrase's notes rendered through it in
// blocks of 256, as a host would after loading it.
std::unique_ptr<VelmoraProcessor> makeAndRender(double rate)
{
    std::unique_ptr<VelmoraProcessor> p;
    {
        const QuietStdout quiet(true);
        p = std::make_unique<VelmoraProcessor>();
    }
    constexpr int kBlock = 256;
    p->setPlayConfigDetails(0, 2, rate, kBlock);
    p->prepareToPlay(rate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    const std::vector<Event> events = phraseEvents();
    size_t next = 0;
    for (int64_t start = 0; start < int64_t(rate); start += kBlock)
    {
        midi.clear();
        while (next < events.size() && int64_t(events[next].seconds * rate) < start + kBlock)
        {
            const Event& e = events[next++];
            midi.addEvent(e.bytes, e.length, int(std::max<int64_t>(int64_t(e.seconds * rate) - start, 0)));
        }
        p->processBlock(buffer, midi);
        velmora::tools::dispatchPendingMessages();
    }
    return p;
}

struct Figures
{
    double heapMiB;
    double residentMiB;
};

// What building one more instance added.
Figures measure(std::vector<std::unique_ptr<VelmoraProcessor>>& instances, double rate)
{
    const size_t heap0 = heapInUse();
    const size_t rss0 = residentBytes();
    instances.push_back(makeAndRender(rate));
    const size_t heap1 = heapInUse();
    const size_t rss1 = residentBytes();
    return { double(heap1) / 1048576.0 - double(heap0) / 1048576.0,
             double(rss1 > rss0 ? rss1 - rss0 : 0) / 1048576.0 };
}

void usage(std::FILE* to)
{
    std::fprintf(to,
                 "velmora-memory: the heap and resident memory that each plug-in instance adds in one process,\n"
                 "the first one and each further one, at 48 and 96 kHz\n\n"
                 "usage: velmora-memory [--instances N] [--rate HZ] [--hold]\n"
                 "  --instances N    instances built at each rate, 1 to 16 (default 3)\n"
                 "  --rate HZ        one rate only, 8000 to 384000\n"
                 "  --hold           build the instances at the one rate, then wait for a line on standard\n"
                 "                   input (for a heap profiler)\n"
                 "  --help           print this and exit\n");
}
} // namespace

int main(int argc, char** argv)
{
    cli::programName() = "velmora-memory";
    int count = 3;
    std::vector<double> rates { 48000.0, 96000.0 };
    bool hold = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (cli::isHelpOption(a))
        {
            usage(stdout);
            return 0;
        }
        if (a == "--hold")
        {
            hold = true;
            continue;
        }
        if ((a == "--instances" || a == "--rate") && i + 1 < argc)
        {
            const std::optional<double> value = cli::parseNumber(argv[++i]);
            if (a == "--instances" && value && *value >= 1 && *value <= 16 && *value == std::floor(*value))
                count = int(*value);
            else if (a == "--rate" && value && *value >= 8000.0 && *value <= 384000.0)
                rates = { *value };
            else
            {
                cli::complain("%s needs %s", a.c_str(), a == "--rate" ? "a rate from 8000 to 384000"
                                                                      : "a whole number from 1 to 16");
                return cli::kUsageError;
            }
            continue;
        }
        return cli::unknownOption(a);
    }
    if (hold && rates.size() != 1)
    {
        cli::complain("--hold needs --rate");
        return cli::kUsageError;
    }

    const velmora::tools::PrivateSettingsFolder settingsFolder("velmora-memory");
    const juce::ScopedJuceInitialiser_GUI juce;
    for (const double rate : rates)
    {
        std::vector<std::unique_ptr<VelmoraProcessor>> instances;
        // What earlier rates freed goes back to the system, so that resident figures start level.
        malloc_trim(0);
        const Figures first = measure(instances, rate);
        std::printf("at %.0f Hz: first instance %.1f MiB heap, %.1f MiB resident\n", rate, first.heapMiB,
                    first.residentMiB);
        double heap = 0.0, resident = 0.0;
        for (int i = 1; i < count; ++i)
        {
            const Figures more = measure(instances, rate);
            heap += more.heapMiB;
            resident += more.residentMiB;
        }
        if (count > 1)
            std::printf("at %.0f Hz: each further instance %.1f MiB heap, %.1f MiB resident (mean of %d; processor "
                        "object %.1f MiB)\n",
                        rate, heap / (count - 1), resident / (count - 1), count - 1,
                        double(sizeof(VelmoraProcessor)) / 1048576.0);
        std::fflush(stdout);
        if (hold)
        {
            std::printf("holding %d instances; press Enter to end\n", count);
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
        }
        instances.clear();
        velmora::tools::dispatchPendingMessages();
    }
    return 0;
}
