/*
 * Routes modulation: each connected pair of source and destination reads its source with a
 * constant delay, shapes and scales it, and writes it to an output port summed into the
 * destination port. Requests are queued in a ring together with the blocks they may need;
 * process() drains that ring first, so connections and the list of active records change there,
 * and then works through the active records. Records form a fixed grid of sources by destinations,
 * read by the editor queries through atomics. process() has to run before the graph renders the
 * same block, because the source histories count on that order.
 */
#include "engine/mod_matrix.h"

#include "engine/block_kernels.h"
#include "engine/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velmora
{
namespace
{
// Used for fields that stand alone. Where one write has to be seen after another, as with the post
// and batch counters, the code uses acquire and release instead.
constexpr auto relaxed = std::memory_order_relaxed;

// |x|^e with the sign of x for e > 0, computed as exp(e ln|x|) with the single-precision
// Cephes log and exp kernels (within about 1e-6 of powf); zero and denormal lanes give 0.
// Works on kPowBatch frames at once: the polynomial chains are long and serial, so
// interleaving independent frames is what keeps the vector units busy.
constexpr int kPowBatch = 4;

inline void signedPowBatch(Float4* x, Float4 e)
{
    const Float4 one(1.0f);
    const Float4 minNormal(1.17549435e-38f);
    Float4 sign[kPowBatch], tiny[kPowBatch], m[kPowBatch], k[kPowBatch], z[kPowBatch], y[kPowBatch];

    // ln|x|: mantissa folded into [sqrt(1/2), sqrt(2)), degree-8 polynomial, exponent in two parts.
    for (int j = 0; j < kPowBatch; ++j)
    {
        const Float4 magnitude = abs(x[j]);
        sign[j] = x[j] & Float4(-0.0f);
        // Tiny lanes are raised to the smallest normal number so that the logarithm stays finite,
        // and their result is masked to zero at the end.
        tiny[j] = magnitude < minNormal;
        const Float4 v = max(magnitude, minNormal);
        // Shifting the bits of a positive float right by 23 leaves the biased exponent, and
        // subtracting 127 removes the bias: 8.0 gives 3.
        const __m128i exponent =
            _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(v.v), 23), _mm_set1_epi32(0x7f));
        // Forcing the exponent bits to those of 0.5 puts the mantissa in [0.5, 1), which is why
        // one is added to the exponent below.
        m[j] = _mm_or_ps(_mm_and_ps(v.v, _mm_castsi128_ps(_mm_set1_epi32(0x007fffff))), _mm_set1_ps(0.5f));
        const Float4 small = m[j] < Float4(0.707106781186547524f);
        // A mantissa below sqrt(1/2) is doubled and the exponent lowered to match, so the
        // polynomial works close to zero. For x = 1 the mantissa is 0.5, so k = 0 + 1 - 1 = 0 and
        // m = 0.5 - 1 + 0.5 = 0, giving ln 1 = 0 exactly.
        k[j] = toFloat4(Int4(exponent)) + one - (small & one);
        m[j] = m[j] - one + (m[j] & small);
        z[j] = m[j] * m[j];
        y[j] = Float4(7.0376836292e-2f) * m[j] - 1.1514610310e-1f;
    }
    for (const float c : { 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f, -1.6668057665e-1f,
                           2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f })
        for (int j = 0; j < kPowBatch; ++j)
            y[j] = y[j] * m[j] + c;
    for (int j = 0; j < kPowBatch; ++j)
    {
        // ln 2 is split into 0.693359375 and -2.12194440e-4. The first part has few significant
        // bits, so k times it is exact, and the small part restores the precision.
        const Float4 ln = m[j] + (y[j] * m[j] * z[j] + k[j] * -2.12194440e-4f - 0.5f * z[j]) + k[j] * 0.693359375f;
        // e^(e ln|x|), the argument held to -87..88 so that the result stays finite and normal.
        m[j] = clamp(e * ln, Float4(-87.0f), Float4(88.0f));
        // Multiplying by 1/ln 2 and adding 0.5 before the floor picks the nearest power of two,
        // which leaves a remainder of at most about half of ln 2 for the polynomial.
        const Float4 fx = m[j] * 1.44269504088896341f + 0.5f;
        const Float4 truncated = toFloat4(truncateToInt4(fx));
        // Truncation rounds toward zero, so negative values need one taken off: -1.3 truncates to
        // -1, which is greater than -1.3, and becomes -2.
        k[j] = truncated - ((truncated > fx) & one); // floor
        m[j] = m[j] - k[j] * 0.693359375f - k[j] * -2.12194440e-4f;
        y[j] = Float4(1.9875691500e-4f) * m[j] + 1.3981999507e-3f;
    }
    for (const float c : { 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f })
        for (int j = 0; j < kPowBatch; ++j)
            y[j] = y[j] * m[j] + c;
    for (int j = 0; j < kPowBatch; ++j)
    {
        const Float4 r = y[j] * (m[j] * m[j]) + m[j] + one;
        // Builds 2^k by writing k + 127 into the exponent bits. The clamp above keeps k within
        // -126..127, so the biased exponent stays within 1..254 and cannot run into the patterns
        // for zero or infinity.
        const __m128i scale = _mm_slli_epi32(_mm_add_epi32(truncateToInt4(k[j]).v, _mm_set1_epi32(0x7f)), 23);
        // The power was taken of the magnitude alone, so the saved sign bit is put back here; a
        // tiny negative lane therefore comes out as -0.
        x[j] = andNot(tiny[j], r * Float4(_mm_castsi128_ps(scale))) | sign[j];
    }
}

// Applies signedPowBatch to a whole block; a tail shorter than a batch goes through a copy.
inline void signedPowBlock(Float4* block, int frames, Float4 e)
{
    // With 6 frames, one batch handles frames 0 to 3 in place, and frames 4 and 5 go through the
    // copy, whose other two results are dropped.
    int i = 0;
    for (; i + kPowBatch <= frames; i += kPowBatch)
        signedPowBatch(block + i, e);
    if (i < frames)
    {
        Float4 tail[kPowBatch];
        for (int j = 0; j < frames - i; ++j)
            tail[j] = block[i + j];
        signedPowBatch(tail, e);
        for (int j = 0; j < frames - i; ++j)
            block[i + j] = tail[j];
    }
}

// Single-value form that runs the same kernel as the block version, so a factor derived from it
// matches the block's own rounding. The unused lanes are computed and ignored.
inline float signedPow(float x, float e)
{
    Float4 batch[kPowBatch] = {};
    batch[0] = Float4(x);
    signedPowBatch(batch, Float4(e));
    return batch[0][0];
}


// Exponent of functions 5 and 13: 1..4 for a positive parameter, 0.25..1 for a negative one.
// The parameter is held to -1..1 so that a stored out-of-range value cannot make the exponent
// zero or negative (0 to a negative power is infinite).
inline float exponentOf(float a)
{
    a = std::clamp(a, -1.0f, 1.0f);
    // Both halves meet at exponent 1 for a = 0, so the curve has no jump there: 0.5 gives 2.5 and
    // -0.5 gives 0.625.
    return a >= 0.0f ? 1.0f + 3.0f * a : 1.0f + 0.75f * a;
}

// Magnitude of the lag and slew parameters, held to at most 1 so that the per-frame step k
// stays positive; a larger stored value would make the filters diverge.
inline float lagMagnitude(float a) { return std::min(std::fabs(a), 1.0f); }

