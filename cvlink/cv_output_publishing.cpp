// Publishing this instance's eight CV outputs into its own entry, on the audio thread.

#include "cvlink/cv_link.h"

#include "engine/graph.h"
#include "engine/instrument_graph.h"
#include "nodes/lfo.h"
#include "nodes/random_cv.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

namespace velmora
{
namespace
{
using shared::write;

// The product is a float with 24 significant bits, so accumulator values just below 2^28 round up:
// 134217728 gives 0.5, but 268435455 gives exactly 1.0.
constexpr float kPhaseScaleInverse = 1.0f / 268435456.0f; // one cycle of the 2^28 accumulator
constexpr float kDecimationSeconds = 0.0004f;            // one envelope value per 0.4 ms + 1 frame
// Envelope values travel divided by 6.7951.
constexpr float kEnvelopeWireScale = 0.14716487f;

// A source without this parameter reads as 0, so the publish methods need no null checks of their
// own.
float mapped(Param* p) { return p != nullptr ? p->getMappedValue() : 0.0f; }

// Truncation toward zero without undefined behaviour for values outside int32.
int32_t truncated(float x)
{
    // The negated comparison also catches NaN, which becomes 0; -2147483648 and anything lower
    // becomes INT32_MIN.
    if (!(x > -2147483648.0f))
        return x != x ? 0 : INT32_MIN;
    // 2^31 is the first float above INT32_MAX, so everything that reaches the cast fits: -3.7
    // becomes -3.
    if (x >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32_t>(x);
}
} // namespace

// Sources are numbered from 1, so source 1 takes name 0. Source 0 or a number past the list leaves
// the name empty.
void CVLink::writeRecordName(uint8_t* record, int source) const
{
    // Clearing the whole field first removes the tail of a longer earlier name and, with the copy
    // cut one byte short, guarantees a terminating zero.
    std::memset(record + cvwire::recordNameOffset, 0, cvwire::recordNameBytes);
    if (source > 0 && source <= static_cast<int>(outputSourceNames().size()))
    {
        const char* name = outputSourceNames()[static_cast<size_t>(source - 1)];
        std::memcpy(record + cvwire::recordNameOffset, name,
                    std::min(std::strlen(name), cvwire::recordNameBytes - 1));
    }
}

// Fills only the header of the local image; peers see nothing until writeEntry copies it. The
// payload stamp moves only for publishOutputs, while a names-only update renews just updateTime,
// the time that staleness is judged by.
void CVLink::stampLocalEntry(int64_t now, bool payloadToo)
{
    SharedMemoryEntry& e = sharedMemory->getLocalEntry();
    e.typeCode = kVelmoraPeerType;
    const float rate = graph != nullptr ? graph->timing.sampleRate : 0.0f;
    e.sampleRate = truncated(rate);
    e.payloadSize = static_cast<uint16_t>(cvwire::type9PayloadSize);
    e.updateTime = now;
    if (payloadToo)
        e.payloadStamp = now;
    // writeEntry leaves the owner id out of its copy, so this sets the local image only.
    e.ownerId = sharedMemory->getInstanceId();
}

// Puts the names straight into the payload image, bypassing the staging records, so flags and
// snapshots already there stay as they are.
void CVLink::publishOutputNames()
{
    if (!publishFlag.load())
        return;
    SharedMemoryEntry& e = sharedMemory->getLocalEntry();
    for (int n = 0; n < outputCount && n < static_cast<int>(outputs.size()); ++n)
        writeRecordName(e.payload + static_cast<size_t>(n) * cvwire::recordSize,
                        outputs[static_cast<size_t>(n)]->source.load(std::memory_order_relaxed));
    stampLocalEntry(cvsegment::nowMillis(), false);
    // The access object lives to the end of the if statement and so spans the whole copy.
    if (const ZNSharedMemory::Access access(*sharedMemory); access.linked())
        sharedMemory->writeEntry(e);
    publishFlag.exchange(false);
}

// Builds each output's record in staging, copies the finished ones into the local entry's payload,
// then sends the entry once for all outputs. Staging persists between calls, so snapshots of
// earlier sub-blocks travel again with the new one.
void CVLink::publishOutputs(int subBlockIndex)
{
    if (graph == nullptr || !sourcesResolved.load(std::memory_order_acquire))
        return;
    // A record has 50 snapshot places; later sub-blocks of very long host blocks reuse the last.
    const int a = std::clamp(subBlockIndex, 0, cvwire::recordSnapshots - 1);
    // This also bounds how far publishEnvelope reads into the node's buffer.
    const int frames = std::clamp(static_cast<int>(subBlockFrames), 0, maxBlockFrames);
    SharedMemoryEntry& e = sharedMemory->getLocalEntry();
    bool changed = false;
    int written = 0;

    for (int n = 0; n < outputCount && n < static_cast<int>(outputs.size()); ++n)
    {
        CVOutputSlot& slot = *outputs[static_cast<size_t>(n)];
        CVOutputRecord& t = staging[static_cast<size_t>(n)];
        const int R = slot.source.load(std::memory_order_relaxed);
        const std::string_view prefix = outputSourceId(R);
        const SourceNodes& s = sources[static_cast<size_t>(std::clamp(R, 0, 16))];
        uint8_t* record = e.payload + static_cast<size_t>(n) * cvwire::recordSize;

        writeRecordName(t.bytes, R);
        // The flags still describe the previous pass here, so this test must come before they are
        // cleared. It lets an output that has just lost its source be sent once more.
        if (t.lfo() || t.envelope() || t.random())
            changed = true;
        t.bytes[cvwire::recordLfoFlag] = 0;
        t.bytes[cvwire::recordEnvelopeFlag] = 0;
        t.bytes[cvwire::recordRandomFlag] = 0;

        bool published = false;
        if (prefix.find("Lfo") != std::string_view::npos)
            published = publishLfo(t, s, a);
        else if (prefix.find("ADSR") != std::string_view::npos || prefix.find("ModEnv") != std::string_view::npos)
            published = publishEnvelope(t, slot, s, frames);
        else if (prefix.find("Random") != std::string_view::npos)
            published = publishRandom(t, s, a);
        else if (changed)
            std::memcpy(record, t.bytes, cvwire::recordSize); // readers see the output go silent

        if (published)
        {
            std::memcpy(record, t.bytes, cvwire::recordSize);
            ++written;
        }
    }

    // With nothing published and nothing gone silent, the entry is neither stamped nor written.
    if (changed || written > 0)
    {
        stampLocalEntry(cvsegment::nowMillis(), true);
        if (const ZNSharedMemory::Access access(*sharedMemory); access.linked())
            sharedMemory->writeEntry(e);
    }
}

bool CVLink::publishLfo(CVOutputRecord& t, const SourceNodes& s, int subBlock)
{
    if (s.lfo == nullptr)
        return false;
    uint8_t* snapshot = t.snapshot(subBlock);
    std::memset(snapshot, 0, cvwire::snapshotSize);
    float shape = mapped(s.wave);
    // The accumulator is the phase the node continues from; a receiver sets it back from this.
    const float phase = static_cast<float>(s.lfo->effect.accumulator) * kPhaseScaleInverse;
    // The wire numbering has shapes 2 and 4 exchanged relative to the parameter; the other values
    // pass unchanged.
    if (shape == 4.0f)
        shape = 2.0f;
    else if (shape == 2.0f)
        shape = 4.0f;
    write<float>(snapshot + cvwire::lfoShape, shape);
    write<float>(snapshot + cvwire::lfoRate, mapped(s.rate));
    write<float>(snapshot + cvwire::lfoPhase, phase);
    // Only shape 5 carries the generator words; for other shapes they stay zero from the memset
    // above.
    if (shape == 5.0f)
    {
        write<uint32_t>(snapshot + cvwire::lfoHold0, s.lfo->effect.randomA);
        write<uint32_t>(snapshot + cvwire::lfoHold1, s.lfo->effect.randomB);
        write<uint32_t>(snapshot + cvwire::lfoHold2, std::bit_cast<uint32_t>(s.lfo->effect.heldRandom));
    }
    t.bytes[cvwire::recordLfoFlag] = 1;
    return true;
}

// Keeps a sliding window of decimated values in two halves. The new window is built in the back
// half from the front's values plus this block's, then the roles swap, so the previous window
// stays intact beside it.
bool CVLink::publishEnvelope(CVOutputRecord& t, CVOutputSlot& slot, const SourceNodes& s, int frames)
{
    if (s.envelope == nullptr)
        return false;
    const Float4* pOut = s.envelope->buffer;
    constexpr int capacity = CVStreamHalf::capacity;

    // At 48000 Hz this is 19.2 + 0.5, cut to 19. The minimum of 1 keeps the division below valid.
    const int step = std::max(1, static_cast<int>(graph->timing.oversampledRate * kDecimationSeconds + 0.5f));
    decimationStep = step;
    slot.framesSinceValue = std::max(0, static_cast<int>(slot.framesSinceValue));
    // L is an upper estimate of the values this block adds, because the loop spaces them step + 1
    // frames apart. With step 19, 57 frames from a zero counter give L = 3 but store 2.
    const int L = (frames + slot.framesSinceValue) / step;
    const int M = std::clamp(static_cast<int>(slot.currentHalf), 0, 1);
    const CVStreamHalf& front = slot.halves[M];
    CVStreamHalf& back = slot.halves[1 - M];

    // Below the window limit the back half repeats the front and grows; at it the window
    // slides by L values. A half never holds more than its 128 values, whatever the limit.
    const int count = std::clamp(static_cast<int>(front.count), 0, capacity);
    int drop = count < windowLimit ? 0 : L;
    // Room for L values is made even below the window limit: 126 held and L = 6 drop 4, keeping
    // 122 and leaving space for 6.
    drop = std::clamp(std::max(drop, count + L - capacity), 0, count);
    const int N = count - drop;
    // The base advances by the values dropped, so it stays the stream position of the half's first
    // value. Unsigned addition lets it wrap without signed overflow.
    back.base = static_cast<int32_t>(static_cast<uint32_t>(front.base) + static_cast<uint32_t>(drop));
    std::memcpy(back.values, front.values + drop, sizeof(float) * static_cast<size_t>(N));

    int k = N;
    for (int f = 0; f < frames; ++f)
    {
        // The counter carries over between blocks, so the spacing does not depend on block size.
        // After a store it restarts at 0 and is raised to 1 in the same frame, giving one value
        // every 20 frames for step 19.
        if (slot.framesSinceValue > step)
        {
            if (k < capacity)
            {
                const float v = pOut[f][0];
                // A NaN or infinity is sent as 0.
                back.values[k++] = std::isfinite(v) ? v * kEnvelopeWireScale : 0.0f;
            }
            slot.framesSinceValue = 0;
        }
        ++slot.framesSinceValue;
    }
    back.count = k; // the values really stored
    back.sequence = front.sequence + 1;

    std::memcpy(t.bytes, &slot.halves[0], cvwire::streamHalfBytes);
    std::memcpy(t.bytes + cvwire::streamHalf1Offset, &slot.halves[1], cvwire::streamHalfBytes);
    t.bytes[cvwire::recordEnvelopeFlag] = 1;
    // Swapped only after both halves are in the record; the next call then reads this window as
    // its front.
    slot.currentHalf = 1 - M;
    return true;
}

// Sends the parameters together with raw generator state, not output values, in the snapshot of
// this sub-block.
bool CVLink::publishRandom(CVOutputRecord& t, const SourceNodes& s, int subBlock)
{
    if (s.random == nullptr)
        return false;
    uint8_t* snapshot = t.snapshot(subBlock);
    std::memset(snapshot, 0, cvwire::snapshotSize);
    write<float>(snapshot + cvwire::randomRate, mapped(s.rate));
    write<int32_t>(snapshot + cvwire::randomType, truncated(mapped(s.mode)));
    write<int32_t>(snapshot + cvwire::randomSlew, truncated(mapped(s.slew)));
    snapshot[cvwire::randomSync] = mapped(s.sync) > 0.0f ? 1 : 0;
    // The bits are copied unconverted, so no precision is lost.
    write<uint64_t>(snapshot + cvwire::randomState, std::bit_cast<uint64_t>(s.random->wanderTime));
    write<uint32_t>(snapshot + cvwire::randomWord0, s.random->effect.randomA);
    write<uint32_t>(snapshot + cvwire::randomWord1, s.random->effect.randomB);
    write<uint32_t>(snapshot + cvwire::randomWord2, static_cast<uint32_t>(s.random->noiseState[0]));
    t.bytes[cvwire::recordRandomFlag] = 1;
    return true;
}
} // namespace velmora
