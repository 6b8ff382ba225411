#pragma once
// What the render tools share: MIDI events and a standard MIDI file reader, a WAV writer, the
// 30-second benchmark phrase (its notes, parameter settings and modulation routings), the
// memory figures the benchmark prints, and the command line with its run.

#include "platform/number_text.h"
#include "platform/random_seed.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::render
{
// ---------------------------------------------------------------- MIDI events

struct Event
{
    double seconds;
    uint8_t bytes[3];
    int length; // 2 or 3
};

inline Event channelEvent(double t, uint8_t status, uint8_t d1, uint8_t d2)
{
    const int length = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 2 : 3;
    return Event { t, { status, d1, length == 3 ? d2 : uint8_t(0) }, length };
}

// ---------------------------------------------------------------- standard MIDI file reader

class SmfReader
{
public:
    // Format 0 or 1; running status; tempo changes from any track. False with a message on error.
    bool read(const std::string& path, std::vector<Event>& out)
    {
        std::ifstream f(path, std::ios::binary);
        if (!f)
            return fail("cannot open " + path);
        data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        pos = 0;
        if (!expectChunk("MThd"))
            return fail("not a standard MIDI file");
        const uint32_t headerLength = be32();
        const int format = be16(), tracks = be16(), division = be16();
        if (!ok || headerLength < 6 || format > 1)
            return fail("unsupported MIDI file format " + std::to_string(format));
        pos += headerLength - 6;
        if (division & 0x8000)
        {
            // SMPTE: frames per second times ticks per frame give ticks per second.
            const int fps = -static_cast<int8_t>(division >> 8);
            ticksPerSecond = double(fps * (division & 0xFF));
        }
        else
        {
            ticksPerQuarter = double(division);
        }
        if (ticksPerQuarter <= 0.0 && ticksPerSecond <= 0.0)
            return fail("bad time division");

        std::vector<TickEvent> events;
        for (int t = 0; t < tracks && pos < data.size(); ++t)
            if (!readTrack(events))
                return false;
        std::stable_sort(events.begin(), events.end(),
                         [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });
        for (const TickEvent& e : events)
            if (!e.tempo)
                out.push_back(Event { secondsAt(e.tick), { e.bytes[0], e.bytes[1], e.bytes[2] }, e.length });
        return true;
    }

private:
    struct TickEvent
    {
        uint64_t tick;
        uint8_t bytes[3];
        int length;
        bool tempo;
        uint32_t microsPerQuarter;
    };

    bool fail(const std::string& message)
    {
        std::fprintf(stderr, "velmora-render: %s\n", message.c_str());
        return false;
    }
    uint8_t byte()
    {
        if (pos >= data.size())
        {
            ok = false;
            return 0;
        }
        return static_cast<uint8_t>(data[pos++]);
    }
    uint32_t be32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    int be16()
    {
        const int hi = byte();
        return (hi << 8) | byte();
    }
    uint32_t vlq()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const uint8_t b = byte();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        return v;
    }
    bool expectChunk(const char* id)
    {
        for (int i = 0; i < 4; ++i)
            if (byte() != static_cast<uint8_t>(id[i]))
                return false;
        return ok;
    }

    bool readTrack(std::vector<TickEvent>& events)
    {
        if (!expectChunk("MTrk"))
            return fail("missing track chunk");
        const uint32_t length = be32();
        const size_t end = std::min(data.size(), pos + length);
        uint64_t tick = 0;
        uint8_t running = 0;
        while (ok && pos < end)
        {
            tick += vlq();
            uint8_t status = byte();
            if (status == 0xFF)
            {
                const uint8_t type = byte();
                const uint32_t length = vlq();
                if (type == 0x51 && length == 3)
                {
                    uint32_t micros = 0;
                    for (int i = 0; i < 3; ++i)
                        micros = (micros << 8) | byte();
                    events.push_back(TickEvent { tick, {}, 0, true, micros });
                    tempoMap[tick] = micros;
                }
                else
                {
                    pos += length;
                }
                if (type == 0x2F)
                    break;
                continue;
            }
            if (status == 0xF0 || status == 0xF7)
            {
                pos += vlq();
                continue;
            }
            uint8_t first;
            if (status & 0x80)
            {
                running = status;
                first = byte();
            }
            else
            {
                if (running == 0)
                    return fail("data byte without a status");
                first = status;
                status = running;
            }
            const uint8_t kind = status & 0xF0;
            const bool twoBytes = kind == 0xC0 || kind == 0xD0;
            const uint8_t second = twoBytes ? 0 : byte();
            events.push_back(TickEvent { tick, { status, first, second }, twoBytes ? 2 : 3, false, 0 });
        }
        pos = end;
        if (!ok)
            return fail("truncated track");
        return true;
    }

    double secondsAt(uint64_t tick) const
    {
        if (ticksPerSecond > 0.0)
            return double(tick) / ticksPerSecond;
        double seconds = 0.0;
        uint64_t lastTick = 0;
        double microsPerQuarter = 500000.0;
        for (const auto& [t, micros] : tempoMap)
        {
            if (t >= tick)
                break;
            seconds += double(t - lastTick) * microsPerQuarter / (ticksPerQuarter * 1e6);
            lastTick = t;
            microsPerQuarter = micros;
        }
        return seconds + double(tick - lastTick) * microsPerQuarter / (ticksPerQuarter * 1e6);
    }

    std::vector<char> data;
    size_t pos = 0;
    bool ok = true;
    double ticksPerQuarter = 0.0;
    double ticksPerSecond = 0.0;
    std::map<uint64_t, uint32_t> tempoMap;
};

