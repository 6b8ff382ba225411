// What a host's MIDI traffic costs the processor: the benchmark phrase's notes played by the first
// factory program (Deep Sub) through the plug-in processor, with a stream of one kind of message
// added at a given density (a thousand or ten thousand a second, or one every frame), at host
// buffers of 32, 256 and 512 frames, 48 kHz. Prints real-time factors (audio time over the time
// spent in processBlock), the best of several runs, since this machine is shared. Every message of
// a stream carries a value of its own (no repeats): the kinds are a controller no map assigns, the
// pitch bend, channel pressure, polyphonic pressure, the mod wheel, a learned controller (74, on
// the layer-1 low-pass cutoff in the default map) and short notes.
//
//   bench_controller_streams_processor [--seconds S] [--runs N] [--block B] [--stream KIND [--per-second N]]
// --stream plays one stream only (none, or a kind's name with its spaces as dashes: pitch-bend),
// --per-second its density (0: every frame). Instructions counted under callgrind are the firmer
// figure on a shared machine: count only what runs inside the processor's processBlock, with
// --toggle-collect='velmora::SynthBaseProcessor::processBlock(*' (a wider pattern also matches
// the keyboard's processBlock inside it, which toggles the count off again).

#include "platform/clock.h"
#include "processor/velmora_processor.h"
#include "tools/processor_session.h"
#include "tools/render_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::render;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kDeepSub = 0;
// A stream at this density sends a message on every frame.
constexpr int kEveryFrame = 0;

enum class Kind
{
    none,
    unassignedController,
    bend,
    pressure,
    polyPressure,
    modWheel,
    learnedController,
    notes,
};

struct KindName
{
    Kind kind;
    const char* name;
};
constexpr KindName kKinds[] = {
    { Kind::unassignedController, "unassigned CC" }, { Kind::bend, "pitch bend" },
    { Kind::pressure, "channel pressure" },          { Kind::polyPressure, "poly pressure" },
    { Kind::modWheel, "mod wheel" },                 { Kind::learnedController, "learned CC 74" },
    { Kind::notes, "notes" },
};

// The controller no map assigns (3 has no meaning in MIDI either), and the one the default map
// gives the layer-1 low-pass cutoff.
constexpr uint8_t kUnassignedController = 3;
constexpr uint8_t kLearnedController = 74;
// The stream's notes lie far above the phrase's, each held for one message's time.
constexpr uint8_t kStreamNote = 96;

// A value that changes at every message: a triangle over 0..top in steps of `step`.
int triangle(long k, int top, int step)
{
    const long period = 2L * top / step;
    const long i = k % period;
    return int(std::min<long>(i, period - i) * step);
}

Event streamEvent(Kind kind, long k, double t)
{
    switch (kind)
    {
    case Kind::unassignedController: return channelEvent(t, 0xB0, kUnassignedController, uint8_t(triangle(k, 127, 1)));
    case Kind::bend:
    {
        const int v = 4096 + triangle(k, 8192, 37);
        return channelEvent(t, 0xE0, uint8_t(v & 0x7F), uint8_t(v >> 7));
    }
    case Kind::pressure: return channelEvent(t, 0xD0, uint8_t(triangle(k, 127, 1)), 0);
    case Kind::polyPressure: return channelEvent(t, 0xA0, 36, uint8_t(triangle(k, 127, 1)));
    case Kind::modWheel: return channelEvent(t, 0xB0, 1, uint8_t(triangle(k, 127, 1)));
    case Kind::learnedController: return channelEvent(t, 0xB0, kLearnedController, uint8_t(triangle(k, 127, 1)));
    case Kind::notes: return channelEvent(t, k % 2 == 0 ? 0x90 : 0x80, kStreamNote, k % 2 == 0 ? 90 : 0);
    case Kind::none: break;
    }
    return channelEvent(t, 0xB0, kUnassignedController, 0);
}

// The phrase's notes (its own bends and wheel left out) and the stream, in time order.
std::vector<Event> eventsOf(Kind kind, int perSecond, double seconds)
{
    std::vector<Event> events;
    for (const Event& e : phraseEvents())
        if ((e.bytes[0] & 0xE0) == 0x80 && e.seconds < seconds)
            events.push_back(e);
    if (kind != Kind::none)
    {
        const double every = perSecond == kEveryFrame ? 1.0 / kRate : 1.0 / perSecond;
        long k = 0;
        for (double t = 0.0; t < seconds; t += every, ++k)
            events.push_back(streamEvent(kind, k, t));
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
    return events;
}

class PlayingHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setTimeInSamples(position);
        info.setPpqPosition(double(position) / (kRate * 60.0 / 120.0));
        info.setIsPlaying(true);
        return info;
    }
    juce::int64 position = 0;
};

