/*
 * Turns a MIDI file into a list of timed channel messages, and blocks of stereo float samples into
 * a WAV file. Reading first gathers events and tempo changes in ticks, sorts them, and only then
 * converts to seconds, since a tempo change in one track moves the events of the others. Writing
 * runs from open, which puts out a header with empty sizes, through write for each block, to
 * finish, which fills in the sizes and commits. The reader and open report failure through an
 * error string; write and finish throw.
 */
#pragma once
// The engine-only renderer's files, for the build without JUCE: a standard MIDI file reader and a
// WAV writer that streams to disk through the checked output file. The processor's renderer reads
// through the framework and writes through its WAV writer into the same kind of file; both give
// the same checks and messages.

#include "platform/command_line.h"
#include "platform/output_file.h"
#include "tools/render_common.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
        // Only data and pos start afresh here: ok, the time division and the tempo map keep what
        // an earlier call left, so each file needs its own reader.
        pos = 0;
        if (!expectChunk("MThd"))
            return fail(error, path + " is not a standard MIDI file");
        const uint32_t headerLength = be32();
        // Declarators in one declaration are evaluated left to right, so the three reads follow
        // the order of the fields in the file.
        const int format = be16(), tracks = be16(), division = be16();
        if (!ok || headerLength < 6 || format > 1)
            return fail(error, path + ": unsupported MIDI file format " + std::to_string(format));
        // A header longer than 6 bytes is stepped over to its end, and the clamp keeps pos within
        // the data when the stated length runs past it.
        pos += std::min<size_t>(headerLength - 6, data.size() - std::min(pos, data.size()));
        // The top bit selects the SMPTE form. For 0xE728 the high byte 0xE7 is -25 as a signed
        // byte and the low byte is 40, which gives 25 * 40 = 1000 ticks per second.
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
        // secondsAt divides by one of these two rates, so at least one must be above zero before
        // any event is converted.
        if (ticksPerQuarter <= 0.0 && ticksPerSecond <= 0.0)
            return fail(error, path + ": bad time division");

        std::vector<TickEvent> events;
        for (int t = 0; t < tracks && pos < data.size(); ++t)
            if (!readTrack(events, error))
            {
                error = path + ": " + error;
                return false;
            }
        // The tracks were appended one after another. A stable sort merges them by tick and keeps
        // track order, and file order within a track, among events at the same tick.
        std::stable_sort(events.begin(), events.end(),
                         [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });
        // Tempo entries are left out of the result; their effect comes through tempoMap, which is
        // complete by now because all tracks have been read.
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
    // Reading past the end gives 0 and clears ok for good, so callers can read several fields in a
    // row and test ok once afterwards.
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
        // The high byte gets its own statement because the operands of | have no fixed order of
        // evaluation.
        const int hi = byte();
        return (hi << 8) | byte();
    }
    // Seven bits per byte, highest first, and a clear top bit ends the number: 0x83 0x60 gives 3 *
    // 128 + 96 = 480. The loop stops after four bytes in any case.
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
        // A track length that runs past the file is cut to the file's end.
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
                    // Keyed by tick, so of several tempo changes at one tick the one read last
                    // stays.
                    tempoMap[tick] = micros;
                }
                else
                {
                    skip(length);
                }
                // An end-of-track event stops the loop, and setting pos to end below passes over
                // whatever the chunk still holds.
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
                // Running status: after 90 3C 64, the bytes 40 64 at the next event have no status
                // of their own, so 0x40 becomes the first data byte and 0x90 is used again.
                if (running == 0)
                    return fail(error, "data byte without a status");
                first = status;
                status = running;
            }
            const uint8_t kind = status & 0xF0;
            // Program change and channel pressure carry one data byte; reading a second would
            // swallow the next event's delta time.
            const bool twoBytes = kind == 0xC0 || kind == 0xD0;
            const uint8_t second = twoBytes ? 0 : byte();
            events.push_back(TickEvent { tick, { status, first, second }, twoBytes ? 2 : 3, false, 0 });
        }
        pos = end;
        if (!ok)
            return fail(error, "truncated track");
        return true;
    }

    // Adds up the stretches between tempo changes, each at the tempo in force. With 480 ticks per
    // quarter and a change to 250000 at tick 960, tick 1440 lies at 960 * 500000 / 480e6 = 1.0 s
    // plus 480 * 250000 / 480e6 = 0.25 s, so 1.25 s.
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

