/*
 * Turns key and controller events into blocks of control signals for the voices: gate, trigger,
 * pitch, velocity, pressure, wheel and ribbons. handleEvent routes an event to the key board, a
 * smoother or a parameter, or passes a plain MIDI status on to the output device. Once per block,
 * process runs the key board, which shares one voice expression group with this node, then steps
 * the group's smoothers and writes the output ports. heldOutputs remembers which blocks already
 * hold a constant, so code that writes such a block frame by frame must also call forget on its
 * entry.
 */
#include "nodes/synth_node.h"

#include "engine/graph.h"
#include "engine/sound_device.h"
#include "engine/sugar.h"
#include "nodes/keyboard.h"
#include "nodes/voice_expression.h"

#include <algorithm>

namespace velmora
{
namespace
{
// 1/12 rounded to single precision: the pitch outputs are in octaves.
constexpr float kOctavesPerSemitone = 0.0833333358f;
constexpr float kRibbon1Scale = 0.25f;
constexpr int kModWheelController = 1;
// MIDI keeps 120 to 127 for channel mode messages, so controller numbers end here.
constexpr float kHighestController = 119.0f;
} // namespace

// The parameters are kept as plain pointers that this node does not delete. A wheel or controller
// may be null, and each use checks for it.
SynthNode::SynthNode(Graph* g, ArpParameters* arpParameters, Param* modWheel, Param* pitchWheel, Param* controller0,
                     Param* controller1, Param* controller2, Param* controller3, Param* controller4,
                     Param* controller5, int first)
    : Node(g, "syn", -1)
    , modWheelParam(modWheel)
    , pitchWheelParam(pitchWheel)
    , controllerParams { controller0, controller1, controller2, controller3, controller4, controller5 }
    , firstPort(first)
{
    // Made before the key board, which is handed a raw pointer to it below.
    voiceExpression = std::make_unique<ModularVoiceExpressionGroup>(&g->timing, pitchReference);
    initPorts(firstPort, portTable);
    keyBoard = std::make_unique<KeyBoard>(g, voiceExpression.get(), arpParameters);
    // Both wheels are rendered here, ahead of their readers: they keep blocks of their own.
    for (Param* wheel : { modWheelParam, pitchWheelParam })
        if (wheel != nullptr)
        {
            wheel->setValue(0.0f);
            wheel->getPort(wheel->portIndex)->keepsBlock = true;
        }
}

SynthNode::~SynthNode()
{
    // The key board goes first because it was given a raw pointer to the voice expression group.
    keyBoard.reset();
    voiceExpression.reset();
}

// Without a Sugar the answer is false, so process then routes the third dimension to the mod
// wheel.
bool SynthNode::isMpeInput() const
{
    const Sugar* sugar = graph->getSugar();
    return sugar != nullptr && sugar->isMpeInput();
}

void SynthNode::sendMidiOut(uint64_t timestamp, int32_t status, int32_t data)
{
    // The channel is masked to four bits: a wider value would turn the status
    // byte into another message (or a system message).
    const uint8_t channel = static_cast<uint8_t>(midiDataChannel(data) & 0x0f);
    uint8_t bytes[3];
    int length = 3;
    // Channel pressure carries a single data byte, so the message is two bytes long and its value
    // is the low seven bits of data, not midiData1.
    if (status == msg::midiChannelPressure)
    {
        bytes[0] = static_cast<uint8_t>(0xd0 | channel);
        bytes[1] = static_cast<uint8_t>(data & 0x7f);
        length = 2;
    }
    else
    {
        // The channel is or-ed in, so status must arrive with its low four bits clear: 0x90 on
        // channel 2 gives 0x92.
        bytes[0] = static_cast<uint8_t>(status | channel);
        bytes[1] = static_cast<uint8_t>(midiData1(data));
        bytes[2] = static_cast<uint8_t>(midiData2(data));
    }
    // Activity is marked even when no device gets the bytes, as when running as a plugin.
    graph->markMidiOutActivity();
    Sugar* sugar = graph->getSugar();
    if (sugar != nullptr && !sugar->isPlugin() && sugar->getDevice() != nullptr)
        sugar->getDevice()->sendMidi(timestamp, bytes, length);
}

void SynthNode::handleEvent(uint64_t timestamp, int32_t status, int32_t data, float value1, float value2)
{
    KeyBoard& kb = *keyBoard;
    // Requests still waiting are applied first, so the event acts on the key board's up-to-date
    // state.
    kb.applyPendingRequests();

    // These statuses are only sent out. They never reach the keys, which are played through the
    // keySlot messages below.
    if (status == msg::midiNoteOff || status == msg::midiNoteOn || status == msg::midiPolyPressure ||
        status == msg::midiControl || status == msg::midiPitchBend || status == msg::midiChannelPressure)
    {
        sendMidiOut(timestamp, status, data);
        return;
    }

    // One unsigned comparison rejects both ends: a slot of -1 turns into a huge number and fails.
    // The test is used only for messages whose data is a slot, since others use data differently
    // or not at all.
    const bool validSlot = static_cast<unsigned>(data) < static_cast<unsigned>(KeySlotTable::kKeys);
    switch (status)
    {
    case msg::pitchWheel:
        if (pitchWheelParam != nullptr)
            pitchWheelParam->setFromController(value2);
        break;
    case msg::channelPressure: kb.setChannelPressure(value1); break;
    case msg::controller:
        // The range is checked before the cast because converting an out-of-range float to int is
        // undefined; NaN fails the comparisons too. The cast truncates, so 1.7 also counts as
        // controller 1.
        if (value1 >= 0.0f && value1 <= kHighestController && static_cast<int>(value1) == kModWheelController &&
            modWheelParam != nullptr)
            modWheelParam->setFromController(value2);
        break;
    case msg::controllerParam:
        // Here data is an index into controllerParams and the value travels in value1, unlike the
        // wheels, which take value2.
        if (static_cast<unsigned>(data) < static_cast<unsigned>(kControllerParams) &&
            controllerParams[data] != nullptr)
            controllerParams[data]->handleMessage(-1, 0, value1);
        break;
    case msg::panic:
        kb.resetVoiceAllocation();
        // Applied again at once, so a request left by the reset does not wait for the next event
        // or block.
        kb.applyPendingRequests();
        break;
    case msg::releaseHeldNotes:
        // Releases, with velocity 0, the keys that are both active and flagged as held; keys
        // without the flag keep sounding.
        for (int k = 0; k < KeySlotTable::kKeys; ++k)
        {
            const KeySlot& key = kb.getKey(k);
            if (key.active && key.held)
                kb.noteOffKey(k, 0.0f);
        }
        break;
    // Sets the same target on all four lanes; the pitch smoother then moves towards it in process.
    case msg::glideTarget: voiceExpression->pitchSmoother.target = Float4(value1); break;
    default:
        if (!validSlot)
            break;
        switch (status)
        {
        case msg::keySlotOn: kb.noteOnKey(data, value1, value2); break;
        case msg::keySlotOff: kb.noteOffKey(data, value2); break;
        case msg::keySlotHeldOff: kb.markKeyHeld(data); break;
        case msg::keySlotValue: kb.setKeySize(data, value2); break;
        case msg::keySlotTimbre: kb.setKeyThirdDimension(data, value2); break;
        case msg::keySlotPressure: kb.setKeyPressure(data, value2); break;
        // The bend arrives as a fraction of the note bend range: 0.5 with a range of 48 becomes
        // 24.
        case msg::keySlotBend: kb.setKeyPitchBend(data, value2 * graph->getNoteBendRange()); break;
        case msg::keySlotNewNote: kb.setKeyNote(data, value2); break;
        default: break;
        }
        break;
    }
}

// Writes both ribbon outputs, either silent or passed through. The inputs may be the output
// buffers themselves, which works because each frame depends only on the input frame of the same
// index.
void SynthNode::writeRibbons(Float4* ribbon1In, Float4* ribbon2In, int n)
{
    Float4* ribbon1 = port(portRibbon1)->buffer;
    Float4* ribbon2 = port(portRibbon2)->buffer;
    const auto mappedOn = [this](int paramIndex) {
        Param* p = graph->getParamByIndex(paramIndex);
        return p != nullptr && p->getMappedValue() != 0.0f;
    };
    // An index of -1 means no parameter is assigned and counts as muted, whereas an assigned index
    // whose parameter is not found counts as not muted.
    if (ribbonMuteParamIndex == -1 || mappedOn(ribbonMuteParamIndex))
    {
        // Silence block after block: left as it is while the blocks still hold it.
        heldOutputs[heldRibbon1].fill(port(portRibbon1), Float4(0.0f), n);
        heldOutputs[heldRibbon2].fill(port(portRibbon2), Float4(0.0f), n);
        return;
    }
    // The blocks are about to get moving values, so a later mute must fill them with zeros again.
    heldOutputs[heldRibbon1].forget(port(portRibbon1));
    heldOutputs[heldRibbon2].forget(port(portRibbon2));
    // Only ribbon 1 is scaled. With no scale parameter assigned the factor is 0.25, so an input of
    // 0.8 comes out as 0.2.
    const float scale1 = (ribbonScaleParamIndex == -1 || mappedOn(ribbonScaleParamIndex)) ? kRibbon1Scale : 1.0f;
    for (int i = 0; i < n; ++i)
        ribbon1[i] = ribbon1In[i] * Float4(scale1);
    if (ribbon2 != ribbon2In)
        std::copy(ribbon2In, ribbon2In + n, ribbon2);
}

void SynthNode::process()
{
    KeyBoard& kb = *keyBoard;
    ModularVoiceExpressionGroup& ve = *voiceExpression;
    // Runs before the voice flags are taken and the smoothers stepped, so what it changes in the
    // voice group shows in this block.
    kb.processBlock();

    if (modWheelParam != nullptr)
        modWheelParam->process();
    if (pitchWheelParam != nullptr)
        pitchWheelParam->process();

    const int n = timing->blockFrames;
    const FrameReader modIn = port(portModWheel)->readFrames();
    const FrameReader bendIn = port(portPitchWheel)->readFrames();
    const FrameReader glide = port(portGlide)->readFrames();
    const FrameReader glideAux = port(portGlideAux)->readFrames();
    Float4* ribbon1In = port(portRibbon1)->read();
    Float4* ribbon2In = port(portRibbon2)->read();

    // Gate and trigger live in frame 0; the gate keeps its value between blocks.
    Float4& gate = port(portGate)->buffer[0];
    Float4& trigger = port(portTrigger)->buffer[0];
    trigger = Float4(0.0f);
    // Release is handled before trigger, so a lane with both in one block ends with its gate at 1
    // and its trigger set. In the other order the new note would lose its gate.
    for (int lane = 0; lane < ModularVoiceExpressionGroup::kVoices; ++lane)
    {
        if (ve.takeReleased(lane))
            gate.setLane(lane, 0.0f);
        if (ve.takeTriggered(lane))
        {
            gate.setLane(lane, 1.0f);
            trigger.setLane(lane, 1.0f);
        }
    }

    HeldFill* held = heldOutputs;
    if (n <= 0)
    {
        // No frames are written in an empty block, so nothing may be assumed about what the blocks
        // hold. The gate and trigger flags have already been taken above and are not lost.
        for (int k = 0; k < heldCount; ++k)
            held[k].forget(port(heldPorts[k]));
        writeRibbons(ribbon1In, ribbon2In, n);
        return;
    }

    const Float4 bendRange(graph->getMasterBendRange());
    const Float4 reference(pitchReference);
    const Float4 octaves(kOctavesPerSemitone);
    const Float4 modWheelDepth(graph->modWheelDepth);
    // Outside MPE the third dimension acts as a per-voice mod wheel.
    const bool mpe = isMpeInput();
    // The two factors are complementary, so the third dimension feeds either the wheel or its own
    // output, and the other path gets zero.
    const Float4 dim3ToWheel(mpe ? 0.0f : 1.0f);
    const Float4 dim3ToOutput(mpe ? 1.0f : 0.0f);

    // Each smoother is stepped frame by frame into its own output block, or, while it has
    // arrived and its coefficient holds still, read as its one value: a settled step returns it.
    Float4 still[heldCount];
    // Returns a reader with stride 1 over the output block, or stride 0 over one value. Callers
    // choose between filling and writing by that stride.
    const auto smoothed = [&](VoiceSmoother& s, const FrameReader* coefficient, int k) -> FrameReader {
        Float4* block = port(heldPorts[k])->buffer;
        if (coefficient != nullptr && coefficient->stride != 0)
        {
            // The coefficient changes within the block, so it is set before each step, from lane 0
            // only.
            for (int i = 0; i < n; ++i)
            {
                s.setRunningCoefficient((*coefficient)[i][0]);
                block[i] = s.step();
            }
            return { block, 1 };
        }
        if (coefficient != nullptr)
            s.setRunningCoefficient((*coefficient)[0][0]);
        if (s.settles())
        {
            // The value is kept in still, outside the lambda, because the returned reader points
            // at it and is used until the end of process.
            still[k] = s.current;
            return { &still[k], 0 };
        }
        for (int i = 0; i < n; ++i)
            block[i] = s.step();
        return { block, 1 };
    };
    const FrameReader keyTracking = smoothed(ve.keyTrackingPitchSmoother, nullptr, heldKeyTracking);
    const FrameReader pitch = smoothed(ve.pitchSmoother, &glide, heldPitch);
    const FrameReader pitchAux = smoothed(ve.auxPitchSmoother, &glideAux, heldPitchAux);
    const FrameReader pressure = smoothed(ve.pressureSmoother, nullptr, heldPressure);
    const FrameReader dim3 = smoothed(ve.thirdDimensionSmoother, nullptr, heldDim3);

    // An output whose frames all hold one value is filled with it (and left as it is when it
    // holds it already); the others are written frame by frame, over their smoother's frames.
    const auto writePitch = [&](int k, FrameReader from) {
        Port* out = port(heldPorts[k]);
        if (from.stride == 0 && bendIn.stride == 0)
        {
            // Distance from the reference plus bend, in semitones, turned into octaves: 12 above
            // the reference with a bend range of 2 and a bend of 0.5 gives (12 + 1) / 12, about
            // 1.083.
            held[k].fill(out, ((from[0] - reference) + bendRange * bendIn[0]) * octaves, n);
            return;
        }
        held[k].forget(out);
        Float4* o = out->buffer;
        for (int i = 0; i < n; ++i)
            o[i] = ((from[i] - reference) + bendRange * bendIn[i]) * octaves;
    };
    if (bendIn.stride != 0)
    {
        // A moving bend: all three are written frame by frame, in one pass that reads the bend
        // once per frame. Each output frame reads only its own smoother's frame of that index.
        Float4* pitchOut = port(heldPorts[heldPitch])->buffer;
        Float4* auxOut = port(heldPorts[heldPitchAux])->buffer;
        Float4* trackingOut = port(heldPorts[heldKeyTracking])->buffer;
        for (int k : { heldPitch, heldPitchAux, heldKeyTracking })
            held[k].forget(port(heldPorts[k]));
        for (int i = 0; i < n; ++i)
        {
            const Float4 bend = bendRange * bendIn[i];
            pitchOut[i] = ((pitch[i] - reference) + bend) * octaves;
            auxOut[i] = ((pitchAux[i] - reference) + bend) * octaves;
            trackingOut[i] = ((keyTracking[i] - reference) + bend) * octaves;
        }
    }
    else
    {
        writePitch(heldPitch, pitch);
        writePitch(heldPitchAux, pitchAux);
        writePitch(heldKeyTracking, keyTracking);
    }
    held[heldVelocity].fill(port(portVelocity), ve.velocity, n);
    held[heldVelocityOff].fill(port(portVelocityOff), ve.releaseVelocity, n);
    // A moving pressure needs no further writing, since the smoother has already stepped straight
    // into the output block; only the record of a held value is dropped.
    if (pressure.stride == 0)
        held[heldPressure].fill(port(portPressure), pressure[0], n);
    else
        held[heldPressure].forget(port(portPressure));

    Float4* modOut = port(portModWheel)->buffer;
    // The sum is worked out before the fill begins, so modIn may share this buffer. With depth
    // 0.5, third dimension 0.4 and wheel 0.2 the output is 0.3 outside MPE and 0.1 in MPE.
    if (dim3.stride == 0 && modIn.stride == 0)
        std::fill(modOut, modOut + n, modWheelDepth * (dim3[0] * dim3ToWheel + modIn[0]));
    else
    {
        for (int i = 0; i < n; ++i)
            modOut[i] = modWheelDepth * (dim3[i] * dim3ToWheel + modIn[i]); // modIn may be modOut itself
    }
    // After the wheel, which reads the smoother's frames from this block.
    Port* dim3Out = port(portMpeDim3);
    if (dim3.stride == 0)
        held[heldDim3].fill(dim3Out, dim3[0] * dim3ToOutput, n);
    else
    {
        held[heldDim3].forget(dim3Out);
        // Scales the smoother's frames in place, which outside MPE turns them into zeros.
        for (int i = 0; i < n; ++i)
            dim3Out->buffer[i] = dim3Out->buffer[i] * dim3ToOutput;
    }

    writeRibbons(ribbon1In, ribbon2In, n);
}

} // namespace velmora