// ---------------------------------------------------------------- WAV writer

inline bool writeWav(const std::string& path, const std::vector<float>& stereo, int sampleRate, bool asFloat)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
    {
        std::fprintf(stderr, "velmora-render: cannot write %s\n", path.c_str());
        return false;
    }
    const uint16_t channels = 2;
    const uint16_t bits = asFloat ? 32 : 16;
    const uint16_t blockAlign = channels * bits / 8;
    const uint32_t dataBytes = uint32_t(stereo.size()) * (bits / 8);
    const auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    const auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(asFloat ? 3 : 1);
    u16(channels);
    u32(uint32_t(sampleRate));
    u32(uint32_t(sampleRate) * blockAlign);
    u16(blockAlign);
    u16(bits);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    if (asFloat)
    {
        std::fwrite(stereo.data(), sizeof(float), stereo.size(), f);
    }
    else
    {
        std::vector<int16_t> pcm(stereo.size());
        for (size_t i = 0; i < stereo.size(); ++i)
        {
            const float x = std::isfinite(stereo[i]) ? std::clamp(stereo[i], -1.0f, 1.0f) : 0.0f;
            pcm[i] = static_cast<int16_t>(std::lrint(x * 32767.0f));
        }
        std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), f);
    }
    const bool written = std::ferror(f) == 0;
    return std::fclose(f) == 0 && written;
}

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
// value in the parameter's own range or as the text the host shows ("800 Hz", "Saw").
struct SoundChoice
{
    int program = -1;
    std::string preset;
    std::vector<std::string> params;
    bool any() const { return program >= 0 || !preset.empty() || !params.empty(); }
};

// One timed render: rate, host block, whether the phrase plays, where the audio goes (or
// nullptr), the MIDI file's events (or nullptr for the phrase), length, quiet building and the
// sound. A sound that cannot be set up throws std::runtime_error with the reason.
using TimedRender = std::function<Timing(double rate, int block, bool phrase, std::vector<float>* out,
                                         const std::vector<Event>* midi, double seconds, bool quiet,
                                         const SoundChoice& sound)>;

// The heap an instance holds, at 48 and 96 kHz (the effect lines grow with the rate), and its
// resident memory at the first rate only: a later instance reuses pages the first left resident.
// makeAndRender(rate) builds an instance, renders a second with it and returns it, so that it
// lives until both figures are read.
template <class MakeAndRender>
void printMemoryPerInstance(const char* object, size_t objectBytes, MakeAndRender&& makeAndRender)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        const size_t heap0 = heapInUse();
        const size_t rss0 = residentBytes();
        const auto instance = makeAndRender(rate);
        const size_t heap1 = heapInUse();
        const size_t rss1 = residentBytes();
        const double heap = double(heap1 - heap0) / 1048576.0;
        if (rate == 48000.0)
            std::printf("memory per instance at %.0f Hz: %.1f MiB heap, %.1f MiB resident (%s object %.1f MiB)\n", rate,
                        heap, double(rss1 > rss0 ? rss1 - rss0 : 0) / 1048576.0, object,
                        double(objectBytes) / 1048576.0);
        else
            std::printf("memory per instance at %.0f Hz: %.1f MiB heap\n", rate, heap);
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

// ---------------------------------------------------------------- command line

