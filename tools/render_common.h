#pragma once
// What the render tools share: the MIDI file reader, where rendered audio goes, the 30-second
// benchmark phrase (its notes, parameter settings and modulation routings), the memory figures
// the benchmark prints, and the command line with its checks and its run. Each renderer brings
// its own WAV writer.

#include "platform/command_line.h"
#include "platform/input_file.h"
#include "platform/number_text.h"
#include "platform/output_file.h"
#include "platform/random_seed.h"
#include "tools/midi_file_reader.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::render
{
// ---------------------------------------------------------------- rendered audio

// Where a render's audio goes, block by block, so that a render of any length needs no more
// memory than a block. write and finish throw std::runtime_error when the audio cannot be kept
// (a full disk); a sink destroyed without finish leaves no file behind.
class AudioSink
{
public:
    virtual ~AudioSink() = default;
    virtual void write(const float* left, const float* right, int frames) = 0;
    virtual void finish() = 0;
};

// ---------------------------------------------------------------- the benchmark phrase

constexpr double kPhraseSeconds = 30.0;

inline std::vector<Event> phraseEvents()
{
    std::vector<Event> events;
    // A bass riff of overlapping notes: every 0.5 s a new note, each held 0.75 s, so two
    // notes always overlap and each new one arrives legato.
    static const uint8_t riff[] = { 36, 43, 38, 45, 41, 48, 40, 47, 33, 40, 35, 42 };
    int step = 0;
    for (double t = 0.05; t + 0.75 < kPhraseSeconds - 1.0; t += 0.5, ++step)
    {
        const uint8_t note = riff[step % std::size(riff)];
        const uint8_t velocity = uint8_t(70 + 10 * (step % 5));
        events.push_back(channelEvent(t, 0x90, note, velocity));
        events.push_back(channelEvent(t + 0.75, 0x80, note, 64));
    }
    // Pitch-bend sweep (4 s period) and mod-wheel sweep (6 s period).
    for (double t = 0.0; t < kPhraseSeconds; t += 0.01)
    {
        const int bend = std::clamp(int(8192.0 + 4000.0 * std::sin(2.0 * M_PI * t / 4.0)), 0, 16383);
        events.push_back(channelEvent(t, 0xE0, uint8_t(bend & 0x7F), uint8_t(bend >> 7)));
    }
    for (double t = 0.0; t < kPhraseSeconds; t += 0.02)
    {
        const double phase = std::fmod(t, 6.0) / 6.0;
        const int wheel = int(127.0 * (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase));
        events.push_back(channelEvent(t + 0.001, 0xB0, 1, uint8_t(wheel)));
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
    return events;
}

// Parameter settings of the phrase, applied over the descriptors' defaults; the phrase also
// plays duophonic with legato on both layers, glide on legato and the compressor on, and
// switches the chorus to its expanded model half-way.
struct PhraseSetting
{
    const char* id;
    float value;
};

inline constexpr PhraseSetting kPhraseSettings[] = {
    { "synth1Osc1Level", 0.8f },      { "synth1Osc2Level", 0.6f },      { "synth1SubLevel", 0.6f },
    { "synth1NoiseLevel", 0.25f },    { "synth1OscWave", 4.0f },        { "synth1Osc2Detune", 0.02f },
    { "synth1SubWave", 1.0f },        { "synth1LowPassCutoff", 0.45f }, { "synth1LowPassRes", 0.6f },
    { "synth1LowPassEGAmt", 0.5f },   { "synth1HighPassCutoff", 0.1f }, { "synth1FilterDecay", 0.35f },
    { "synth1FilterSustain", 0.3f },  { "synth1AmpAttack", 0.02f },     { "synth1AmpRelease", 0.3f },
    { "synth1SatDrive", 0.4f },       { "synth1SatType", 1.0f },        { "synth1DelayTime", 0.35f },
    { "synth1DelayFeedback", 0.55f }, { "synth1DelayMix", 0.3f },       { "synth1Glide", 0.45f },
    { "synth1Lfo1Rate", 0.5f },       { "synth2Osc1Level", 0.7f },      { "synth2Osc2Level", 0.5f },
    { "synth2SubLevel", 0.5f },       { "synth2NoiseLevel", 0.2f },     { "synth2OscWave", 5.0f },
    { "synth2OscDutyCycle", 0.3f },   { "synth2LowPassCutoff", 0.55f }, { "synth2LowPassRes", 0.5f },
    { "synth2LowPassEGAmt", 0.4f },   { "synth2FilterDecay", 0.4f },    { "synth2SatDrive", 0.3f },
    { "synth2SatType", 2.0f },        { "synth2ChorusMix", 0.5f },      { "synth2ChorusDepth", 0.6f },
    { "synth2Glide", 0.45f },         { "synth2Random1Rate", 0.6f },    { "synth1MixerPan", 0.3f },
    { "synth2MixerPan", 0.7f },       { "compThreshold", 0.3f },        { "compRatio", 0.5f },
    { "synthVolumeParam", 0.6f },
};

// Modulation routings of the phrase, by source and destination position.
struct PhraseRoute
{
    int source;
    int destination;
    float amount;
    bool bipolar;
};

inline constexpr PhraseRoute kPhraseRoutes[] = {
    { 7, 8, 0.3f, true },    // "LFO 1" -> "Synth 1 LPF Cutoff"
    { 14, 52, 0.4f, false }, // "Cntrl 2" "Mod Env" -> "Synth 2 LPF Cutoff"
    { 2, 107, 0.8f, false }, // "Modwheel" -> "Synth 1 Osc Spread"
    { 18, 46, 0.3f, true },  // "Cntrl 2" "Random 1" -> "Synth 2 Osc 2 Level"
};

// Test sounds: settings applied over the phrase's own (--sound NAME), so that render
// comparisons also cover the corners the phrase leaves alone.
struct TestSound
{
    const char* name;
    std::vector<PhraseSetting> settings;
};

inline const std::vector<TestSound>& testSounds()
{
    static const std::vector<TestSound> sounds = {
        { "bright",
          { { "synth1OscWave", 1.0f }, { "synth2OscWave", 3.0f }, { "synth1OscHardSync", 1.0f },
            { "synth1LowPassCutoff", 0.9f }, { "synth1LowPassRes", 0.95f }, { "synth1HighPassCutoff", 0.3f },
            { "synth1HighPassRes", 0.8f }, { "synth2LowPassRes", 1.0f }, { "synth1SatDrive", 1.0f },
            { "synth1SatType", 3.0f }, { "synth2SatType", 0.0f }, { "synth1SubWave", 2.0f },
            { "synth2Osc2Detune", 0.3f }, { "compType", 0.0f } } },
        { "effects",
          { { "synth1DelayMix", 0.8f }, { "synth1DelayFeedback", 0.9f }, { "synth1DelayTime", 0.1f },
            { "synth1DelaySync", 1.0f }, { "synth2ChorusMix", 1.0f }, { "synth2ChorusDepth", 1.0f },
            { "synth1AmpRelease", 0.9f }, { "synth2AmpRelease", 0.8f }, { "compThreshold", 0.05f },
            { "compRatio", 1.0f }, { "compAttack", 0.0f } } },
        { "modulated",
          { { "synth1Lfo1Wave", 4.0f }, { "synth1Lfo1Rate", 0.9f }, { "synth1Lfo1Sync", 1.0f },
            { "synth2Random1Mode", 2.0f }, { "synth2Random1Slew", 0.7f }, { "synth1SubFilterMode", 2.0f },
            { "synth1SubRes", 0.9f }, { "synth1SubCutoff", 0.3f }, { "synth1SubEGAmt", 0.8f },
            { "synth2ModDelay", 0.2f }, { "synth2ModAttack", 0.3f }, { "synth1Osc2Phase", 0.25f },
            { "synth1OscKeyReset", 1.0f }, { "synth2OscDutyCycle", 0.1f } } },
    };
    return sounds;
}

// The test sound --sound selected, or null for the phrase as it is.
inline const TestSound* renderSound = nullptr;

// --vst3: render through the built VST3 bundle, loaded as a host loads it.
inline bool renderThroughVst3 = false;

// ---------------------------------------------------------------- memory

inline size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

inline size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * 4096u;
}

// ---------------------------------------------------------------- quiet building

// Keeps standard output off while it lives (the benchmark builds many instances, and each
// build prints its ready line).
class QuietStdout
{
public:
    explicit QuietStdout(bool quiet)
    {
        if (!quiet)
            return;
        std::fflush(stdout);
        saved = dup(1);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0)
        {
            dup2(devNull, 1);
            close(devNull);
        }
    }
    ~QuietStdout()
    {
        if (saved < 0)
            return;
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved = -1;
};

// ---------------------------------------------------------------- runs

struct Timing
{
    double audioSeconds;
    double wallSeconds;
    double factor() const { return wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0; }
};

// The sound to render instead of the phrase's own (through the processor only): a factory
// program, a preset of the library by name, then parameter values, each "ID=VALUE" with the
// value as the text the host shows or reads ("800 Hz", "Sawtooth"), or "ID=raw:NUMBER" with the
// plain value in the parameter's own range.
struct SoundChoice
{
    int program = -1;
    std::string preset;
    std::vector<std::string> params;
    bool any() const { return program >= 0 || !preset.empty() || !params.empty(); }
};

// A sound the command line asked for that cannot be had (no such parameter, preset or value):
// the command line is wrong, not the render.
struct SoundChoiceError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// One timed render: rate, host block, whether the phrase plays, where the audio goes (or
// nullptr), the MIDI file's events (or nullptr for the phrase), length, quiet building and the
// sound. A sound that cannot be set up, or audio that cannot be kept, throws std::runtime_error
// with the reason.
using TimedRender = std::function<Timing(double rate, int block, bool phrase, AudioSink* out,
                                         const std::vector<Event>* midi, double seconds, bool quiet,
                                         const SoundChoice& sound)>;

// The heap a further instance takes, at 48 and 96 kHz (the effect lines grow with the rate), and
// its resident memory at the first rate only. A first instance is built before the one measured:
// it pays for what the process keeps once for all (tables, presets, the loaded module), which is
// not what each instance costs. makeAndRender(rate) builds an instance, renders a second with it
// and returns it, so that it lives until the figures are read. `what` names the instances.
template <class MakeAndRender>
void printMemoryPerInstance(const char* what, MakeAndRender&& makeAndRender)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        const auto first = makeAndRender(rate);
        const size_t heap0 = heapInUse();
        const size_t rss0 = residentBytes();
        const auto instance = makeAndRender(rate);
        const size_t heap1 = heapInUse();
        const size_t rss1 = residentBytes();
        const double heap = double(heap1 - heap0) / 1048576.0;
        if (rate == 48000.0)
            std::printf("memory per further instance (%s) at %.0f Hz: %.1f MiB heap, %.1f MiB resident\n", what,
                        rate, heap, double(rss1 > rss0 ? rss1 - rss0 : 0) / 1048576.0);
        else
            std::printf("memory per further instance (%s) at %.0f Hz: %.1f MiB heap\n", what, rate, heap);
    }
    std::printf("\n");
}

