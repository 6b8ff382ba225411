#pragma once
// The engine-only renderer's files, for the build without JUCE: a standard MIDI file reader and a
// WAV writer that streams to disk. The processor's renderer reads and writes through the
// framework instead; both give the same checks and messages.

#include "platform/command_line.h"
#include "tools/render_common.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::render
{
// ---------------------------------------------------------------- standard MIDI file reader

class SmfReader
{
public:
    // Format 0 or 1; running status; tempo changes from any track. False with `error` set.
    bool read(const std::string& path, std::vector<Event>& out, std::string& error)
    {
        std::ifstream f(path, std::ios::binary);
        if (!f)
            return fail(error, "cannot open " + path);
        data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        pos = 0;
        if (!expectChunk("MThd"))
            return fail(error, path + " is not a standard MIDI file");
        const uint32_t headerLength = be32();
        const int format = be16(), tracks = be16(), division = be16();
        if (!ok || headerLength < 6 || format > 1)
            return fail(error, path + ": unsupported MIDI file format " + std::to_string(format));
        pos += std::min<size_t>(headerLength - 6, data.size() - std::min(pos, data.size()));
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
            return fail(error, path + ": bad time division");

        std::vector<TickEvent> events;
        for (int t = 0; t < tracks && pos < data.size(); ++t)
            if (!readTrack(events, error))
            {
                error = path + ": " + error;
                return false;
            }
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

    static bool fail(std::string& error, const std::string& message)
    {
        error = message;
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
    void skip(uint32_t length) { pos = std::min(data.size(), pos + length); }
    bool expectChunk(const char* id)
    {
        for (int i = 0; i < 4; ++i)
            if (byte() != static_cast<uint8_t>(id[i]))
                return false;
        return ok;
    }

    bool readTrack(std::vector<TickEvent>& events, std::string& error)
    {
        if (!expectChunk("MTrk"))
            return fail(error, "missing track chunk");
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
                    skip(length);
                }
                if (type == 0x2F)
                    break;
                continue;
            }
            if (status == 0xF0 || status == 0xF7)
            {
                skip(vlq());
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
                    return fail(error, "data byte without a status");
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
            return fail(error, "truncated track");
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

// A stereo WAV file written block by block into FILE.part, which replaces FILE only once the
// render has finished: a failed render leaves what was there (FILE that is no regular file, such
// as /dev/null, is written in place). A plain WAV holds at most 4 GiB of samples; longer renders
// are refused before they start (the processor's renderer writes RF64).
class WavFileWriter : public AudioSink
{
public:
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

    static std::unique_ptr<AudioSink> open(const std::string& path, double rate, bool asFloat, int64_t frames,
                                           std::string& error)
    {
        const uint64_t bytes = uint64_t(frames) * 2u * (asFloat ? 4u : 2u);
        if (bytes > kMaxDataBytes)
        {
            error = "a WAV file holds at most 4 GiB; " + std::to_string(frames) + " frames would need "
                    + std::to_string(bytes / 1048576u) + " MiB (render less, in 16 bits, or with velmora-render)";
            return nullptr;
        }
        auto writer = std::unique_ptr<WavFileWriter>(new WavFileWriter(path, rate, asFloat));
        if (writer->file == nullptr)
        {
            error = "cannot write " + path;
            return nullptr;
        }
        return writer;
    }

    ~WavFileWriter() override
    {
        if (file != nullptr)
        {
            std::fclose(file);
            if (!inPlace)
                std::remove(partPath.c_str());
        }
    }

    void write(const float* left, const float* right, int frames) override
    {
        if (asFloat)
        {
            std::vector<float>& frame = floatBlock;
            frame.resize(size_t(frames) * 2);
            for (int i = 0; i < frames; ++i)
            {
                frame[2 * size_t(i)] = left[i];
                frame[2 * size_t(i) + 1] = right[i];
            }
            put(frame.data(), frame.size() * sizeof(float));
        }
        else
        {
            std::vector<int16_t>& pcm = pcmBlock;
            pcm.resize(size_t(frames) * 2);
            for (int i = 0; i < frames; ++i)
            {
                pcm[2 * size_t(i)] = toPcm(left[i]);
                pcm[2 * size_t(i) + 1] = toPcm(right[i]);
            }
            put(pcm.data(), pcm.size() * sizeof(int16_t));
        }
    }

    void finish() override
    {
        if (dataBytes > kMaxDataBytes)
            throw std::runtime_error("the WAV data outgrew 4 GiB");
        // A pipe cannot go back to the header: its sizes stay those of an empty file.
        if (std::fseek(file, 0, SEEK_SET) == 0)
            writeHeader();
        else if (!inPlace)
            throw std::runtime_error("cannot write " + partPath);
        std::fflush(file);
        const bool written = std::ferror(file) == 0;
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        if (inPlace)
        {
            if (!written || !closed)
                throw std::runtime_error("cannot write " + path);
            return;
        }
        if (!written || !closed || std::rename(partPath.c_str(), path.c_str()) != 0)
        {
            std::remove(partPath.c_str());
            throw std::runtime_error("cannot write " + path);
        }
    }

private:
    WavFileWriter(const std::string& target, double rate, bool useFloat)
        : path(target), partPath(target + ".part"), inPlace(writesInPlace(target)), sampleRate(uint32_t(rate)),
          asFloat(useFloat)
    {
        if (inPlace)
            partPath = target;
        file = std::fopen(partPath.c_str(), "wb");
        if (file != nullptr)
            writeHeader();
    }

    static int16_t toPcm(float x)
    {
        const float clamped = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
        return static_cast<int16_t>(std::lrint(clamped * 32767.0f));
    }

    void put(const void* bytes, size_t count)
    {
        if (std::fwrite(bytes, 1, count, file) != count)
            throw std::runtime_error("cannot write " + partPath + " (is the disk full?)");
        dataBytes += count;
    }

    void writeHeader()
    {
        const uint16_t channels = 2;
        const uint16_t bits = asFloat ? 32 : 16;
        const uint16_t blockAlign = channels * bits / 8;
        const uint32_t size = uint32_t(std::min<uint64_t>(dataBytes, kMaxDataBytes));
        const auto u32 = [this](uint32_t v) { std::fwrite(&v, 4, 1, file); };
        const auto u16 = [this](uint16_t v) { std::fwrite(&v, 2, 1, file); };
        std::fwrite("RIFF", 1, 4, file);
        u32(36 + size);
        std::fwrite("WAVEfmt ", 1, 8, file);
        u32(16);
        u16(asFloat ? 3 : 1);
        u16(channels);
        u32(sampleRate);
        u32(sampleRate * blockAlign);
        u16(blockAlign);
        u16(bits);
        std::fwrite("data", 1, 4, file);
        u32(size);
    }

    std::string path;
    std::string partPath;
    bool inPlace;
    uint32_t sampleRate;
    bool asFloat;
    std::FILE* file = nullptr;
    uint64_t dataBytes = 0;
    std::vector<float> floatBlock;
    std::vector<int16_t> pcmBlock;
};
} // namespace velmora::render
