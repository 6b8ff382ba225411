/*
 * Plays the synth's note source through a rig that queues key events and messages, renders blocks,
 * and then reads the output ports lane by lane. An event shows up at the outputs only after a
 * block has been rendered, so the tests post first, render, and then check. Pitches are in octaves
 * from note 48, and smoothed values get many blocks to settle before they are compared. Tests that
 * need their own wiring or an engine object build the rig unstarted and start the graph
 * afterwards. The last tests compare whole buffers bit by bit over changing block sizes.
 */
#include "nodes/voice_graph.h"

#include "engine/sugar.h"
#include "support/recording_sound_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Allows for float rounding only; a pitch that is still gliding would miss by far more.
constexpr float kTiny = 1e-6f;

// Note 60 gives (60 - 48) / 12 = 1, note 36 gives -1, and note 48 itself gives 0, the value a
// resting lane shows.
float octavesFrom48(float note) { return (note - 48.0f) / 12.0f; }
} // namespace

// The order is a contract: the other tests and the graph's wiring address these ports by number,
// so a port inserted in the middle would shift the ones after it.
TEST(SynthNode, DeclaresItsSeventeenPortsInOrder)
{
    VoiceRig rig;
    const char* names[] = { "pitch",    "gate",         "trigger", "pitchwheel", "modwheel",  "velocity",
                            "pressure", "ribbon1",      "ribbon1_gate", "ribbon2", "ribbon2_gate", "glide",
                            "pitch_aux", "glide_aux", "key_tracking", "velocity_off", "mpe_dim3" };
    EXPECT_EQ(rig.graph.syn->getNumPorts(), 17);
    EXPECT_EQ(rig.graph.syn->getName(), "syn");
    for (int p = 0; p < 17; ++p)
    {
        EXPECT_EQ(rig.graph.syn->port(p)->getName(), names[p]) << p;
        // Port numbers in the graph are the node's own numbers moved up by its first port, which
        // is how a connection made through the graph finds the right port.
        EXPECT_EQ(rig.graph.syn->port(p)->getIndex(), VoiceGraph::kSynFirstPort + p);
    }
    EXPECT_EQ(rig.graph.syn->port(SynthNode::portGate)->kind, portGateOutput);
    EXPECT_EQ(rig.graph.syn->port(SynthNode::portGlide)->kind, portInput);
}

// Follows one note through three blocks: key down, key held, key released. The first note played
// takes lane 0, and the three other lanes must stay closed.
TEST(SynthNode, GateAndTriggerAppearInFrameZeroOfTheNotesLane)
{
    VoiceRig rig;
    rig.keyOn(5, 60.0f, 0.8f);
    rig.block();
    EXPECT_EQ(rig.gate(0), 1.0f);
    EXPECT_EQ(rig.trigger(0), 1.0f);
    for (int lane = 1; lane < 4; ++lane)
    {
        EXPECT_EQ(rig.gate(lane), 0.0f);
        EXPECT_EQ(rig.trigger(lane), 0.0f);
    }
    // Only frame 0 carries the gate and the trigger.
    EXPECT_EQ(rig.out(SynthNode::portTrigger)[1][0], 0.0f);
    // Frame 100 is well inside the same block, so a gate that filled the whole buffer would be
    // caught here.
    EXPECT_EQ(rig.out(SynthNode::portGate)[100][0], 0.0f);
    EXPECT_FLOAT_EQ(rig.last(SynthNode::portVelocity, 0), 0.8f);

    rig.block();
    EXPECT_EQ(rig.trigger(0), 0.0f) << "the trigger lasts one block";
    EXPECT_EQ(rig.gate(0), 1.0f) << "the gate stays while the key is held";

    rig.keyOff(5, 0.3f);
    rig.block();
    EXPECT_EQ(rig.gate(0), 0.0f);
    EXPECT_EQ(rig.trigger(0), 0.0f);
    EXPECT_FLOAT_EQ(rig.last(SynthNode::portVelocityOff, 0), 0.3f);
}