// Lane 0 of v in every lane, or lane 1 for any other lane number (the two voices).
inline Float4 broadcastLane(Float4 v, int lane)
{
    return lane == 0 ? Float4(_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(0, 0, 0, 0)))
                     : Float4(_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(1, 1, 1, 1)));
}

// Rewrites the block in place so that one voice's value fills the four lanes of each frame; the
// other lanes are lost.
void collapseToLane(Float4* block, int frames, int lane)
{
    for (int i = 0; i < frames; ++i)
        block[i] = broadcastLane(block[i], lane);
}

// Group rank of a source kind in the editor's lists: global, envelopes, LFOs, then the rest.
int kindRank(int kind) { return kind >= 1 && kind <= 3 ? kind - 1 : 3; }

// Keeps the order of first appearance, which the editor queries pass on to their callers. The
// search is linear, which suits short lists.
void appendUnique(std::vector<int>& list, int value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to)
{
    // An empty pattern would be found at pos on each turn without moving pos forward, so the loop
    // would not end.
    if (from.empty())
        return text;
    std::string result;
    size_t pos = 0;
    for (;;)
    {
        const size_t hit = text.find(from, pos);
        if (hit == std::string::npos)
            break;
        result.append(text, pos, hit - pos);
        result += to;
        // Continues after the match in the original text, so the inserted text is not searched
        // again even when it contains the pattern.
        pos = hit + from.size();
    }
    result.append(text, pos, std::string::npos);
    return result;
}

// "Cntrl 1" and "Cntrl 2" swapped in one pass, so that each occurrence changes once.
std::string swapControllerBanks(const std::string& group)
{
    static const std::string bank1 = "Cntrl 1";
    static const std::string bank2 = "Cntrl 2";
    std::string result;
    size_t pos = 0;
    // At each position the two bank names are tried first, and otherwise one character is copied.
    // Two successive replacements would not do, because the second would also turn back what the
    // first had just changed.
    while (pos < group.size())
    {
        if (group.compare(pos, bank1.size(), bank1) == 0)
        {
            result += bank2;
            pos += bank1.size();
        }
        else if (group.compare(pos, bank2.size(), bank2) == 0)
        {
            result += bank1;
            pos += bank2.size();
        }
        else
        {
            result += group[pos++];
        }
    }
    return result;
}
} // namespace

// ---------------------------------------------------------------- slots and records

ModSlot SharedModSlot::load() const
{
    ModSlot s;
    s.source = source.load(relaxed);
    s.destination = destination.load(relaxed);
    s.amount = amount.load(relaxed);
    s.controllerAmount = controllerAmount.load(relaxed);
    s.functionParameter = functionParameter.load(relaxed);
    s.controller = controller.load(relaxed);
    s.function = function.load(relaxed);
    s.options = options.load(relaxed);
    return s;
}

void SharedModSlot::store(const ModSlot& s)
{
    source.store(s.source, relaxed);
    destination.store(s.destination, relaxed);
    amount.store(s.amount, relaxed);
    controllerAmount.store(s.controllerAmount, relaxed);
    functionParameter.store(s.functionParameter, relaxed);
    controller.store(s.controller, relaxed);
    function.store(s.function, relaxed);
    options.store(s.options, relaxed);
}

// The lanes are loaded one by one, so they may come from two neighbouring blocks while audio runs.
Float4 ModRecord::getDisplayValue() const
{
    return Float4(display[0].load(relaxed), display[1].load(relaxed), display[2].load(relaxed),
                  display[3].load(relaxed));
}

// Functions are numbered from 1: 1 gives the scale label, 5 "Expon." and 13 "Norm. Expon.". Any
// number outside the table gives an empty string, not null, so the result can be printed directly.
const char* modFunctionLabel(int function)
{
    static const char* const labels[kModFunctionCount] = {
        "Scale (0.1x-10x)", "Offset",  "Low Clip",  "High Clip",     "Expon.", "Low Pass",     "High Pass",
        "Slew",             "Low Slew", "High Slew", "Sample & Hold", "Bounce", "Norm. Expon.",
    };
    return function >= 1 && function <= kModFunctionCount ? labels[function - 1] : "";
}

// ---------------------------------------------------------------- shaping functions

