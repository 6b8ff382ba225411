// velmora-memory: how much memory plug-in instances take in one process, as a host that opens
// several of them sees it. At each rate it builds a first instance and then further ones, each
// prepared and rendering a second of the phrase while the earlier ones live, and prints the heap
// and the resident memory each one added. The instances are the built VST3 bundle's, loaded
// through the framework's VST3 hosting as a host loads them, so that the figures hold the
// wrapper's part and the host side's objects too; --processor builds bare processors instead,
// and the difference is what the wrapper and the host side add. The first instance also pays for
// what the process keeps once for every instance (tables, factory and pack presets, word lists,
// the loaded module); the further ones show what an instance costs on its own.
//
//   velmora-memory [--instances N] [--rate HZ] [--processor | --vst3 BUNDLE] [--hold]
//
// --hold builds N instances at the one rate given and waits for a line on standard input
// before it ends, for a heap profiler or a look at /proc.

#include "processor/velmora_processor.h"
#include "platform/command_line.h"
#include "tools/processor_session.h"
#include "tools/render_common.h"
#include "tools/vst3_host.h"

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
constexpr int kBlock = 256;

// One second of the phrase's notes rendered through a prepared instance in blocks of 256, as a
// host would after loading it.
void renderASecond(juce::AudioProcessor& p, double rate)
{
    juce::AudioBuffer<float> buffer(std::max({ 2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels() }),
                                    kBlock);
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
        buffer.clear();
        p.processBlock(buffer, midi);
        velmora::tools::dispatchPendingMessages();
    }
}

// A new instance (hosted through the bundle, or a bare processor without a host), prepared at
// `rate`, with a second of the phrase rendered; null with a message when the host cannot make one.
std::unique_ptr<juce::AudioProcessor> makeAndRender(velmora::tools::Vst3Host* host, double rate)
{
    std::unique_ptr<juce::AudioProcessor> p;
    {
        const QuietStdout quiet(true);
        if (host != nullptr)
            p = host->create(rate, kBlock);
        else
        {
            p = std::make_unique<VelmoraProcessor>();
            p->setPlayConfigDetails(0, 2, rate, kBlock);
        }
    }
    if (p == nullptr)
    {
        cli::complain("%s", host->error().toRawUTF8());
        return nullptr;
    }
    p->prepareToPlay(rate, kBlock);
    renderASecond(*p, rate);
    return p;
}

struct Figures
{
    double heapMiB;
    double residentMiB;
};

// What building one more instance added; nothing when it could not be built.
std::optional<Figures> measure(std::vector<std::unique_ptr<juce::AudioProcessor>>& instances,
                               velmora::tools::Vst3Host* host, double rate)
{
    const size_t heap0 = heapInUse();
    const size_t rss0 = residentBytes();
    auto instance = makeAndRender(host, rate);
    if (instance == nullptr)
        return std::nullopt;
    instances.push_back(std::move(instance));
    const size_t heap1 = heapInUse();
    const size_t rss1 = residentBytes();
    return Figures { double(heap1) / 1048576.0 - double(heap0) / 1048576.0,
                     double(rss1 > rss0 ? rss1 - rss0 : 0) / 1048576.0 };
}

void usage(std::FILE* to)
{
    std::fprintf(to,
                 "velmora-memory: the heap and resident memory that each plug-in instance adds in one process,\n"
                 "the first one and each further one, at 48 and 96 kHz, through the built VST3 bundle loaded as\n"
                 "a host loads it\n\n"
                 "usage: velmora-memory [--instances N] [--rate HZ] [--processor | --vst3 BUNDLE] [--hold]\n"
                 "  --instances N    instances built at each rate, 1 to 16 (default 3)\n"
                 "  --rate HZ        one rate only, 8000 to 384000\n"
                 "  --processor      bare plug-in processors, without the VST3 wrapper and host\n"
                 "  --vst3 BUNDLE    this VST3 bundle instead of the one the build made\n"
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
    bool bare = false;
    juce::File bundle = velmora::tools::builtVst3Bundle();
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
        if (a == "--processor")
        {
            bare = true;
            continue;
        }
        if (a == "--vst3" && i + 1 < argc)
        {
            bundle = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[++i]));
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
        if (a == "--vst3")
        {
            cli::complain("--vst3 needs a bundle");
            return cli::kUsageError;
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
    std::unique_ptr<velmora::tools::Vst3Host> host;
    if (!bare)
    {
        const QuietStdout quiet(true); // the scan's instance prints its ready line
        host = std::make_unique<velmora::tools::Vst3Host>(bundle);
    }
    if (host != nullptr && !host->ok())
    {
        cli::complain("%s", host->error().toRawUTF8());
        return cli::kRunFailed;
    }
    std::printf("instances %s\n", bare ? "of the bare plug-in processor, without a host"
                                        : ("of " + bundle.getFileName() + " through the framework's VST3 host").toRawUTF8());
    for (const double rate : rates)
    {
        std::vector<std::unique_ptr<juce::AudioProcessor>> instances;
        // What earlier rates freed goes back to the system, so that resident figures start level.
        malloc_trim(0);
        const std::optional<Figures> first = measure(instances, host.get(), rate);
        if (!first)
            return cli::kRunFailed;
        std::printf("at %.0f Hz: first instance %.1f MiB heap, %.1f MiB resident\n", rate, first->heapMiB,
                    first->residentMiB);
        double heap = 0.0, resident = 0.0;
        for (int i = 1; i < count; ++i)
        {
            const std::optional<Figures> more = measure(instances, host.get(), rate);
            if (!more)
                return cli::kRunFailed;
            heap += more->heapMiB;
            resident += more->residentMiB;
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