// Both events of a case are handled in a single block, so the outputs can show only their combined
// result, and the order of the two decides it.
TEST(SynthNode, NoteChangesBetweenTwoBlocks)
{
    struct Case
    {
        const char* name;
        bool holdFirstNote; // a note sounds before the two events
        bool offFirst;      // off then on, or on then off
        float gate;
        float trigger;
    };
    const Case cases[] = {
        { "on and off between blocks", false, false, 0.0f, 0.0f },
        { "off then a new on between blocks", true, true, 1.0f, 1.0f },
    };
    for (const Case& c : cases)
    {
        VoiceRig rig;
        // Without this the second note could take another lane, and lane 0 would no longer show
        // how the two events combine.
        rig.graph.poly = false; // every note on lane 0
        if (c.holdFirstNote)
        {
            // The held note gets a block of its own, so its trigger is already over and a trigger
            // seen later must come from the second note.
            rig.keyOn(0, 60.0f);
            rig.block();
        }
        if (c.offFirst)
        {
            rig.keyOff(0);
            rig.keyOn(1, 64.0f);
        }
        else
        {
            // A note that starts and ends before the block leaves neither gate nor trigger behind.
            rig.keyOn(1, 64.0f);
            rig.keyOff(1);
        }
        rig.block();
        EXPECT_EQ(rig.gate(0), c.gate) << c.name;
        EXPECT_EQ(rig.trigger(0), c.trigger) << c.name;
    }
}

TEST(SynthNode, PitchOutputsCountOctavesFromNote48)
{
    for (float note : { 48.0f, 60.0f, 36.0f, 61.5f, 127.0f })
    {
        // A new rig for each note puts the smoothers back at their start of 0, which the check of
        // frame 0 below relies on.
        VoiceRig rig;
        rig.keyOn(0, note);
        rig.block();
        const float expected = octavesFrom48(note);
        // Glide 1 (no smoothing): the main and auxiliary pitch are there from frame 0.
        EXPECT_NEAR(rig.out(SynthNode::portPitch)[0][0], expected, kTiny) << note;
        EXPECT_NEAR(rig.out(SynthNode::portPitchAux)[0][0], expected, kTiny) << note;
        // Key tracking always follows at its fixed 0.11 ms: settled within the block.
        EXPECT_NEAR(rig.last(SynthNode::portKeyTracking, 0), expected, 1e-5f) << note;
        // The first frame must already cover more than about 4% of the way from 0 to the target.
        // For note 60 the remaining distance must be below 0.96. The added tolerance keeps the
        // strict comparison true for note 48, where both sides would otherwise be 0.
        EXPECT_LT(std::fabs(rig.out(SynthNode::portKeyTracking)[0][0] - expected),
                  std::fabs(expected) * 0.96f + kTiny);
        // Lanes at rest stay at note 48.
        EXPECT_EQ(rig.last(SynthNode::portPitch, 2), 0.0f);
    }
}

TEST(SynthNode, GlideCoefficientShapesTheMainPitch)
{
    // A one-pole glide with coefficient c covers 1 - (1 - c)^k of the way in k frames.
    for (float c : { 0.001f, 0.01f })
    {
        VoiceRig rig;
        // The constant goes to the main glide input alone, so the auxiliary pitch serves as a
        // reference that jumps straight to the note.
        rig.graph.glide->setConstant(0, Float4(c));
        rig.keyOn(0, 60.0f);
        rig.block();
        // The exponent is the number of frames in one block. From 0 to a target of 1, c = 0.001
        // gets to about 0.401 and c = 0.01 to about 0.994, so neither case has arrived and the
        // shape of the curve is really tested.
        const float expected = 1.0f - std::pow(1.0f - c, 512.0f);
        EXPECT_NEAR(rig.last(SynthNode::portPitch, 0), expected, 1e-4f) << c;
        EXPECT_NEAR(rig.last(SynthNode::portPitchAux, 0), 1.0f, 1e-6f) << "aux keeps its own glide of 1";
    }
}