// Seconds of processBlock for the events, in host blocks of `block` frames.
double timeInProcessBlock(const std::vector<Event>& events, int block, double seconds)
{
    std::unique_ptr<VelmoraProcessor> p;
    {
        const QuietStdout quiet(true);
        p = std::make_unique<VelmoraProcessor>();
    }
    p->setCurrentProgram(kDeepSub);
    tools::dispatchPendingMessages();
    PlayingHead head;
    p->setPlayHead(&head);
    p->setPlayConfigDetails(0, 2, kRate, block);
    p->prepareToPlay(kRate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.ensureSize(size_t(block) * 64);
    const int64_t frames = int64_t(seconds * kRate);
    size_t next = 0;
    uint64_t busy = 0;
    for (int64_t start = 0; start < frames; start += block)
    {
        midi.clear();
        for (; next < events.size(); ++next)
        {
            const int64_t frame = int64_t(events[next].seconds * kRate);
            if (frame >= start + block)
                break;
            midi.addEvent(events[next].bytes, events[next].length, int(frame - start));
        }
        buffer.clear();
        head.position = start;
        const uint64_t t0 = platform::monotonicNanos();
        p->processBlock(buffer, midi);
        busy += platform::monotonicNanos() - t0;
        tools::dispatchPendingMessages();
        p->drainLearnedParameters();
    }
    p->releaseResources();
    p->setPlayHead(nullptr);
    return double(busy) * 1e-9;
}

double bestFactor(const std::vector<Event>& events, int block, double seconds, int runs)
{
    double best = 0.0;
    for (int r = 0; r < runs; ++r)
        best = std::max(best, seconds / timeInProcessBlock(events, block, seconds));
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    int runs = 3;
    std::vector<int> blocks { 32, 256, 512 };
    std::string onlyStream;
    int onlyPerSecond = 1000;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::clamp(std::atof(argv[i + 1]), 1.0, kPhraseSeconds);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--block") == 0)
            blocks = { std::clamp(std::atoi(argv[i + 1]), 1, 8192) };
        else if (std::strcmp(argv[i], "--stream") == 0)
            onlyStream = argv[i + 1];
        else if (std::strcmp(argv[i], "--per-second") == 0)
            onlyPerSecond = std::max(0, std::atoi(argv[i + 1]));
    }
    const tools::PrivateSettingsFolder settingsFolder("bench-controller-streams");
    const juce::ScopedJuceInitialiser_GUI juce;

    std::printf("Deep Sub over the phrase's notes, %.0f s at %.0f Hz; real-time factor, best of %d runs\n\n", seconds,
                kRate, runs);
    std::printf("%-18s %-12s", "stream", "per second");
    for (const int block : blocks)
        std::printf(" %9d", block);
    std::printf("\n");
    const auto row = [&](const char* name, Kind kind, int perSecond) {
        const std::string density = kind == Kind::none          ? "-"
                                    : perSecond == kEveryFrame ? "every frame"
                                                               : std::to_string(perSecond);
        std::printf("%-18s %-12s", name, density.c_str());
        std::fflush(stdout);
        const std::vector<Event> events = eventsOf(kind, perSecond, seconds);
        for (const int block : blocks)
        {
            std::printf(" %8.1fx", bestFactor(events, block, seconds, runs));
            std::fflush(stdout);
        }
        std::printf("\n");
    };
    if (onlyStream == "none")
    {
        row("none", Kind::none, 0);
        return 0;
    }
    for (const KindName& k : kKinds)
    {
        std::string dashed = k.name;
        std::replace(dashed.begin(), dashed.end(), ' ', '-');
        if (dashed == onlyStream)
        {
            row(k.name, k.kind, onlyPerSecond);
            return 0;
        }
    }
    if (!onlyStream.empty())
    {
        std::fprintf(stderr, "no stream \"%s\"\n", onlyStream.c_str());
        return 2;
    }
    row("none", Kind::none, 0);
    for (const KindName& k : kKinds)
        for (const int perSecond : { 1000, 10000, kEveryFrame })
            if (!(k.kind == Kind::notes && perSecond == kEveryFrame)) // a note every frame is no song
                row(k.name, k.kind, perSecond);
    return 0;
}
