// The MIDI input's gate: per message, whether it can change the sound at all, and whether it acts
// on its own frame or on the engine's controller grid. Each message is asked about and then
// handled by the input, as the processor does.

#include "sugar_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr EventTiming unheard = EventTiming::unheard;
constexpr EventTiming grid = EventTiming::grid;
constexpr EventTiming ownFrame = EventTiming::ownFrame;

// Any value other than unheard or grid is printed as "own frame", so a further timing would be
// misnamed in failure messages until it gets its own branch.
const char* nameOf(EventTiming t) { return t == unheard ? "unheard" : t == grid ? "grid" : "own frame"; }

// One message and the answer expected just before the input handles it. A step depends on those
// before it in its case: the same bend is grid the first time and unheard the second.
struct Step
{
    // For channel messages the low four bits are the channel counted from 0, so 0xB5 is a
    // controller on channel index 5. In 0xF2 they belong to the message type instead.
    uint8_t status;
    // In a pitch bend this is the low seven bits of the value and data2 the high seven: 0, 80
    // gives 80 * 128 = 10240, and 1, 80 gives 10241, the smallest change there is.
    uint8_t data1;
    // Program change and channel pressure have a single data byte, so their rows leave this at 0.
    uint8_t data2;
    EventTiming expected;
    const char* what;
};

struct Case
{
    const char* name;
    // Called without a check, and an empty std::function would throw, so a case with nothing to
    // prepare passes a lambda that does nothing.
    std::function<void(HostFixture&)> setUp;
    std::vector<Step> steps;
};

// The hold switch on the pedal and the cutoff on controller 74, as the default map has them, and
// the volume as a 14-bit pair on controllers 7 and 39.
void learnControllers(HostFixture& f)
{
    f.midi().assignLearnedController(64, false, f.hold);
    f.midi().assignLearnedController(74, false, f.cutoff);
    // The flag true takes a pair: controller 7 is the coarse part and 7 + 32 = 39 the fine one, so
    // 39 needs no assignment of its own.
    f.midi().assignLearnedController(7, true, f.volume);
}

// An upper MPE zone of three member channels (indices 12 to 14, master 15), set by the MPE
// configuration message itself.
void upperZoneOfThree(HostFixture& f)
{
    // Controllers 101 and 100 select registered parameter 6 before data entry on controller 6
    // gives the member count. Sent on channel index 15, it makes that channel the master, and 3
    // members reach down to 15 - 3 = 12.
    f.send(0xBF, 101, 0);
    f.send(0xBF, 100, 6);
    f.send(0xBF, 6, 3);
    // 127 on both selectors deselects the parameter, so a later data entry cannot configure the
    // zone again.
    f.send(0xBF, 101, 127);
    f.send(0xBF, 100, 127);
    f.drain();
}