// A full bend is added to the main, auxiliary and key tracking pitch alike, and also to lanes
// without a note.
TEST(SynthNode, PitchWheelShiftsEveryPitchByTheBendRange)
{
    struct Case
    {
        int pitchBendRange;
        float masterBendRange;
        float semitones;
    };
    // With a master range of 0 the ordinary bend range counts. In the last case the master range
    // of 2 wins over the 12.
    const Case cases[] = { { 2, 0.0f, 2.0f }, { 7, 0.0f, 7.0f }, { 12, 2.0f, 2.0f } };
    for (const Case& c : cases)
    {
        VoiceRig rig;
        rig.graph.pitchBendRange = c.pitchBendRange;
        rig.graph.masterBendRange = c.masterBendRange;
        rig.keyOn(0, 60.0f);
        rig.post(msg::pitchWheel, -1, -1.0f, 1.0f);
        rig.block(40); // the wheel parameter glides over ~11 ms time constants
        EXPECT_FLOAT_EQ(rig.graph.pitchWheel->getValue(), 1.0f);
        for (int port : { SynthNode::portPitch, SynthNode::portPitchAux, SynthNode::portKeyTracking })
        {
            // A bend of 2 semitones on note 60 gives (12 + 2) / 12, about 1.1667 octaves, while a
            // resting lane gives 2 / 12, about 0.1667.
            EXPECT_NEAR(rig.last(port, 0), (12.0f + c.semitones) / 12.0f, 1e-4f) << c.pitchBendRange;
            EXPECT_NEAR(rig.last(port, 3), c.semitones / 12.0f, 1e-4f) << "resting lanes bend too";
        }
    }
}

// The same per-key message is sent in both modes, and only the output on which it arrives may
// differ. The second key gets no message, which shows that the value belongs to one voice.
TEST(SynthNode, ThirdDimensionIsTheModWheelOutsideMpeAndMpeDim3Inside)
{
    for (bool mpe : { false, true })
    {
        RecordingSoundDevice device;
        VoiceGraph* graph = nullptr;
        // The rig leaves its graph unstarted, because here the engine object starts it.
        VoiceRig rig(nullptr, false);
        graph = &rig.graph;
        // Declared after the rig, so it is destroyed before the graph it was given a pointer to.
        Sugar sugar(&device, graph, "velmoraSettings", "velmoraPatch", "Velmora", false, true, "", "", "", "");
        {
            CaptureStdout quiet;
            ASSERT_TRUE(sugar.start());
        }
        if (mpe)
            sugar.setMidiInputChannel(17);
        // Checks that input channel 17 really selects MPE mode; otherwise the second pass would
        // quietly repeat the first.
        ASSERT_EQ(sugar.isMpeInput(), mpe);

        rig.keyOn(0, 60.0f);
        rig.keyOn(1, 64.0f);
        rig.post(msg::keySlotTimbre, 0, 0.0f, 0.5f);
        rig.block(40);
        const float wheelLane0 = rig.last(SynthNode::portModWheel, 0);
        const float dim3Lane0 = rig.last(SynthNode::portMpeDim3, 0);
        if (mpe)
        {
            EXPECT_NEAR(dim3Lane0, 0.5f, 1e-3f);
            EXPECT_EQ(wheelLane0, 0.0f);
        }
        else
        {
            EXPECT_NEAR(wheelLane0, 0.5f, 1e-3f);
            EXPECT_EQ(dim3Lane0, 0.0f);
        }
        EXPECT_EQ(rig.last(SynthNode::portModWheel, 1), 0.0f) << "the other voice is untouched";
        EXPECT_EQ(rig.last(SynthNode::portMpeDim3, 1), 0.0f);
    }
}

// The controller number arrives as a float and its fraction is dropped: 1.7 counts as controller
// 1, while -0.5 becomes 0 and moves nothing.
TEST(SynthNode, OnlyController1MovesTheModWheel)
{
    struct Case
    {
        float controller;
        bool moves;
    };
    const Case cases[] = { { 1.0f, true }, { 1.7f, true }, { 2.0f, false }, { 0.0f, false }, { 120.0f, false },
                           { -0.5f, false } };
    for (const Case& c : cases)
    {
        VoiceRig rig;
        rig.post(msg::controller, -1, c.controller, 0.5f);
        rig.block(40);
        EXPECT_EQ(rig.graph.modWheel->getValue(), c.moves ? 0.5f : 0.0f) << c.controller;
        // Lane 2 has no note, so this also shows that the wheel reaches resting lanes.
        EXPECT_NEAR(rig.last(SynthNode::portModWheel, 2), c.moves ? 0.5f : 0.0f, 1e-3f) << c.controller;
    }
}