// The benchmark's table of real-time factors over rates and block sizes: the phrase, silence
// from the start, and an idle instance (silence after its first seconds, when it rests), with
// the share of one core that idle instance takes.
inline void printRealTimeTable(const TimedRender& timedRender)
{
    constexpr double kWarmUpSeconds = 5.0;
    std::printf("%-9s %-7s %12s %12s %12s %10s\n", "rate", "block", "phrase (x)", "silence (x)", "idle (x)",
                "idle core");
    for (double rate : { 44100.0, 48000.0 })
        for (int block : { 32, 256, 1024 })
        {
            const Timing p = timedRender(rate, block, true, nullptr, nullptr, kPhraseSeconds, true, {});
            const Timing s = timedRender(rate, block, false, nullptr, nullptr, kPhraseSeconds, true, {});
            const Timing w = timedRender(rate, block, false, nullptr, nullptr, kWarmUpSeconds, true, {});
            const Timing idle { s.audioSeconds - w.audioSeconds, std::max(s.wallSeconds - w.wallSeconds, 1e-9) };
            std::printf("%-9.0f %-7d %12.1f %12.1f %12.0f %9.3f%%\n", rate, block, p.factor(), s.factor(),
                        idle.factor(), 100.0 / idle.factor());
            std::fflush(stdout);
        }
}

