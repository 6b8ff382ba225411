/*
 * Turns held keys into a stepped pattern of notes, locked to the host's beat or running free. The
 * functions in arp work out timing, note order, cursor movement and velocity from their arguments;
 * the KeyBoard methods hold the running state and play the result. For each sub-block,
 * processBlock leads to runArpeggiator, which collects the keys, finds the place in the beat and
 * counts frames, calling startStep, noteOff and advanceStep as their moments come. noteOff
 * rebuilds its pitch from the current step, octave and voice, so it has to run before those move
 * on.
 */
#include "nodes/arpeggiator.h"

#include "engine/graph.h"
#include "engine/sugar.h"
#include "nodes/keyboard.h"
#include "nodes/voice_expression.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmora
{
namespace arp
{
float rateBeats(int rateIndex)
{
    static constexpr float kRates[] = { 1.5f, 1.0f, 0.75f, 0.6666667f, 0.5f, 0.375f, 0.33333334f, 0.25f, 0.16666667f,
                                        0.125f };
    if (rateIndex < 0 || rateIndex >= static_cast<int>(std::size(kRates)))
        return 1.0f;
    return kRates[rateIndex];
}

StepTiming stepTiming(int rateIndex, float tempo, float oversampledRate)
{
    // Beats to seconds to frames: half a beat at 120 per minute and 176400 Hz is 0.25 s, or 44100
    // frames, with a longest gate of 83790. A tempo of 0 gives infinity, which min cuts to the
    // longest step.
    const float length = rateBeats(rateIndex) * 60.0f / tempo * oversampledRate;
    StepTiming t;
    // NaN (no usable tempo or rate) and anything past the counter's range
    // become the longest step: the pattern then simply holds.
    t.frames = (length >= 0.0f) ? std::min(static_cast<double>(length), kMaxStepFrames) : kMaxStepFrames;
    t.stepLength = static_cast<int>(t.frames);
    t.maxGate = static_cast<int>(t.frames * 1.9);
    return t;
}

int gateFrames(float stepGateOffset, float gateLength, const StepTiming& timing)
{
    // The step's offset counts half. With 44100 frames, an offset of 0.2 and a gate length of 0.5
    // give 0.6 of a step, 26460 frames. The result stays between a tenth of a step and maxGate;
    // NaN gives the whole step, since it would slip past both comparisons.
    const double length = (static_cast<double>(stepGateOffset) * 0.5 + gateLength) * timing.frames;
    const double shortest = std::trunc(timing.frames * 0.1);
    if (std::isnan(length))
        return static_cast<int>(timing.frames);
    const double g = std::trunc(length);
    if (g < shortest)
        return static_cast<int>(shortest);
    if (g > timing.maxGate)
        return timing.maxGate;
    return static_cast<int>(g);
}

// A pattern that starts upwards gets octaves above the played one, one that starts downwards gets
// octaves below: mode 2 gives 0 to 2 for direction 0 and -2 to 0 for direction 1. Mode 4 turns
// this round with a single octave.
OctaveWindow octaveWindow(int direction, int octaveMode)
{
    const bool startsUp = direction == 0 || direction == 2 || direction == 3 || direction == 6;
    if (octaveMode >= 1 && octaveMode <= 3)
        return startsUp ? OctaveWindow { 0, octaveMode } : OctaveWindow { -octaveMode, 0 };
    if (octaveMode == 4)
        return startsUp ? OctaveWindow { -1, 0 } : OctaveWindow { 0, 1 };
    return {};
}

namespace
{
// Octave steps inside a window that always holds 0: outward goes towards its
// far end, inward back towards 0. False when the step would leave it.
struct OctaveStepper
{
    OctaveWindow w;
    // The window lies on one side of 0, so its nonzero end gives the direction. For a window of
    // just 0 this returns 0 and step refuses, which makes the patterns turn or wrap in the same
    // octave.
    int far() const { return w.hi != 0 ? 1 : (w.lo != 0 ? -1 : 0); }
    bool step(int& o, int delta) const
    {
        if (delta == 0)
            return false;
        const int next = o + delta;
        if (next < w.lo || next > w.hi)
            return false;
        o = next;
        return true;
    }
    bool outward(int& o) const { return step(o, far()); }
    bool inward(int& o) const { return step(o, -far()); }
};
} // namespace

// random must give values of 0 or more, as the remainder is used as an index.
void advance(Cursor& c, int direction, int octaveMode, int n, const std::function<int()>& random)
{
    if (n <= 0)
    {
        c.noteIndex = -1;
        return;
    }
    if (direction < 0 || direction > 6)
        direction = 0;

    int& i = c.noteIndex;
    int& o = c.octaveOffset;
    int& phase = c.directionPhase;

    // An index outside the list starts the pattern afresh, with no further movement on this call.
    // startStep passes -1 for a restart, and an index left over from a longer chord lands here
    // too.
    if (i < 0 || i >= n)
    {
        phase = 0;
        o = 0;
        switch (direction)
        {
        case 1:
        case 4:
        case 5: i = n - 1; break;
        case 6: i = random() % n; break;
        default: i = 0; break;
        }
        return;
    }

    const OctaveStepper oct { octaveWindow(direction, octaveMode) };
    switch (direction)
    {
    case 0:
        if (++i > n - 1)
        {
            i = 0;
            if (!oct.outward(o))
                o = 0;
        }
        break;
    case 1:
        if (--i < 0)
        {
            i = n - 1;
            if (!oct.outward(o))
                o = 0;
        }
        break;
    // Up and down without repeating the ends: three notes in one octave run 0 1 2 1 0 1. With
    // octaves, the way up passes through the whole window before the turn, and the way down comes
    // back through it. The limits keep a single note at index 0.
    case 2:
        if (phase == 0)
        {
            if (++i > n - 1)
            {
                if (oct.outward(o))
                    i = 0;
                else
                {
                    i = std::max(n - 2, 0);
                    phase = 1;
                }
            }
        }
        else if (--i < 0)
        {
            if (oct.inward(o))
                i = n - 1;
            else
            {
                i = std::min(1, n - 1);
                o = 0;
                phase = 0;
            }
        }
        break;
    // Like direction 2, but the end notes sound twice at a turn: 0 1 2 2 1 0 0 in one octave.
    case 3:
        if (phase == 0)
        {
            if (++i > n - 1)
            {
                if (oct.outward(o))
                    i = std::min(1, n - 1);
                else
                {
                    i = n - 1;
                    phase = 1;
                }
            }
        }
        else if (--i < 0)
        {
            if (oct.inward(o))
                i = n - 1;
            else
            {
                i = 0;
                o = 0;
                phase = 0;
            }
        }
        break;
    // Direction 2 mirrored: 2 1 0 1 2 1, with the outward octaves taken on the way down.
    case 4:
        if (phase == 0)
        {
            if (--i < 0)
            {
                if (oct.outward(o))
                    i = n - 1;
                else
                {
                    i = std::min(1, n - 1);
                    phase = 1;
                }
            }
        }
        else if (++i > n - 1)
        {
            if (oct.inward(o))
                i = 0;
            else
            {
                i = std::max(n - 2, 0);
                o = 0;
                phase = 0;
            }
        }
        break;
    // Repeated ends as in direction 3, started from the top: 2 1 0 0 1 2 2.
    case 5:
        if (phase == 0)
        {
            if (--i < 0)
            {
                if (oct.outward(o))
                    i = n - 1;
                else
                {
                    i = 0;
                    phase = 1;
                }
            }
        }
        else if (++i > n - 1)
        {
            if (oct.inward(o))
                i = 0;
            else
            {
                i = n - 1;
                o = 0;
                phase = 0;
            }
        }
        break;
    default: // 6, random
    {
        // Number of octaves to pick from, by octave mode. Mode 3 gives offsets 0 to 3; mode 4
        // draws 0 or 1 and negates it, giving 0 or -1. The octave is drawn anew on each step, not
        // walked.
        static constexpr int kOctaveChoices[] = { 1, 2, 3, 4, 2 };
        const int choices = (octaveMode >= 0 && octaveMode <= 4) ? kOctaveChoices[octaveMode] : 1;
        phase = 0;
        i = random() % n;
        o = random() % choices;
        if (octaveMode == 4)
            o = -o;
        break;
    }
    }
}

void orderNotes(KeySlot* notes, int count, int orderMode)
{
    // Sorts in place without allocating, and shifts only on a strict less, so notes that compare
    // equal keep the order they came in.
    auto insertionSort = [&](auto less) {
        for (int i = 1; i < count; ++i)
        {
            const KeySlot x = notes[i];
            int j = i;
            for (; j > 0 && less(x, notes[j - 1]); --j)
                notes[j] = notes[j - 1];
            notes[j] = x;
        }
    };
    switch (orderMode)
    {
    case 0: std::reverse(notes, notes + count); break;
    case 2: insertionSort([](const KeySlot& a, const KeySlot& b) { return a.note < b.note; }); break;
    case 3: insertionSort([](const KeySlot& a, const KeySlot& b) { return b.note < a.note; }); break;
    case 4: insertionSort([](const KeySlot& a, const KeySlot& b) { return a.velocity < b.velocity; }); break;
    case 5: insertionSort([](const KeySlot& a, const KeySlot& b) { return b.velocity < a.velocity; }); break;
    default: break;
    }
}

float stepVelocity(const KeySlot* notes, int count, int velocityMode, float velocityScale, float previous,
                   const std::function<int()>& random)
{
    if (count <= 0)
        return previous;
    switch (velocityMode)
    {
    case 1: return notes[0].velocity;
    case 2: return notes[count - 1].velocity;
    case 3:
    {
        float v = velocityScale;
        for (int i = 0; i < count; ++i)
            v = std::min(v, notes[i].velocity);
        return v;
    }
    case 4:
    {
        float v = 0.0f;
        for (int i = 0; i < count; ++i)
            v = std::max(v, notes[i].velocity);
        return v;
    }
    case 5:
    {
        float sum = 0.0f;
        for (int i = 0; i < count; ++i)
            sum += notes[i].velocity;
        return sum / static_cast<float>(count);
    }
    case 6: return 0.0f;
    case 7:
    {
        // 24 random bits give a float in [0, 1) exactly; a wider fraction could round up to 1.
        constexpr float kUnit = 1.0f / 16777216.0f;
        return static_cast<float>(random() & 0xffffff) * kUnit * velocityScale;
    }
    default: return previous;
    }
}
} // namespace arp

// ---------------------------------------------------------------- KeyBoard: arpeggiator

namespace
{
// The frame counter stops short of overflowing (only a step of ~3 hours of
// frames would get there).
constexpr int kMaxCounterInt = std::numeric_limits<int>::max() - 1;
constexpr double kMaxCounter = kMaxCounterInt;

int midiByte(double x) { return static_cast<int>(std::clamp(std::trunc(x), 0.0, 127.0)); }
} // namespace

int KeyBoard::patternEnd() const { return std::clamp(lastStep, 0, ArpParameters::kStepCount - 1); }

int KeyBoard::stepSlot() const { return std::clamp(stepIndex, 0, ArpParameters::kStepCount - 1); }

float KeyBoard::currentStepTranspose() { return arpParameters->getStepTranspose(stepSlot()); }

void KeyBoard::reset()
{
    orderMode = 2;
    directionMode = 0;
    lastStep = 0;
    arpVoice = 0;
    rateIndex = 4;
    octaveMode = 0;
    arpKey = -1;
}

void KeyBoard::clearStep()
{
    // Comes first: it clears the mark of the slot that is playing, and stepIndex goes to 0 further
    // down.
    arpParameters->stepStates[stepSlot()] = 0;
    arpVoice = 0;
    arpKey = -1;
    stepCounter = 0;
    stepIndex = 0;
    directionPhase = 0;
    noteIndex = 0;
    arpActive = 0;
    octaveOffset = 0;
    stepActive = 0;
    noteOffDone = 0;
}

void KeyBoard::noteOn(int keySlot, float pitch, float velocity, float pressure, float thirdDimension, float size)
{
    arpKey = keySlot;
    voices->apply(arpVoice, [&](int, VoiceExpression* v) {
        v->noteOn(keySlot, pitch, velocity, pressure, thirdDimension, size, false);
    });
    Sugar* sugar = graph->getSugar();
    if (sugar != nullptr && sugar->isArpeggiatorOutputEnabled())
    {
        const int note = midiByte(pitch);
        const int byte = graph->sendVelocity ? midiByte(static_cast<double>(velocity) * 127.0) : 100;
        sugar->sendMidi(144, static_cast<uint8_t>(note), static_cast<uint8_t>(byte));
        sentMidiNote = note;
    }
    noteHistory[kHistory - 1].pitch = pitch;
}

void KeyBoard::noteOff()
{
    voices->apply(arpVoice, [](int, VoiceExpression* v) { v->release(0.0f); });
    Sugar* sugar = graph->getSugar();
    if (sugar != nullptr && sugar->isArpeggiatorOutputEnabled() && arpKey >= 0 && validKey(arpKey))
    {
        const KeySlot& k = keySlots.keys[arpKey];
        const double pitch = static_cast<double>(currentStepTranspose()) + 12.0 * octaveOffset + keyPitch(arpVoice, k);
        sugar->sendMidi(128, static_cast<uint8_t>(midiByte(pitch)), 100);
        sentMidiNote = -1;
    }
    arpKey = -1;
    HistoryEntry& newest = noteHistory[kHistory - 1];
    if (newest.pitch >= 0.0f)
    {
        // Records how much of the step the note sounded: released at frame 26460 of 44100 gives
        // 0.6. The list then shifts by one, dropping the oldest entry and opening a fresh one at
        // the end for the next noteOn.
        const float fraction =
            stepLength > 0 ? static_cast<float>(stepCounter) / static_cast<float>(stepLength) : 1.0f;
        newest.gateFraction = std::clamp(fraction, 0.0f, 1.0f);
    }
    for (int i = 0; i + 1 < kHistory; ++i)
        noteHistory[i] = noteHistory[i + 1];
    noteHistory[kHistory - 1] = HistoryEntry();
}

void KeyBoard::advanceStep()
{
    // A gate longer than its step is cut here, so the old note ends before the next begins. This
    // has to happen before the counter, voice and step change, since noteOff reads all three.
    if (!noteOffDone)
    {
        noteOffDone = 1;
        noteOff();
        arpParameters->stepStates[stepSlot()] = 2;
    }
    stepActive = 0;
    stepCounter = 0;
    const int voiceCount = keySlots.voiceCount;
    arpVoice = (graph->isPolyphonic() && voiceCount > 0) ? (arpVoice + 1) % voiceCount : 0;
    stepIndex = stepIndex + 1 > patternEnd() ? 0 : stepIndex + 1;
}

void KeyBoard::startStep()
{
    stepActive = 1;
    noteOffDone = 0;
    // A restart waits until a key is down or a latched chord was replaced, then goes to step 0.
    // The note index of -1 makes advance pick the pattern's first note.
    if (restartPending && (keyActiveThisBlock || latchRestarted))
    {
        stepIndex = 0;
        noteIndex = -1;
        restartPending = 0;
        latchRestarted = 0;
    }
    const int step = stepSlot();
    const arp::StepTiming t { stepFrames, static_cast<int>(stepFrames), maxGate };
    gateLength = arp::gateFrames(arpParameters->getStepGateOffset(step), arpParameters->getGateLength(), t);
    arpParameters->stepStates[step] = 1;

    const int n = collectedCount;
    std::copy(collected, collected + n, ordered);
    arp::orderNotes(ordered, n, orderMode);
    if (n == 0)
    {
        noteIndex = -1;
        return;
    }

    // A lambda of one pointer fits std::function's own storage: no allocation here.
    const std::function<int()> random = [t = timing] { return t->seeds.next(); };
    const float v = arp::stepVelocity(ordered, n, velocityMode, velocityScale, blockVelocity, random);
    blockVelocity = v;

    arp::Cursor c { noteIndex, octaveOffset, directionPhase };
    arp::advance(c, directionMode, octaveMode, n, random);
    noteIndex = c.noteIndex;
    octaveOffset = c.octaveOffset;
    directionPhase = c.directionPhase;

    // Tested after the cursor has moved, so a step switched off is a rest that uses up its note:
    // with notes 0 1 2 and the second step off, 0, a rest and 2 are heard.
    if (!arpParameters->isStepOn(step))
        return;
    const KeySlot& note = ordered[noteIndex];
    const float pitch = arpParameters->getStepTranspose(step) + 12.0f * static_cast<float>(octaveOffset) +
                        keyPitch(arpVoice, note);
    const float base = velocityMode == 0 ? note.velocity : v;
    const float velocity =
        std::clamp(arpParameters->getStepVelocityOffset(step) + base, -velocityScale, velocityScale);
    noteOn(note.slotNumber, pitch, velocity, note.pressure, note.thirdDimension, note.size);
}

void KeyBoard::collectNotes(bool& keyActive)
{
    keyActive = false;
    collectedCount = 0;
    const bool latched = arpParameters->isLatched();
    if (!latched)
        heldNoteCount = 0;

    for (int i = 0; i < KeySlotTable::kKeys; ++i)
    {
        const KeySlot& k = keySlots.keys[keySlots.keyOrder[i]];
        if (!k.active)
            continue;
        keyActive = true;
        if (!latched)
        {
            collected[collectedCount++] = k;
            continue;
        }
        // Set once the latched keys were all up: the first key after that replaces the chord. Hold
        // C and E, let go, press G, and only G remains; a key added while another is still down
        // joins the list instead.
        if (latchClearPending)
        {
            heldNoteCount = 0;
            latchRestarted = 1;
        }
        latchClearPending = 0;
        // Takes out the entry with this note before adding the key at the end, so a note appears
        // once and its velocity and pressure are refreshed while the key is held.
        int kept = 0;
        for (int j = 0; j < heldNoteCount; ++j)
            if (heldNotes[j].note != k.note)
                heldNotes[kept++] = heldNotes[j];
        heldNoteCount = kept;
        if (heldNoteCount == kHeldNotesMax)
        {
            // Full (a key retuned through many notes): the oldest entry goes.
            std::copy(heldNotes + 1, heldNotes + heldNoteCount, heldNotes);
            --heldNoteCount;
        }
        heldNotes[heldNoteCount++] = k;
    }

    if (latched)
    {
        if (!keyActive && heldNoteCount > 0)
            latchClearPending = 1;
        collectedCount = heldNoteCount;
        std::copy(heldNotes, heldNotes + heldNoteCount, collected);
    }
    if (!keyActive && arpParameters->isRestartOnRelease())
        restartPending = 1;
}

void KeyBoard::switchArpeggiator(bool on)
{
    for (HistoryEntry& h : noteHistory)
        h = HistoryEntry();
    const int voiceCount = keySlots.voiceCount;
    if (on)
    {
        for (int v = 0; v < voiceCount; ++v)
            voices->apply(v, [](int, VoiceExpression* voice) { voice->release(0.0f); });
        clearStep();
        arpParameters->stepStates[stepSlot()] = 1;
    }
    else
    {
        arpParameters->stepStates[stepSlot()] = 2;
        // The note the arpeggiator sent out would otherwise hang on the
        // receiver: the output switch is already off for noteOff's own echo.
        Sugar* sugar = graph->getSugar();
        if (sugar != nullptr && sentMidiNote >= 0)
            sugar->sendMidi(128, static_cast<uint8_t>(sentMidiNote), 100);
        sentMidiNote = -1;
        arpKey = -1;
        for (int v = 0; v < voiceCount; ++v)
        {
            // Keys still held go back to the voices that own them, so a chord goes on sounding
            // when the arpeggiator stops; voices without a held key are released.
            const int owner = keySlots.ownerOfVoice(v);
            if (owner != -1 && keySlots.keys[owner].active)
            {
                const KeySlot k = keySlots.keys[owner];
                const float pitch = keyPitch(v, k);
                voices->apply(v, [&](int, VoiceExpression* voice) {
                    voice->noteOn(k.slotNumber, pitch, k.velocity, k.pressure, k.thirdDimension, k.size, false);
                });
            }
            else
                voices->apply(v, [](int, VoiceExpression* voice) { voice->release(0.0f); });
        }
    }
    // Set last, because clearStep zeroes it on the way.
    arpActive = on ? 1 : 0;
}

void KeyBoard::processBlock()
{
    applyPendingRequests();
    // subBlockOffset counts the frames since the host block began, so each sub-block can find its
    // own beat position; it grows only after the run that uses it.
    if (graph->isFirstSubBlock())
        subBlockOffset = 0;
    runArpeggiator();
    subBlockOffset += timing->blockFrames;
}

void KeyBoard::runArpeggiator()
{
    nextStepFrames = std::numeric_limits<int>::max();
    if (!graph->isHostRunning())
        return;

    const bool on = graph->isArpeggiatorOn();
    if (!on)
        heldNoteCount = 0;
    if (on != (arpActive != 0))
        switchArpeggiator(on);
    if (!arpActive)
        return;

    blockVelocity = 0.0f;
    collectNotes(keyActiveThisBlock);

    const float rate = arp::rateBeats(rateIndex);
    const arp::StepTiming t = arp::stepTiming(rateIndex, graph->getTempo(), timing->oversampledRate);
    stepFrames = t.frames;
    stepLength = t.stepLength;
    maxGate = t.maxGate;
    if (gateLength == -1)
        gateLength = t.stepLength;

    const double p0 = graph->getPpqStart();
    const double p1 = graph->getPpqEnd();
    const int hostFrames = graph->getFramesThisBlock();
    const bool playing = p1 > p0 && hostFrames > 0;
    // Oversampled frames per beat: at 120 per minute and 44100 Hz, 4 x 512 frames span about
    // 0.02322 beats, which gives about 88200. position is the beat at the start of this sub-block.
    const double framesPerBeat = static_cast<double>(timing->oversampling) * hostFrames / (p1 - p0);
    const double position = p0 + static_cast<double>(subBlockOffset) / framesPerBeat;
    // A span too long or too short for a finite position (an infinite ppq end, a vanishing
    // span) has no beat to follow: the steps then run free, as with a stopped transport.
    const bool synced = p1 != p0 && (!playing || (std::isfinite(framesPerBeat) && std::isfinite(position)));
    // Equal ends mean a stopped transport and free-running steps. Ends that differ without
    // playing, as when the position runs backwards, count as synced: no new step is started by
    // time, so the current one holds.
    if (synced && playing)
    {
        // The nearest multiple of the step length towards zero: with half-beat steps, 2.6 gives
        // boundary 2.5 and 0.1 beat since, 8820 frames at 88200 per beat.
        const double boundary = position - std::fmod(position, static_cast<double>(rate));
        const double since = std::round((position - boundary) * framesPerBeat);
        const int framesSince = static_cast<int>(std::clamp(since, -kMaxCounter, kMaxCounter));
        // Any change of boundary starts a step, a jump or loop of the transport too. advanceStep
        // ends the old note first; the step index it sets is then replaced by one taken from the
        // song position.
        if (boundary != lastBoundary)
        {
            advanceStep();
            const double steps = static_cast<double>(patternEnd()) + 1.0;
            // With 4 half-beat steps, boundary 2.5 is step number 5 and gives index 1. Before the
            // song start the remainder is negative, so -0.5 gives -1 and 4 is added to make 3.
            double index = std::fmod(std::trunc(boundary / rate), steps);
            if (!(index >= 0.0))
                index = std::isnan(index) ? 0.0 : index + steps;
            stepIndex = std::clamp(static_cast<int>(index), 0, patternEnd());
        }
        stepCounter = framesSince;
        lastBoundary = boundary;
    }

    const int n = timing->blockFrames;
    for (int i = 0; i < n; ++i)
    {
        if (gateLength <= stepCounter && !noteOffDone)
        {
            noteOffDone = 1;
            noteOff();
            arpParameters->stepStates[stepSlot()] = 2;
        }
        // The counter passes through 0 to stepLength, so a free step lasts stepLength + 1 frames;
        // the forecast below adds the same 1.
        if (!synced && stepCounter > stepLength)
        {
            if (stepActive)
                advanceStep();
            startStep();
        }
        else if (!stepActive)
            startStep();
        if (stepCounter < kMaxCounterInt)
            ++stepCounter;
    }

    // Where the next block must end for the next note-off or step to take effect on the host
    // frame that holds it, counted as the loop above counts. Blocks start on host frames. The
    // frame loop meets a note-off or a free-running step at its own frame, and the gate and
    // trigger show it from the start of the block that met it: the block before ends at the
    // start of its host frame (none needs to when that is where the next block starts). A synced
    // step starts with the first block that begins at or after its boundary: the block before
    // ends on the first host frame there.
    const double frameSize = static_cast<double>(std::max(timing->oversampling, 1));
    double inLoop = static_cast<double>(kMaxCounter);
    if (!noteOffDone && gateLength >= 0)
        inLoop = std::max(0.0, static_cast<double>(gateLength) - stepCounter);
    if (!synced)
        inLoop = std::min(inLoop, std::max(0.0, static_cast<double>(stepLength) + 1.0 - stepCounter));
    double next = static_cast<double>(kMaxCounter);
    // With 4x oversampling and 463 frames to go, rounding down to a host frame gives 460. Fewer
    // than 4 left gives 0, which sets no limit.
    if (const double atFrame = std::floor(inLoop / frameSize) * frameSize; inLoop < kMaxCounter && atFrame > 0.0)
        next = atFrame;
    if (synced && playing)
    {
        const double end = position + static_cast<double>(n) / framesPerBeat;
        const double boundary = end - std::fmod(end, static_cast<double>(rate));
        // Rounds up instead: 401 frames to the boundary become 404, so the block after that begins
        // at or past the step. If this block ends right on a boundary, the distance is a full
        // step, because the next block starts that step itself.
        const double toBoundary = std::ceil((boundary + static_cast<double>(rate) - end) * framesPerBeat);
        next = std::min(next, std::ceil(toBoundary / frameSize) * frameSize);
    }
    if (next >= 0.0 && next < kMaxCounter)
        nextStepFrames = static_cast<int>(next);
}
} // namespace velmora
