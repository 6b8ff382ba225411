// The one reader of standard MIDI files: any bytes give events or a reason, and the events it
// gives are channel messages in time order.

#include "fuzz_support.h"

#include "tools/midi_file_reader.h"

#include <cmath>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<render::Event> events;
    std::string error;
    const bool read = render::parseMidiFile("fuzz.mid", bytes, events, error);
    fuzz::check(read == error.empty(), "a refused file is refused with a reason, a read one without", error);
    if (!read)
        return 0;
    double previous = 0.0;
    for (const render::Event& e : events)
    {
        fuzz::check(std::isfinite(e.seconds) && e.seconds >= previous, "events are in time order from 0");
        previous = e.seconds;
        const int kind = e.bytes[0] & 0xF0;
        fuzz::check(kind >= 0x80 && kind <= 0xE0, "only channel messages are given");
        fuzz::check(e.length == ((kind == 0xC0 || kind == 0xD0) ? 2 : 3), "a message has its kind's length");
        fuzz::check(e.bytes[1] < 0x80 && e.bytes[2] < 0x80, "data bytes are below 0x80");
    }
    return 0;
}
