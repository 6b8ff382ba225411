#include "engine/exact_math.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora
{
namespace
{
// expf: x N / ln 2 = k + r with N = 32; exp(x) = 2^(k / N) 2^(r / N), the first factor from the
// table (2^(i / N) with i << 47 taken off its bits, so that k << 47 puts the exponent back), the
// second a cubic in r.
constexpr uint64_t kExpTable[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double kInvLn2N = 0x1.71547652b82fep+5;
constexpr double kShift = 0x1.8p+52; // adding it rounds to an integer, kept in the low bits
constexpr double kC0 = 0x1.c6af84b912394p-20;
constexpr double kC1 = 0x1.ebfce50fac4f3p-13;
constexpr double kC2 = 0x1.62e42ff0c52d6p-6;
constexpr uint32_t kSpecialTop = 0x42b; // top 12 bits of 88.0f: from here on the library's slow path

// Lanes whose top bits reach the library's special range.
inline int specialLanes(Float4 x)
{
    const __m128i top = _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(x.v), 20), _mm_set1_epi32(0x7ff));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(top, _mm_set1_epi32(int32_t(kSpecialTop - 1)))));
}

inline __m128i tableEntries(__m128i ki)
{
    const uint64_t k0 = uint64_t(_mm_cvtsi128_si64(ki));
    const uint64_t k1 = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(ki, ki)));
    return _mm_set_epi64x(int64_t(kExpTable[k1 & 31]), int64_t(kExpTable[k0 & 31]));
}

// Two lanes in double precision, without fused operations (the library's SSE2 build).
inline __m128 expTwo(__m128d xd)
{
    const __m128d z = _mm_mul_pd(_mm_set1_pd(kInvLn2N), xd);
    __m128d kd = _mm_add_pd(z, _mm_set1_pd(kShift));
    const __m128i ki = _mm_castpd_si128(kd);
    kd = _mm_sub_pd(kd, _mm_set1_pd(kShift));
    const __m128d r = _mm_sub_pd(z, kd);
    const __m128d s = _mm_castsi128_pd(_mm_add_epi64(tableEntries(ki), _mm_slli_epi64(ki, 47)));
    const __m128d p = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kC0), r), _mm_set1_pd(kC1));
    const __m128d r2 = _mm_mul_pd(r, r);
    __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kC2), r), _mm_set1_pd(1.0));
    y = _mm_add_pd(_mm_mul_pd(p, r2), y);
    return _mm_cvtpd_ps(_mm_mul_pd(y, s));
}

Float4 expPlain(Float4 x)
{
    const __m128 lo = expTwo(_mm_cvtps_pd(x.v));
    const __m128 hi = expTwo(_mm_cvtps_pd(_mm_movehl_ps(x.v, x.v)));
    return _mm_movelh_ps(lo, hi);
}

// The same with the library's fused multiply-adds (its FMA build): the rounding shift and the
// reduction are fused with the scaling by N / ln 2, and so is each step of the cubic.
__attribute__((target("avx2,fma"))) Float4 expFused(Float4 x)
{
    const __m256d xd = _mm256_cvtps_pd(x.v);
    const __m256d invLn2N = _mm256_set1_pd(kInvLn2N);
    const __m256d shift = _mm256_set1_pd(kShift);
    __m256d kd = _mm256_fmadd_pd(invLn2N, xd, shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    const __m256d r = _mm256_fmsub_pd(invLn2N, xd, kd);
    // Four scalar loads: a gather instruction is slower on many processors.
    const __m128i kLow = _mm256_castsi256_si128(ki), kHigh = _mm256_extracti128_si256(ki, 1);
    const __m256i entries = _mm256_setr_epi64x(int64_t(kExpTable[_mm_cvtsi128_si64(kLow) & 31]),
                                               int64_t(kExpTable[_mm_extract_epi64(kLow, 1) & 31]),
                                               int64_t(kExpTable[_mm_cvtsi128_si64(kHigh) & 31]),
                                               int64_t(kExpTable[_mm_extract_epi64(kHigh, 1) & 31]));
    const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(entries, _mm256_slli_epi64(ki, 47)));
    const __m256d p = _mm256_fmadd_pd(r, _mm256_set1_pd(kC0), _mm256_set1_pd(kC1));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(kC2), _mm256_set1_pd(1.0));
    y = _mm256_fmadd_pd(p, r2, y);
    return _mm256_cvtpd_ps(_mm256_mul_pd(y, s));
}

Float4 expLibrary(Float4 x)
{
    alignas(16) float lanes[4];
    x.store(lanes);
    for (float& lane : lanes)
        lane = std::exp(lane);
    return Float4::load(lanes);
}

using ExpFunction = Float4 (*)(Float4);

bool agreesWithLibrary(ExpFunction f)
{
    // Arguments across the range the DSP uses and beyond, with many rounding cases.
    for (int i = -40000; i <= 40000; i += 16)
    {
        const float a = float(i) * 0.0021f;
        const Float4 x(a, a * 0.7f, -a * 0.3f, a + 0.001f);
        const Float4 got = f(x), want = expLibrary(x);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(got.v), _mm_castps_si128(want.v))) != 0xffff)
            return false;
    }
    return true;
}

Float4 expResolve(Float4 x);

// Starts at the resolver, which picks the implementation on the first call; constant-initialised,
// so that it is ready before any static initialiser could call expLanes.
std::atomic<ExpFunction> expFunction { expResolve };

Float4 expResolve(Float4 x)
{
    // The library's own choice between its builds.
    const ExpFunction candidate =
        __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2") ? expFused : expPlain;
    const ExpFunction chosen = agreesWithLibrary(candidate) ? candidate : expLibrary;
    expFunction.store(chosen, std::memory_order_relaxed);
    return chosen(x);
}

// The choice (and its probe) happens while the program starts, not on the audio thread.
[[maybe_unused]] const bool expResolvedAtStart = expLanes(Float4(0.0f))[0] == 1.0f;
} // namespace

Float4 expLanes(Float4 x)
{
    const ExpFunction f = expFunction.load(std::memory_order_relaxed);
    const int special = specialLanes(x);
    if (special == 0)
        return f(x);
    // The special lanes get a harmless 0 for the vector pass and their value from the library.
    const Float4 specialMask = asFloat4(Int4(special & 1 ? -1 : 0, special & 2 ? -1 : 0, special & 4 ? -1 : 0,
                                             special & 8 ? -1 : 0));
    const Float4 y = f(andNot(specialMask, x));
    alignas(16) float lanes[4];
    y.store(lanes);
    for (int lane = 0; lane < 4; ++lane)
        if (special & (1 << lane))
            lanes[lane] = std::exp(x[lane]);
    return Float4::load(lanes);
}
} // namespace velmora