// Keys are not lanes: key 3 was pressed first and sounds in lane 0, key 4 in lane 1. Each message
// names the key and must end up in that key's lane.
TEST(SynthNode, KeyExpressionReachesTheKeysVoice)
{
    VoiceRig rig;
    rig.keyOn(3, 60.0f);
    rig.keyOn(4, 67.0f);
    rig.block();
    rig.post(msg::keySlotBend, 4, -1.0f, 0.5f);    // half the range of 2 semitones
    // The pressure is the last argument. The 3.0 before it must have no effect, or lane 0 would
    // not settle at 0.6.
    rig.post(msg::keySlotPressure, 3, 3.0f, 0.6f);
    rig.block(40);
    EXPECT_NEAR(rig.last(SynthNode::portPitch, 1), octavesFrom48(68.0f), 1e-5f);
    EXPECT_NEAR(rig.last(SynthNode::portPitch, 0), octavesFrom48(60.0f), 1e-5f);
    EXPECT_NEAR(rig.last(SynthNode::portPressure, 0), 0.6f, 1e-3f);
    EXPECT_EQ(rig.last(SynthNode::portPressure, 1), 0.0f);

    rig.post(msg::keySlotNewNote, 3, -1.0f, 62.0f);
    // Channel pressure carries its value in the third argument, unlike the per-key messages. It
    // replaces the 0.6 of lane 0 and raises lane 1 from 0, so both end at 0.25.
    rig.post(msg::channelPressure, -1, 0.25f, 0.0f);
    rig.block(40);
    EXPECT_NEAR(rig.last(SynthNode::portPitch, 0), octavesFrom48(62.0f), 1e-5f);
    EXPECT_EQ(rig.trigger(0), 0.0f) << "a new note on a held key does not retrigger";
    for (int lane = 0; lane < 2; ++lane)
        EXPECT_NEAR(rig.last(SynthNode::portPressure, lane), 0.25f, 1e-3f);
    EXPECT_EQ(rig.last(SynthNode::portPressure, 2), 0.0f) << "only the instrument's two voices";
}

// Note 72 lies (72 - 48) / 12 = 2 octaves up. The target moves the main pitch even with no key
// down, and key tracking must not follow it.
TEST(SynthNode, GlideTargetMovesTheMainPitchOfEveryLane)
{
    VoiceRig rig;
    rig.post(msg::glideTarget, -1, 72.0f, 0.0f);
    rig.block();
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_NEAR(rig.last(SynthNode::portPitch, lane), 2.0f, 1e-6f);
        EXPECT_EQ(rig.last(SynthNode::portKeyTracking, lane), 0.0f);
    }
}

// The first half ends all keys at once; the second half reuses the same rig, so it also shows that
// notes can start again after a panic.
TEST(SynthNode, PanicAndHeldKeyReleaseCloseTheGates)
{
    VoiceRig rig;
    rig.keyOn(0, 60.0f);
    rig.keyOn(1, 64.0f);
    rig.block();
    rig.post(msg::panic, -1, 0.0f, 0.0f);
    rig.block();
    EXPECT_EQ(rig.gate(0), 0.0f);
    EXPECT_EQ(rig.gate(1), 0.0f);
    // Closed gates alone would not prove this: a key still marked active in the table could keep
    // its voice taken.
    for (int k = 0; k < KeySlotTable::kKeys; ++k)
        EXPECT_EQ(rig.keyBoard().getKey(k).active, 0) << k;

    // Keys released under Hold stay until the held keys are released together.
    rig.keyOn(2, 60.0f);
    rig.keyOn(3, 64.0f);
    rig.block();
    // The key is up but kept by Hold, so its gate stays open and the key is marked as held. Key 3
    // is still down and carries no such mark.
    rig.post(msg::keySlotHeldOff, 2, -1.0f, -1.0f);
    rig.block();
    EXPECT_EQ(rig.gate(0), 1.0f);
    EXPECT_EQ(rig.keyBoard().getKey(2).held, 1);
    rig.post(msg::releaseHeldNotes, -1, 0.0f, 0.0f);
    rig.block();
    EXPECT_EQ(rig.gate(0), 0.0f) << "the held key ends";
    EXPECT_EQ(rig.gate(1), 1.0f) << "a key that was not held keeps sounding";
}

