#pragma once

// Four-lane single-precision vector: the frame of every signal in the engine.
// Lane i of a per-voice signal belongs to voice i; after the pan stage a stereo pair
// travels in lanes 0 and 2. Masks are lanes with all 32 bits set (true) or clear (false).

#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace velmora
{
struct Float4
{
    __m128 v;

    constexpr Float4() : v { 0.0f, 0.0f, 0.0f, 0.0f } {}
    constexpr Float4(float x) : v { x, x, x, x } {}
    constexpr Float4(float a, float b, float c, float d) : v { a, b, c, d } {}
    constexpr Float4(__m128 x) : v(x) {}

    static Float4 load(const float* p) { return _mm_loadu_ps(p); }
    void store(float* p) const { _mm_storeu_ps(p, v); }

    float operator[](int lane) const { return v[lane]; }
    void setLane(int lane, float x) { v[lane] = x; }

    Float4& operator+=(Float4 b) { v = _mm_add_ps(v, b.v); return *this; }
    Float4& operator-=(Float4 b) { v = _mm_sub_ps(v, b.v); return *this; }
    Float4& operator*=(Float4 b) { v = _mm_mul_ps(v, b.v); return *this; }
    Float4& operator/=(Float4 b) { v = _mm_div_ps(v, b.v); return *this; }
};

static_assert(sizeof(Float4) == 16 && alignof(Float4) == 16);

// Arithmetic. A float on either side broadcasts (s - a is s - a[i] per lane).
inline Float4 operator+(Float4 a, Float4 b) { return _mm_add_ps(a.v, b.v); }
inline Float4 operator-(Float4 a, Float4 b) { return _mm_sub_ps(a.v, b.v); }
inline Float4 operator*(Float4 a, Float4 b) { return _mm_mul_ps(a.v, b.v); }
inline Float4 operator/(Float4 a, Float4 b) { return _mm_div_ps(a.v, b.v); }
inline Float4 operator-(Float4 a) { return _mm_xor_ps(a.v, _mm_set1_ps(-0.0f)); }

// Comparisons give lane masks; a NaN lane compares false.
inline Float4 operator==(Float4 a, Float4 b) { return _mm_cmpeq_ps(a.v, b.v); }
inline Float4 operator<(Float4 a, Float4 b) { return _mm_cmplt_ps(a.v, b.v); }
inline Float4 operator<=(Float4 a, Float4 b) { return _mm_cmple_ps(a.v, b.v); }
inline Float4 operator>(Float4 a, Float4 b) { return _mm_cmpgt_ps(a.v, b.v); }
inline Float4 operator>=(Float4 a, Float4 b) { return _mm_cmpge_ps(a.v, b.v); }
// The complement of ==: a NaN lane compares true here.
inline Float4 operator!=(Float4 a, Float4 b) { return _mm_cmpneq_ps(a.v, b.v); }

// Bitwise operations, mostly on masks.
inline Float4 operator&(Float4 a, Float4 b) { return _mm_and_ps(a.v, b.v); }
inline Float4 operator|(Float4 a, Float4 b) { return _mm_or_ps(a.v, b.v); }
inline Float4 operator^(Float4 a, Float4 b) { return _mm_xor_ps(a.v, b.v); }
inline Float4 maskOr(Float4 a, Float4 b) { return _mm_or_ps(a.v, b.v); }
inline Float4 maskAnd(Float4 a, Float4 b) { return _mm_and_ps(a.v, b.v); }
// NOT mask AND x.
inline Float4 andNot(Float4 mask, Float4 x) { return _mm_andnot_ps(mask.v, x.v); }
inline Float4 maskNot(Float4 mask) { return _mm_xor_ps(mask.v, _mm_castsi128_ps(_mm_set1_epi32(-1))); }

// x where the mask is true, y elsewhere.
inline Float4 select(Float4 mask, Float4 x, Float4 y)
{
    return _mm_or_ps(_mm_and_ps(mask.v, x.v), _mm_andnot_ps(mask.v, y.v));
}

// Lanes at or below the smallest normal value: zero, negatives and denormals.
inline Float4 isTiny(Float4 a) { return _mm_cmple_ps(a.v, _mm_set1_ps(1.17549435e-38f)); }

inline Float4 abs(Float4 a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a.v); }
inline Float4 min(Float4 a, Float4 b) { return _mm_min_ps(a.v, b.v); }
inline Float4 max(Float4 a, Float4 b) { return _mm_max_ps(a.v, b.v); }
// Lower bound first, then the upper bound.
inline Float4 clamp(Float4 x, Float4 lo, Float4 hi) { return _mm_min_ps(_mm_max_ps(x.v, lo.v), hi.v); }
inline Float4 sqrt(Float4 a) { return _mm_sqrt_ps(a.v); }

