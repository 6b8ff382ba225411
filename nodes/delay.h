#pragma once

// Four-lane feedback delay of up to 1.4 s at the oversampled rate: free or tempo-synced time,
// a slow per-lane wobble of the read position, soft saturation, DC blocking and an optional
// high-pass on input and feedback, an alternating-echo stereo mode and a curved dry/wet law.

#include "engine/float4.h"
#include "engine/math_constants.h"
#include "engine/node.h"
#include "engine/param.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace velmora
{
class Graph;

// A zeroed ring of `frames` frames of `lanes` (2 or 4) floats, in whole vectors: two-lane frames
// pair up, an odd count leaves half a vector spare.
inline std::unique_ptr<Float4[]> newLaneRing(int frames, int lanes)
{
    const size_t vectors = lanes == 4 ? size_t(frames) : (size_t(frames) + 1) / 2;
    return std::unique_ptr<Float4[]>(new Float4[vectors]());
}

// Remembers which frames of a delay ring were written since it was last cleared, so that a
// clear repeated every control block (while the graph is suspended) costs one full clear and
// then only the frames the previous block wrote.
class DelayLineClearer
{
public:
    // `count` frames were written from index `start` on, wrapping to 0 at `wrapLength`.
    void noteWrites(int start, int count, int wrapLength)
    {
        if (!clean || count <= 0)
            return;
        if (spanCount == 0)
        {
            spanStart = start;
            spanLength = wrapLength;
        }
        else if (wrapLength != spanLength || start != expectedNext())
        {
            clean = false;
            return;
        }
        spanCount += count;
        if (spanStart >= spanLength || spanCount >= spanLength)
            clean = false;
    }

    // Leaves every one of the line's `capacity` frames zero; a frame is `lanes` floats.
    void clear(Float4* line, int capacity, int lanes = 4)
    {
        float* samples = reinterpret_cast<float*>(line);
        if (!clean)
        {
            std::memset(static_cast<void*>(line), 0, sizeof(float) * size_t(lanes) * size_t(capacity));
            clean = true;
        }
        else
        {
            for (int j = 0, i = spanStart; j < spanCount; ++j)
            {
                std::memset(static_cast<void*>(samples + size_t(lanes) * size_t(i)), 0, sizeof(float) * size_t(lanes));
                if (++i >= spanLength)
                    i = 0;
            }
        }
        spanCount = 0;
    }

    bool isClean() const { return clean; }

private:
    int expectedNext() const
    {
        const int next = spanStart + spanCount;
        return next >= spanLength ? next - spanLength : next;
    }

    bool clean = false;
    int spanStart = 0;
    int spanCount = 0;
    int spanLength = 1;
};

// Counts the frames a delay ring was last written with silence, so that the instrument can tell
// when every frame of the line in use is silent without scanning it.
class SilentWrites
{
public:
    // Far below the output's last-bit dither (about 5e-8): a tail this quiet can be dropped.
    static constexpr float kSilence = 1e-9f;

    // `count` frames were written from index `start` on, wrapping to 0 at `length`. A frame
    // is `lanes` floats: 4, or 2 (lanes 0 and 1).
    void note(const Float4* line, int start, int count, int length, int lanes = 4)
    {
        if (length != lastLength)
        {
            lastLength = length;
            frames = 0;
            zeroFrames = 0;
        }
        const float* samples = reinterpret_cast<const float*>(line);
        bool quiet = true, zero = true;
        for (int j = 0, i = start; j < count && quiet; ++j)
        {
            // A two-lane frame reads with lanes 2 and 3 zero, which pass both tests.
            const Float4 x = lanes == 4 ? line[i]
                                        : Float4(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(samples + 2 * i))));
            quiet = !anyLane(abs(x) > Float4(kSilence)) && allLanes(x == x);
            zero = zero && allLanes(x == Float4(0.0f));
            if (++i >= length)
                i = 0;
        }
        zero = zero && quiet;
        frames = quiet ? std::min(frames + count, kCovered) : 0;
        zeroFrames = zero ? std::min(zeroFrames + count, kCovered) : 0;
    }
    void cleared() { frames = zeroFrames = kCovered; }
    bool covers(int length) const { return frames >= length; }
    // Every one of the last `length` frames written is exactly zero (either sign).
    bool coversExactly(int length) const { return zeroFrames >= length; }

private:
    static constexpr int kCovered = 1 << 30;
    int frames = 0;
    int zeroFrames = 0;
    int lastLength = -1;
};