const std::vector<Case>& cases()
{
    // In the pressure case, key 60 starts at the greater of 40 and 0, so channel pressure 40 again
    // is unheard. Once the key's own 70 has been applied, the same 40 would lower it and is heard.
    // Key 62 starts at the greater of 50 and 100, so a repeated 50 is heard too.
    static const std::vector<Case> all = {
        { "notes, program changes, channel modes and registered parameters keep their frame",
          [](HostFixture&) {},
          {
              { 0x90, 60, 100, ownFrame, "note-on" },
              { 0x90, 60, 0, ownFrame, "note-on of velocity 0" },
              { 0x80, 62, 64, ownFrame, "note-off" },
              { 0xC0, 5, 0, ownFrame, "program change" },
              { 0xB0, 120, 0, ownFrame, "all sound off" },
              { 0xB0, 126, 0, ownFrame, "mono on" },
              { 0xB0, 6, 12, ownFrame, "data entry" },
          } },
        { "a controller no map assigns, a selection and a system message change nothing",
          [](HostFixture&) {},
          {
              { 0xB0, 3, 10, unheard, "controller 3" },
              { 0xB0, 3, 90, unheard, "controller 3 again" },
              { 0xB5, 85, 1, unheard, "controller 85 on another channel" },
              { 0xB0, 84, 60, unheard, "portamento control" },
              { 0xB0, 101, 0, unheard, "registered parameter selection" },
              { 0xB0, 0, 2, unheard, "bank select" },
              { 0xF2, 0, 0, unheard, "song position" },
          } },
        { "continuous values go on the grid; a repeated value changes nothing",
          [](HostFixture&) {},
          {
              { 0xE0, 0, 80, grid, "pitch bend" },
              { 0xE0, 0, 80, unheard, "the same bend" },
              { 0xE0, 1, 80, grid, "a bend one step on" },
              { 0xD0, 40, 0, grid, "channel pressure" },
              { 0xD0, 40, 0, unheard, "the same pressure" },
              { 0xA0, 60, 30, grid, "a key's pressure" },
              { 0xA0, 60, 30, unheard, "the same key pressure" },
              { 0xB0, 1, 20, grid, "mod wheel" },
              { 0xB0, 1, 20, unheard, "the same wheel" },
              { 0xB0, 33, 5, grid, "the wheel's fine part" },
              { 0xB0, 16, 64, grid, "a controller parameter" },
              { 0xB0, 16, 64, unheard, "the same controller parameter" },
          } },
        { "a new key takes the greater of its channel's pressure and its own",
          [](HostFixture&) {},
          {
              { 0xD0, 40, 0, grid, "channel pressure" },
              { 0x90, 60, 100, ownFrame, "note-on" },
              { 0xD0, 40, 0, unheard, "the same channel pressure: the new key took it" },
              { 0xA0, 60, 70, grid, "the key's own pressure" },
              { 0xD0, 40, 0, grid, "the same channel pressure: the key holds 70" },
              { 0xA0, 60, 70, grid, "the key's pressure again: the channel set it to 40" },
              { 0xA0, 62, 100, grid, "a pressure for a key not yet down" },
              { 0xD0, 50, 0, grid, "channel pressure" },
              { 0x90, 62, 100, ownFrame, "note-on: the key takes its own, greater, pressure" },
              { 0xD0, 50, 0, grid, "the same channel pressure: it lowers that key" },
          } },
        { "learned controllers: switches on their frame, continuous parameters on the grid",
          learnControllers,
          {
              { 0xB0, 64, 127, ownFrame, "pedal down" },
              { 0xB0, 64, 100, unheard, "pedal still down" },
              { 0xB0, 64, 0, ownFrame, "pedal up" },
              { 0xB0, 64, 30, unheard, "pedal still up" },
              { 0xB0, 74, 10, grid, "cutoff" },
              { 0xB0, 74, 10, unheard, "the same cutoff" },
              { 0xB0, 7, 100, grid, "a 14-bit pair's coarse part" },
              { 0xB0, 39, 3, grid, "its fine part" },
          } },
        { "a learned controller is not applied while the map is off",
          [](HostFixture& f) {
              learnControllers(f);
              // The assignments are made first, so the unheard answers come from the switched-off
              // map and not from missing assignments.
              f.midi().setCcMapActive(false);
          },
          {
              { 0xB0, 74, 10, unheard, "cutoff" },
              { 0xB0, 64, 127, unheard, "pedal" },
          } },
        { "while learning, a controller is assigned on its frame",
          [](HostFixture& f) {
              f.midi().setLearnTarget(f.cutoff);
              f.midi().setLearning(true);
          },
          {
              { 0xB0, 3, 10, ownFrame, "controller 3" },
              { 0xB0, 3, 10, ownFrame, "controller 3 again" },
          } },
        { "messages the input channel refuses change nothing, but a key it took still ends",
          [](HostFixture& f) {
              // The key must go down before the channel is narrowed, or it would be refused and
              // its note-off would have nothing to end.
              f.send(0x90, 60, 100);
              // This setting counts channels from 1, so 2 accepts status 0x91 and refuses 0x90.
              f.sugar->setMidiInputChannel(2);
          },
          {
              { 0x91, 62, 100, ownFrame, "note-on on channel 2" },
              { 0x90, 64, 100, unheard, "note-on on channel 1" },
              { 0xE0, 0, 90, unheard, "bend on channel 1" },
              { 0xB0, 1, 90, unheard, "wheel on channel 1" },
              { 0xD0, 90, 0, unheard, "pressure on channel 1" },
              { 0x80, 60, 0, ownFrame, "note-off on channel 1 for the key taken before" },
          } },
        { "outside an MPE zone nothing is heard; inside, each member channel keeps its own values",
          upperZoneOfThree,
          {
              { 0xE5, 0, 90, unheard, "bend on channel index 5, outside the zone" },
              { 0x95, 60, 100, unheard, "note-on outside the zone" },
              { 0xED, 0, 90, grid, "bend on member channel 13" },
              { 0xEE, 0, 90, grid, "the same bend on member channel 14" },
              { 0xED, 0, 90, unheard, "member 13's bend again" },
              { 0xEF, 0, 90, grid, "the same bend on the master: the whole zone's wheel" },
              { 0xBD, 74, 50, grid, "member 13's third dimension" },
              { 0xBE, 74, 50, grid, "member 14's third dimension" },
              { 0xBD, 74, 50, unheard, "member 13's again" },
          } },
    };
    return all;
}
} // namespace

TEST(MidiEventGate, TellsPerMessageWhetherAndWhereItCanChangeTheSound)
{
    for (const Case& c : cases())
    {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps held keys, remembered values and assignments from
        // leaking into the next.
        HostFixture f;
        c.setUp(f);
        MidiEventGate& gate = f.midi().eventGate();
        for (const Step& s : c.steps)
        {
            // Asking also records the value, so a second call for the same message can answer
            // unheard. Ask once per message and keep the answer.
            const EventTiming t = gate.timingOf(s.status, s.data1, s.data2);
            EXPECT_EQ(t, s.expected) << s.what << ": " << nameOf(t) << ", not " << nameOf(s.expected);
            // Handling matters to later answers: the key pressed in a set-up is only sent, never
            // asked about, yet its note-off must still get through.
            f.send(s.status, s.data1, s.data2);
            f.drain();
        }
    }
}

// After the engine's values may have moved behind the messages' back (a preset load, an
// audition), a value the messages repeat counts as a change again.
TEST(MidiEventGate, AValueIsHeardAgainOnceTheGateForgetsWhatItSaw)
{
    HostFixture f;
    MidiEventGate& gate = f.midi().eventGate();
    // Nothing is sent in this test, so the unheard answer on the second call can only come from
    // what the gate recorded on the first.
    for (const Step& s : { Step { 0xE0, 0, 80, grid, "bend" }, Step { 0xD0, 40, 0, grid, "pressure" },
                           Step { 0xB0, 1, 20, grid, "wheel" } })
    {
        EXPECT_EQ(gate.timingOf(s.status, s.data1, s.data2), grid) << s.what;
        EXPECT_EQ(gate.timingOf(s.status, s.data1, s.data2), unheard) << s.what;
        // For the wheel at 20 the answers run grid, unheard, then grid again, because there is no
        // longer a remembered 20 to compare with.
        gate.forgetValues();
        EXPECT_EQ(gate.timingOf(s.status, s.data1, s.data2), grid) << s.what << " after forgetting";
    }
}
