/*
 * Renders four kinds of oscillator node and a pitch mixer, one block at a time, with four lanes in
 * each Float4. An oscillator node turns its ports into block-wide settings and sample pointers,
 * then hands them to its OscillatorCore, whose kernels advance phaseAccumulator frame by frame and
 * write straight into the output ports' buffers. Accumulator, filter state and sync reference live
 * in the core, so they carry over between blocks. A node with a connected sync input pushes it
 * through its SyncDelayLine before the kernel runs and advances the line afterwards. With idle
 * skipping active, an oscillator node whose outputs go nowhere clears them and leaves its core
 * untouched.
 */
#include "nodes/oscillators_extra.h"

#include "engine/graph.h"
#include "engine/port.h"

#include <algorithm>
#include <cstring>

namespace velmora
{
namespace
{
// Takes the first lane of a single frame, so a control read this way has one value for the whole
// block and for all four voices of a Float4.
float firstValue(Port* port)
{
    Float4 frame;
    return port->readFrame(frame)[0][0];
}

constexpr float smallestNormal = 1.1754944e-38f;

// Hard sync on a sync signal: a sign change (or touching 0) since the previous sample restarts
// the accumulator at the fraction of the frame since the interpolated crossing (plus `start`).
inline Float4 syncRestart(Float4 accumulator, Float4 inc, Float4 sample, Float4& previous, Float4 start)
{
    // Two zero samples have a product of 0, which alone would count as a crossing. The difference
    // test keeps a silent input from restarting the phase, and it discards the lanes where the
    // reciprocal below divides by zero or nearly zero.
    const Float4 noCrossing = maskOr(sample * previous > 0.0f, abs(previous - sample) <= smallestNormal);
    // From previous = -0.25 to sample = 0.75 the crossing lies a quarter into the frame, so 0.75 /
    // 1.0 of an increment has passed since and the phase becomes 0.75 * inc + start. A signal that
    // lands on 0 restarts at start, and the next nonzero sample restarts again at inc + start,
    // which continues the same ramp.
    const Float4 restarted = inc * sample * reciprocal(sample - previous) + start;
    previous = sample;
    return select(noCrossing, accumulator, restarted);
}

inline Float4 wrapUnit(Float4 x) { return x - floorSmall(x); }

// Checks count ports with consecutive indexes from first. Callers pass their first output and the
// number of outputs, so the outputs must stay adjacent in PortOffset; clearPorts relies on the
// same layout.
bool anyHasDestinations(Node* node, int first, int count)
{
    for (int i = 0; i < count; ++i)
        if (node->getPort(first + i)->hasDestinations())
            return true;
    return false;
}

void clearPorts(Node* node, int first, int count)
{
    for (int i = 0; i < count; ++i)
        node->getPort(first + i)->clear();
}
} // namespace

// ---------------------------------------------------------------- SyncDelayLine

SyncDelayLine::SyncDelayLine() : frames(new Float4[capacity]) {}

// Returns the start of the line, so frame i of the result is the input from delay frames earlier.
// With a delay of 3 and blocks of 8, entries 0 to 2 are the last three frames of the previous
// block and entries 3 to 7 the first five of this one. The pointer refers to the line's own
// storage, so use it before calling advance.
const Float4* SyncDelayLine::push(const Float4* source, int count, int delayFrames)
{
    // The block goes in before the kernel reads, so a delay shorter than the block still gives
    // a continuous stream; the delay is limited to what the line holds.
    count = std::clamp(count, 0, maxBlockFrames);
    // Limiting the delay to capacity - count keeps the end of the copy, delay + count, within the
    // allocation.
    const int delay = std::clamp(delayFrames, 0, capacity - count);
    std::memcpy(frames.get() + delay, source, sizeof(Float4) * static_cast<size_t>(count));
    return frames.get();
}

// Drops the frames just consumed and brings the delayed remainder to the front, where the next
// push expects it. Call it once after each push with the same count, or the stream repeats or
// loses frames.
void SyncDelayLine::advance(int count)
{
    count = std::clamp(count, 0, maxBlockFrames);
    // Source and destination overlap whenever more than count frames remain, which memmove allows
    // and memcpy does not.
    std::memmove(frames.get(), frames.get() + count, sizeof(Float4) * static_cast<size_t>(capacity - count));
}

// ---------------------------------------------------------------- kernels

void OscillatorCore::renderRange(float note, int32_t wave, Port* outPort)
{
    // The note is fixed for the block, but the drift is stepped on every frame, so the increment
    // can still move within it.
    beginDriftBlock();
    if (historyEnabled)
        storePhaseTail(outPort);
    const int count = timing->blockFrames;
    const float rateInverse = timing->oversampledRateInverse;
    const bool history = historyEnabled;
    const Float4 noteLanes(note);
    Float4* out = outPort->buffer;

    for (int i = 0; i < count; ++i)
    {
        const Float4 frequency = frequencyForNote(noteLanes);
        const Float4 inc = limitIncrement(stepDrift(rateInverse) * frequency * rateInverse);
        // The accumulator advances before the frame is rendered, so the first sample of a block
        // uses the stored phase plus one increment.
        phaseAccumulator = wrapAccumulator(phaseAccumulator + inc);
        const Float4 phase = phaseAccumulator;
        // The triangle climbs from -1 to just under 4 * 0.4925 - 1 = 0.97, steps to 1 at phase 0.5
        // and falls back towards -1. A wave other than 1 or 2 writes no samples, though the phase
        // keeps running.
        if (wave == 1)
            out[i] = 4.0f * select(phase < 0.5f, 0.985f * phase, 1.0f - phase) - 1.0f;
        else if (wave == 2)
        {
            Float4 width(0.5f);
            out[i] = pulseWithBlep(phase, inc, reciprocal(inc), width);
        }
        if (history)
            outPort->phase[i] = phase;
    }
}

// Twin kinds: 0 none, 1 triangle, 2 shape, 3 rising saw, 4 falling saw, 5 pulse.
template <int kind>
void OscillatorCore::renderTwinFrames(float offset, const Float4* pitchBlock, Float4 width, Float4* mainOut,
                                      Float4* invertedOut, Port* mainPort, Port* invertedPort)
{
    // The shape is a template parameter, so the choice is made at compile time and the frame loop
    // carries no branch for it.
    const int count = timing->blockFrames;
    const float rateInverse = timing->oversampledRateInverse;
    const bool history = historyEnabled;

    for (int i = 0; i < count; ++i)
    {
        // Offset and pitch are in octaves and frequencyForNote takes notes: an offset of 1 and a
        // pitch of 0.5 give note 18.
        const Float4 frequency = frequencyForNote((offset + pitchBlock[i]) * 12.0f);
        const Float4 inc = limitIncrement(stepDrift(rateInverse) * frequency * rateInverse);
        phaseAccumulator = wrapAccumulator(phaseAccumulator + inc);
        const Float4 e = phaseAccumulator;
        if constexpr (kind == 1)
        {
            const Float4 h = 4.0f * select(e < 0.5f, 0.99f * e, 1.0f - e) - 1.0f;
            mainOut[i] = h * (0.65f * 0.94f);
            invertedOut[i] = h * -0.52f;
        }
        else if constexpr (kind == 2)
        {
            // The weaker rising slope reaches only 4 * 0.4 - 1 = 0.6 by mid-cycle, then the wave
            // jumps to 1 and falls to -1. That puts it between a triangle and a saw.
            const Float4 h = 4.0f * select(e < 0.5f, 0.8f * e, 1.0f - e) - 1.0f;
            mainOut[i] = h * (0.65f * 0.71f);
            invertedOut[i] = h * -0.51f;
        }
        else if constexpr (kind == 3)
        {
            const Float4 s = risingSawWithBlep(e, inc, reciprocal(inc));
            mainOut[i] = s * (0.65f * 0.88f);
            invertedOut[i] = s * -0.51f;
        }
        else if constexpr (kind == 4)
        {
            const Float4 s = fallingSawWithBlep(e, inc, reciprocal(inc));
            mainOut[i] = s * (0.65f * 0.92f);
            invertedOut[i] = s * -0.52f;
        }
        else if constexpr (kind == 5)
        {
            // pulseWithBlep gets a fresh local copy on each frame, so nothing done to it can carry
            // over to the next one.
            Float4 w = width;
            const Float4 p = pulseWithBlep(e, inc, reciprocal(inc), w);
            mainOut[i] = p * 0.65f;
            invertedOut[i] = (2.0f - p) * 0.5f;
        }
        if (history)
        {
            mainPort->phase[i] = e;
            invertedPort->phase[i] = e;
        }
    }
}

// Maps mode and kind to one of the compiled loops. Kinds 4 to 6 share the pulse loop and differ
// only in width, and kind 2 is the rising saw in mode 2 but the skewed shape in modes 0 and 1.
void OscillatorCore::renderTwin(int32_t mode, float octave, float fine, const Float4* pitchBlock, int32_t kind,
                                Port* mainOut, Port* invertedOut)
{
    beginDriftBlock();
    if (historyEnabled)
    {
        storePhaseTail(mainOut);
        storePhaseTail(invertedOut);
    }
    const float offset = octave + fine;
    Float4* m = mainOut->buffer;
    Float4* inv = invertedOut->buffer;
    int variant = 0;
    float width = 0.5f;
    // A mode outside 0 to 2, or an unlisted kind, keeps variant 0. That loop writes no samples but
    // still advances the accumulator and the phase history, so a later change of kind picks up a
    // running phase.
    if (mode >= 0 && mode <= 2)
    {
        switch (kind)
        {
        case 1: variant = 1; break;
        case 2: variant = mode == 2 ? 3 : 2; break;
        case 3: variant = 4; break;
        case 4: variant = 5; width = 0.49f; break;
        case 5: variant = 5; width = 0.30f; break;
        case 6: variant = 5; width = 0.19f; break;
        default: break;
        }
    }
    switch (variant)
    {
    case 1: renderTwinFrames<1>(offset, pitchBlock, width, m, inv, mainOut, invertedOut); break;
    case 2: renderTwinFrames<2>(offset, pitchBlock, width, m, inv, mainOut, invertedOut); break;
    case 3: renderTwinFrames<3>(offset, pitchBlock, width, m, inv, mainOut, invertedOut); break;
    case 4: renderTwinFrames<4>(offset, pitchBlock, width, m, inv, mainOut, invertedOut); break;
    case 5: renderTwinFrames<5>(offset, pitchBlock, width, m, inv, mainOut, invertedOut); break;
    default: renderTwinFrames<0>(offset, pitchBlock, width, m, inv, mainOut, invertedOut); break;
    }
}

// Renders four waves from one phase, so they stay aligned with each other. The optional sync acts
// in one of two ways: hard sync changes the accumulator itself, while phase lock bends only the
// phase used for this frame's output.
void OscillatorCore::renderQuadOut(const QuadOutInputs& in)
{
    beginDriftBlock();
    Port* outs[4] = { in.sineOut, in.triangleOut, in.sawOut, in.pulseOut };
    if (historyEnabled)
        for (Port* p : outs)
            storePhaseTail(p);
    const int count = timing->blockFrames;
    const float rateInverse = timing->oversampledRateInverse;
    const bool history = historyEnabled;

    // A 5 Hz one-pole takes the slow part out of modulation A, leaving only its movement.
    const float l = 15.707964f * rateInverse;
    fmCoefficient = Float4(l / (l + 1.0f));
    frequencyCacheValid = false;

    // Triangle variants: rising slope a, falling part b - c K, output scale.
    float a = 1.0f, b = 0.995f, c = 0.99f, scale = 0.66f;
    // The other modes keep the defaults, where both slopes meet at 1 in mid-cycle (0.995 - 0.495 =
    // 0.5) and the fall ends at -0.98. Mode 0 rises to 0.97 and steps to 1; mode 1 rises to 1,
    // steps down to 0.98 and ends at -1.02.
    if (in.mode == 0)
    {
        a = 0.985f;
        b = 1.0f;
        c = 1.0f;
        scale = 0.65f;
    }
    else if (in.mode == 1)
    {
        c = 1.0f;
        scale = 0.665f;
    }
    // The modes are matched exactly and exclude each other. Any other syncMode, or a null pointer,
    // leaves the oscillator running free.
    const bool hardSync = in.delayedSync != nullptr && in.syncMode == 2.0f;
    const bool phaseLock = in.masterPhase != nullptr && in.syncMode == 0.0f;
    const float offset = in.octave + in.fine;

    for (int i = 0; i < count; ++i)
    {
        const Float4 modA = in.modulationA[i];
        // y is the slow part. The state then moves by twice the step that y took, so both lines
        // must see the old fmState: from state 0, with an input of 1 and a coefficient of 0.25, y
        // is 0.25 and the new state 0.5.
        const Float4 y = fmState + (modA - fmState) * fmCoefficient;
        fmState = y + (modA - fmState) * fmCoefficient;
        const Float4 note =
            (offset + in.pitch[i] + clamp(modA - y, -1.0f, 1.0f) + clamp(in.modulationB[i], -1.0f, 1.0f)) * 12.0f;
        const Float4 frequency = frequencyForNote(note);
        const Float4 inc = limitIncrement(stepDrift(rateInverse) * frequency * rateInverse);
        const Float4 h = phaseAccumulator + inc;
        phaseAccumulator = wrapAccumulator(h);
        Float4 k = phaseAccumulator;
        const Float4 invInc = reciprocal(inc);

        // k was taken before the restart, so this frame still plays the old phase and the new one
        // is heard from the next frame, after another increment. syncReference lives in the core,
        // so a crossing between two blocks is found as well.
        if (hardSync)
            phaseAccumulator = syncRestart(phaseAccumulator, inc, in.delayedSync[i], syncReference, Float4(0.0f));
        else if (phaseLock)
        {
            // Pull the rendered phase towards the master's by 8 d^4 along the shorter way round;
            // the accumulator keeps running unlocked.
            const Float4 master = in.masterPhase[i];
            // With k = 0.1 and the master at 0.9, direct is 0.8, behind 0.2 and ahead 1.8. The
            // short way is back through 0, with d = 0.2 and a step of 8 * 0.0016 = 0.0128. The
            // pull fades quickly near the master, and at the largest distance, 0.5, the step is
            // 0.5 and lands on it.
            const Float4 direct = abs(master - k);
            const Float4 behind = 1.0f - master + k;
            const Float4 ahead = 1.0f - k + master;
            const Float4 d = min(direct, min(behind, ahead));
            const Float4 d2 = d * d;
            const Float4 step = 8.0f * d2 * d2;
            // min hands back one of its operands unchanged, so exact comparison tells which route
            // won. On a tie the direct route takes precedence.
            const Float4 directIsShortest = direct == d;
            const Float4 pullBack =
                maskOr(directIsShortest & (master <= k), andNot(directIsShortest, behind == d));
            // Adding or subtracting the step can carry the phase past either end of the cycle, so
            // it is wrapped again before the shapes below use it.
            k = wrapUnit(select(pullBack, h - step, h + step));
        }

        // The sine is shaped from this triangle, so a change to a, b or c alters both outputs,
        // while scale affects the triangle only.
        const Float4 t = 4.0f * select(k < 0.5f, a * k, b - c * k) - 1.0f;
        in.sineOut->buffer[i] = sinePoly(t * 0.25f) * 0.65f;
        in.triangleOut->buffer[i] = t * scale;
        // Band-limited with the frame's own increment, locked or not.
        in.sawOut->buffer[i] = fallingSawWithBlep(k, inc, invInc) * 0.65f;
        Float4 width = in.width[i];
        in.pulseOut->buffer[i] = pulseWithBlep(k, inc, invInc, width);
        if (history)
            for (Port* p : outs)
                p->phase[i] = k;
    }
}

// Renders four waves from one phase, like renderQuadOut, but without filtered modulation or phase
// lock. A sync crossing restarts at startPhase instead of 0, and the restart is again heard one
// frame later because w is taken first.
void OscillatorCore::renderSelect(const SelectInputs& in)
{
    beginDriftBlock();
    Port* outs[4] = { in.sineOut, in.triangleOut, in.sawOut, in.pulseOut };
    if (historyEnabled)
        for (Port* p : outs)
            storePhaseTail(p);
    const int count = timing->blockFrames;
    const float rateInverse = timing->oversampledRateInverse;
    const bool history = historyEnabled;
    // scale stretches the octave control alone, not fine or pitch. With scale 6, octave 0.5, fine
    // 0 and pitch 1, the note is (1.01 + 3) * 12 = 48.12.
    const float offset = in.fine + in.scale * in.octave;
    const Float4 start(in.startPhase);

    for (int i = 0; i < count; ++i)
    {
        const Float4 frequency = frequencyForNote((1.01f * in.pitch[i] + offset) * 12.0f);
        const Float4 inc = limitIncrement(in.ratio * stepDrift(rateInverse) * frequency * rateInverse);
        phaseAccumulator = wrapAccumulator(phaseAccumulator + inc);
        const Float4 w = phaseAccumulator;
        const Float4 invInc = reciprocal(inc);
        if (in.delayedSync != nullptr)
            phaseAccumulator = syncRestart(phaseAccumulator, inc, in.delayedSync[i], syncReference, start);

        const Float4 t = 4.0f * select(w < 0.5f, w, 0.995f - 0.99f * w) - 1.0f;
        in.sineOut->buffer[i] = sinePoly(t * 0.25f) * 0.65f;
        in.triangleOut->buffer[i] = t * 0.657f;
        in.sawOut->buffer[i] = fallingSawWithBlep(w, inc, invInc) * 0.65f;
        Float4 width = in.width[i];
        in.pulseOut->buffer[i] = pulseWithBlep(w, inc, invInc, width) * 0.65f;
        if (history)
            for (Port* p : outs)
                p->phase[i] = w;
    }
}

// ---------------------------------------------------------------- RangeVCONode

RangeVCONode::RangeVCONode(Graph* graph, const std::string& name, int firstPort, float lowNote, float highNote)
    : Node(graph, name, -1),
      core(&graph->timing, graph->phaseTracking != 0),
      firstPort(firstPort),
      lowNote(lowNote),
      highNote(highNote)
{
    initPorts(firstPort, portTable);
}

void RangeVCONode::process()
{
    Port* outPort = getPort(firstPort + PortOffset::out);
    // A skipped block returns before the kernel, so the phase stands still and resumes from the
    // same place once the output is connected.
    if (graph->isIdleSkipActive() && !outPort->hasDestinations())
    {
        outPort->clear();
        return;
    }
    const float x = firstValue(getPort(firstPort + PortOffset::position));
    float note = lowNote + (highNote - lowNote) * x;
    // The end positions are set directly, because low + (high - low) * 1 can miss highNote by a
    // rounding error.
    if (x == 0.0f)
        note = lowNote;
    else if (x == 1.0f)
        note = highNote;
    // Written so that a NaN position plays the low note.
    note = note > lowNote ? note : lowNote;
    note = note < highNote ? note : highNote;
    const int32_t wave = OscillatorCore::truncateSelector(firstValue(getPort(firstPort + PortOffset::wave)), 0);
    core.renderRange(note, wave, outPort);
}

// ---------------------------------------------------------------- TwinOutVCONode

TwinOutVCONode::TwinOutVCONode(Graph* graph, const std::string& name, int firstPort, int mode)
    : Node(graph, name, -1), core(&graph->timing, graph->phaseTracking != 0), mode(mode), firstPort(firstPort)
{
    initPorts(firstPort, portTable);
}

void TwinOutVCONode::process()
{
    if (graph->isIdleSkipActive() && !anyHasDestinations(this, firstPort + PortOffset::out, 2))
    {
        clearPorts(this, firstPort + PortOffset::out, 2);
        return;
    }
    float fine = firstValue(getPort(firstPort + PortOffset::fine));
    float octave = firstValue(getPort(firstPort + PortOffset::octave));
    // An octave value of exactly 1 selects a wide fine range instead of an octave shift: fine =
    // 0.25 then gives an offset of -2 + 1 = -1, not 1.25.
    if (octave == 1.0f)
    {
        octave = -2.0f;
        fine *= 4.0f;
    }
    const int32_t kind = OscillatorCore::truncateSelector(firstValue(getPort(firstPort + PortOffset::kind)), 0);
    core.renderTwin(mode, octave, fine, getPort(firstPort + PortOffset::pitch)->read(), kind, getPort(firstPort + PortOffset::out),
                    getPort(firstPort + PortOffset::outInverted));
}

// ---------------------------------------------------------------- QuadOutVCONode

QuadOutVCONode::QuadOutVCONode(Graph* graph, const std::string& name, int firstPort, int mode)
    : Node(graph, name, -1), core(&graph->timing, graph->phaseTracking != 0), mode(mode), firstPort(firstPort)
{
    initPorts(firstPort, portTable);
}

void QuadOutVCONode::process()
{
    if (graph->isIdleSkipActive() && !anyHasDestinations(this, firstPort + PortOffset::sine, 4))
    {
        clearPorts(this, firstPort + PortOffset::sine, 4);
        return;
    }
    OscillatorCore::QuadOutInputs in;
    in.octave = firstValue(getPort(firstPort + PortOffset::octave));
    // An octave value of exactly 1 stands for a shift of half an octave down; other values are
    // used as they are.
    if (in.octave == 1.0f)
        in.octave = -0.5f;
    in.fine = firstValue(getPort(firstPort + PortOffset::fine));
    in.syncMode = firstValue(getPort(firstPort + PortOffset::syncMode));
    in.mode = mode;

    Port* syncPort = getPort(firstPort + PortOffset::syncIn);
    const bool master = syncPort->hasSources();
    const int count = timing->blockFrames;
    // Without a source the sync pointers are not assigned, and renderQuadOut tests them for null
    // before using them. Only the sync signal goes through syncDelay; the master's phase is passed
    // on as read.
    if (master)
    {
        in.masterPhase = syncPort->readPhase();
        in.delayedSync = syncDelay.push(syncPort->read(), count, timing->rateFactor256);
    }
    in.pitch = getPort(firstPort + PortOffset::pitch)->read();
    in.width = getPort(firstPort + PortOffset::width)->read();
    in.modulationA = getPort(firstPort + PortOffset::modA)->read();
    in.modulationB = getPort(firstPort + PortOffset::modB)->read();
    in.sineOut = getPort(firstPort + PortOffset::sine);
    in.triangleOut = getPort(firstPort + PortOffset::triangle);
    in.sawOut = getPort(firstPort + PortOffset::saw);
    in.pulseOut = getPort(firstPort + PortOffset::pulse);
    core.renderQuadOut(in);
    // in.delayedSync points into the line's storage, so the frames may be shifted only after the
    // kernel has read them.
    if (master)
        syncDelay.advance(count);
}

// ---------------------------------------------------------------- SelectVCONode

SelectVCONode::SelectVCONode(Graph* graph, const std::string& name, int firstPort)
    : Node(graph, name, -1), core(&graph->timing, graph->phaseTracking != 0), firstPort(firstPort)
{
    initPorts(firstPort, portTable);
}

void SelectVCONode::process()
{
    if (graph->isIdleSkipActive() && !anyHasDestinations(this, firstPort + PortOffset::sine, 6))
    {
        clearPorts(this, firstPort + PortOffset::sine, 6);
        return;
    }
    const int count = timing->blockFrames;
    OscillatorCore::SelectInputs in;
    // Both switches treat exactly 0 as one position and everything else as the other. The zero
    // position of lowFrequency makes the oscillator run at a hundredth of its normal rate.
    in.scale = firstValue(getPort(firstPort + PortOffset::octaveScale)) == 0.0f ? 1.0f : 6.0f;
    in.ratio = firstValue(getPort(firstPort + PortOffset::lowFrequency)) == 0.0f ? 0.01f : 1.0f;
    in.octave = firstValue(getPort(firstPort + PortOffset::octave));
    in.fine = firstValue(getPort(firstPort + PortOffset::fine));
    in.startPhase = firstValue(getPort(firstPort + PortOffset::startPhase));

    // Lanes whose gate rose to exactly 1.0 restart at the start phase.
    Float4 gate;
    getPort(firstPort + PortOffset::gate)->readFrame(gate);
    // The gate is sampled once per block, and the comparison with previousGate makes a held gate
    // trigger only once. The accumulator is set before renderSelect adds its first increment, so
    // the first frame plays startPhase plus one increment.
    const Float4 rose = maskNot(gate == previousGate) & (gate == 1.0f);
    core.phaseAccumulator = select(rose, Float4(in.startPhase), core.phaseAccumulator);
    previousGate = gate;

    // Width plus pulse-width modulation, on a scratch copy: the block read returns may be the
    // port's own (the sum would build up block after block) or a source's, shared with its
    // other readers.
    const Float4* width = getPort(firstPort + PortOffset::width)->read();
    const Float4* pwm = getPort(firstPort + PortOffset::pwm)->read();
    // in.width will point at this scratch block, so its contents must stay as they are until
    // renderSelect returns.
    Float4* modulatedWidth = graph->getScratchA();
    for (int i = 0; i < count; ++i)
        modulatedWidth[i] = width[i] + 0.08f * pwm[i];
    in.width = modulatedWidth;

    Port* syncPort = getPort(firstPort + PortOffset::syncIn);
    const bool syncSource = syncPort->hasSources();
    if (syncSource)
        in.delayedSync = syncDelay.push(syncPort->read(), count, timing->rateFactor256);
    in.pitch = getPort(firstPort + PortOffset::pitch)->read();
    in.sineOut = getPort(firstPort + PortOffset::sine);
    in.triangleOut = getPort(firstPort + PortOffset::triangle);
    in.sawOut = getPort(firstPort + PortOffset::saw);
    in.pulseOut = getPort(firstPort + PortOffset::pulse);
    core.renderSelect(in);

    // The selected wave, through the amplitude input, and its inverted partner.
    const int32_t selection = OscillatorCore::truncateSelector(firstValue(getPort(firstPort + PortOffset::waveSelect)), -1);
    const Float4* amplitude = getPort(firstPort + PortOffset::amplitude)->read();
    Port* invertedPort = getPort(firstPort + PortOffset::outInverted);
    Port* outPort = getPort(firstPort + PortOffset::out);
    Float4* inverted = invertedPort->buffer;
    Float4* out = outPort->buffer;
    const Float4* sine = in.sineOut->buffer;
    const Float4* triangle = in.triangleOut->buffer;
    const Float4* saw = in.sawOut->buffer;
    const Float4* pulse = in.pulseOut->buffer;
    Port* phaseSource = nullptr;
    // These loops read the buffers renderSelect has just filled, so they must follow it.
    // Selections 2 and 3 both use the saw with opposite polarity. An unlisted selection writes
    // neither output and leaves phaseSource null, which also skips the phase copy below.
    switch (selection)
    {
    case 0:
    case 1:
    case 3:
    {
        const Float4* wave = selection == 0 ? sine : selection == 1 ? triangle : saw;
        for (int i = 0; i < count; ++i)
        {
            out[i] = wave[i] * amplitude[i];
            inverted[i] = -out[i];
        }
        phaseSource = selection == 0 ? in.sineOut : selection == 1 ? in.triangleOut : in.sawOut;
        break;
    }
    case 2:
        for (int i = 0; i < count; ++i)
        {
            inverted[i] = saw[i] * amplitude[i];
            out[i] = -inverted[i];
        }
        phaseSource = in.sawOut;
        break;
    case 4:
        for (int i = 0; i < count; ++i)
        {
            // The pulse swings about 0.65 either side of zero, so the offset makes it one-sided:
            // at -0.65 and amplitude 1, v is 1.3, giving about 0.786 on out and -0.571 on
            // inverted, while at +0.65 both are 0.
            const Float4 v = (0.65f - pulse[i]) * amplitude[i];
            inverted[i] = v * -0.43956044f;
            out[i] = v * 0.6043956f;
        }
        phaseSource = in.pulseOut;
        break;
    case 5:
        for (int i = 0; i < count; ++i)
        {
            const Float4 v = (pulse[i] + 0.65f) * amplitude[i];
            inverted[i] = v * -0.43956044f;
            out[i] = v * 0.43956044f;
        }
        phaseSource = in.pulseOut;
        break;
    default:
        break;
    }
    if (core.historyEnabled && phaseSource != nullptr)
    {
        for (int i = 0; i < count; ++i)
        {
            const Float4 p = phaseSource->phase[i];
            // A phase below 1e-5 is stored as exactly 0. The inverted output is recorded half a
            // cycle ahead, and the masked 1.0 wraps it without a branch: 0.75 becomes 1.25 and
            // then 0.25.
            const Float4 selected = andNot(p < 1e-5f, p);
            outPort->phase[i] = selected;
            const Float4 shifted = selected + 0.5f;
            invertedPort->phase[i] = shifted - (Float4(1.0f) & (shifted >= 1.0f));
        }
    }
    if (syncSource)
        syncDelay.advance(count);
}

// ---------------------------------------------------------------- PitchSumNode

PitchSumNode::PitchSumNode(Graph* graph, const std::string& name, int firstPort, int keyboardDisableNode,
                           int keyboardPitchPort)
    : Node(graph, name, -1),
      firstPort(firstPort),
      keyboardDisableNode(keyboardDisableNode),
      keyboardPitchPort(keyboardPitchPort)
{
    initPorts(firstPort, portTable);
}

// Produces two independent sums: sideOut is sideA plus 0.08 of sideB, and out is the pitch with a
// block-wide offset and, when enabled, the keyboard.
void PitchSumNode::process()
{
    const int count = timing->blockFrames;
    const float scale = firstValue(getPort(firstPort + PortOffset::offsetScale)) == 0.0f ? 1.0f : 6.0f;
    const Float4 offset(firstValue(getPort(firstPort + PortOffset::offset)) * scale);

    const Float4* sideA = getPort(firstPort + PortOffset::sideA)->read();
    const Float4* sideB = getPort(firstPort + PortOffset::sideB)->read();
    Float4* sideOut = getPort(firstPort + PortOffset::sideOut)->buffer;
    for (int i = 0; i < count; ++i)
        sideOut[i] = sideB[i] * 0.08f + sideA[i];

    const Float4* pitch = getPort(firstPort + PortOffset::pitch)->read();
    Float4* out = getPort(firstPort + PortOffset::out)->buffer;
    // keyboardPitchPort is an index into the whole graph, not relative to firstPort, and its
    // buffer is used directly, so the sum takes whatever it holds when this node runs. With pitch
    // 1, offset 0.5 and scale 6, out is 1.01 + 3 = 4.01 plus the keyboard value.
    if (keyboardInputEnabled(graph, keyboardDisableNode))
    {
        const Float4* keyboard = graph->getPort(keyboardPitchPort)->buffer;
        for (int i = 0; i < count; ++i)
            out[i] = 1.01f * pitch[i] + offset + keyboard[i];
    }
    else
        for (int i = 0; i < count; ++i)
            out[i] = 1.01f * pitch[i] + offset;
}
} // namespace velmora