// Key slots and parameter indices out of range and an unknown message id must pass without opening
// a gate or moving the controller.
TEST(SynthNode, IgnoresWhatItCannotUse)
{
    VoiceRig rig;
    rig.post(msg::keySlotOn, 18, 60.0f, 1.0f);
    rig.post(msg::keySlotOn, -1, 60.0f, 1.0f);
    rig.post(msg::keySlotPressure, 40, 1.0f, 1.0f);
    rig.post(999, 0, 1.0f, 1.0f);
    rig.post(msg::controllerParam, 6, 0.7f, 0.0f);
    rig.post(msg::controllerParam, -3, 0.7f, 0.0f);
    rig.block();
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(rig.gate(lane), 0.0f);
    EXPECT_EQ(rig.graph.controller->getValue(), 0.0f);

    // The same message with a usable index does move the parameter, so the zero above comes from
    // the index and not from a dead message.
    rig.post(msg::controllerParam, 2, 0.7f, 0.0f);
    rig.block();
    EXPECT_FLOAT_EQ(rig.graph.controller->getValue(), 0.7f);
}

// The octave from note 48 to note 60 makes the expected pitch exactly 1. NaN would spread into the
// smoother's state if it were used as a coefficient, and 5 or -2 would make a one-pole filter
// diverge.
TEST(SynthNode, GlideValuesOutsideTheOnePoleRangeStayStable)
{
    for (float glide : { std::numeric_limits<float>::quiet_NaN(), 5.0f, -2.0f, 1.0f })
    {
        VoiceRig rig;
        rig.graph.glide->setConstant(0, Float4(glide));
        rig.keyOn(0, 60.0f);
        rig.block(2);
        const float pitch = rig.last(SynthNode::portPitch, 0);
        // Each reaches the note without overshoot (a step that cannot move snaps to the target).
        EXPECT_NEAR(pitch, 1.0f, 1e-6f) << glide;
    }
}

TEST(SynthNode, RibbonsAreSilentInTheInstrumentAndScaledWhenEnabled)
{
    VoiceRig rig(nullptr, false);
    // Replaces the graph's own wiring, so it has to be set before the start. The voice is built
    // first because the ribbon ports belong to it.
    rig.graph.build = [&](TestGraph&) {
        rig.graph.buildVoice();
        rig.graph.syn->port(SynthNode::portRibbon1)->connect(rig.graph.getPort(VoiceGraph::kSpareSourcePort));
        rig.graph.syn->port(SynthNode::portRibbon2)->connect(rig.graph.getPort(VoiceGraph::kSpareSourcePort));
    };
    rig.graph.start();
    rig.graph.spare->setConstant(0, Float4(0.8f));
    rig.block();
    // The source is connected and running at 0.8 here, so these zeros come from muting and not
    // from missing input.
    for (int p : { SynthNode::portRibbon1, SynthNode::portRibbon1Gate, SynthNode::portRibbon2,
                   SynthNode::portRibbon2Gate })
        EXPECT_EQ(rig.last(p, 0), 0.0f) << p;

    // A mute parameter at 0 lets the ribbons through: ribbon 1 at a quarter.
    rig.graph.syn->ribbonMuteParamIndex = rig.graph.ribbonMute->getParamIndex();
    rig.graph.ribbonMute->setValue(0.0f);
    rig.block();
    // 0.8 comes through as about 0.7992, and a quarter of that, about 0.1998, is what ribbon 1
    // gives.
    const float gathered = 0.8f * 1000.0f / 1001.0f; // impedance divider of the ribbon inputs
    EXPECT_NEAR(rig.last(SynthNode::portRibbon1, 0), 0.25f * gathered, 1e-6f);
    EXPECT_NEAR(rig.last(SynthNode::portRibbon2, 0), gathered, 1e-6f);
}

