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
//   velmora-memory --program-changes N [--rate HZ] [--processor | --vst3 BUNDLE]
//
// --hold builds N instances at the one rate given and waits for a line on standard input
// before it ends, for a heap profiler or a look at /proc.
//
// --program-changes N sends one instance N MIDI program changes and then N program selections
// of the host (setCurrentProgram, from the host's thread), rendering blocks and running the
// message thread's work in between as a host does, and prints its heap after the first 30 of
// each kind and after all N. Then it checks the undo history on a bare processor given the same
// changes (a host cannot reach the undo history): the last 30 loads of each kind undone one by
// one, each bringing back the name and every parameter value of the preset before it, and redone.

#include "processor/velmora_processor.h"
#include "platform/command_line.h"
#include "tools/processor_session.h"
#include "tools/processor_sound.h"
#include "tools/render_common.h"
#include "tools/vst3_host.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::render;
using velmora::tools::Sound;
using velmora::tools::soundOf;
using velmora::tools::differenceOf;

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

// ---------------------------------------------------------------- program changes

// Loads of each kind whose undo is checked, and the heap is first measured after.
constexpr int kUndoneLoads = 30;
// A program change that shows no effect within this time failed.
constexpr double kChangeTimeoutSeconds = 5.0;

enum class ChangeKind
{
    midi,
    hostSelection
};

const char* kindName(ChangeKind kind)
{
    return kind == ChangeKind::midi ? "MIDI program changes" : "host program selections";
}

// Blocks of silence, with the host's MIDI, and the message thread's work between them, as a
// host's audio and message loops give them.
class HostLoop
{
public:
    explicit HostLoop(juce::AudioProcessor& processor)
        : p(processor),
          buffer(std::max({ 2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels() }), kBlock)
    {
        midi.ensureSize(256);
    }

    void block(const juce::MidiMessage* message = nullptr)
    {
        midi.clear();
        if (message != nullptr)
            midi.addEvent(*message, 0);
        buffer.clear();
        p.processBlock(buffer, midi);
        velmora::tools::dispatchPendingMessages();
    }