// The host's block sizes in a render: one size throughout, or, for kRandomBlocks (--block
// random), a size from 1 to kRandomBlocksLargest drawn for every block, as a host whose buffer
// changes at every call; the draws are the same in every run.
inline constexpr int kRandomBlocks = 0;
inline constexpr int kRandomBlocksLargest = 1024;

class HostBlockSizes
{
public:
    explicit HostBlockSizes(int block) : block(block) {}
    // What prepareToPlay announces: the largest block.
    int largest() const { return block == kRandomBlocks ? kRandomBlocksLargest : block; }
    int next() { return block == kRandomBlocks ? draw(random) : block; }

private:
    int block;
    std::mt19937 random { 20231 };
    std::uniform_int_distribution<int> draw { 1, kRandomBlocksLargest };
};

inline std::string blockSizesText(int block)
{
    return block == kRandomBlocks ? "random sizes up to " + std::to_string(kRandomBlocksLargest)
                                  : std::to_string(block);
}

// ---------------------------------------------------------------- command line

// The longest render the tools take: a day. Renders stream to disk, so the limit is one of sense
// (and of the time a render takes), not of memory.
constexpr double kMaxRenderSeconds = 86400.0;

// What one renderer is: its name and summary for --help, how its audio was made (after the
// sample rate in the closing line), whether it can take a program, preset or parameters, its
// render and benchmark, and its WAV writer. openWav returns nullptr with a message and writes
// nothing.
struct RenderTool
{
    const char* name;
    const char* summary;
    const char* how;
    bool choosesSounds;
    TimedRender timedRender;
    std::function<void()> runBench;
    std::function<std::unique_ptr<AudioSink>(const std::string& path, double rate, bool asFloat, int64_t frames,
                                             std::string& error)>
        openWav;
};