// Muted ribbons are silence in every frame of every block: through longer blocks after shorter
// ones, and after a connection, a summed source or a disconnection has written their blocks.
TEST(SynthNode, MutedRibbonsAreSilentInEveryFrameWhateverWroteTheirBlocks)
{
    VoiceRig rig(nullptr, false);
    rig.graph.build = [&](TestGraph&) { rig.graph.buildVoice(); };
    rig.graph.start();
    // A source that starts each block at zero: frame 0 alone tells nothing of the rest.
    SourceNode* source = rig.graph.spare;
    source->setGenerator([source](int, int64_t frame) {
        return frame == source->frameCounter ? Float4(0.0f) : Float4(0.8f, -0.3f, 2.0f, 1.0f);
    });
    rig.makeDriver();
    Port* ribbons[2] = { rig.graph.syn->port(SynthNode::portRibbon1), rig.graph.syn->port(SynthNode::portRibbon2) };
    Port* spare = rig.graph.spare->out();
    const std::function<void(Port*)> changes[] = {
        [](Port*) {},
        [&](Port* p) { p->connect(spare); },
        [&](Port* p) { p->disconnect(spare); },
        [&](Port* p) { p->connectSummed(spare); },
        [&](Port* p) { p->disconnectSummed(spare); },
    };
    // After 5 host frames, a block of 128 reads far beyond the part last written, so stale samples
    // left there would show.
    const int blockSizes[] = { 5, 128, 37, 1, 100 };
    int step = 0;
    for (const auto& change : changes)
    {
        for (int hostFrames : blockSizes)
        {
            SCOPED_TRACE("step " + std::to_string(step++) + ", host frames " + std::to_string(hostFrames));
            rig.driver->render(hostFrames, hostFrames);
            // The port buffers hold oversampled frames, so checking only the host frames would
            // leave the rest of the block unseen.
            const int frames = hostFrames * rig.graph.timing.oversampling;
            for (Port* p : ribbons)
                for (int i = 0; i < frames; ++i)
                    ASSERT_TRUE(sameBits(p->buffer[i], Float4(0.0f))) << p->getName() << " frame " << i;
        }
        for (Port* p : ribbons)
            change(p);
    }
}

// A standalone engine passes the messages to the sound device. A plugin must not touch the device,
// yet both report MIDI activity.
TEST(SynthNode, SendsMidiOutThroughTheDeviceOutsidePlugins)
{
    for (bool plugin : { false, true })
    {
        RecordingSoundDevice device;
        VoiceRig rig(nullptr, false);
        Sugar sugar(&device, &rig.graph, "velmoraSettings", "velmoraPatch", "Velmora", plugin, true, "", "", "", "");
        {
            CaptureStdout quiet;
            ASSERT_TRUE(sugar.start());
        }
        // Drops what the start itself recorded, so that the list below holds only what the block
        // sent.
        device.clear();
        rig.post(msg::midiNoteOn, packMidiData(2, 60, 100), 0.0f, 0.0f);
        // The channel sits above the low 14 data bits, so (3 << 14) | 64 is channel 3 with
        // pressure 64 and goes out as 0xd3, 64.
        rig.post(msg::midiChannelPressure, (3 << 14) | 64, 0.0f, 0.0f);
        // A channel beyond 15 must not turn the status into another message.
        rig.post(msg::midiNoteOn, packMidiData(20, 61, 90), 0.0f, 0.0f);
        rig.block();
        EXPECT_EQ(rig.graph.midiOutActivity.load(), 1);
        const auto sent = device.callsOf("sendMidi");
        if (plugin)
        {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t> { 0x92, 60, 100 }));
        EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t> { 0xd3, 64 }));
        // Only the message type is fixed here, not the channel chosen for 20. Simply adding 20 to
        // 0x90 would give 0xa4, a different kind of message.
        EXPECT_EQ(sent[2].bytes[0] & 0xf0, 0x90);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(rig.gate(lane), 0.0f) << "MIDI to send out plays nothing";
    }
}