    // Blocks and message work for about `seconds` of wall time (the plug-in's timers run meanwhile).
    void idle(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do
        {
            block();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < end);
    }

private:
    juce::AudioProcessor& p;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// Every parameter's value as the host sees it: any two presets of the library differ in several.
std::vector<float> hostValues(juce::AudioProcessor& p)
{
    std::vector<float> values;
    for (const juce::AudioProcessorParameter* parameter : p.getParameters())
        values.push_back(parameter->getValue());
    return values;
}

// Host blocks until the host sees other values than `before`; false after kChangeTimeoutSeconds.
bool waitForNewValues(juce::AudioProcessor& p, HostLoop& loop, const std::vector<float>& before)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kChangeTimeoutSeconds);
    do
    {
        loop.block();
        if (hostValues(p) != before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Change `index` of a kind: a MIDI program change in a host block, or the host's program
// selection. A bare processor's message thread is this one: it takes a MIDI program change up at
// once, and the host selects programs from a thread of its own; a hosted plug-in's timer takes
// MIDI program changes up, and this thread is the host's. False when the change showed no effect
// in time.
bool changeProgram(juce::AudioProcessor& p, HostLoop& loop, ChangeKind kind, int index, bool bare)
{
    const std::vector<float> before = hostValues(p);
    if (kind == ChangeKind::hostSelection)
    {
        // Every factory program in turn, never the current one (which a host would not select again).
        int program = index % p.getNumPrograms();
        if (program == p.getCurrentProgram())
            program = (program + 1) % p.getNumPrograms();
        if (bare)
            std::thread([&p, program] { p.setCurrentProgram(program); }).join();
        else
            p.setCurrentProgram(program);
        // The state is installed, and the undo step filed, on the message thread.
        loop.idle(0.004);
        return waitForNewValues(p, loop, before);
    }

    const auto message = juce::MidiMessage::programChange(1, index % 128);
    loop.block(&message);
    if (auto* processor = bare ? dynamic_cast<SynthBaseProcessor*>(&p) : nullptr)
        processor->takePendingProgram();
    return waitForNewValues(p, loop, before);
}

struct HeapFigures
{
    double heapAfterFirst = 0.0;
    double heapAfterAll = 0.0;
    double residentAfterFirst = 0.0;
    double residentAfterAll = 0.0;
    double seconds = 0.0;
};

double mebibytes(size_t bytes)
{
    return double(bytes) / 1048576.0;
}

// `count` changes of a kind, with the heap after the first kUndoneLoads and after all; `afterEach`
// sees each change done. Empty when a change failed.
std::optional<HeapFigures> changePrograms(juce::AudioProcessor& p, HostLoop& loop, ChangeKind kind, int count,
                                          bool bare, const std::function<void()>& afterEach)
{
    HeapFigures figures;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
    {
        bool changed = false;
        {
            const QuietStdout quiet(true);
            changed = changeProgram(p, loop, kind, i, bare);
        }
        if (!changed)
        {
            cli::complain("%s: change %d showed no effect within %.0f s", kindName(kind), i + 1, kChangeTimeoutSeconds);
            return std::nullopt;
        }
        if (afterEach)
            afterEach();
        if (i + 1 == std::min(kUndoneLoads, count) || i + 1 == count)
        {
            // Whatever the message thread still has to do for this change is done first.
            loop.idle(0.05);
            const double heap = mebibytes(heapInUse());
            const double resident = mebibytes(residentBytes());
            if (i + 1 == std::min(kUndoneLoads, count))
            {
                figures.heapAfterFirst = heap;
                figures.residentAfterFirst = resident;
            }
            figures.heapAfterAll = heap;
            figures.residentAfterAll = resident;
        }
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return figures;
}

// Undoes the last kUndoneLoads loads one by one (each must bring back the sound before it) and
// redoes them. `sounds` holds the sound before the first of them and after each. False, with a
// message, at the first step that fails.
bool undoAndRedo(VelmoraProcessor& p, HostLoop& loop, ChangeKind kind, const std::deque<Sound>& sounds)
{
    juce::UndoManager& undo = *p.getUndoManager();
    const int steps = int(sounds.size()) - 1;
    const QuietStdout quiet(true);
    for (int k = 1; k <= steps; ++k)
    {
        if (!undo.canUndo() || !undo.undo())
        {
            cli::complain("%s: undo %d of %d is not possible", kindName(kind), k, steps);
            return false;
        }
        loop.block();
        const juce::String difference = differenceOf(p, soundOf(p), sounds[size_t(steps - k)]);
        if (difference.isNotEmpty())
        {
            cli::complain("%s: after undo %d of %d %s", kindName(kind), k, steps, difference.toRawUTF8());
            return false;
        }
    }
    for (int k = 1; k <= steps; ++k)
    {
        if (!undo.canRedo() || !undo.redo())
        {
            cli::complain("%s: redo %d of %d is not possible", kindName(kind), k, steps);
            return false;
        }
        loop.block();
        const juce::String difference = differenceOf(p, soundOf(p), sounds[size_t(k)]);
        if (difference.isNotEmpty())
        {
            cli::complain("%s: after redo %d of %d %s", kindName(kind), k, steps, difference.toRawUTF8());
            return false;
        }
    }
    return true;
}

void printFigures(ChangeKind kind, int count, const HeapFigures& f)
{
    std::printf("  %s: heap %.1f MiB after the first %d, %.1f MiB after %d (%+.2f MiB); resident %.1f and %.1f MiB "
                "(%+.2f MiB); %.0f s\n",
                kindName(kind), f.heapAfterFirst, std::min(kUndoneLoads, count), f.heapAfterAll, count,
                f.heapAfterAll - f.heapAfterFirst, f.residentAfterFirst, f.residentAfterAll,
                f.residentAfterAll - f.residentAfterFirst, f.seconds);
    std::fflush(stdout);
}

// The heap figures of one instance (hosted, or bare when `host` is null) and the undo check on a
// bare processor (the measured one when it is bare).
int measureProgramChanges(velmora::tools::Vst3Host* host, double rate, int count, const juce::String& source)
{
    std::printf("%d program changes of each kind, one instance %s at %.0f Hz, blocks of %d:\n", count,
                source.toRawUTF8(), rate, kBlock);
    std::fflush(stdout);

    std::unique_ptr<juce::AudioProcessor> instance = makeAndRender(host, rate);
    if (instance == nullptr)
        return cli::kRunFailed;
    auto* bare = dynamic_cast<VelmoraProcessor*>(instance.get());
    std::unique_ptr<VelmoraProcessor> checked;
    if (bare == nullptr)
    {
        const QuietStdout quiet(true);
        checked = std::make_unique<VelmoraProcessor>();
        checked->setPlayConfigDetails(0, 2, rate, kBlock);
        checked->prepareToPlay(rate, kBlock);
        bare = checked.get();
    }

    const ChangeKind kinds[2] = { ChangeKind::midi, ChangeKind::hostSelection };
    if (checked != nullptr)
    {
        // The hosted instance: the plug-in's own timer takes MIDI program changes up, and the
        // host selects programs on its message thread, which is not the plug-in's.
        HostLoop loop(*instance);
        for (const ChangeKind kind : kinds)
        {
            const std::optional<HeapFigures> figures = changePrograms(*instance, loop, kind, count, false, {});
            if (!figures)
                return cli::kRunFailed;
            printFigures(kind, count, *figures);
        }
    }

    // The undo check (on the measured instance when it is bare, its figures printed as it goes).
    HostLoop checkLoop(*bare);
    for (const ChangeKind kind : kinds)
    {
        std::deque<Sound> sounds { soundOf(*bare) };
        const auto keep = [&] {
            sounds.push_back(soundOf(*bare));
            if (sounds.size() > size_t(kUndoneLoads) + 1)
                sounds.pop_front();
        };
        const std::optional<HeapFigures> f = changePrograms(*bare, checkLoop, kind, count, true, keep);
        if (!f)
            return cli::kRunFailed;
        if (checked == nullptr)
            printFigures(kind, count, *f);
        juce::UndoManager& undo = *bare->getUndoManager();
        std::printf("  undo history after the %s: %d steps holding %d units (at least 30 steps are kept, more "
                    "only within 30000 units)\n",
                    kindName(kind), undo.getUndoDescriptions().size(), undo.getNumberOfUnitsTakenUpByStoredCommands());
        if (!undoAndRedo(*bare, checkLoop, kind, sounds))
            return cli::kRunFailed;
        std::printf("  the last %d of them undone one by one, each bringing back the name and every parameter of "
                    "the preset before it, and redone%s\n",
                    int(sounds.size()) - 1, checked != nullptr ? " (on a bare processor given the same changes)" : "");
        std::fflush(stdout);
    }
    return 0;
}

void usage(std::FILE* to)
{
    std::fprintf(to,
                 "velmora-memory: the heap and resident memory that each plug-in instance adds in one process,\n"
                 "the first one and each further one, at 48 and 96 kHz, through the built VST3 bundle loaded as\n"
                 "a host loads it\n\n"
                 "usage: velmora-memory [--instances N] [--rate HZ] [--processor | --vst3 BUNDLE] [--hold]\n"
                 "       velmora-memory --program-changes N [--rate HZ] [--processor | --vst3 BUNDLE]\n"
                 "  --instances N    instances built at each rate, 1 to 16 (default 3)\n"
                 "  --rate HZ        one rate only, 8000 to 384000\n"
                 "  --processor      bare plug-in processors, without the VST3 wrapper and host\n"
                 "  --vst3 BUNDLE    this VST3 bundle instead of the one the build made\n"
                 "  --hold           build the instances at the one rate, then wait for a line on standard\n"
                 "                   input (for a heap profiler)\n"
                 "  --program-changes N\n"
                 "                   one instance, at one rate (48000 unless --rate): N MIDI program changes,\n"
                 "                   then N program selections of the host, with the heap after the first 30\n"
                 "                   and after N of each kind; then the last 30 loads of each kind undone and\n"
                 "                   redone on a bare processor given the same changes (exit code 1 when one\n"
                 "                   does not bring back the preset before it); N from 30 to 1000000\n"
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
    int programChanges = 0;
    bool rateGiven = false;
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
        if ((a == "--instances" || a == "--rate" || a == "--program-changes") && i + 1 < argc)
        {
            const std::optional<double> value = cli::parseNumber(argv[++i]);
            const bool whole = value && *value == std::floor(*value);
            if (a == "--instances" && whole && *value >= 1 && *value <= 16)
                count = int(*value);
            else if (a == "--program-changes" && whole && *value >= kUndoneLoads && *value <= 1000000)
                programChanges = int(*value);
            else if (a == "--rate" && value && *value >= 8000.0 && *value <= 384000.0)
            {
                rates = { *value };
                rateGiven = true;
            }
            else
            {
                cli::complain("%s needs %s", a.c_str(),
                              a == "--rate"        ? "a rate from 8000 to 384000"
                              : a == "--instances" ? "a whole number from 1 to 16"
                                                   : "a whole number from 30 to 1000000");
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
    if (programChanges > 0 && hold)
    {
        cli::complain("--program-changes and --hold do not go together");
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
    if (programChanges > 0)
        return measureProgramChanges(host.get(), rateGiven ? rates.front() : 48000.0, programChanges,
                                     bare ? juce::String("of the bare plug-in processor")
                                          : "of " + bundle.getFileName() + " through the framework's VST3 host");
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