inline void usage(const RenderTool& tool)
{
    std::printf("%s: %s\n\n"
                "usage: %s [options]\n"
                "  --out FILE       WAV file to write (default velmora.wav); it is replaced once the render\n"
                "                   is complete, and a symbolic link is followed (the file it names is\n"
                "                   replaced, the link stays)\n"
                "  --midi FILE      render a standard MIDI file (format 0 or 1, at most 16 MiB) instead of\n"
                "                   the built-in phrase\n"
                "  --rate HZ        sample rate, a whole number from 8000 to 192000 (default 48000)\n"
                "  --block N        host block size in frames, 1..8192 (default 256), or random: a size\n"
                "                   from 1 to 1024 for every block, the same sizes in every run\n"
                "  --seconds S      length, above 0 and up to 86400 (default: the phrase, or the MIDI\n"
                "                   file plus 2 s)\n"
                "  --float          32-bit float WAV instead of 16-bit\n"
                "  --silence        render no notes (the idle cost)\n"
                "  --sound NAME     the phrase with a test sound: bright, effects or modulated\n"
                "  --seed N         fixed seed for noise, dither and random steps (default: the clock)\n"
                "%s"
                "  --bench          print real-time factors and memory, write nothing\n"
                "  --batch FILE     render every line of FILE in this one run, as one run per line would:\n"
                "                   each line holds one render's options (its own --out); words are\n"
                "                   separated by spaces, a word in double quotes may hold them (\\\" and\n"
                "                   \\\\ inside); blank lines and lines starting with # are skipped. Every\n"
                "                   line is checked before anything is rendered; the first render that\n"
                "                   fails ends the run. Takes no other option\n"
                "  --help           print this and exit\n"
                "Exit code 0 on success, 1 when the render fails, 2 when the command line is wrong.\n",
                tool.name, tool.summary, tool.name,
                tool.choosesSounds
                    ? "  --vst3           render through the built VST3 bundle, loaded as a host loads it\n"
                      "  --program N      play factory program N instead of the phrase's own sound\n"
                      "  --preset NAME    play the factory, pack or user preset of that name\n"
                      "  --param ID=VALUE set a parameter after the program or preset (repeatable); VALUE is\n"
                      "                   what the parameter shows, read as a host reads a typed text: 800 Hz,\n"
                      "                   1.5 kHz, 2k, 50ms, 0,25s, 5.55; a switch one of its texts (Sawtooth,\n"
                      "                   +1, -1 Linked). ID=raw:NUMBER gives the plain value in the parameter's\n"
                      "                   own range instead (raw:0.3; a switch's position, raw:2)\n"
                    : "");
}

