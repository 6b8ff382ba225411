#pragma once
// The one reader of standard MIDI files, for both renderers (the processor's and the engine's
// alone): plain C++, bounded in size, linear in events. It takes format 0 and 1 files with
// running status, tempo changes from any track and SMPTE time, skips chunks of unknown kinds,
// and refuses what the format does not allow, naming it: a header or chunk longer than the file,
// fewer tracks than the header announces, a time division of 0, a tempo of 0, a data byte
// without a status, a status byte where a data byte belongs, a system message that has no place
// in a file, an event cut off by its chunk's end.

#include "platform/input_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::render
{
// One channel message at its time in seconds from the start.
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

// Far above any real song (a 100,000-note file is under 1 MiB), and small enough that the
// events of the largest file allowed fit in memory many times over.
constexpr size_t kMaxMidiFileBytes = 16 * 1024 * 1024;

namespace detail
{
class MidiFileParser
{
public:
    MidiFileParser(const std::string& fileName, const std::string& bytes)
        : name(fileName), data(reinterpret_cast<const uint8_t*>(bytes.data())), size(bytes.size())
    {
    }

    bool parse(std::vector<Event>& out, std::string& error)
    {
        if (size < 8 || !chunkIs(0, "MThd"))
            return fail(error, name + " is not a standard MIDI file");
        pos = 4;
        const uint32_t headerLength = be32();
        if (headerLength < 6)
            return fail(error, name + ": the header chunk holds " + std::to_string(headerLength)
                                   + " bytes, less than the 6 it needs");
        if (headerLength > size - pos)
            return fail(error, name + ": the header chunk claims " + std::to_string(headerLength)
                                   + " bytes, but the file ends " + std::to_string(size - pos) + " bytes later");
        const int format = be16();
        const int tracks = be16();
        const int division = be16();
        pos = 8 + size_t(headerLength);
        if (format == 2)
            return fail(error, name + ": format 2 (independent patterns) cannot be rendered; formats 0 and 1 can");
        if (format > 2)
            return fail(error, name + ": unknown MIDI file format " + std::to_string(format));
        if (tracks == 0)
            return fail(error, name + ": the header announces no track");
        if (format == 0 && tracks != 1)
            return fail(error, name + ": a format 0 file holds one track, but the header announces "
                                   + std::to_string(tracks));
        if (!readDivision(division, error))
            return false;

        int found = 0;
        while (found < tracks)
        {
            if (size - pos < 8)
                return fail(error, name + ": the header announces " + tracksText(tracks) + ", but the file "
                                       + (size == pos ? "holds " + tracksText(found)
                                                      : "ends inside the header of chunk " + std::to_string(found + 1)));
            const bool track = chunkIs(pos, "MTrk");
            pos += 4;
            const uint32_t length = be32();
            if (length > size - pos)
                return fail(error, name + ": " + (track ? "track " + std::to_string(found + 1) : std::string("a chunk"))
                                       + " claims " + std::to_string(length) + " bytes, but the file ends "
                                       + std::to_string(size - pos) + " bytes later");
            const size_t end = pos + length;
            // Chunks of other kinds are skipped, as the format asks of readers.
            if (track && !readTrack(found + 1, end, error))
                return false;
            found += track ? 1 : 0;
            pos = end;
        }

        // Track order decides among events at one tick.
        std::stable_sort(events.begin(), events.end(),
                         [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });
        out.clear();
        out.reserve(events.size());
        // Time in microseconds times ticks per quarter, summed exactly: 100,000 tempo changes
        // add no rounding.
        unsigned __int128 quarterMicroTicks = 0;
        uint64_t lastTick = 0;
        uint32_t microsPerQuarter = 500000; // 120 beats per minute until the file says otherwise
        for (const TickEvent& e : events)
        {
            quarterMicroTicks += (unsigned __int128) (e.tick - lastTick) * microsPerQuarter;
            lastTick = e.tick;
            if (e.tempo != 0)
            {
                microsPerQuarter = e.tempo;
                continue;
            }
            const double seconds = ticksPerSecond > 0.0 ? double(e.tick) / ticksPerSecond
                                                        : double(quarterMicroTicks) / (ticksPerQuarter * 1.0e6);
            out.push_back(channelEvent(seconds, e.bytes[0], e.bytes[1], e.bytes[2]));
        }
        return true;
    }

private:
    struct TickEvent
    {
        uint64_t tick;
        uint32_t tempo; // microseconds per quarter note for a tempo change, else 0
        uint8_t bytes[3];
    };

    static bool fail(std::string& error, const std::string& message)
    {
        error = message;
        return false;
    }

    bool chunkIs(size_t at, const char* id) const
    {
        return size - at >= 4 && data[at] == uint8_t(id[0]) && data[at + 1] == uint8_t(id[1])
               && data[at + 2] == uint8_t(id[2]) && data[at + 3] == uint8_t(id[3]);
    }
    // Callers have checked that the bytes are there.
    uint32_t be32()
    {
        const uint32_t v = uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 | uint32_t(data[pos + 2]) << 8
                           | data[pos + 3];
        pos += 4;
        return v;
    }
    int be16()
    {
        const int v = data[pos] << 8 | data[pos + 1];
        pos += 2;
        return v;
    }

    bool readDivision(int division, std::string& error)
    {
        if (division & 0x8000)
        {
            // SMPTE: frames per second (as a negative byte) and ticks per frame.
            const int fps = -int(int8_t(division >> 8));
            const int ticksPerFrame = division & 0xFF;
            if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
                return fail(error, name + ": SMPTE time at " + std::to_string(fps)
                                       + " frames per second; the format allows 24, 25, 29 and 30");
            if (ticksPerFrame == 0)
                return fail(error, name + ": a time division of 0 ticks per frame");
            // 29 stands for 30 drop-frame: 29.97 frames per second.
            ticksPerSecond = (fps == 29 ? 30000.0 / 1001.0 : double(fps)) * ticksPerFrame;
        }
        else
        {
            if (division == 0)
                return fail(error, name + ": a time division of 0 ticks per quarter note");
            ticksPerQuarter = double(division);
        }
        return true;
    }

    // In track `number`, up to `end`. False with the reason.
    bool readTrack(int number, size_t end, std::string& error)
    {
        const std::string where = name + ": track " + std::to_string(number) + ", byte ";
        uint64_t tick = 0;
        uint8_t running = 0;
        while (pos < end)
        {
            const size_t eventStart = pos;
            const auto cutShort = [&] {
                return fail(error, where + std::to_string(eventStart) + ": an event cut short by the end of its track");
            };
            uint32_t delta = 0;
            if (!readVariableLength(end, delta, error, where))
                return false;
            tick += delta;
            if (pos >= end)
                return cutShort();
            uint8_t status = data[pos++];
            if (status == 0xFF)
            {
                if (pos >= end)
                    return cutShort();
                const uint8_t type = data[pos++];
                uint32_t length = 0;
                if (!readVariableLength(end, length, error, where))
                    return false;
                if (length > end - pos)
                    return cutShort();
                if (type == 0x51)
                {
                    if (length != 3)
                        return fail(error, where + std::to_string(eventStart) + ": a tempo change of "
                                               + std::to_string(length) + " bytes, not 3");
                    const uint32_t micros = uint32_t(data[pos]) << 16 | uint32_t(data[pos + 1]) << 8 | data[pos + 2];
                    if (micros == 0)
                        return fail(error, where + std::to_string(eventStart)
                                               + ": a tempo of 0 microseconds per quarter note");
                    events.push_back(TickEvent { tick, micros, {} });
                }
                pos += length;
                // Meta events and system exclusive messages end running status.
                running = 0;
                if (type == 0x2F)
                    break; // the end of the track: anything after it is not part of it
                continue;
            }
            if (status == 0xF0 || status == 0xF7)
            {
                uint32_t length = 0;
                if (!readVariableLength(end, length, error, where))
                    return false;
                if (length > end - pos)
                    return cutShort();
                pos += length;
                running = 0;
                continue;
            }
            if (status > 0xF0)
                return fail(error, where + std::to_string(eventStart) + ": status byte " + hex(status)
                                       + " (a real-time or system common message) has no place in a MIDI file");
            uint8_t bytes[3] = { status, 0, 0 };
            int dataBytes = 0;
            if (status & 0x80)
            {
                running = status;
            }
            else
            {
                if (running == 0)
                    return fail(error, where + std::to_string(eventStart) + ": a data byte without a status byte");
                bytes[0] = running;
                bytes[1] = status;
                dataBytes = 1;
            }
            const uint8_t kind = bytes[0] & 0xF0;
            const int needed = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            for (; dataBytes < needed; ++dataBytes)
            {
                if (pos >= end)
                    return cutShort();
                bytes[1 + dataBytes] = data[pos++];
            }
            if ((bytes[1] | bytes[2]) & 0x80)
                return fail(error, where + std::to_string(eventStart) + ": a status byte where a data byte belongs");
            events.push_back(TickEvent { tick, 0, { bytes[0], bytes[1], bytes[2] } });
        }
        return true;
    }

    // A variable-length number: at most four bytes, seven bits each.
    bool readVariableLength(size_t end, uint32_t& value, std::string& error, const std::string& where)
    {
        const size_t start = pos;
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (pos >= end)
                return fail(error, where + std::to_string(start) + ": an event cut short by the end of its track");
            const uint8_t b = data[pos++];
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return true;
        }
        return fail(error, where + std::to_string(start) + ": a variable-length number longer than 4 bytes");
    }

    static std::string tracksText(int count)
    {
        return std::to_string(count) + (count == 1 ? " track" : " tracks");
    }

    static std::string hex(uint8_t b)
    {
        const char* digits = "0123456789ABCDEF";
        return std::string("0x") + digits[b >> 4] + digits[b & 15];
    }

    const std::string& name;
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    double ticksPerQuarter = 0.0;
    double ticksPerSecond = 0.0;
    std::vector<TickEvent> events;
};
} // namespace detail

// The channel messages of the standard MIDI file's bytes in time order, with its tempo map
// applied; `name` names the file in messages. False with `error` saying what is wrong.
inline bool parseMidiFile(const std::string& name, const std::string& bytes, std::vector<Event>& out,
                          std::string& error)
{
    return detail::MidiFileParser(name, bytes).parse(out, error);
}

// The same from the file at `path`, read within kMaxMidiFileBytes.
inline bool readMidiFile(const std::string& path, std::vector<Event>& out, std::string& error)
{
    std::string bytes;
    return platform::readWholeFile(path, kMaxMidiFileBytes, bytes, error) && parseMidiFile(path, bytes, out, error);
}
} // namespace velmora::render