void applyModFunction(int function, int16_t parameter, Float4* block, int frames, float dt, float normAmount,
                      ModFunctionState& st)
{
    const float a = modFieldValue(parameter);
    const float A = std::fabs(a);
    // The same memory seen as a flat array, four floats per frame, for the kernels that treat the
    // lanes alike.
    float* x = floats(block);
    const int count = frames * 4;

    switch (function)
    {
    case kModScale:
    {
        // The factor is 1 at parameter 0 and reaches 10 at a = 1 and 0.1 at a = -1; a = 0.5 gives
        // 5.5 and a = -0.5 gives 0.55.
        const float g = parameter >= 0 ? 1.0f + 9.0f * a : 1.0f + 0.9f * a;
        scaleBlock(x, g, x, count);
        break;
    }
    case kModOffset:
        addScalar(x, a, x, count);
        break;
    case kModLowClip:
    {
        // Values strictly inside (-A, A) are pushed out to the nearer edge of the dead zone.
        const Float4 hi(A), lo(-A), zero(0.0f);
        for (int i = 0; i < frames; ++i)
        {
            const Float4 v = block[i];
            const Float4 inside = maskAnd(v > lo, v < hi);
            // With A = 0.3, an input of 0.1 becomes 0.3, -0.1 becomes -0.3 and 0.5 is left alone.
            // Exactly zero goes to the positive edge. With A = 0 no value lies strictly inside, so
            // the block passes unchanged.
            block[i] = select(inside, select(v >= zero, hi, lo), v);
        }
        break;
    }
    case kModHighClip:
    {
        // Only the magnitude of the parameter counts, and a parameter of 0 brings the whole block
        // to zero.
        const Float4 hi(A), lo(-A);
        for (int i = 0; i < frames; ++i)
            block[i] = clamp(block[i], lo, hi);
        break;
    }
    case kModExponential:
    {
        signedPowBlock(block, frames, Float4(exponentOf(a)));
        break;
    }
    case kModLowPass:
    case kModHighPass:
    {
        // A larger parameter means a slower lag: |a| = 1 gives r = 0 and a step of dt, a time
        // constant of about one second, while |a| = 0.5 gives 6 dt, about a sixth of a second. A
        // parameter of 0 switches both filters off, and the block and the state are left as they
        // are.
        const float r = 1.0f - lagMagnitude(a);
        if (r == 1.0f)
            break;
        // At most 1: at very low host rates the lag is shorter than a frame, and a larger step
        // would overshoot the input and ring up without bound.
        const Float4 k(std::min((r * 10.0f + 1.0f) * dt, 1.0f));
        Float4 s = st.state;
        if (function == kModLowPass)
        {
            for (int i = 0; i < frames; ++i)
            {
                s = s + (block[i] - s) * k;
                block[i] = s;
            }
        }
        else
        {
            for (int i = 0; i < frames; ++i)
            {
                const Float4 v = block[i];
                s = s + (v - s) * k;
                // The high pass is the input less the same lag the low pass returns, so a steady
                // input fades to zero.
                block[i] = v - s;
            }
        }
        // Written back once after the loop, so the next block starts from the level where this one
        // ended.
        st.state = s;
        break;
    }
    case kModSlew:
    case kModLowSlew:
    case kModHighSlew:
    {
        const float r = 1.0f - lagMagnitude(a);
        if (r == 1.0f)
            break;
        // The largest change in one frame: |a| = 1 allows 0.1 per second and |a| = 0.5 allows 0.6
        // per second. The added 0.1 keeps the output moving at the full parameter.
        const Float4 k((r + 0.1f) * dt);
        Float4 s = st.state;
        if (function == kModSlew)
        {
            // Moves by exactly k toward the input when it is more than k away, else holds.
            for (int i = 0; i < frames; ++i)
            {
                const Float4 v = block[i];
                const Float4 down = s - k;
                const Float4 s1 = select(v < down, down, s);
                const Float4 up = s1 + k;
                s = select(v > up, up, s1);
                block[i] = s;
            }
        }
        else if (function == kModLowSlew)
        {
            for (int i = 0; i < frames; ++i)
            {
                const Float4 v = block[i];
                const Float4 down = s - k;
                // Only falls are limited; a rise is followed at once.
                s = select(v < down, down, v);
                block[i] = s;
            }
        }
        else
        {
            for (int i = 0; i < frames; ++i)
            {
                const Float4 v = block[i];
                const Float4 up = s + k;
                // The mirror image: only rises are limited, and a fall is followed at once.
                s = select(v > up, up, v);
                block[i] = s;
            }
        }
        st.state = s;
        break;
    }
    case kModSampleAndHold:
    {
        // The sign of the parameter is ignored, and a rate of 0 lets the input through without
        // touching the timer or the held value.
        const float rate = std::fabs(10.0f * a);
        if (rate == 0.0f)
            break;
        const float step = rate * dt;
        float t = st.timer;
        Float4 held = st.state;
        for (int i = 0; i < frames; ++i)
        {
            // The timer runs down while the held value is repeated. At zero or below, the frame
            // passes its own input through, keeps it, and adds 1 to the timer so that any
            // overshoot is carried over. With step 0.25 and the timer at 0, one frame is sampled
            // and the next four repeat it.
            if (t > 0.0f)
            {
                t -= step;
                block[i] = held;
            }
            else
            {
                t += 1.0f;
                held = block[i];
            }
        }
        st.timer = t;
        st.state = held;
        break;
    }
    case kModBounce:
    {
        // A ball dropped from the input's height: falls under g, keeps 0.8 of its speed at
        // each bounce (so each peak is 0.64 of the last), and is caught by a higher input.
        const float g = 9.8f * A;
        // Only lane 0 of the input drives the ball, and the result is written to all lanes. h is
        // the height of the current peak, t the time since that peak, and direction the sign of
        // the input that last set the ball.
        float h = st.state[0];
        float t = st.timer;
        int32_t direction = st.direction;
        for (int i = 0; i < frames; ++i)
        {
            const float in = block[i][0];
            bool bounced = false;
            float y = 0.0f;
            // A height of zero means there is no ball in flight, so y stays at 0 until an input
            // lifts it.
            if (h != 0.0f)
            {
                y = h - 0.5f * g * t * t;
                t += dt;
                if (g > 0.0f && y <= 0.0f)
                {
                    // The impact speed from height h is sqrt(2 g h). With g = 9.8 and h = 1 that
                    // is about 4.43, reduced to 3.54, which reaches a new peak of 0.64.
                    const float v = std::sqrt(2.0f * g * h) * 0.8f;
                    h = v * 0.5f * v / g;
                    // Time is set negative by the time needed to climb to the new peak, so the
                    // same parabola describes the rise and the next fall. For a peak of 0.64 and g
                    // = 9.8 that is about -0.361 s, plus the current frame.
                    t = dt - std::sqrt(h / (0.5f * g));
                    y = 0.0f;
                    bounced = true;
                }
            }
            if (in >= 0.0f)
            {
                // With g = 0 the output simply follows the input. On a frame with a bounce the
                // ball is not caught, so y stays 0 there and a higher input takes over one frame
                // later.
                if (g == 0.0f || (!bounced && y < in))
                {
                    y = in;
                    direction = 1;
                    h = in;
                    t = 0.0f;
                }
            }
            else if (g == 0.0f || (!bounced && y < -in))
            {
                y = -in;
                direction = 0;
                h = -in;
                t = 0.0f;
            }
            const float magnitude = std::fabs(y);
            block[i] = Float4(direction == 1 ? magnitude : -magnitude);
        }
        st.state = Float4(h);
        st.timer = t;
        st.direction = direction;
        break;
    }
    case kModNormalisedExponential:
    {
        // Shapes like function 5 but rescaled so that the slot's own amount maps onto itself.
        const float e = exponentOf(a);
        const float b = normAmount;
        float n = 0.0f;
        // n is chosen so that b itself comes back unchanged: with b = 0.5 and e = 2 the power is
        // 0.25 and n = 2, so 0.5 stays 0.5 while 0.25 becomes 0.125. A negative b gives a negative
        // power and so a positive n. If b or its power is zero, n is 0 and the block is silenced
        // instead of being divided by zero.
        if (b != 0.0f)
        {
            const float p = signedPow(b, e);
            n = p == 0.0f ? 0.0f : b / p;
        }
        signedPowBlock(block, frames, Float4(e));
        scaleBlock(x, n, x, count); // a zero lane stays 0
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------- node

ZNModNode::ZNModNode(Graph* graph, const std::string& name) : Node(graph, name, -1) {}

// The node owns the whole fixed pool of outputs, whether or not a routing uses them.
int ZNModNode::getNumPorts() const { return ModMatrix::kOutputCount; }

// ---------------------------------------------------------------- construction

ModMatrix::ModMatrix(Graph* g, const ModEndpointTables& endpoints, const std::string& nodeName) : graph(g)
{
    node = std::make_unique<ZNModNode>(graph, nodeName);
    if (graph != nullptr)
    {
        sourceTable = endpoints.sources;
        destinationTable = endpoints.destinations;
        numSources = sourceTable != nullptr ? std::max(0, endpoints.numSources) : 0;
        numDestinations = destinationTable != nullptr ? std::max(0, endpoints.numDestinations) : 0;
    }

    const int recordCount = numSources * numDestinations;
    records = std::make_unique<ModRecord[]>(static_cast<size_t>(recordCount));
    for (int s = 0; s < numSources; ++s)
    {
        for (int d = 0; d < numDestinations; ++d)
        {
            // The grid is laid out row by row: with 40 destinations, source 2 and destination 5
            // share record 85. Code elsewhere gets them back as k / numDestinations and k %
            // numDestinations, so this order must not change alone.
            ModRecord& r = records[static_cast<size_t>(s * numDestinations + d)];
            r.slot.source.store(static_cast<int16_t>(s), relaxed);
            r.slot.destination.store(static_cast<int16_t>(d), relaxed);
            r.connected.store(0, relaxed);
            r.output.store(-1, relaxed);
            resetRecord(r, s);
        }
    }

    // Empty entries are left out of the maps: an unknown port finds nothing.
    if (numSources > 0)
    {
        const ModEndpoint* sources = sourceTable;
        for (int i = 0; i < numSources; ++i)
            if (!sources[i].isEmpty())
                sourceMap[sources[i].port] = i;
    }
    if (numDestinations > 0)
    {
        const ModEndpoint* destinations = destinationTable;
        for (int i = 0; i < numDestinations; ++i)
            if (!destinations[i].isEmpty())
                destinationMap[destinations[i].port] = i;
    }

    // Read once before the outputs are initialised, so that they get consecutive numbers following
    // the ports the graph already has.
    const int portBase = graph != nullptr ? graph->getPortIndexMax() : 0;
    outputs = std::make_unique<Output[]>(kOutputCount);
    parking = PortBlockPool::newBlock();
    for (int i = 0; i < kOutputCount; ++i)
    {
        outputs[i].port.init(node.get(), "out", portBase + i, portOutput, 0.0f);
        // An output feeds one destination at a time, so room for one entry means that connecting
        // it does not allocate.
        outputs[i].port.summedDestinations.reserve(1);
        // Idle outputs share this one block; connectRecord lends an output a block of its own from
        // the pool.
        outputs[i].port.park(parking.get());
    }
    reserveSummedSources();

    scratch = std::make_unique<Float4[]>(maxBlockFrames);
    histories = std::make_unique<SourceHistory[]>(static_cast<size_t>(numSources));
    ring.init(kRingCapacity);
}

// Returns the source delayed by maxBlockFrames frames, however long the blocks are. The history
// holds the latest maxBlockFrames frames, oldest first, and the caller reads from its start. With
// room for 64 frames and a last block of 16, the history moves down by 16 and the new frames go to
// 48..63. It needs a graph and a valid source index.
const Float4* ModMatrix::delayedSource(int sourceIndex)
{
    SourceHistory& h = histories[static_cast<size_t>(sourceIndex)];
    Port* port = graphPort(sourceTable[sourceIndex].port);
    // Marks the port with the stamp that process() advanced at the start of this block.
    port->modulationRead = graph->modulationStamp;
    // Several records, or a controller, may use the same source in one block. The history must
    // move on only once per block, so later calls get what the first one prepared.
    if (h.takenAt == processCount && h.frames != nullptr)
        return h.frames;
    // An output its node also reads a parameter through (the mod wheel) holds what the node wrote
    // last block, as every other source does; gathered now, it would hold the parameter's next
    // block instead, a block early by as much as the blocks' sizes differ.
    const Float4* block = port->kind == portOutput && port->hasSources() ? port->buffer : port->read();
    // Decided before a block is taken below, because a block fresh from the pool holds no past of
    // this source.
    const bool continues = h.frames != nullptr && h.takenAt + 1 == processCount;
    if (h.frames == nullptr)
        h.frames = blocks.take();
    if (h.frames == nullptr)
        return block; // no block to spare: the block before, as without a history
    Float4* f = h.frames;
    // Still the length of the previous block, since process() updates renderedFrames only after
    // the records are done.
    const int taken = std::clamp(renderedFrames, 0, maxBlockFrames);
    if (continues)
    {
        std::memmove(static_cast<void*>(f), f + taken, sizeof(Float4) * static_cast<size_t>(maxBlockFrames - taken));
        std::memcpy(static_cast<void*>(f + maxBlockFrames - taken), block, sizeof(Float4) * static_cast<size_t>(taken));
    }
    else
    {
        // A source routed afresh (or again) has no past here: its block stands for it.
        std::memcpy(static_cast<void*>(f), block, sizeof(Float4) * maxBlockFrames);
    }
    h.takenAt = processCount;
    return f;
}

// Gives back the histories that no record read during this process() call, so a source loses its
// block in the first call after its last routing is gone. It must run after the records, or
// histories still in use would be released.
void ModMatrix::releaseUnreadHistories()
{
    for (int i = 0; i < numSources; ++i)
    {
        SourceHistory& h = histories[static_cast<size_t>(i)];
        if (h.frames != nullptr && h.takenAt != processCount)
        {
            blocks.give(h.frames);
            h.frames = nullptr;
        }
    }
}

// The processor destroys the graph before the matrix, so the destination ports are not touched
// here: the graph must not render once the matrix is gone.
ModMatrix::~ModMatrix() { ring.release(); }

// Routings are enabled on the audio thread, which must not grow a port's source list: every
// destination port gets room for all the outputs that can reach it (one per source of each
// table entry naming it, at most the whole pool).
void ModMatrix::reserveSummedSources()
{
    std::unordered_map<Port*, int> entries;
    // Counts by port rather than by table entry, because several entries may name the same port
    // and then share its source list.
    for (int d = 0; d < numDestinations; ++d)
        ++entries[destinationPortOf(d)];
    for (const auto& [port, count] : entries)
    {
        // A port named by 2 entries in a matrix of 30 sources can be reached by 60 records, but by
        // no more than kOutputCount outputs at once.
        const size_t reachable = std::min<size_t>(kOutputCount, static_cast<size_t>(count) * numSources);
        port->summedSources.reserve(port->summedSources.size() + reachable);
    }
}

// Restores the defaults: unity amount, no controller and no function. The connection fields are
// left alone, so a connected record has to go through disconnectRecord first, or its output would
// stay taken.
void ModMatrix::resetRecord(ModRecord& r, int sourceIndex)
{
    r.used.store(0, relaxed);
    r.slot.amount.store(kModUnity, relaxed);
    r.slot.controllerAmount.store(0, relaxed);
    r.slot.functionParameter.store(0, relaxed);
    r.slot.controller.store(-1, relaxed);
    r.slot.function.store(kModFunctionNone, relaxed);
    if (const ModEndpoint* src = getSource(sourceIndex))
        r.slot.options.store(src->allowsOffset() && src->scale != 1.0f ? kModOptionOffset : 0, relaxed);
    for (auto& lane : r.display)
        lane.store(0.0f, relaxed);
    r.functionState.reset();
}

// ---------------------------------------------------------------- lookups

const ModEndpoint* ModMatrix::getSource(int index) const
{
    return graph != nullptr ? endpointAt(sourceTable, numSources, index) : nullptr;
}

const ModEndpoint* ModMatrix::getDestination(int index) const
{
    return graph != nullptr ? endpointAt(destinationTable, numDestinations, index) : nullptr;
}

// Returns -1 for a port that is not in the table; the callers pass that on to recordIndex or
// getSource or test for it themselves.
int ModMatrix::sourceIndexOf(int port) const
{
    const auto it = sourceMap.find(port);
    return it != sourceMap.end() ? it->second : -1;
}

int ModMatrix::destinationIndexOf(int port) const
{
    const auto it = destinationMap.find(port);
    return it != destinationMap.end() ? it->second : -1;
}

const ModEndpoint* ModMatrix::findSource(int port) const { return getSource(sourceIndexOf(port)); }

const ModEndpoint* ModMatrix::findDestination(int port) const
{
    return getDestination(destinationIndexOf(port));
}

// Both indices are checked on their own, because a destination index past the end of a row would
// otherwise land in the next source's row. The result is -1 outside the grid.
int ModMatrix::recordIndex(int sourceIndex, int destinationIndex) const
{
    if (sourceIndex < 0 || sourceIndex >= numSources || destinationIndex < 0 || destinationIndex >= numDestinations)
        return -1;
    return sourceIndex * numDestinations + destinationIndex;
}

bool ModMatrix::isValidRecordAddress(const ModSlot& slot) const
{
    return recordIndex(slot.source, slot.destination) >= 0;
}

// Needs a graph. The constructor leaves the tables empty without one, so loops over the tables do
// not get here in that case.
Port* ModMatrix::graphPort(int portIndex) const { return graph->getPort(portIndex); }

Port* ModMatrix::destinationPortOf(int destinationIndex) const
{
    const ModEndpoint* dst = getDestination(destinationIndex);
    return graphPort(dst != nullptr ? dst->port : -1);
}

bool ModMatrix::isOutputInUse(int output) const
{
    return output >= 0 && output < kOutputCount && outputs[output].inUse.load(relaxed) != 0;
}

// Takes the lowest free output. The -1 for a full pool can go straight to connectRecord, which
// refuses it.
int ModMatrix::firstFreeOutput() const
{
    for (int i = 0; i < kOutputCount; ++i)
        if (outputs[i].inUse.load(relaxed) == 0)
            return i;
    return -1;
}

// ---------------------------------------------------------------- commands

namespace
{
// The commands that can lead to connectRecord and so need blocks in the pool. post() and
// applyCommands() both ask this, which keeps the posted and handled counts in step.
bool mayConnect(int command)
{
    return command == kModCommandEnable || command == kModCommandSetAndEnable || command == kModCommandSetAndConnect;
}
} // namespace

// Returns true when the command is queued, not when it has taken effect: the audio thread can
// still leave a routing switched off for want of an output or a block.
bool ModMatrix::post(int16_t command, const ModSlot& slot)
{
    ModCommand c;
    c.command = command;
    c.slot = slot;
    bool written;
    if (mayConnect(command))
    {
        // The blocks its routing may take are in the pool before the command is (its output's,
        // and the histories of its source and controller): read what waits before what is spare,
        // so that a command handled in between only adds to the margin.
        const std::lock_guard<std::mutex> lock(postLock);
        const uint32_t handled = connectsHandled.load(std::memory_order_acquire);
        // The counters are unsigned and may wrap around; their difference is still the number of
        // connecting commands not yet handled.
        const int waiting = static_cast<int>(connectsPosted.load(std::memory_order_relaxed) - handled);
        // With nothing waiting, no queued command depends on the spare blocks, so the surplus can
        // go before new ones are added.
        if (waiting == 0)
            trimToReserve();
        // Blocks past the pool's capacity would never reach it.
        const int missing = std::min(historyReserve() + kBlocksPerConnect * (waiting + 1), blocks.getCapacity())
                            - blocks.spare();
        if (missing > 0)
            blocks.add(missing);
        // Counted before the write, because the audio thread may handle the command as soon as it
        // is in the ring, and the handled count must not pass the posted one. A refused write
        // takes the count back.
        connectsPosted.fetch_add(1, std::memory_order_acq_rel);
        written = ring.write(&c, kCommandBytes);
        if (!written)
            connectsPosted.fetch_sub(1, std::memory_order_acq_rel);
    }
    else
    {
        written = ring.write(&c, kCommandBytes);
    }
    if (written)
    {
        if (ringFullReported.load(relaxed))
            ringFullReported.store(false, relaxed);
        return true;
    }
    // Once per run of refusals: a full ring refuses every post until the audio thread drains it.
    if (!ringFullReported.exchange(true, relaxed))
        std::printf("%s: command ring full, modulation commands dropped\n", node->getName().c_str());
    return false;
}

// Only the address is filled in, because the handler ignores the other fields for this command:
// the record keeps the amount and function it already has. False means an unknown port or a full
// ring.
bool ModMatrix::requestEnable(int destinationPort, int sourcePort)
{
    const int s = sourceIndexOf(sourcePort);
    const int d = destinationIndexOf(destinationPort);
    if (s < 0 || d < 0)
        return false;
    ModSlot slot;
    slot.source = static_cast<int16_t>(s);
    slot.destination = static_cast<int16_t>(d);
    return post(kModCommandEnable, slot);
}

// The record keeps its settings and stays marked as used, so a later enable brings back the same
// modulation.
bool ModMatrix::requestDisable(int destinationPort, int sourcePort)
{
    const int s = sourceIndexOf(sourcePort);
    const int d = destinationIndexOf(destinationPort);
    if (s < 0 || d < 0)
        return false;
    ModSlot slot;
    slot.source = static_cast<int16_t>(s);
    slot.destination = static_cast<int16_t>(d);
    return post(kModCommandDisable, slot);
}

bool ModMatrix::requestClearAll()
{
    ModSlot slot;
    slot.source = -1;
    slot.destination = -1;
    return post(kModCommandClearAll, slot);
}

// Clears the records that are used but switched off; connected ones keep running.
bool ModMatrix::requestClearStored()
{
    ModSlot slot;
    slot.source = -1;
    slot.destination = -1;
    return post(kModCommandClearStored, slot);
}

bool ModMatrix::requestClearDestinationKind(int kind)
{
    ModSlot slot;
    slot.source = -1;
    // The destination field carries the kind here, not a table index, and the handler compares it
    // with the kind of each destination.
    slot.destination = static_cast<int16_t>(kind);
    return post(kModCommandClearDestinationKind, slot);
}

bool ModMatrix::postSlot(int command, const ModSlot& slot) { return post(static_cast<int16_t>(command), slot); }

// Trims only when no connecting command is waiting, since those count on the spare blocks. The
// lock keeps post() from queueing one between the check and the trim.
void ModMatrix::releaseSpareBlocks()
{
    const std::lock_guard<std::mutex> lock(postLock);
    if (connectsPosted.load(std::memory_order_relaxed) == connectsHandled.load(std::memory_order_acquire))
        trimToReserve();
}

// The caller must hold postLock, as both callers do, so that the pool is not trimmed while post()
// is filling it.
void ModMatrix::trimToReserve()
{
    blocks.trim(historyReserve());
}

// Switches record k on through the given output. It returns false and leaves the record as it was
// if the output number is out of range or the pool has no block. The record must not be connected
// already, or its former output would be lost; handleCommand checks that first.
bool ModMatrix::connectRecord(int k, int output)
{
    if (output < 0 || output >= kOutputCount)
        return false;
    Float4* block = blocks.take();
    if (block == nullptr)
    {
        // Counted apart from the refusals for want of an output, so that applyCommands can report
        // the two causes separately.
        ++unsuppliedThisDrain;
        return false;
    }
    ModRecord& r = records[static_cast<size_t>(k)];
    outputs[output].inUse.store(1, relaxed);
    // The block is lent before the port joins the destination's sum, so the destination does not
    // add the shared parking block. Clearing heldFrames makes the first process call fill the new
    // block, rather than trust what was held in the previous one.
    outputs[output].port.lend(block); // zeroed
    outputs[output].heldFrames = 0;
    r.output.store(output, relaxed);
    destinationPortOf(k % numDestinations)->connectSummed(&outputs[output].port);
    r.connected.store(1, relaxed);
    r.used.store(1, relaxed);
    connectedRoutings.fetch_add(1, std::memory_order_acq_rel);
    insertActive(k);
    return true;
}

// Undoes connectRecord: the port leaves the destination's sum before its block goes back to the
// pool. used and the slot are left alone, so the routing stays stored but off.
void ModMatrix::disconnectRecord(int k)
{
    ModRecord& r = records[static_cast<size_t>(k)];
    const int output = r.output.load(relaxed);
    if (output >= 0 && output < kOutputCount)
    {
        destinationPortOf(k % numDestinations)->disconnectSummed(&outputs[output].port);
        blocks.give(outputs[output].port.unlend(parking.get()));
        outputs[output].inUse.store(0, relaxed);
    }
    // Tested so that a record without a connection cannot bring the count below the real number.
    if (r.connected.load(relaxed) != 0)
        connectedRoutings.fetch_sub(1, std::memory_order_acq_rel);
    r.output.store(-1, relaxed);
    r.connected.store(0, relaxed);
    removeActive(k);
}

// Keeps the active list sorted and free of duplicates, so the processing order depends on the grid
// and not on the order of connecting. Inserting 5 into 3, 9 shifts the 9 up and gives 3, 5, 9.
void ModMatrix::insertActive(int k)
{
    int* end = activeRecords + activeCount;
    int* at = std::lower_bound(activeRecords, end, k);
    if (at != end && *at == k)
        return;
    // The list holds at most one entry per output, and this check keeps the shift below from
    // writing past its last place.
    if (activeCount >= kOutputCount)
        return;
    std::copy_backward(at, end, end + 1);
    *at = k;
    ++activeCount;
}

void ModMatrix::removeActive(int k)
{
    int* end = activeRecords + activeCount;
    int* at = std::lower_bound(activeRecords, end, k);
    if (at == end || *at != k)
        return;
    // Closes the gap by moving the later entries down, which keeps the order that the binary
    // search relies on.
    std::copy(at + 1, end, at);
    --activeCount;
}

// Runs on the audio thread from applyCommands. Commands about one routing find their record by its
// address; the clearing ones scan the whole grid. Connections change only through connectRecord
// and disconnectRecord, so the output pool, the block pool and the active list stay in agreement.
void ModMatrix::handleCommand(const ModCommand& c)
{
    const ModSlot& slot = c.slot;
    const int recordCount = getRecordCount();
    switch (c.command)
    {
    case kModCommandEnable:
    case kModCommandDisable:
    case kModCommandSetAndEnable:
    case kModCommandStore:
    case kModCommandSetAndConnect:
    {
        const int k = recordIndex(slot.source, slot.destination);
        if (k < 0)
            break; // outside the tables: nothing to address
        ModRecord& r = records[static_cast<size_t>(k)];
        const bool connected = r.connected.load(relaxed) != 0;
        switch (c.command)
        {
        case kModCommandEnable:
            if (!connected && !connectRecord(k, firstFreeOutput()))
                ++refusedThisDrain;
            break;
        case kModCommandDisable:
            if (connected)
                disconnectRecord(k);
            break;
        case kModCommandSetAndEnable:
        case kModCommandSetAndConnect:
            // Stored before connecting, so the settings are kept whether or not an output is
            // found. A connected record uses them from its next processing on.
            r.slot.store(slot);
            // A record that is already connected keeps its output. With every output taken the
            // routing is kept switched off, so that a save still holds it.
            if (!connected && !connectRecord(k, firstFreeOutput()))
            {
                r.used.store(1, relaxed);
                ++refusedThisDrain;
            }
            break;
        case kModCommandStore:
            // A connected record gives its output back rather than keeping it unowned.
            if (connected)
                disconnectRecord(k);
            r.slot.store(slot);
            r.used.store(1, relaxed);
            break;
        default:
            break;
        }
        break;
    }
    case kModCommandClearAll:
        for (int k = 0; k < recordCount; ++k)
        {
            ModRecord& r = records[static_cast<size_t>(k)];
            // The disconnect has to come first, because it reads the output number that the lines
            // below overwrite.
            if (r.connected.load(relaxed) != 0)
                disconnectRecord(k);
            r.connected.store(0, relaxed);
            r.output.store(-1, relaxed);
            resetRecord(r, k / numDestinations);
        }
        break;
    case kModCommandClearStored:
        for (int k = 0; k < recordCount; ++k)
        {
            ModRecord& r = records[static_cast<size_t>(k)];
            // Touches only the stored, switched-off records, so no output or block has to be
            // returned.
            if (r.used.load(relaxed) != 0 && r.connected.load(relaxed) == 0)
            {
                r.output.store(-1, relaxed);
                resetRecord(r, k / numDestinations);
            }
        }
        break;
    case kModCommandClearDestinationKind:
        for (int k = 0; k < recordCount; ++k)
        {
            const ModEndpoint* dst = getDestination(k % numDestinations);
            if (dst == nullptr || dst->kind != slot.destination)
                continue;
            ModRecord& r = records[static_cast<size_t>(k)];
            if (r.connected.load(relaxed) != 0)
                disconnectRecord(k);
            r.connected.store(0, relaxed);
            r.output.store(-1, relaxed);
            resetRecord(r, k / numDestinations);
        }
        break;
    default:
        break;
    }

    // Raised for each command, even one that was refused or had an address outside the grid, so a
    // listener may find nothing different when it looks.
    modulationChanged.exchange(1);
    if (c.command == kModCommandClearAll || c.command == kModCommandClearStored ||
        c.command == kModCommandClearDestinationKind)
        modulationCleared.exchange(1);
}

// Tests and clears the flag in one atomic step, so a change raised at the same moment is either
// reported now or left for the next call. Several changes between two calls are reported as one.
bool ModMatrix::takeModulationChanged()
{
    uint8_t expected = 1;
    return modulationChanged.compare_exchange_strong(expected, 0);
}

bool ModMatrix::takeModulationCleared()
{
    uint8_t expected = 1;
    return modulationCleared.compare_exchange_strong(expected, 0);
}

// ---------------------------------------------------------------- audio thread

void ModMatrix::applyCommands()
{
    if (graph == nullptr)
        return;
    // Read before draining: whatever was posted before these marks is in the ring now. They
    // count as done only once the drain has finished, so a save never reads a batch half done.
    const uint32_t marks = batchesPosted.load(std::memory_order_acquire);
    ring.drain(
        kCommandBytes,
        [this](const uint8_t* p) {
            ModCommand c;
            std::memcpy(&c, p, sizeof c);
            graph->noteActivity(); // a new routing may open a resting path
            handleCommand(c);
            summaryRevision.fetch_add(1, std::memory_order_release);
            // Counted after the command is handled, when the blocks it needed have been taken;
            // post() would otherwise count those blocks as spare.
            if (mayConnect(c.command))
                connectsHandled.fetch_add(1, std::memory_order_acq_rel);
        },
        [] { return true; });
    if (unsuppliedThisDrain > 0)
    {
        // A connect that found no block was also counted as a refusal by handleCommand. With 5
        // refusals, 2 of them for want of a block, the first message reports 2 and the second 3.
        refusedThisDrain -= unsuppliedThisDrain;
        std::printf("%s: %d routings found no port block and were left switched off\n", node->getName().c_str(),
                    unsuppliedThisDrain);
        unsuppliedThisDrain = 0;
    }
    if (refusedThisDrain > 0)
    {
        std::printf("%s: all %d outputs in use, %d routings left switched off\n", node->getName().c_str(),
                    kOutputCount, refusedThisDrain);
        refusedThisDrain = 0;
    }
    if (batchesDone.load(relaxed) != marks)
        batchesDone.store(marks, std::memory_order_release);
}

// Renders the modulation for the coming block. Commands are applied first, so a routing connected
// by them is already processed in this call.
void ModMatrix::process()
{
    if (graph == nullptr)
        return;
    applyCommands();

    const int S = numSources;
    node->done = Node::doneRan;
    ++graph->modulationStamp;
    const EngineTiming& t = graph->timing;
    const int frames = std::clamp(t.blockFrames, 0, maxBlockFrames);
    // Advanced before any record runs, because delayedSource compares it with the count stored in
    // each history to tell a repeated read from a new block.
    ++processCount;
    // With no routing active, the histories are still released and the block length still
    // recorded, so that the next connection starts from correct values.
    if (activeCount == 0)
    {
        releaseUnreadHistories();
        renderedFrames = frames;
        return;
    }

    const float dt = t.sampleRateInverse;
    const ModEndpoint* sources = sourceTable;
    const ModEndpoint* destinations = destinationTable;
    const bool polyphonic = graph->isPolyphonic();

    for (int i = 0; i < activeCount; ++i)
    {
        const int k = activeRecords[i];
        const int s = k / numDestinations;
        if (s < 0 || s >= S)
            continue;
        processRecord(k, sources, destinations, polyphonic, dt, frames);
    }
    // Both steps wait until the records are done: the histories read above carry this call's count
    // only now, and delayedSource needed the previous block's length in renderedFrames.
    releaseUnreadHistories();
    renderedFrames = frames; // the graph renders this block next
}

// Computes one routing into its output's block, in the order source, offset and amount,
// controller, function, destination scale. The slot is loaded once, so an edit made meanwhile
// takes effect from the next block.
void ModMatrix::processRecord(int k, const ModEndpoint* sources, const ModEndpoint* destinations, bool polyphonic,
                              float dt, int frames)
{
    ModRecord& r = records[static_cast<size_t>(k)];
    const int output = r.output.load(relaxed);
    if (output < 0 || output >= kOutputCount)
        return;
    const ModEndpoint& src = sources[k / numDestinations];
    const ModEndpoint& dst = destinations[k % numDestinations];
    const ModSlot slot = r.slot.load();
    // A level or timer left by another function would mean something else to the new one, so the
    // state starts afresh. The number is stored after the reset so that the next block does not
    // reset again.
    if (slot.function != r.functionState.function)
    {
        r.functionState.reset();
        r.functionState.function = slot.function;
    }
    Output& target = outputs[output];
    Float4* out = target.port.buffer;
    const int count = frames * 4;
    // Lane 1 is used only by a layer 2 destination in a polyphonic graph, and lane 0 in the other
    // cases. It has an effect only for sources marked per voice.
    const int lane = polyphonic && dst.kind == kModDestinationLayer2 ? 1 : 0;

    // null: the constant source, 1 in every frame
    const Float4* in = src.port != kModConstantPort ? delayedSource(k / numDestinations) : nullptr;
    // Bipolar offset of a unipolar source.
    const bool offset = src.allowsOffset() && (slot.options & kModOptionOffset) != 0;
    const float amount = modFieldValue(slot.amount);
    // Controller: a second source that scales the modulation by its own depth.
    const int c = slot.controller;
    // A controller index outside the table or pointing to an empty entry counts as no controller,
    // so a stored slot cannot make the code read past the table.
    const bool controlled = c >= 0 && c < numSources && sources[c].port != kModEmptyPort;
    const bool shaped = slot.function != kModFunctionNone;
    const bool toDestination = dst.scale > 0.0f && dst.scale != 1.0f;

    // One pass over the frames: the source, its lane, the offset and the amount, and the
    // destination's scale when neither the controller nor a function comes between.
    {
        const Float4 sourceScale(src.scale);
        // With scale 1, a source running 0..1 becomes -0.5..0.5. With any other scale the shift
        // equals that scale, so a raw source value of 1 lands on 0: at scale 0.5, 1 * 0.5 - 0.5 =
        // 0.
        const Float4 shift(src.scale == 1.0f ? -0.5f : -src.scale);
        const Float4 gain(amount);
        const Float4 destinationScale(dst.scale);
        const bool perVoice = src.perVoice != 0;
        // The controller's limit of 1 and the shaping functions work on the unscaled range, so
        // with either of them the destination's scale has to wait until the end.
        const bool scaleNow = toDestination && !controlled && !shaped;
        const auto frameOf = [&](Float4 v) {
            if (perVoice)
                v = broadcastLane(v, lane);
            if (offset)
                v = v + shift;
            v = v * gain;
            if (scaleNow)
                v = v * destinationScale;
            return v;
        };
        // A source block that holds one value (a held random step, a settled envelope, the
        // constant) gives one value: the frame is worked out once, and the output is filled
        // with it unless the last fill left it holding that value (nothing else writes it
        // while neither a controller nor a function follows).
        const bool onlyWriter = !controlled && !shaped;
        if (frames > 0 && (in == nullptr || holdsFirstFrame(in, frames)))
        {
            const Float4 v = frameOf(in != nullptr ? in[0] * sourceScale : Float4(1.0f));
            // The fill is skipped only if the earlier one was at least as long and both the
            // remembered value and the block's first frame still match. A block of 32 frames after
            // a fill of 16 is filled again.
            if (onlyWriter && frames <= target.heldFrames && sameBits(v, target.heldValue) && sameBits(out[0], v))
                target.port.unchanged = true;
            else
            {
                std::fill(out, out + frames, v);
                target.heldValue = v;
                // With a controller or function the block is overwritten below, so nothing counts
                // as held and the next block is filled again.
                target.heldFrames = onlyWriter ? frames : 0;
                target.port.unchanged = false;
            }
        }
        else
        {
            for (int i = 0; i < frames; ++i)
                out[i] = frameOf(in[i] * sourceScale);
            target.heldFrames = 0;
            target.port.unchanged = false;
        }
    }

    if (controlled)
    {
        const ModEndpoint& ctl = sources[c];
        const float ca = modFieldValue(slot.controllerAmount);
        Float4* sc = scratch.get();
        const Float4* control = delayedSource(c);
        scaleBlock(floats(control), ca, floats(sc), count);
        if (ctl.perVoice != 0)
            collapseToLane(sc, frames, lane);
        const Float4 lo(-1.0f), hi(1.0f), keep(1.0f - ca);
        for (int i = 0; i < frames; ++i)
            out[i] = out[i] * keep + clamp(out[i] * sc[i], lo, hi);
    }

    if (shaped)
    {
        // With the offset the signal swings half the amount to each side of zero: an amount of 0.4
        // gives -0.2..0.2. The normalised exponent must therefore map 0.2, not 0.4, onto itself.
        const float normAmount = offset ? amount * 0.5f : amount;
        applyModFunction(slot.function, slot.functionParameter, out, frames, dt, normAmount, r.functionState);
    }

    if (toDestination && (controlled || shaped))
        scaleBlock(floats(out), dst.scale, floats(out), count);

    if (frames > 0)
    {
        // The editor is shown the first frame of the block, after the destination's scale;
        // getDepthSummary divides that scale out again.
        const Float4 first = out[0];
        bool moved = false;
        for (int l = 0; l < 4; ++l)
            if (r.display[l].load(relaxed) != first[l])
            {
                r.display[l].store(first[l], relaxed);
                moved = true;
            }
        // The revision is raised once per block, and only if a lane changed, so a steady
        // modulation does not look like news to a reader of the counter.
        if (moved)
            summaryRevision.fetch_add(1, std::memory_order_release);
    }
}

// ---------------------------------------------------------------- editor queries

std::vector<const ModEndpoint*> ModMatrix::getSortedSources() const
{
    std::vector<const ModEndpoint*> result;
    // One pass per rank keeps the table order within each group. The constant source is left out.
    for (int rank = 0; rank < 4; ++rank)
    {
        for (int i = 0; i < numSources; ++i)
        {
            const ModEndpoint* src = getSource(i);
            if (src->port != kModConstantPort && kindRank(src->kind) == rank)
                result.push_back(src);
        }
    }
    return result;
}

std::string ModMatrix::getDestinationName(int port) const
{
    const ModEndpoint* dst = findDestination(port);
    return dst != nullptr ? dst->name : std::string();
}

// Includes routings that are stored but switched off, since either flag is enough. A destination
// port named by several table entries is listed once.
std::vector<int> ModMatrix::getDestinationsOfSource(int sourcePort) const
{
    std::vector<int> result;
    for (int k = 0; k < getRecordCount(); ++k)
    {
        const ModRecord& r = records[static_cast<size_t>(k)];
        if (r.used.load(relaxed) == 0 && r.connected.load(relaxed) == 0)
            continue;
        const ModEndpoint* src = getSource(k / numDestinations);
        const ModEndpoint* dst = getDestination(k % numDestinations);
        if (src != nullptr && dst != nullptr && src->port == sourcePort)
            appendUnique(result, dst->port);
    }
    return result;
}

std::vector<int> ModMatrix::getSourcesOfDestination(int destinationPort) const
{
    std::vector<std::pair<int, int>> found; // (rank, port) in record order
    for (int k = 0; k < getRecordCount(); ++k)
    {
        const ModRecord& r = records[static_cast<size_t>(k)];
        if (r.used.load(relaxed) == 0 && r.connected.load(relaxed) == 0)
            continue;
        const ModEndpoint* src = getSource(k / numDestinations);
        const ModEndpoint* dst = getDestination(k % numDestinations);
        if (src == nullptr || dst == nullptr || dst->port != destinationPort)
            continue;
        const bool seen = std::any_of(found.begin(), found.end(), [&](auto& e) { return e.second == src->port; });
        if (!seen)
            found.emplace_back(kindRank(src->kind), src->port);
    }
    // The stable sort keeps ports of equal rank in record order, which is the order of the source
    // table.
    std::stable_sort(found.begin(), found.end(), [](auto& x, auto& y) { return x.first < y.first; });
    std::vector<int> result;
    for (auto& e : found)
        result.push_back(e.second);
    return result;
}

std::vector<int> ModMatrix::getModulatedDestinations() const
{
    std::vector<int> result;
    for (int k = 0; k < getRecordCount(); ++k)
    {
        const ModRecord& r = records[static_cast<size_t>(k)];
        if (r.used.load(relaxed) == 0 && r.connected.load(relaxed) == 0)
            continue;
        if (const ModEndpoint* dst = getDestination(k % numDestinations))
            appendUnique(result, dst->port);
    }
    return result;
}

// The same collection as for a single destination, but over the whole grid: a source is listed
// once however many destinations it feeds.
std::vector<int> ModMatrix::getUsedSources() const
{
    std::vector<std::pair<int, int>> found;
    for (int k = 0; k < getRecordCount(); ++k)
    {
        const ModRecord& r = records[static_cast<size_t>(k)];
        if (r.used.load(relaxed) == 0 && r.connected.load(relaxed) == 0)
            continue;
        const ModEndpoint* src = getSource(k / numDestinations);
        if (src == nullptr)
            continue;
        const bool seen = std::any_of(found.begin(), found.end(), [&](auto& e) { return e.second == src->port; });
        if (!seen)
            found.emplace_back(kindRank(src->kind), src->port);
    }
    std::stable_sort(found.begin(), found.end(), [](auto& x, auto& y) { return x.first < y.first; });
    std::vector<int> result;
    for (auto& e : found)
        result.push_back(e.second);
    return result;
}

// Adds up what reaches one destination. total comes from the live display values and changes as
// the sound plays, while the ranges come from the stored amounts and show how far each source kind
// can move it. Only connected routings count.
ModDepthSummary ModMatrix::getDepthSummary(int destinationPort) const
{
    ModDepthSummary summary;
    if (graph == nullptr)
        return summary;
    const int d = destinationIndexOf(destinationPort);
    const ModEndpoint* dst = getDestination(d);
    if (dst == nullptr)
        return summary;
    // Output-stage gains are shown at 0.6 of their depth.
    const float w = dst->scale == 5.0f ? 0.6f : 1.0f;
    for (int s = 0; s < numSources; ++s)
    {
        const ModRecord& r = records[static_cast<size_t>(s * numDestinations + d)];
        if (r.connected.load(relaxed) == 0)
            continue;
        summary.active = true;
        // Undo the destination scale; a destination without a scale is shown as it is.
        const float display = r.display[0].load(relaxed);
        // For a destination scale of 5, a display value of 2.5 counts as 0.6 * 2.5 / 5 = 0.3.
        summary.total += dst->scale != 0.0f ? w * display / dst->scale : w * display;
        const ModEndpoint* src = getSource(s);
        if (src == nullptr || src->kind < 1 || src->kind > 4)
            continue;
        const ModSlot slot = r.slot.load();
        // Amounts are stored in ten-thousandths: 5000 gives 0.5, or 0.3 with the 0.6 weight. With
        // the offset that adds 0.15 on each side, and without it 0.3 to the high end alone.
        const float m = static_cast<float>(slot.amount) * w * 9.99999975e-05f;
        ModDepthSummary::Range& range = summary.ranges[src->kind - 1];
        if ((slot.options & kModOptionOffset) != 0)
        {
            range.low += -m * 0.5f;
            range.high += m * 0.5f;
        }
        else
        {
            range.high += m;
        }
    }
    return summary;
}

// Returns the slot inside the record, not a copy. It exists for each valid pair, connected or not,
// and belongs to the matrix. Changes made through it bypass the ring and are picked up when the
// record is next processed.
SharedModSlot* ModMatrix::getSlot(int destinationPort, int sourcePort)
{
    const int k = recordIndex(sourceIndexOf(sourcePort), destinationIndexOf(destinationPort));
    return k >= 0 ? &records[static_cast<size_t>(k)].slot : nullptr;
}

// Tells whether the routing is connected, not merely stored. A request that is still in the ring
// does not show here yet.
bool ModMatrix::isSlotEnabled(int destinationPort, int sourcePort) const
{
    const int k = recordIndex(sourceIndexOf(sourcePort), destinationIndexOf(destinationPort));
    return k >= 0 && records[static_cast<size_t>(k)].connected.load(relaxed) != 0;
}

// ---------------------------------------------------------------- layer copy

void ModMatrix::copyLayerMods(const std::string& fromPrefix, const std::string& toPrefix)
{
    for (int k = 0; k < getRecordCount(); ++k)
    {
        const ModRecord& r = records[static_cast<size_t>(k)];
        const bool connected = r.connected.load(relaxed) != 0;
        if (r.used.load(relaxed) == 0 && !connected)
            continue;
        const ModEndpoint* dst = getDestination(k % numDestinations);
        const ModEndpoint* src = getSource(k / numDestinations);
        if (dst == nullptr || src == nullptr)
            continue;
        // The text may stand anywhere in the name, not only at its start. An empty fromPrefix
        // selects every destination and leaves its name unchanged.
        if (!fromPrefix.empty() && dst->name.find(fromPrefix) == std::string::npos)
            continue;

        const std::string targetName = replaceAll(dst->name, fromPrefix, toPrefix);
        // A group that names neither bank comes back unchanged, so such a routing keeps its
        // source.
        const std::string targetGroup = swapControllerBanks(src->group);
        const ModSlot copied = r.slot.load();

        for (int d = 0; d < numDestinations; ++d)
        {
            if (getDestination(d)->name != targetName)
                continue;
            for (int s = 0; s < numSources; ++s)
            {
                const ModEndpoint* candidate = getSource(s);
                if (candidate->name != src->name || candidate->group != targetGroup)
                    continue;
                // The amount, controller, function and options are carried over, and only the
                // address is replaced. The controller index therefore stays the same as in the
                // original routing.
                ModSlot slot = copied;
                slot.source = static_cast<int16_t>(s);
                slot.destination = static_cast<int16_t>(d);
                // A routing that is switched off is copied switched off. The store command also
                // disconnects the target if it was running, so the copy has the same state as its
                // original.
                postSlot(connected ? kModCommandSetAndConnect : kModCommandStore, slot);
            }
        }
    }
}
} // namespace velmora
