// The standard MIDI file reader both renderers share: a table of files the format does not
// allow, each refused with a message naming what is wrong, and files it allows, read to the
// times their divisions and tempo maps give.

#include "tools/midi_file_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using velmora::render::Event;
using velmora::render::parseMidiFile;

namespace
{
// Most significant byte first, as MIDI files store numbers: 480 gives 00 00 01 E0. The braces
// build the string from its characters, so zero bytes stay in it.
std::string be32(uint32_t v)
{
    return { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}

// Takes an int so that a division with its top bit set can be passed as written: 0xE7 << 8 | 40
// gives E7 28.
std::string be16(int v)
{
    return { char(v >> 8), char(v) };
}

// Appends one character at a time, since a string literal with a 0x00 in it would end there.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

// A length above 6 pads the header with zero bytes. It must not be below 6: the unsigned length -
// 6 would wrap to a huge count, which is why the case with a short header is put together by hand.
std::string header(int format, int tracks, int division, uint32_t length = 6)
{
    return "MThd" + be32(length) + be16(format) + be16(tracks) + be16(division) + std::string(length - 6, '\0');
}

// The length written is the body's true one; cases that need a false length spell out the chunk
// themselves.
std::string chunk(const std::string& id, const std::string& body)
{
    return id + be32(uint32_t(body.size())) + body;
}

std::string track(const std::string& events)
{
    return chunk("MTrk", events);
}

// Delta time 0, then the end-of-track meta event. track() does not add it, so a case can leave it
// out or put events after it.
const std::string kEnd = bytes({ 0x00, 0xFF, 0x2F, 0x00 });

// A variable-length number.
std::string vlq(uint32_t v)
{
    // The lowest seven bits form the last byte, with the top bit clear; each higher group goes in
    // front with the top bit set. 480 is 3 * 128 + 96 and gives 83 60, while 0 still gives one
    // byte.
    std::string s(1, char(v & 0x7F));
    while (v >>= 7)
        s.insert(s.begin(), char(0x80 | (v & 0x7F)));
    return s;
}

// The tempo is in microseconds per quarter note, cut to three bytes: 400000 gives 06 1A 80.
std::string tempo(uint32_t delta, uint32_t micros)
{
    return vlq(delta) + bytes({ 0xFF, 0x51, 0x03, int(micros >> 16) & 0xFF, int(micros >> 8) & 0xFF, int(micros) & 0xFF });
}

std::string noteOn(uint32_t delta, int note)
{
    return vlq(delta) + bytes({ 0x90, note, 100 });
}

// The message is a fragment to be found anywhere in the error, not the whole text.
struct Refused
{
    const char* what;
    std::string file;
    const char* message;
};

TEST(MidiFileReader, RefusesWhatTheFormatDoesNotAllowAndSaysWhat)
{
    const std::string note = noteOn(0, 60);
    // Numbers in the messages follow from the bytes. The oversized track is followed by a note and
    // an end event of 4 bytes each, hence 8 bytes later. In the text case the four characters
    // after MThd, " is ", read as a length are 0x20697320, or 543781664. Byte 22 is an offset from
    // 0: 14 bytes of header and 8 of chunk header come before the event's delta time. An SMPTE
    // division holds the negative frame rate in its high byte, so 0xE9 is -23. The tempo event
    // cancels the note's running status, leaving 0x3C without one.
    const Refused cases[] = {
        { "not a MIDI file", "not a MIDI file at all", "song.mid is not a standard MIDI file" },
        { "empty", "", "is not a standard MIDI file" },
        { "header only", header(1, 1, 480), "the header announces 1 track, but the file holds 0 tracks" },
        { "five tracks announced, one there", header(1, 5, 480) + track(note + kEnd),
          "the header announces 5 tracks, but the file holds 1 track" },
        { "cut inside a chunk header", header(0, 1, 480) + "MTr", "ends inside the header of chunk 1" },
        { "chunk longer than the file", header(0, 1, 480) + "MTrk" + be32(0xFFFFFFF0u) + note + kEnd,
          "track 1 claims 4294967280 bytes, but the file ends 8 bytes later" },
        { "unknown chunk longer than the file", header(0, 1, 480) + "XFIL" + be32(100) + "abc",
          "a chunk claims 100 bytes" },
        { "text that starts like a header", "MThd is how a MIDI file starts, but this is text",
          "the header chunk claims 543781664 bytes, but the file ends" },
        { "header too short", "MThd" + be32(4) + be16(0) + be16(1) + track(note + kEnd), "less than the 6 it needs" },
        { "time division 0", header(0, 1, 0) + track(note + kEnd), "a time division of 0 ticks per quarter note" },
        { "SMPTE at 23 frames", header(0, 1, 0xE9 << 8 | 40) + track(note + kEnd), "SMPTE time at 23 frames per second" },
        { "SMPTE with 0 ticks a frame", header(0, 1, 0xE7 << 8) + track(note + kEnd), "0 ticks per frame" },
        { "format 2", header(2, 1, 480) + track(note + kEnd), "format 2 (independent patterns) cannot be rendered" },
        { "format 24864", header(24864, 1, 480) + track(note + kEnd), "unknown MIDI file format 24864" },
        { "format 0 with two tracks", header(0, 2, 480) + track(note + kEnd) + track(kEnd),
          "a format 0 file holds one track, but the header announces 2" },
        { "no track", header(1, 0, 480), "the header announces no track" },
        { "tempo 0", header(0, 1, 480) + track(tempo(0, 0) + note + kEnd), "a tempo of 0 microseconds" },
        { "tempo of two bytes", header(0, 1, 480) + track(bytes({ 0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1 }) + kEnd),
          "a tempo change of 2 bytes, not 3" },
        { "data byte first", header(0, 1, 480) + track(bytes({ 0x00, 0x3C, 0x40 }) + kEnd),
          "track 1, byte 22: a data byte without a status byte" },
        { "running status after a meta event",
          header(0, 1, 480) + track(note + tempo(0, 400000) + bytes({ 0x00, 0x3C, 0x40 }) + kEnd),
          "a data byte without a status byte" },
        { "status where data belongs", header(0, 1, 480) + track(bytes({ 0x00, 0x90, 0x90, 0x40 }) + kEnd),
          "a status byte where a data byte belongs" },
        { "real-time byte", header(0, 1, 480) + track(bytes({ 0x00, 0xF8 }) + kEnd), "status byte 0xF8" },
        { "note cut by the track's end", header(0, 1, 480) + track(bytes({ 0x00, 0x90, 0x3C })),
          "an event cut short by the end of its track" },
        { "delta cut by the track's end", header(0, 1, 480) + track(bytes({ 0x81 })), "cut short" },
        { "five-byte delta", header(0, 1, 480) + track(bytes({ 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3C, 0x40 }) + kEnd),
          "a variable-length number longer than 4 bytes" },
        { "meta event past the track's end", header(0, 1, 480) + track(bytes({ 0x00, 0xFF, 0x01, 0x20, 0x41 })),
          "cut short" },
        { "system exclusive past the track's end", header(0, 1, 480) + track(bytes({ 0x00, 0xF0, 0x7F, 0x01 })),
          "cut short" },
    };
    for (const Refused& c : cases)
    {
        // Fresh for each case, so that no message left by an earlier one can satisfy the checks.
        std::vector<Event> events;
        std::string error;
        EXPECT_FALSE(parseMidiFile("song.mid", c.file, events, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // Searching backwards from position 0 can match only there, so this tests that the message
        // starts with the name.
        EXPECT_EQ(error.rfind("song.mid", 0), 0u) << c.what << ": the message names the file: " << error;
    }
}

// The number of times is also the number of events expected, so a skipped event must have no
// entry.
struct Read
{
    const char* what;
    std::string file;
    std::vector<double> seconds; // of the channel messages, in order
};

TEST(MidiFileReader, ReadsTimesFromTheDivisionAndTheTempoMap)
{
    const std::string offAfterQuarter = vlq(480) + bytes({ 0x80, 60, 0 });
    // Without a tempo event a quarter note lasts 0.5 s. In the second case 480 ticks take 0.5 s
    // and the next 960, at 1 s a quarter, take 2 s, giving 2.5. With SMPTE time the tempo plays no
    // part: 25 frames of 40 ticks make 1000 ticks a second, so tick 1500 is at 1.5 s. The byte
    // 0xE3, -29, means 30000/1001 frames a second, which puts tick 2997 at 0.999999 s; a rate of
    // exactly 29.97 would give 1 s and fail the tolerance.
    const Read cases[] = {
        { "120 bpm until told otherwise", header(0, 1, 480) + track(noteOn(0, 60) + offAfterQuarter + kEnd), { 0.0, 0.5 } },
        { "a tempo change applies from its tick",
          header(0, 1, 480) + track(noteOn(0, 60) + tempo(480, 1000000) + noteOn(960, 62) + kEnd), { 0.0, 2.5 } },
        { "tempo in the first track of format 1 times the second",
          header(1, 2, 96) + track(tempo(0, 250000) + kEnd) + track(noteOn(192, 60) + noteOn(96, 62) + kEnd),
          { 0.5, 0.75 } },
        { "running status", header(0, 1, 480) + track(noteOn(0, 60) + vlq(480) + bytes({ 62, 100, 0x00, 64, 0 }) + kEnd),
          { 0.0, 0.5, 0.5 } },
        { "SMPTE 25 frames of 40 ticks", header(0, 1, 0xE7 << 8 | 40) + track(noteOn(1500, 60) + kEnd), { 1.5 } },
        { "SMPTE 29.97 frames", header(0, 1, 0xE3 << 8 | 100) + track(noteOn(2997, 60) + kEnd), { 2997.0 * 1001.0 / 3000000.0 } },
        { "chunks of other kinds skipped", header(0, 1, 480) + chunk("XFIL", "abc") + track(noteOn(240, 60) + kEnd), { 0.25 } },
        { "a longer header honoured", header(0, 1, 480, 10) + track(noteOn(480, 60) + kEnd), { 0.5 } },
        { "no end-of-track event", header(0, 1, 480) + track(noteOn(480, 60)), { 0.5 } },
        { "nothing after the end of the track", header(0, 1, 480) + track(noteOn(0, 60) + kEnd + noteOn(0, 62)), { 0.0 } },
        { "system exclusive and text skipped, program change kept",
          header(0, 1, 480)
              + track(bytes({ 0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7, 0x00, 0xFF, 0x03, 0x02, 0x41, 0x42, 0x00, 0xC0, 0x05 })
                      + kEnd),
          { 0.0 } },
        { "tracks merged in time order", header(1, 2, 480) + track(noteOn(960, 60) + kEnd) + track(noteOn(480, 62) + kEnd),
          { 0.5, 1.0 } },
    };
    for (const Read& c : cases)
    {
        std::vector<Event> events;
        std::string error;
        ASSERT_TRUE(parseMidiFile("song.mid", c.file, events, error)) << c.what << ": " << error;
        // Stops the test on a wrong count, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(events.size(), c.seconds.size()) << c.what;
        for (size_t i = 0; i < events.size(); ++i)
            EXPECT_NEAR(events[i].seconds, c.seconds[i], 1e-9) << c.what << ", event " << i;
    }
}

TEST(MidiFileReader, KeepsTheBytesOfChannelMessages)
{
    const std::string file = header(0, 1, 480)
                             + track(bytes({ 0x00, 0x91, 60, 100, 0x00, 0xC2, 7, 0x00, 0xE3, 0x00, 0x40, 0x00, 0xB4, 1, 64 })
                                     + kEnd);
    std::vector<Event> events;
    std::string error;
    ASSERT_TRUE(parseMidiFile("song.mid", file, events, error)) << error;
    ASSERT_EQ(events.size(), 4u);
    // Each row is the length, then three bytes. A program change has only two, and its unused
    // third byte must read 0.
    const int expected[4][4] = { { 3, 0x91, 60, 100 }, { 2, 0xC2, 7, 0 }, { 3, 0xE3, 0x00, 0x40 }, { 3, 0xB4, 1, 64 } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(events[i].length, expected[i][0]);
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(events[i].bytes[b], expected[i][b + 1]) << "event " << i << " byte " << b;
    }
}

// Many tempo changes sum without drift: 100,000 alternating tempos of 0.4 s and 0.6 s a quarter
// note, a quarter each, put the last note at exactly 50,000 s.
TEST(MidiFileReader, ManyTempoChangesAddUpExactly)
{
    std::string events;
    // With 7 ticks a quarter, each tempo lasts one quarter until the next replaces it, and the
    // note comes a quarter after the last: 50,000 pairs of 0.4 s and 0.6 s. A seventh of a quarter
    // has no exact binary value, so adding up rounded tick lengths could drift.
    for (int i = 0; i < 100000; ++i)
        events += tempo(i == 0 ? 0 : 7, i % 2 == 0 ? 400000 : 600000);
    events += noteOn(7, 60) + kEnd;
    std::vector<Event> read;
    std::string error;
    ASSERT_TRUE(parseMidiFile("song.mid", header(0, 1, 7) + track(events), read, error)) << error;
    ASSERT_EQ(read.size(), 1u);
    // Compared for equality, without the tolerance of the other timing test, so even a rounding
    // error in the last bit fails.
    EXPECT_EQ(read[0].seconds, 50000.0);
}
} // namespace