// Pieces shared by the delay and the chorus lines.
namespace delayline
{
constexpr float kNoteLow = 27.48682f;           // 40 Hz
constexpr float kNoteHigh = 95.213097f;         // 2 kHz
constexpr float kSaturationClamp = 1.7677669f;  // peak of the saturator curve, 1.25 * sqrt(2)

// Clamp into [lo, hi]; not-a-number becomes lo.
inline float clampOrLow(float x, float lo, float hi) { return x >= lo ? (x <= hi ? x : hi) : lo; }

// High-pass note 27.49..95.21 from a 0..1 control, exact at both ends; NaN reads as the low end.
inline Float4 highPassNote(Float4 h)
{
    Float4 note = Float4(kNoteLow) + Float4(kNoteHigh - kNoteLow) * h;
    note = select(h == Float4(1.0f), Float4(kNoteHigh), note);
    note = select(h == Float4(0.0f), Float4(kNoteLow), note);
    return clamp(note, Float4(kNoteLow), Float4(kNoteHigh));
}

// g = w / (1 + w), w = pi * cutoff / R, per lane.
inline Float4 onePoleCoefficient(Float4 note, float rateInverse)
{
    const Float4 cutoff(noteToFrequency(note[0]), noteToFrequency(note[1]), noteToFrequency(note[2]),
                        noteToFrequency(note[3]));
    const Float4 w = cutoff * Float4(kPi * rateInverse);
    return w / (Float4(1.0f) + w);
}

// The note a line's high-pass follows, from its "hpfreq" control (frame by frame, with the
// rate inverse its coefficient is made at): the coefficient is made anew only when the note
// moves. Frame 0 takes its note, unless the coefficient already follows that very note at that
// rate; later frames move it by more than 1e-5 only. A steady control gives frame 0's note on
// every frame, which never moves it again.
struct HighPassNote
{
    Float4 note { -1.0f };   // the note the coefficient was last made from
    float madeAt = 0.0f;     // the rate inverse it was made at; 0 before the first

    // Whether frame i moves the note: the caller then makes the coefficient from `note`
    // at `rateInverse` (in this block).
    bool moves(FrameReader hpFreq, int i, float rateInverse)
    {
        if (i > 0 && hpFreq.stride == 0)
            return false;
        const Float4 next = highPassNote(hpFreq[i]);
        if (i == 0 ? sameBits(next, note) && rateInverse == madeAt : !anyLane(abs(next - note) > Float4(1e-5f)))
            return false;
        note = next;
        madeAt = rateInverse;
        return true;
    }
};

// Trapezoidal one-pole high-pass; returns the input minus its low-passed part.
inline Float4 highPass(Float4& state, Float4 in, Float4 g)
{
    const Float4 u = (in - state) * g;
    const Float4 lp = u + state;
    state = lp + u;
    return in - lp;
}

// The frames each lane interpolates between, `position` frames behind `writeIndex` (a
// position of 0 reads the frame just written): ja at the whole part, ib one frame older, both
// brought into the line by one wrap; frac is the fraction.
struct ReadIndices
{
    __m128i ja, ib;
    Float4 frac;
};

inline ReadIndices readIndices(int writeIndex, int length, Float4 position)
{
    const Int4 whole = truncateToInt4(position);
    const Float4 frac = position - toFloat4(whole);
    const __m128i size = _mm_set1_epi32(length);
    const auto wrap = [size](__m128i i) {
        const __m128i below = _mm_cmplt_epi32(i, _mm_setzero_si128());
        const __m128i beyond = _mm_cmpgt_epi32(i, _mm_sub_epi32(size, _mm_set1_epi32(1)));
        return _mm_sub_epi32(_mm_add_epi32(i, _mm_and_si128(below, size)), _mm_and_si128(beyond, size));
    };
    const __m128i ia = _mm_sub_epi32(_mm_set1_epi32(writeIndex), whole.v);
    return { wrap(ia), wrap(_mm_sub_epi32(ia, _mm_set1_epi32(1))), frac };
}

// Linear interpolation of each lane at its own position behind `writeIndex`.
inline Float4 readLanes(const Float4* line, int writeIndex, int length, Float4 position)
{
    const ReadIndices r = readIndices(writeIndex, length, position);
    // The samples gathered straight into registers (a round trip through memory would stall
    // on store forwarding).
    const float* samples = reinterpret_cast<const float*>(line);
    const auto lane = [samples](__m128i i, int k) -> float {
        const int index = _mm_cvtsi128_si32(i);
        return samples[4 * index + k];
    };
    const __m128i ja = r.ja, ib = r.ib;
    const Float4 va = _mm_setr_ps(lane(ja, 0), lane(_mm_shuffle_epi32(ja, 0x55), 1), lane(_mm_shuffle_epi32(ja, 0xaa), 2),
                                  lane(_mm_shuffle_epi32(ja, 0xff), 3));
    const Float4 vb = _mm_setr_ps(lane(ib, 0), lane(_mm_shuffle_epi32(ib, 0x55), 1), lane(_mm_shuffle_epi32(ib, 0xaa), 2),
                                  lane(_mm_shuffle_epi32(ib, 0xff), 3));
    return va + r.frac * (vb - va);
}

// readLanes on a line of two-lane frames (lanes 0 and 1, two floats a frame): lanes 0 and 1
// as readLanes gives them, lanes 2 and 3 read zeros.
inline Float4 readTwoLanes(const float* line, int writeIndex, int length, Float4 position)
{
    const ReadIndices r = readIndices(writeIndex, length, position);
    // Each lane's two frames side by side (ja past the line's start, so ib = ja - 1): one load
    // per lane holds both.
    const int a0 = _mm_cvtsi128_si32(r.ja), a1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(r.ja, 0x55));
    if (a0 >= 1 && a1 >= 1)
    {
        const __m128 pair0 = _mm_loadu_ps(line + 2 * (a0 - 1));  // frames ib and ja of lane 0
        const __m128 pair1 = _mm_loadu_ps(line + 2 * (a1 - 1));
        const __m128 mixed = _mm_shuffle_ps(pair0, pair1, _MM_SHUFFLE(3, 1, 2, 0));  // b0 a0 b1 a1
        const __m128 zero = _mm_setzero_ps();
        const Float4 va = _mm_shuffle_ps(mixed, zero, _MM_SHUFFLE(0, 0, 3, 1));
        const Float4 vb = _mm_shuffle_ps(mixed, zero, _MM_SHUFFLE(0, 0, 2, 0));
        return va + r.frac * (vb - va);
    }
    const auto lane = [line](__m128i i, int k) -> float {
        const int index = _mm_cvtsi128_si32(i);
        return line[2 * index + k];
    };
    const __m128i ja = r.ja, ib = r.ib;
    const Float4 va = _mm_setr_ps(lane(ja, 0), lane(_mm_shuffle_epi32(ja, 0x55), 1), 0.0f, 0.0f);
    const Float4 vb = _mm_setr_ps(lane(ib, 0), lane(_mm_shuffle_epi32(ib, 0x55), 1), 0.0f, 0.0f);
    return va + r.frac * (vb - va);
}