// A stereo WAV file written block by block, through the checked output file: a regular file is
// replaced only once the render has finished, a device or pipe is written in place. A plain WAV
// holds at most 4 GiB of samples; longer renders are refused before they start (the processor's
// renderer writes RF64).
class WavFileWriter : public AudioSink
{
public:
    // The RIFF size field holds 36 plus the data size and must itself fit in 32 bits.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

    static std::unique_ptr<AudioSink> open(const std::string& path, double rate, bool asFloat, int64_t frames,
                                           std::string& error)
    {
        // A stereo frame takes 8 bytes as float and 4 as 16-bit, so float output ends at
        // 536,870,907 frames, a little over three hours at 48 kHz.
        const uint64_t bytes = uint64_t(frames) * 2u * (asFloat ? 4u : 2u);
        if (bytes > kMaxDataBytes)
        {
            error = "a WAV file holds at most 4 GiB; " + std::to_string(frames) + " frames would need "
                    + std::to_string(bytes / 1048576u) + " MiB (render less, in 16 bits, or with velmora-render)";
            return nullptr;
        }
        auto writer = std::unique_ptr<WavFileWriter>(new WavFileWriter(rate, asFloat));
        if (!writer->file.open(path) || !writer->writeHeader())
        {
            error = writer->file.error();
            return nullptr;
        }
        return writer;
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
        // open checked only the announced frame count; this catches a caller that wrote more than
        // it announced.
        if (dataBytes > kMaxDataBytes)
            throw std::runtime_error("the WAV data outgrew 4 GiB");
        // A pipe cannot go back to the header: its sizes stay those of an empty file.
        if (file.seek(0))
            writeHeader();
        if (!file.commit())
            throw std::runtime_error(file.error());
    }

private:
    WavFileWriter(double rate, bool useFloat) : sampleRate(uint32_t(rate)), asFloat(useFloat) {}

    static int16_t toPcm(float x)
    {
        // NaN and infinities become silence, and the clamp keeps the product within 16 bits: 1.0
        // gives 32767 and -1.0 gives -32767.
        const float clamped = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
        return static_cast<int16_t>(std::lrint(clamped * 32767.0f));
    }

    void put(const void* bytes, size_t count)
    {
        if (!file.write(bytes, count))
            throw std::runtime_error(file.error());
        // Counts sample bytes only, as the header goes to the file directly, so the sum is the
        // data size that finish writes.
        dataBytes += count;
    }

    // Runs twice: from open with dataBytes still 0, and from finish with the final count. Both
    // write the same 44 bytes of layout, so the second covers the first exactly.
    bool writeHeader()
    {
        const uint16_t channels = 2;
        const uint16_t bits = asFloat ? 32 : 16;
        const uint16_t blockAlign = channels * bits / 8;
        const uint32_t size = uint32_t(std::min<uint64_t>(dataBytes, kMaxDataBytes));
        uint8_t header[44];
        size_t at = 0;
        const auto bytes = [&](const char* text) {
            std::memcpy(header + at, text, 4);
            at += 4;
        };
        const auto u32 = [&](uint32_t v) {
            // Lowest byte first, as WAV wants it, whatever the byte order of the host.
            for (int i = 0; i < 4; ++i)
                header[at++] = uint8_t(v >> (8 * i));
        };
        const auto u16 = [&](uint16_t v) {
            header[at++] = uint8_t(v);
            header[at++] = uint8_t(v >> 8);
        };
        bytes("RIFF");
        u32(36 + size);
        bytes("WAVE");
        bytes("fmt ");
        u32(16);
        u16(asFloat ? 3 : 1);
        u16(channels);
        u32(sampleRate);
        u32(sampleRate * blockAlign);
        u16(blockAlign);
        u16(bits);
        bytes("data");
        u32(size);
        return file.write(header, sizeof header);
    }

    platform::OutputFile file;
    uint32_t sampleRate;
    bool asFloat;
    uint64_t dataBytes = 0;
    std::vector<float> floatBlock;
    std::vector<int16_t> pcmBlock;
};
} // namespace velmora::render