// One render as its options give it.
struct RenderRequest
{
    SoundChoice sound;
    std::string outPath = "velmora.wav";
    std::string midiPath;
    double rate = 48000.0;
    int block = 256;
    double seconds = -1.0;
    std::string secondsText;
    bool asFloat = false;
    bool bench = false;
    bool silence = false;
    bool help = false;
    bool vst3 = false;
    const TestSound* testSound = nullptr;
    std::optional<unsigned> seed;
    std::string batchPath;
};

// Reads one render's options into r. A line of a batch file takes no --help, --bench or --batch.
// Returns -1 when the options are in order, else the exit code (after saying why).
inline int parseRenderOptions(const std::vector<std::string>& args, const RenderTool& tool, bool batchLine,
                              RenderRequest& r)
{
    const int argc = int(args.size());
    for (int i = 0; i < argc; ++i)
    {
        const std::string a = args[size_t(i)];
        std::optional<std::string> missing;
        const auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc)
            {
                missing = name;
                return {};
            }
            return args[size_t(++i)];
        };
        // A name that is empty names nothing: never the working folder, never "no file".
        const auto name = [&](const char* option, const char* what) -> std::optional<std::string> {
            const std::string text = value(option);
            if (!missing && text.empty())
            {
                cli::complain("%s needs %s, not an empty text", option, what);
                return std::nullopt;
            }
            return text;
        };
        if (batchLine && (cli::isHelpOption(a) || a == "--bench" || a == "--batch"))
        {
            cli::complain("%s cannot stand in a batch line", a.c_str());
            return cli::kUsageError;
        }
        if (cli::isHelpOption(a))
        {
            r.help = true;
            return -1;
        }
        else if (a == "--batch")
        {
            const auto v = name("--batch", "a file name");
            if (!v)
                return cli::kUsageError;
            r.batchPath = *v;
        }
        else if (a == "--out")
        {
            const auto v = name("--out", "a file name");
            if (!v)
                return cli::kUsageError;
            r.outPath = *v;
        }
        else if (a == "--midi")
        {
            const auto v = name("--midi", "a file name");
            if (!v)
                return cli::kUsageError;
            r.midiPath = *v;
        }
        else if (a == "--rate")
        {
            const std::string text = value("--rate");
            if (!missing)
            {
                // A WAV file holds a whole number of frames per second.
                const auto v = cli::integerOption(a, text, "a sample rate in Hz", 8000, 192000);
                if (!v)
                    return cli::kUsageError;
                r.rate = double(*v);
            }
        }
        else if (a == "--block")
        {
            const std::string text = value("--block");
            if (!missing && text == "random")
                r.block = kRandomBlocks;
            else if (!missing)
            {
                const auto v = cli::integerOption(a, text, "a block size in frames", 1, 8192);
                if (!v)
                    return cli::kUsageError;
                r.block = int(*v);
            }
        }
        else if (a == "--seconds")
        {
            const std::string text = value("--seconds");
            if (!missing)
            {
                const auto v = cli::numberOption(a, text, "a length in seconds", 0.0, kMaxRenderSeconds, true);
                if (!v)
                    return cli::kUsageError;
                r.seconds = *v;
                r.secondsText = text;
            }
        }
        else if (a == "--float")
            r.asFloat = true;
        else if (a == "--bench")
            r.bench = true;
        else if (a == "--vst3")
            r.vst3 = true;
        else if (a == "--silence")
            r.silence = true;
        else if (a == "--program")
        {
            const std::string text = value("--program");
            if (!missing)
            {
                const auto v = cli::integerOption(a, text, "a factory program number", 0, 100000);
                if (!v)
                    return cli::kUsageError;
                r.sound.program = int(*v);
            }
        }
        else if (a == "--preset")
        {
            const auto v = name("--preset", "a preset name");
            if (!v)
                return cli::kUsageError;
            r.sound.preset = *v;
        }
        else if (a == "--param")
        {
            const std::string setting = value("--param");
            if (!missing && (setting.find('=') == std::string::npos || setting.front() == '='))
            {
                cli::complain("--param needs ID=VALUE, not \"%s\"", setting.c_str());
                return cli::kUsageError;
            }
            if (!missing)
                r.sound.params.push_back(setting);
        }
        else if (a == "--sound")
        {
            const std::string text = value("--sound");
            // The last --sound decides, and each must be one of the names.
            const TestSound* chosen = nullptr;
            for (const TestSound& t : testSounds())
                if (text == t.name)
                    chosen = &t;
            if (!missing && chosen == nullptr)
            {
                cli::complain("--sound takes bright, effects or modulated, not \"%s\"", text.c_str());
                return cli::kUsageError;
            }
            r.testSound = chosen;
        }
        else if (a == "--seed")
        {
            const std::string text = value("--seed");
            if (!missing)
            {
                const auto v = cli::integerOption(a, text, "a seed", 0, 4294967295LL);
                if (!v)
                    return cli::kUsageError;
                r.seed = unsigned(*v);
            }
        }
        else
            return cli::unknownOption(a);
        if (missing)
        {
            cli::complain("%s needs a value", missing->c_str());
            return cli::kUsageError;
        }
    }
    if (!r.batchPath.empty() && argc != 2)
    {
        cli::complain("--batch takes no other option: each line of the file holds its render's own");
        return cli::kUsageError;
    }
    if (r.vst3 && !tool.choosesSounds)
    {
        cli::complain("--vst3 needs the plug-in (velmora-render, not the engine-only build)");
        return cli::kUsageError;
    }
    if (r.sound.any() && !tool.choosesSounds)
    {
        cli::complain("--program, --preset and --param need the plug-in processor "
                      "(velmora-render, not the engine-only build)");
        return cli::kUsageError;
    }
    if (r.seconds > 0.0 && int64_t(r.seconds * r.rate) < 1)
    {
        cli::complain("--seconds %s at %.0f Hz is less than one sample", r.secondsText.c_str(), r.rate);
        return cli::kUsageError;
    }
    return -1;
}