// A line of `lanes`-float frames (4, or 2: lanes 0 and 1): frame `index` written, and the
// lanes read at their positions behind `writeIndex` (readLanes or readTwoLanes).
template <int lanes>
inline void writeLine(float* line, int index, Float4 v)
{
    if constexpr (lanes == 4)
        reinterpret_cast<Float4*>(line)[index] = v;
    else
        _mm_storel_pi(reinterpret_cast<__m64*>(line + 2 * index), v.v);
}

template <int lanes>
inline Float4 readLine(const float* line, int writeIndex, int length, Float4 position)
{
    if constexpr (lanes == 4)
        return readLanes(reinterpret_cast<const Float4*>(line), writeIndex, length, position);
    else
        return readTwoLanes(line, writeIndex, length, position);
}

// Whether every lane of every frame is zero of either sign.
inline bool isZeroBlock(const Float4* block, int frames)
{
    for (int i = 0; i < frames; ++i)
        if (!allLanes(block[i] == Float4(0.0f)))
            return false;
    return true;
}

// Whether every lane holds +0 exactly (the bits are all clear).
inline bool isPlusZero(Float4 v)
{
    const __m128i bits = _mm_castps_si128(v.v);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(bits, _mm_setzero_si128())) == 0xffff;
}

// A line whose frames are all zero, read at any position, gives +0; a state of +0 fed zeros
// stays +0, and a zero written goes into the line as it came. So while the input and line are
// zero and the feedback states +0, a frame's output is +0 and the line takes the input as is:
// the effects then step only their controls and modulation (the same bits as the full frame).

// s clamped to the curve's peak, then scale * s / (1 + 0.32 s^2) with a refined reciprocal.
inline Float4 saturate(Float4 r, float scale)
{
    const Float4 s = clamp(r, Float4(-kSaturationClamp), Float4(kSaturationClamp));
    return Float4(scale) * s * reciprocal(Float4(1.0f) + Float4(0.32f) * s * s);
}
} // namespace delayline

struct DelayKernel
{
    // The longest line: 1.4 s at 384 kHz x 4, so that the times hold at every common host rate
    // (above it the longest delay shortens). The line itself holds what the rate it was
    // prepared for needs (lineFramesAt).
    static constexpr int lineFrames = 2150400;
    static constexpr float syncMultiples[11] = { 1.0f,       1.3333334f, 1.5f, 2.0f,       2.6666667f, 3.0f,
                                                 4.0f,       5.0f,       5.3333335f, 6.0f, 8.0f };

    // Per-block inputs (block pointers advance one frame at a time).
    struct Inputs
    {
        const Float4* in;
        float clockSync;      // frame 0, lane 0 of "clocksync"
        FrameReader time;
        const Float4* len;    // null when "len" is not connected
        FrameReader fed;
        FrameReader hpFreq;
        FrameReader mix;
        bool polyphonic;
    };