// Steady inputs (parameters that hold still, smoothers that have arrived) let the node fill
// an output with one value or step a smoother without its coefficient input. A second rig whose
// inputs also carry a silent source reads every input frame by frame: both must give the
// same bits, through glides, wheel and pressure moves and odd block sizes.
TEST(SynthNode, SteadyInputsGiveTheBitsOfFrameByFrameInputs)
{
    // Holds one of two voices with the same notes and parameters. The flag adds a silent source to
    // four inputs, which leaves their values alone but changes how the node has to read them.
    struct Rig
    {
        explicit Rig(bool frameByFrame) : rig(nullptr, false)
        {
            VoiceGraph& g = rig.graph;
            // The callback keeps a reference to the graph inside this object, so the object must
            // not be copied or moved while the callback may still run.
            g.build = [&g, frameByFrame](TestGraph&) {
                g.buildVoice();
                // The glides come from a parameter (the spare controller), so they can hold still.
                Port* glideParam = g.getPort(VoiceGraph::kSynFirstPort + SynthNode::numPorts);
                for (int p : { SynthNode::portGlide, SynthNode::portGlideAux })
                {
                    // The voice's own wiring has already connected these inputs, and its source
                    // would add to the parameter if it stayed.
                    g.syn->port(p)->disconnectAll();
                    g.syn->port(p)->connect(glideParam);
                }
                if (frameByFrame)
                    for (int p : { SynthNode::portGlide, SynthNode::portGlideAux, SynthNode::portPitchWheel,
                                   SynthNode::portModWheel })
                        g.syn->port(p)->connect(g.spare->out());
            };
            g.start();
            g.controller->setValue(0.02f);
        }
        VoiceRig rig;
    };
    Rig steady(false), moving(true);
    // Events go to both rigs through this one helper, so they cannot drift apart by a forgotten
    // call.
    const auto both = [&](auto&& f) {
        f(steady.rig);
        f(moving.rig);
    };
    const int outputs[] = { SynthNode::portPitch,       SynthNode::portPitchAux,  SynthNode::portKeyTracking,
                            SynthNode::portVelocity,    SynthNode::portVelocityOff, SynthNode::portPressure,
                            SynthNode::portMpeDim3,     SynthNode::portModWheel };
    const int blockSizes[] = { 128, 37, 5, 128, 100, 1, 64, 128 };
    int blockCount = 0;
    // The block count lives outside and keeps running between calls, so each phase picks up the
    // list of sizes where the last one stopped, and events fall before blocks of different
    // lengths.
    const auto blocks = [&](int count) {
        for (int b = 0; b < count; ++b, ++blockCount)
        {
            const int hostFrames = blockSizes[blockCount % std::size(blockSizes)];
            both([&](VoiceRig& r) {
                if (!r.driver)
                    r.makeDriver();
                r.driver->render(hostFrames, hostFrames);
            });
            const int frames = hostFrames * steady.rig.graph.timing.oversampling;
            for (int port : outputs)
            {
                const Float4* a = steady.rig.out(port);
                const Float4* b = moving.rig.out(port);
                for (int i = 0; i < frames; ++i)
                    ASSERT_TRUE(sameBits(a[i], b[i])) << "block " << blockCount << " port " << port << " frame " << i;
            }
        }
    };

    // Nothing has been played yet, so this covers the resting state before the first note.
    blocks(3);
    both([](VoiceRig& r) { r.keyOn(0, 60.0f); });
    blocks(4);
    both([](VoiceRig& r) {
        r.keyOn(1, 67.0f, 0.5f);
        r.post(msg::keySlotPressure, 1, -1.0f, 0.7f);
        r.post(msg::keySlotTimbre, 0, -1.0f, 0.4f);
    });
    // The second note, its pressure and the first key's timbre all start moving in the same block,
    // while other outputs hold still.
    blocks(6);
    both([](VoiceRig& r) {
        r.post(msg::pitchWheel, -1, -1.0f, -0.6f);
        r.post(msg::controller, -1, 1.0f, 0.8f);
    });
    // Long enough for wheel and bend to go from moving to settled, so the switch between the two
    // ways of filling a block is crossed as well.
    blocks(30);
    both([](VoiceRig& r) {
        r.post(msg::keySlotNewNote, 0, -1.0f, 55.0f);
        r.keyOff(1, 0.3f);
        // The glide coefficient jumps from 0.02 to 0.3 just as the first key gets a new note, so a
        // coefficient remembered from the steady phase would show up as different bits.
        r.graph.controller->setValue(0.3f);
    });
    blocks(40);
}