// Renders one request (or benchmarks) as a process of its own would: the seed, test sound and
// hosting it names, a fresh instance. Returns the exit code.
inline int runRender(RenderRequest r, const RenderTool& tool)
{
    platform::setInjectedRandomSeed(r.seed);
    renderSound = r.testSound;
    renderThroughVst3 = r.vst3;
    if (r.bench)
    {
        tool.runBench();
        return 0;
    }

    std::vector<Event> midi;
    const bool fromFile = !r.midiPath.empty();
    if (fromFile)
    {
        std::string error;
        if (!readMidiFile(r.midiPath, midi, error))
        {
            cli::complain("%s", error.c_str());
            return cli::kRunFailed;
        }
        if (r.seconds < 0.0)
        {
            r.seconds = (midi.empty() ? 0.0 : midi.back().seconds) + 2.0;
            if (!(r.seconds <= kMaxRenderSeconds))
            {
                cli::complain("%s lasts %.0f s, more than the %.0f s a render may take; give --seconds",
                              r.midiPath.c_str(), r.seconds - 2.0, kMaxRenderSeconds);
                return cli::kUsageError;
            }
        }
    }
    if (r.seconds < 0.0)
        r.seconds = kPhraseSeconds;

    const int64_t frames = int64_t(r.seconds * r.rate);
    Timing t {};
    try
    {
        std::string error;
        const std::unique_ptr<AudioSink> sink = tool.openWav(r.outPath, r.rate, r.asFloat, frames, error);
        if (sink == nullptr)
        {
            cli::complain("%s", error.c_str());
            return cli::kRunFailed;
        }
        t = tool.timedRender(r.rate, r.block, !r.silence, sink.get(), fromFile ? &midi : nullptr, r.seconds, false,
                             r.sound);
        sink->finish();
    }
    catch (const SoundChoiceError& error)
    {
        cli::complain("%s", error.what());
        return cli::kUsageError;
    }
    catch (const std::exception& error)
    {
        cli::complain("%s", error.what());
        return cli::kRunFailed;
    }
    std::printf("wrote %s: %.1f s at %.0f Hz%s, host blocks of %s, rendered %.1fx real time\n", r.outPath.c_str(),
                t.audioSeconds, r.rate, renderThroughVst3 ? " through the VST3 bundle in a host" : tool.how,
                blockSizesText(r.block).c_str(), t.factor());
    return 0;
}

