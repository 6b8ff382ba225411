#include "engine/port.h"

#include "engine/block_kernels.h"
#include "engine/graph.h"
#include "engine/node.h"
#include "engine/param.h"

#include <algorithm>
#include <cstring>

namespace velmora
{
namespace
{
template <typename T>
void eraseAll(std::vector<T*>& list, const T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

inline void copyFrames(const Float4* src, Float4* dst, int frames)
{
    if (src != dst)
        std::memcpy(static_cast<void*>(dst), src, sizeof(Float4) * static_cast<size_t>(frames));
}

inline void addFrames(const Float4* src, Float4* dst, int frames)
{
    for (int i = 0; i < frames; ++i)
        dst[i] += src[i];
}

inline void scaleFrames(const Float4* src, float g, Float4* dst, int frames)
{
    const Float4 gain(g);
    for (int i = 0; i < frames; ++i)
        dst[i] = src[i] * gain;
}

inline void addScaledFrames(const Float4* src, float g, Float4* dst, int frames)
{
    const Float4 gain(g);
    for (int i = 0; i < frames; ++i)
        dst[i] += src[i] * gain;
}

// Frame i of a term: a block, times its gain when scaled.
template <bool scaled>
inline Float4 termFrame(const Float4* src, Float4 gain, int i)
{
    if constexpr (scaled)
        return src[i] * gain;
    else
        return src[i];
}

// A first term and a second one into dst in one pass: the bits of the first written by itself
// and the second added by its own pass.
template <bool firstScaled, bool secondScaled>
void addTwoTerms(const Float4* a, float ga, const Float4* b, float gb, Float4* dst, int frames)
{
    const Float4 gainA(ga), gainB(gb);
    for (int i = 0; i < frames; ++i)
        dst[i] = termFrame<firstScaled>(a, gainA, i) + termFrame<secondScaled>(b, gainB, i);
}

template <bool secondScaled>
void addToValue(Float4 c, const Float4* b, float gb, Float4* dst, int frames)
{
    const Float4 gainB(gb);
    for (int i = 0; i < frames; ++i)
        dst[i] = c + termFrame<secondScaled>(b, gainB, i);
}

// The first term of a port's sum while it waits for the second: a block (frames, times gain
// when scaled) or one value for every frame (frames null).
struct FirstTerm
{
    const Float4* frames = nullptr;
    Float4 value;
    float gain = 1.0f;
    bool scaled = false;
    bool pending = false;

    // Writes it and the second term src (times g when scaled) into dst.
    void addWith(const Float4* src, float g, bool srcScaled, Float4* dst, int count) const
    {
        if (frames == nullptr)
            srcScaled ? addToValue<true>(value, src, g, dst, count) : addToValue<false>(value, src, g, dst, count);
        else if (scaled)
            srcScaled ? addTwoTerms<true, true>(frames, gain, src, g, dst, count)
                      : addTwoTerms<true, false>(frames, gain, src, g, dst, count);
        else
            srcScaled ? addTwoTerms<false, true>(frames, gain, src, g, dst, count)
                      : addTwoTerms<false, false>(frames, gain, src, g, dst, count);
    }

    // Writes it alone into dst, if it still waits.
    void write(Float4* dst, int count)
    {
        if (!pending)
            return;
        pending = false;
        if (frames == nullptr)
            for (int i = 0; i < count; ++i)
                dst[i] = value;
        else if (scaled)
            scaleFrames(frames, gain, dst, count);
        else
            copyFrames(frames, dst, count);
    }
};
} // namespace

Port::Port() : storage(new Float4[blockAllocationFrames]()), buffer(storage.get())
{
    // Sources and destinations are few; reserving avoids growth during the build, and for a
    // connection made while rendering (unless the lists are fitted: fitConnections).
    impedanceSources.reserve(4);
    destinations.reserve(4);
}

void Port::makeRoomToConnect(int more)
{
    impedanceSources.reserve(impedanceSources.size() + static_cast<size_t>(more));
    destinations.reserve(destinations.size() + static_cast<size_t>(more));
}

void Port::fitConnections()
{
    impedanceSources.shrink_to_fit();
    destinations.shrink_to_fit();
}

void Port::park(Float4* parking)
{
    storage.reset();
    lent = false;
    buffer = parking;
    unchanged = false;
}

void Port::gatherInShared(Float4* gather, Float4* silent)
{
    storage.reset();
    lent = false;
    sharedGather = true;
    gatherBlock = gather;
    silentBlock = silent;
    buffer = isSourceless() ? silentBlock : gatherBlock;
    unchanged = false;
}

void Port::shareOutputBlock(Float4* block, int from, int to)
{
    storage.reset();
    lent = false;
    sharedOutput.store(true, std::memory_order_relaxed);
    sharedFrom = from;
    sharedTo = to;
    buffer = block;
    unchanged = false;
}

void Port::lend(Float4* block)
{
    storage.reset();
    lent = true;
    sharedOutput.store(false, std::memory_order_relaxed);
    buffer = block;
    clear();
}

Float4* Port::unlend(Float4* parking)
{
    Float4* block = lent ? buffer : nullptr;
    park(parking);
    return block;
}

void Port::init(Node* newOwner, const std::string& newName, int newIndex, int newKind, float newImpedance)
{
    if (isNullPort)
        return;
    owner = newOwner;
    name = newName;
    index = newIndex;
    kind = newKind;
    impedance = newImpedance;
    clear();
}

void Port::clear()
{
    // Every (dis)connection ends here: a shared input without sources reads a block of zeros
    // that only such inputs use, one with sources gathers into its shared block.
    if (sharedGather)
        buffer = isSourceless() ? silentBlock : gatherBlock;
    else if (!isParked() && !sharesOutputBlock())
        clearBlock(buffer);
    if (ownsPhase)
        clearBlock(phase);
    phaseTail = Float4();
    if (history != nullptr)
        clearBlock(history);
    historyPosition = 0;
    historyOn = 0;
    historyRepeatFrames = 0;
    historyValueFrames = 0;
    historyBlockValueFrames = 0;
    unchanged = false;
}

void Port::setFixedGain(float gain)
{
    fixedGain = gain;
    fixedGainOn = 1.0f;
}

inline const EngineTiming* Port::timing() const { return owner != nullptr ? owner->timing : nullptr; }

void Port::connect(Port* source)
{
    if (source == nullptr || source->owner == nullptr || owner == nullptr)
        return;
    // A source whose node is parked is lent blocks before anything reads it.
    if (source->owner->portsParked != 0 && source->owner->graph != nullptr)
        source->owner->graph->equipNode(source->owner);
    if (source->owner->deferred != 0)
        paramSources.push_back(source->owner);
    else
        impedanceSources.push_back(source);
    source->destinations.push_back(this);
    // A reader at a run place the source's shared block was not planned for gets the source a
    // block of its own first.
    if (source->sharesOutputBlock() && source->owner->graph != nullptr)
        source->owner->graph->keepReadable(source, this);
    owner->portConnected(index, source->index);
    clear();
}

void Port::disconnect(Port* source)
{
    if (source == nullptr || owner == nullptr)
        return;
    eraseAll(source->destinations, this);
    eraseAll(impedanceSources, source);
    if (source->owner != nullptr)
        eraseAll(paramSources, source->owner);
    owner->portDisconnected(index, source->index);
    clear();
}

void Port::disconnectAll()
{
    for (Port* source : impedanceSources)
    {
        eraseAll(source->destinations, this);
        if (owner != nullptr)
            owner->portDisconnected(index, source->index);
    }
    impedanceSources.clear();
    clear();
}

void Port::connectSummed(Port* source)
{
    if (source == nullptr || source->owner == nullptr || owner == nullptr)
        return;
    summedSources.push_back(source);
    source->summedDestinations.push_back(this);
    if (source->sharesOutputBlock() && source->owner->graph != nullptr)
        source->owner->graph->keepReadable(source, nullptr);
    clear();
}

void Port::disconnectSummed(Port* source)
{
    if (source == nullptr || owner == nullptr)
        return;
    eraseAll(source->summedDestinations, this);
    eraseAll(summedSources, source);
    clear();
}

float Port::impedanceGain(const Port* source) const
{
    if (fixedGainOn != 0.0f)
        return fixedGain;
    const float zin = impedance;
    const float zout = source->impedance;
    if (zin != 0.0f && zout != 0.0f)
        return zin / (zin + zout);
    return 1.0f;
}

template <bool hostRate>
Float4* Port::gather()
{
    const EngineTiming* t = timing();
    if (t == nullptr)
        return buffer;
    const int frames = hostRate ? t->hostFrames : t->blockFrames;
    int n = 0;
    Float4* result = buffer;

    // The first term of the sum is held back while nothing has been written, so that the pass
    // of the second term writes both: parameters that hold still (their sum, added in the
    // order they would write, one value for every frame), or a source's block.
    FirstTerm first;
    if (readSteadyParams(first.value))
    {
        first.pending = true;
        n = static_cast<int>(paramSources.size());
    }
    else
    {
        // Deferred sources are parameters: they write themselves.
        for (Node* source : paramSources)
        {
            auto* param = static_cast<Param*>(source);
            if (hostRate)
                param->writeToHostBlock(n, result, fixedGain);
            else
                param->writeToBlock(n, result, fixedGain);
        }
    }
    // A block source's term (times g when scaled), as the pass that copies or adds it would.
    const auto addTerm = [&](const Float4* src, float g, bool scaled) {
        // A source that is this very block (a port connected to itself) adds what the passes
        // before it left there: those are written first.
        if (src == result)
            first.write(result, frames);
        if (first.pending)
        {
            first.addWith(src, g, scaled, result, frames);
            first.pending = false;
        }
        else if (n == 0)
        {
            first.frames = src;
            first.gain = g;
            first.scaled = scaled;
            first.pending = true;
        }
        else if (scaled)
            addScaledFrames(src, g, result, frames);
        else
            addFrames(src, result, frames);
        ++n;
    };

    for (Port* source : summedSources)
        addTerm(source->buffer, 1.0f, false);

    const bool singleSource = impedanceSources.size() + paramSources.size() == 1;
    for (Port* source : impedanceSources)
    {
        Float4* frames0;
        if (source->owner != nullptr && source->owner->done != 0)
        {
            frames0 = source->buffer;
        }
        else
        {
            // Feedback: the source runs later in this block, so take its output of 512 frames ago.
            Graph* graph = source->owner != nullptr ? source->owner->graph : nullptr;
            if (source->history == nullptr && graph != nullptr)
                source->history = graph->takeSpareHistory();
            if (source->history != nullptr)
            {
                // A window that runs past the ring's end is joined in a block this read may
                // write: the port's own when the term comes first (nothing is written there
                // before the first term), else the reader's graph's, which no term points at
                // once it has been added. (A reader with a timing record has a graph.)
                Float4* join = n == 0 ? result : owner->graph->getHistoryJoin();
                frames0 = const_cast<Float4*>(source->historyWindow(frames, join));
                source->historyOn = 1;
                if (!source->historyListed && graph != nullptr)
                    graph->noteHistoryPort(source);
            }
            else
            {
                // No history left to hand out (the graph counts it): the source reads as
                // silence, a block of zeros when it comes first and nothing after that.
                first.write(result, frames);
                if (n == 0)
                {
                    first.frames = nullptr;
                    first.value = Float4(0.0f);
                    first.pending = true;
                }
                ++n;
                continue;
            }
        }
        const float g = impedanceGain(source);
        if (g == 1.0f && n == 0 && singleSource)
            return frames0;
        addTerm(frames0, g, g != 1.0f);
    }
    first.write(result, frames);
    return result;
}

Float4* Port::read() { return gather<false>(); }

ScaledBlock Port::readScaled()
{
    if (impedanceSources.size() == 1 && paramSources.empty() && summedSources.empty() && timing() != nullptr)
    {
        Port* source = impedanceSources[0];
        // A source yet to run is a feedback read from its history: read() handles that.
        if (source->owner != nullptr && source->owner->done != 0)
        {
            const float g = impedanceGain(source);
            if (g != 1.0f)
                return { source->buffer, g, true, buffer };
        }
    }
    Float4* block = read();
    return { block, 1.0f, false, block };
}

bool Port::readSumOfTwo(const Float4*& first, float& firstGain, const Float4*& second, float& secondGain)
{
    if (impedanceSources.size() != 2 || !paramSources.empty() || !summedSources.empty() || timing() == nullptr)
        return false;
    const Port* a = impedanceSources[0];
    const Port* b = impedanceSources[1];
    // A source yet to run is a feedback read from its history: read() handles that.
    if (a->owner == nullptr || a->owner->done == 0 || b->owner == nullptr || b->owner->done == 0)
        return false;
    const Float4* own = buffer;
    const float ga = impedanceGain(a);
    const float gb = impedanceGain(b);
    if (a->buffer == own || b->buffer == own || (ga == 1.0f) != (gb == 1.0f))
        return false;
    first = a->buffer;
    firstGain = ga;
    second = b->buffer;
    secondGain = gb;
    return true;
}

bool Port::readSteady(Float4& value)
{
    if (!impedanceSources.empty() || !summedSources.empty() || timing() == nullptr)
        return false;
    return readSteadyParams(value);
}

bool Port::readSteadyParams(Float4& value)
{
    if (paramSources.empty())
        return false;
    for (Node* source : paramSources)
        if (!static_cast<Param*>(source)->isSteady())
            return false;
    // The sum in the order gather adds the blocks (a parameter may feed a port twice).
    float sum = 0.0f;
    for (size_t k = 0; k < paramSources.size(); ++k)
    {
        const float c = static_cast<Param*>(paramSources[k])->steadyValue(fixedGain);
        sum = k == 0 ? c : sum + c;
    }
    value = Float4(sum);
    return true;
}

Float4 Port::readFirstFrame()
{
    Float4 steady;
    return readSteady(steady) ? steady : read()[0];
}

FrameReader Port::readFrames()
{
    if (readSteady(steadyFrame))
        return { &steadyFrame, 0 };
    return { read(), 1 };
}

Float4* Port::readHostBlock() { return gather<true>(); }

Float4* Port::readFrame(Float4& out)
{
    // The port's own frame only without sources: the first source replaces it, and loading it
    // anyway would miss the cache on a block nobody reads.
    if (paramSources.empty() && summedSources.empty() && impedanceSources.empty())
    {
        out = buffer[0];
        return &out;
    }
    int n = 0;
    for (Node* source : paramSources)
        static_cast<Param*>(source)->writeToFrame(n, out, fixedGain);
    for (Port* source : summedSources)
    {
        if (n == 0)
            out = source->buffer[0];
        else
            out += source->buffer[0];
        ++n;
    }
    for (Port* source : impedanceSources)
    {
        const Float4 contribution = source->buffer[0] * Float4(impedanceGain(source));
        if (n == 0)
            out = contribution;
        else
            out += contribution;
        ++n;
    }
    return &out;
}

const Float4* Port::readPhase()
{
    const EngineTiming* t = timing();
    if (t == nullptr)
        return phase;
    // Before the timing has seen a control block there is no previous frame to continue from.
    const int previous = t->previousBlockFrames;
    if (previous > 0 && previous <= maxBlockFrames)
        phaseTail = phase[previous - 1];

    const size_t k = impedanceSources.size();
    if (k == 0)
        return owner->graph != nullptr ? owner->graph->getZeroBlock() : phase;
    if (k == 1)
        return impedanceSources[0]->phase;

    const Float4 count(static_cast<float>(k));
    const Float4 one(1.0f);
    Float4 acc = phaseTail;
    const int frames = t->blockFrames;
    for (int i = 0; i < frames; ++i)
    {
        for (const Port* source : impedanceSources)
        {
            const Float4 before = i == 0 ? source->phaseTail : source->phase[i - 1];
            Float4 d = source->phase[i] - before;
            d += select(d < Float4(0.0f), one, Float4(0.0f));
            acc += d / count;
        }
        acc -= select(acc >= one, one, Float4(0.0f));
        phase[i] = acc;
    }
    return phase;
}

const Float4* Port::historyWindow(int frames, Float4* join) const
{
    if (history == nullptr)
        return nullptr;
    const int h = historyPosition;
    const int first = historyFrames - h;
    // A ring all of one value holds any window at its start as well: no join.
    if (frames <= first || historyValueFrames >= historyFrames)
        return history + (frames <= first ? h : 0);
    std::memcpy(static_cast<void*>(join), history + h, sizeof(Float4) * size_t(first));
    std::memcpy(static_cast<void*>(join + first), history, sizeof(Float4) * size_t(frames - first));
    return join;
}

void Port::recordHistory()
{
    if (owner == nullptr || historyOn == 0 || history == nullptr || owner->timing == nullptr)
        return;
    const int frames = std::min(owner->timing->blockFrames, maxBlockFrames);
    const int h = historyPosition;
    // A resting owner, or one that says so, left its output as it was recorded last block (a
    // port that gathers sources may be refilled by a reader). Once blocks of one size that
    // divides the ring have written it all around, each further write stores what the ring
    // already holds: only the position moves on.
    const bool repeat = (owner->done == Node::doneRested || unchanged) && frames > 0 && isSourceless();
    const bool sameBlock = repeat && frames == historyRepeatBlock;
    if (sameBlock && historyRepeatFrames >= historyFrames && historyFrames % frames == 0)
    {
        // The frames stored are the block's again; only a ring all of one value is known to
        // hold that value after them.
        if (historyValueFrames < historyFrames)
            historyValueFrames = 0;
        historyPosition = (h + frames) % historyFrames;
        return;
    }
    historyRepeatFrames = sameBlock ? historyRepeatFrames + frames : frames;
    historyRepeatBlock = frames;
    // Blocks cut by events vary in length, so the rule above seldom holds while they do: a block
    // of one value is recognised as such. Within the frames known to hold the value, a block
    // left as it was needs no scan; any other is scanned (one that moves mostly differs in its
    // first frames).
    const bool oneValue = frames > 0
                          && (repeat && frames <= historyBlockValueFrames ? sameBits(buffer[0], historyValue)
                                                                         : holdsFirstFrame(buffer, frames));
    if (!oneValue)
    {
        historyValueFrames = 0;
        historyBlockValueFrames = 0;
    }
    else if ((historyValueFrames > 0 || historyBlockValueFrames > 0) && sameBits(buffer[0], historyValue))
    {
        // Left as it was, the block still holds the value past its length where it did before.
        historyBlockValueFrames = repeat ? std::max(historyBlockValueFrames, frames) : frames;
        if (historyValueFrames >= historyFrames)
        {
            historyPosition = (h + frames) % historyFrames;
            return;
        }
        historyValueFrames = std::min(historyValueFrames + frames, historyFrames);
    }
    else
    {
        historyValue = buffer[0];
        historyValueFrames = frames;
        historyBlockValueFrames = frames;
    }
    if (frames > 0 && h >= 0 && h < historyFrames)
    {
        // The block goes to [h, h + frames), the part past the ring's end to its start.
        const size_t frameBytes = sizeof(Float4);
        const int upper = std::min(frames, historyFrames - h);
        std::memcpy(static_cast<void*>(history + h), buffer, frameBytes * size_t(upper));
        if (frames > upper)
            std::memcpy(static_cast<void*>(history), buffer + upper, frameBytes * size_t(frames - upper));
    }
    int next = h + frames;
    if (next >= historyFrames)
        next -= historyFrames;
    historyPosition = next;
}

void HeldFill::fill(Port* out, Float4 v, int count)
{
    Float4* block = out->buffer;
    if (count > 0 && count <= frames && sameBits(v, value) && out->isSourceless() && sameBits(block[0], v)
        && sameBits(block[count - 1], v))
    {
        out->unchanged = true;
        return;
    }
    for (int i = 0; i < count; ++i)
        block[i] = v;
    value = v;
    frames = count;
    out->unchanged = false;
}

void HeldFill::forget(Port* out)
{
    frames = 0;
    out->unchanged = false;
}
} // namespace velmora