inline void usage(bool choosesSounds)
{
    std::printf("usage: velmora-render [options]\n"
                "  --out FILE       WAV file to write (default velmora.wav)\n"
                "  --midi FILE      render a standard MIDI file instead of the built-in phrase\n"
                "  --rate HZ        sample rate (default 48000)\n"
                "  --block N        host block size in frames (default 256)\n"
                "  --seconds S      length (default: the phrase, or the MIDI file plus 2 s)\n"
                "  --float          32-bit float WAV instead of 16-bit\n"
                "  --silence        render no notes (the idle cost)\n"
                "  --sound NAME     the phrase with a test sound: bright, effects or modulated\n"
                "  --seed N         fixed seed for noise, dither and random steps (default: the clock)\n"
                "%s"
                "  --bench          print real-time factors and memory, write nothing\n",
                choosesSounds
                    ? "  --program N      play factory program N (0..200) instead of the phrase's own sound\n"
                      "  --preset NAME    play the factory, pack or user preset of that name\n"
                      "  --param ID=VALUE set a parameter after the program or preset (repeatable); VALUE is\n"
                      "                   a number in the parameter's range or its text, as in 800 Hz or Saw\n"
                    : "");
}

// Parses the options, then benchmarks or renders to a WAV file. `how` follows the sample rate
// in the closing line (what the audio went through); `choosesSounds` says whether the render
// can take a program, preset or parameters. Returns the exit code.
inline int runCommandLine(int argc, char** argv, const TimedRender& timedRender, const std::function<void()>& runBench,
                          const char* how, bool choosesSounds)
{
    SoundChoice sound;
    std::string outPath = "velmora.wav";
    std::string midiPath;
    double rate = 48000.0;
    int block = 256;
    double seconds = -1.0;
    bool asFloat = false;
    bool bench = false;
    bool silence = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "velmora-render: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--out")
            outPath = value("--out");
        else if (a == "--midi")
            midiPath = value("--midi");
        else if (a == "--rate")
            rate = platform::readLeadingDouble(value("--rate")).value;
        else if (a == "--block")
            block = std::atoi(value("--block"));
        else if (a == "--seconds")
            seconds = platform::readLeadingDouble(value("--seconds")).value;
        else if (a == "--float")
            asFloat = true;
        else if (a == "--bench")
            bench = true;
        else if (a == "--silence")
            silence = true;
        else if (a == "--program")
        {
            const char* text = value("--program");
            char* end = nullptr;
            const long n = std::strtol(text, &end, 10);
            if (end == text || *end != '\0' || n < 0 || n > 100000)
            {
                std::fprintf(stderr, "velmora-render: --program needs a program number, not \"%s\"\n", text);
                return 2;
            }
            sound.program = int(n);
        }
        else if (a == "--preset")
            sound.preset = value("--preset");
        else if (a == "--param")
        {
            const std::string setting = value("--param");
            if (setting.find('=') == std::string::npos || setting.front() == '=')
            {
                std::fprintf(stderr, "velmora-render: --param needs ID=VALUE, not \"%s\"\n", setting.c_str());
                return 2;
            }
            sound.params.push_back(setting);
        }
        else if (a == "--sound")
        {
            const std::string name = value("--sound");
            for (const TestSound& t : testSounds())
                if (name == t.name)
                    renderSound = &t;
            if (renderSound == nullptr)
            {
                std::fprintf(stderr, "velmora-render: no test sound %s\n", name.c_str());
                return 2;
            }
        }
        else if (a == "--seed")
            platform::setInjectedRandomSeed(unsigned(std::strtoul(value("--seed"), nullptr, 10)));
        else
        {
            usage(choosesSounds);
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (!(rate >= 8000.0 && rate <= 192000.0) || block < 1 || block > 8192)
    {
        std::fprintf(stderr, "velmora-render: rate must lie in 8000..192000 Hz and the block in 1..8192 frames\n");
        return 2;
    }
    if (sound.any() && !choosesSounds)
    {
        std::fprintf(stderr, "velmora-render: --program, --preset and --param need the plug-in processor "
                             "(velmora-render, not the engine-only build)\n");
        return 2;
    }
    if (bench)
    {
        runBench();
        return 0;
    }

    std::vector<Event> midi;
    const bool fromFile = !midiPath.empty();
    if (fromFile)
    {
        SmfReader reader;
        if (!reader.read(midiPath, midi))
            return 1;
        if (seconds < 0.0)
            seconds = (midi.empty() ? 0.0 : midi.back().seconds) + 2.0;
    }
    if (seconds < 0.0)
        seconds = kPhraseSeconds;

    std::vector<float> out;
    Timing t {};
    try
    {
        t = timedRender(rate, block, !silence, &out, fromFile ? &midi : nullptr, seconds, false, sound);
    }
    catch (const std::runtime_error& error)
    {
        std::fprintf(stderr, "velmora-render: %s\n", error.what());
        return 1;
    }
    if (!writeWav(outPath, out, int(rate), asFloat))
        return 1;
    std::printf("wrote %s: %.1f s at %.0f Hz%s, host blocks of %d, rendered %.1fx real time\n", outPath.c_str(),
                t.audioSeconds, rate, how, block, t.factor());
    return 0;
}

} // namespace velmora::render