// The largest batch file read: far more lines than any library holds.
constexpr size_t kMaxBatchFileBytes = size_t(16) << 20;

// A batch line's words: separated by spaces or tabs; a word in double quotes may hold them, with
// \" and \\ for a quote and a backslash. Returns false on an unclosed quote.
inline bool splitBatchLine(const std::string& line, std::vector<std::string>& words)
{
    words.clear();
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        if (line[i] == '"')
        {
            for (++i;; ++i)
            {
                if (i >= line.size())
                    return false;
                if (line[i] == '"')
                {
                    ++i;
                    break;
                }
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                    ++i;
                word += line[i];
            }
        }
        else
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        words.push_back(word);
    }
    return true;
}

// --batch FILE: every line's options are checked before anything is rendered; then the renders
// run in order, each as its own process would, and the first that fails ends the batch. A file
// saved with a UTF-8 byte order mark reads as without it.
inline int runBatch(const std::string& path, const RenderTool& tool)
{
    std::string text;
    std::string error;
    if (!platform::readWholeFile(path, kMaxBatchFileBytes, text, error))
    {
        cli::complain("%s", error.c_str());
        return cli::kRunFailed;
    }
    if (text.find('\0') != std::string::npos)
    {
        cli::complain("%s is not a text file", path.c_str());
        return cli::kUsageError;
    }
    std::vector<std::pair<int, RenderRequest>> renders;
    // A byte order mark, which editors on some systems write first and nobody sees: not a word of
    // the first line.
    size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (int number = 1; start < text.size(); ++number)
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> words;
        if (!splitBatchLine(line, words))
        {
            cli::complain("%s, line %d: a quote is not closed", path.c_str(), number);
            return cli::kUsageError;
        }
        if (words.empty() || (!words.front().empty() && words.front()[0] == '#'))
            continue;
        RenderRequest r;
        if (const int code = parseRenderOptions(words, tool, true, r); code >= 0)
        {
            cli::complain("%s, line %d is refused; nothing was rendered", path.c_str(), number);
            return code;
        }
        renders.emplace_back(number, std::move(r));
    }
    for (const auto& [number, r] : renders)
        if (const int code = runRender(r, tool); code != 0)
        {
            cli::complain("%s, line %d failed; the lines before it were rendered, none after", path.c_str(), number);
            return code;
        }
    return 0;
}

// Parses the options, then benchmarks or renders to a WAV file (or runs a batch). Returns the exit code.
inline int runCommandLine(int argc, char** argv, const RenderTool& tool)
{
    cli::programName() = tool.name;
    platform::removePartialFilesOnSignal();
    RenderRequest r;
    if (const int code = parseRenderOptions(std::vector<std::string>(argv + 1, argv + argc), tool, false, r); code >= 0)
        return code;
    if (r.help)
    {
        usage(tool);
        return 0;
    }
    if (!r.batchPath.empty())
        return runBatch(r.batchPath, tool);
    return runRender(r, tool);
}

} // namespace velmora::render