// Packed estimate refined by one Newton step (about 23 bits).
inline Float4 reciprocal(Float4 x)
{
    Float4 r = _mm_rcp_ps(x.v);
    return r * (2.0f - x * r);
}
inline Float4 reciprocalSqrt(Float4 x)
{
    Float4 r = _mm_rsqrt_ps(x.v);
    return 0.5f * r * (3.0f - x * r * r);
}

// Bit i set when lane i of the mask is true.
inline int laneBits(Float4 mask) { return _mm_movemask_ps(mask.v); }
inline bool anyLane(Float4 mask) { return _mm_movemask_ps(mask.v) != 0; }
inline bool allLanes(Float4 mask) { return _mm_movemask_ps(mask.v) == 0xf; }
// ((a0 + a1) + a2) + a3, with the lanes taken in their register rather than through memory.
inline float laneSum(Float4 a)
{
    const __m128 v = a.v;
    __m128 sum = _mm_add_ss(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    sum = _mm_add_ss(sum, _mm_movehl_ps(v, v));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
    return _mm_cvtss_f32(sum);
}

// Four 32-bit integer lanes with wrap-around arithmetic (noise states, masks).
struct Int4
{
    __m128i v;

    Int4() : v(_mm_setzero_si128()) {}
    Int4(int32_t x) : v(_mm_set1_epi32(x)) {}
    Int4(int32_t a, int32_t b, int32_t c, int32_t d) : v(_mm_setr_epi32(a, b, c, d)) {}
    Int4(__m128i x) : v(x) {}

    int32_t operator[](int lane) const
    {
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        return lanes[lane];
    }
};

inline Int4 operator+(Int4 a, Int4 b) { return _mm_add_epi32(a.v, b.v); }
inline Int4 operator|(Int4 a, Int4 b) { return _mm_or_si128(a.v, b.v); }
inline Int4 operator&(Int4 a, Int4 b) { return _mm_and_si128(a.v, b.v); }
inline Int4 operator==(Int4 a, Int4 b) { return _mm_cmpeq_epi32(a.v, b.v); }

// Lane-wise 32-bit product, keeping the low 32 bits (SSE2 has no packed 32-bit multiply).
inline Int4 operator*(Int4 a, Int4 b)
{
    __m128i even = _mm_mul_epu32(a.v, b.v);
    __m128i odd = _mm_mul_epu32(_mm_srli_si128(a.v, 4), _mm_srli_si128(b.v, 4));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Signed integer lanes to float, rounding to nearest.
inline Float4 toFloat4(Int4 a) { return _mm_cvtepi32_ps(a.v); }
// Float lanes to integers, dropping the fraction toward zero.
inline Int4 truncateToInt4(Float4 a) { return _mm_cvttps_epi32(a.v); }
// Reinterpretations of the 128 bits, for masks.
inline Float4 asFloat4(Int4 a) { return _mm_castsi128_ps(a.v); }
inline Int4 asInt4(Float4 a) { return _mm_castps_si128(a.v); }
// Bitwise equality of all four lanes: -0 differs from 0, a NaN equals its own bits. Equal
// inputs give equal results, so a state that one step leaves unchanged stays there.
inline bool sameBits(Float4 a, Float4 b) { return allLanes(asFloat4(asInt4(a) == asInt4(b))); }
// Whether a one-pole smoother, current += (target - current) * coefficient, stays at target bit
// for bit on every step: it has arrived, and the target and the coefficient are finite.
inline bool smootherHolds(Float4 current, Float4 target, float coefficient)
{
    return sameBits(current, target) && allLanes(abs(target) <= Float4(3.40282347e38f)) && std::isfinite(coefficient);
}
// Per lane, all ones where each of the first `frames` frames has the bits of frame 0: a block
// that holds still there.
inline Int4 lanesHoldingFirst(const Float4* block, int frames)
{
    const Int4 first = asInt4(block[0]);
    Int4 same = first == first;
    for (int i = 1; i < frames; ++i)
        same = same & (asInt4(block[i]) == first);
    return same;
}
// Whether every frame of the block has the bits of frame 0; eight frames per test, stopping
// at the first group that differs.
inline bool holdsFirstFrame(const Float4* block, int frames)
{
    const Float4 first = block[0];
    int i = 1;
    for (; i + 8 <= frames; i += 8)
    {
        Float4 differing = block[i] ^ first;
        for (int k = 1; k < 8; ++k)
            differing = differing | (block[i + k] ^ first);
        if (!sameBits(differing, Float4(0.0f)))
            return false;
    }
    for (; i < frames; ++i)
        if (!sameBits(block[i], first))
            return false;
    return true;
}

// Noise step shared by every noise-making node: state = state * 1103515245 + 12345 per lane,
// value = state as signed 32-bit times 2^-31, in [-1, 1].
inline Float4 lcgNext(Int4& state)
{
    state = state * Int4(1103515245) + Int4(12345);
    return toFloat4(state) * Float4(0x1p-31f);
}

// Two noise steps in one: the state lcgNext reaches after two calls (wrap-around arithmetic is
// exact, so the sequence is the same). For loops that need only every second state.
inline void lcgSkipTwo(Int4& state)
{
    constexpr uint32_t a = 1103515245u, c = 12345u;
    state = state * Int4(static_cast<int32_t>(a * a)) + Int4(static_cast<int32_t>(a * c + c));
}

// The state lcgNext reaches after `steps` calls, by composing the step with itself.
inline Int4 lcgSkip(Int4 state, uint32_t steps)
{
    uint32_t multiplier = 1u, increment = 0u;
    uint32_t stepMultiplier = 1103515245u, stepIncrement = 12345u;
    for (; steps != 0; steps >>= 1)
    {
        if ((steps & 1u) != 0)
        {
            multiplier *= stepMultiplier;
            increment = increment * stepMultiplier + stepIncrement;
        }
        stepIncrement *= stepMultiplier + 1u;
        stepMultiplier *= stepMultiplier;
    }
    return state * Int4(static_cast<int32_t>(multiplier)) + Int4(static_cast<int32_t>(increment));
}

inline constexpr int32_t randomFloat4Seeds[4] = { 1137007256, 371872225, 574573927, 777384087 };

// The four-lane generator of the drift generators and the chorus wander: lcgNext from the fixed
// seeds above. Each graph owns one (EngineTiming::random), so graphs rendered on different
// threads never share it, and no thread-local storage is needed: in a plug-in loaded at run time
// that is allocated on a thread's first access, which would be the audio thread's first block.
// The graph's one gives the nodes their starting phases and their own generators (branch); a
// frame loop loads its node's state into a local, steps it with lcgNext and stores it back.
struct alignas(16) RandomFloat4
{
    int32_t lanes[4] = { randomFloat4Seeds[0], randomFloat4Seeds[1], randomFloat4Seeds[2], randomFloat4Seeds[3] };

    Int4 load() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes)); }
    void store(Int4 state) { _mm_store_si128(reinterpret_cast<__m128i*>(lanes), state.v); }
    Float4 next()
    {
        Int4 state = load();
        const Float4 value = lcgNext(state);
        store(state);
        return value;
    }
    // A generator of its own for a node that draws every frame, taken from this one when the node
    // is built. From one shared state, each node's share of the sequence would follow the order in
    // which the nodes render their blocks, and so the size of the blocks: the drift, and with it the
    // phase between two oscillators, would change with the host's buffer. The next state, each lane
    // scrambled (a bijection), starts the new sequence at an unrelated place of the generator's cycle.
    RandomFloat4 branch()
    {
        next();
        RandomFloat4 own;
        for (int lane = 0; lane < 4; ++lane)
        {
            uint32_t x = static_cast<uint32_t>(lanes[lane]);
            x = (x ^ (x >> 16)) * 0x85ebca6bu;
            x = (x ^ (x >> 13)) * 0xc2b2ae35u;
            own.lanes[lane] = static_cast<int32_t>(x ^ (x >> 16));
        }
        return own;
    }
};

// Note-to-frequency: f = noteZeroFrequency * exp(semitoneLogStep * note); note 69 is 440 Hz.
inline constexpr float noteZeroFrequency = 8.1757994f;  // 0x4102D013
inline constexpr float semitoneLogStep = 0.057762265f;  // 0x3D6C9820, ln 2 / 12
inline constexpr Float4 noteZeroFrequency4 { noteZeroFrequency };
inline constexpr Float4 semitoneLogStep4 { semitoneLogStep };

float noteToFrequency(float note);
} // namespace velmora