    void init(Graph* graph, EngineTiming* timing);
    // The line's length at an oversampled rate: maxSeconds of frames, at most lineFrames.
    int lineFramesAt(float oversampledRate) const;
    // Off the audio thread: a line of lineFramesAt(rate) frames. A new length starts an empty
    // line; the same length keeps the line as it is.
    void prepare(float oversampledRate);
    void process(const Inputs& inputs, Float4* out, int frames);
    void clearLine()
    {
        clearer.clear(delayLine.get(), lineCapacity, lineLanes);
        silence.cleared();
    }
    // Off the audio thread: 2 when nothing reads lanes 2 and 3 of the output, so the line
    // stores lanes 0 and 1 only (half the memory; lanes 2 and 3 of the output then mean
    // nothing); 4 (the default) stores them all. A change starts an empty line.
    void setStoredLanes(int lanes);
    int storedLanes() const { return lineLanes; }
    // The frames the line holds.
    int capacity() const { return lineCapacity; }
    // Every frame of the line in use holds zero.
    bool isLineSilent() const { return silence.covers(bufferFrames); }

    Float4 wobbleScale { 12.0f, 9.123f, 7.2f, 10.25f };
    Graph* graph = nullptr;
    EngineTiming* timing = nullptr;
    float maxSeconds = 1.4f;
    int bufferFrames = 1;
    // A rate the line was not prepared for plays on the line as it is, its times shortened
    // to fit (nothing is allocated on the audio thread). lineCapacity frames of lineLanes
    // floats each.
    std::unique_ptr<Float4[]> delayLine;
    int lineCapacity = 0;
    int lineLanes = 4;
    int writeIndex = 0;
    Float4 lfoPhase { 0.0f };
    Float4 feedbackSample { 0.0f };
    Float4 wobbleRate { 0.0f };
    float smoothedTime = 0.0f, smoothedFeedback = 0.0f, smoothedMix = 0.0f;
    float wobbleDepth = 0.036883168f;
    Float4 dcPrevIn { 0.0f }, dcPrevOut { 0.0f };
    Float4 dcGain { 0.0f }, dcPole { 0.0f };
    ParamSmoother timeSmoother, feedbackSmoother, mixSmoother;
    Float4 inputHighPassState { 0.0f }, inputHighPassCoefficient { 0.0f };
    Float4 feedbackHighPassState { 0.0f }, feedbackHighPassCoefficient { 0.0f };
    std::atomic<uint8_t> stereo { 0 };
    uint8_t highPassEnabled = 0;
    uint32_t blinkCounter = 0;
    // Silent blocks take the short path (off: every block in full, for comparisons); counted.
    bool zeroSkip = true;
    uint32_t silentBlocks = 0;
    std::atomic<float> tempoBlink { 0.0f };

private:
    template <bool silent, int lanes>
    float processFrames(const Inputs& in, Float4* out, int frames, int length);
    void allocateLine(int frames);

    delayline::HighPassNote hpNote;  // the note the high-pass coefficients follow
    DelayLineClearer clearer;
    SilentWrites silence;
};

class DelayNode : public Node
{
public:
    explicit DelayNode(Graph* graph, int firstPort = 299);
    ~DelayNode() override = default;

    void process() override;
    void prepare() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // The high-pass stage of input and feedback is on from now on.
    void setKernelFlag() { kernel.highPassEnabled = 1; }
    void requestReset()
    {
        resetRequest.store(1);
        resetDone.store(0);
    }
    bool isResetDone() const { return resetDone.load() != 0; }

    void setStereo(bool on) { kernel.stereo.exchange(on ? 1 : 0); }
    bool isStereo() const { return kernel.stereo.load() != 0; }
    float getTempoBlink() const { return kernel.tempoBlink.load(std::memory_order_relaxed); }

    enum PortOffset
    {
        portIn = 0,
        portClockSync,
        portTime,
        portLen,
        portFed,
        portHpFreq,
        portMix,
        portOut,
    };

    static constexpr PortRow portTable[] = {
        { portIn, "in", portInput, 10000.0f },
        { portClockSync, "clocksync", portInput, 0.0f },
        { portTime, "time", portInput, 0.0f },
        { portLen, "len", portInput, 250.0f },
        { portFed, "fed", portInput, 1750.0f },
        { portHpFreq, "hpfreq", portInput, 0.0f },
        { portMix, "mix", portInput, 1750.0f },
        { portOut, "out", portOutput, 680.0f },
    };

    DelayKernel kernel;
    int firstPort;
    std::atomic<int32_t> resetRequest { 0 };
    std::atomic<int32_t> resetDone { 0 };
};
} // namespace velmora
