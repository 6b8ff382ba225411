#include "engine/exact_math.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

// A scalar function of every lane: the library's own results.
template <typename Function>
Float4 eachLane(Float4 x, Function f)
{
    alignas(16) float lanes[4];
    x.store(lanes);
    for (float& lane : lanes)
        lane = f(lane);
    return Float4::load(lanes);
}

Float4 expLibrary(Float4 x)
{
    return eachLane(x, [](float v) { return std::exp(v); });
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

namespace
{
// logf: x = 2^k z with z in [kLogOffset, 2 kLogOffset), split into 16 intervals; the table holds,
// per interval, 1 / c and log(c) for a c near its middle, and log(x) = log1p(z / c - 1) + log(c)
// + k ln 2, the first term a cubic in r = z / c - 1.
alignas(16) constexpr double kLogTable[16][2] = {
    { 0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2 }, { 0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2 },
    { 0x1.49539f0f010bp+0, -0x1.01eae7f513a67p-2 },  { 0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3 },
    { 0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3 }, { 0x1.25e227b0b8eap+0, -0x1.1aa2bc79c81p-3 },
    { 0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4 }, { 0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4 },
    { 0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5 }, { 0x1p+0, 0x0p+0 },
    { 0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5 },  { 0x1.ca4b31f026aap-1, 0x1.c5e53aa362eb4p-4 },
    { 0x1.b2036576afce6p-1, 0x1.526e57720db08p-3 },  { 0x1.9c2d163a1aa2dp-1, 0x1.bc2860d22477p-3 },
    { 0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2 },  { 0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2 },
};
constexpr uint32_t kLogOffset = 0x3f330000; // about 0.7
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kLogA0 = -0x1.00ea348b88334p-2;
constexpr double kLogA1 = 0x1.5575b0be00b6ap-2;
constexpr double kLogA2 = -0x1.ffffef20a4123p-2;

// Two lanes in double precision: z, k and the two lanes' table entries. Fused and separate
// multiply-adds give the same float on every normal input, so one form serves both of the
// library's builds.
inline __m128 logTwo(__m128d z, __m128d k, const double* entry0, const double* entry1)
{
    const __m128d e0 = _mm_load_pd(entry0);
    const __m128d e1 = _mm_load_pd(entry1);
    const __m128d invc = _mm_unpacklo_pd(e0, e1);
    const __m128d logc = _mm_unpackhi_pd(e0, e1);
    const __m128d r = _mm_sub_pd(_mm_mul_pd(z, invc), _mm_set1_pd(1.0));
    const __m128d y0 = _mm_add_pd(logc, _mm_mul_pd(k, _mm_set1_pd(kLn2)));
    const __m128d r2 = _mm_mul_pd(r, r);
    __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kLogA1), r), _mm_set1_pd(kLogA2));
    y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kLogA0), r2), y);
    y = _mm_add_pd(_mm_mul_pd(y, r2), _mm_add_pd(y0, r));
    return _mm_cvtpd_ps(y);
}

// Positive normal lanes only.
Float4 logNormal(Float4 x)
{
    const __m128i ix = _mm_castps_si128(x.v);
    const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(int32_t(kLogOffset)));
    // Table byte offsets: index i (4 bits at 19) times the 16-byte entry.
    const __m128i offsets = _mm_and_si128(_mm_srli_epi32(tmp, 19 - 4), _mm_set1_epi32(15 << 4));
    const __m128i k = _mm_srai_epi32(tmp, 23);
    const __m128 z = _mm_castsi128_ps(_mm_sub_epi32(ix, _mm_and_si128(tmp, _mm_set1_epi32(int32_t(0xff800000u)))));
    const uint64_t low = uint64_t(_mm_cvtsi128_si64(offsets));
    const uint64_t high = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(offsets, offsets)));
    const char* table = reinterpret_cast<const char*>(kLogTable);
    const __m128 lo = logTwo(_mm_cvtps_pd(z), _mm_cvtepi32_pd(k), reinterpret_cast<const double*>(table + uint32_t(low)),
                             reinterpret_cast<const double*>(table + (low >> 32)));
    const __m128 hi = logTwo(_mm_cvtps_pd(_mm_movehl_ps(z, z)), _mm_cvtepi32_pd(_mm_unpackhi_epi64(k, k)),
                             reinterpret_cast<const double*>(table + uint32_t(high)),
                             reinterpret_cast<const double*>(table + (high >> 32)));
    return _mm_movelh_ps(lo, hi);
}

Float4 logLibrary(Float4 x)
{
    return eachLane(x, [](float v) { return std::log(v); });
}

bool logAgreesWithLibrary()
{
    // Every table interval at many exponents, and values near 1 where the result is smallest.
    for (int i = -60000; i <= 60000; i += 7)
    {
        const float a = std::ldexp(1.0f + float(i & 0xffff) * 0x1p-16f, i / 1000);
        const Float4 x(a, 1.0f + float(i) * 0x1p-20f, a * 0.7f, std::nextafter(1.0f, float(i)));
        const Float4 got = logNormal(x), want = logLibrary(x);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(got.v), _mm_castps_si128(want.v))) != 0xffff)
            return false;
    }
    return true;
}

// Decided while the program starts, not on the audio thread.
const bool logTableMatches = logAgreesWithLibrary();
} // namespace

Float4 logLanes(Float4 x)
{
    if (!logTableMatches)
        return logLibrary(x);
    const __m128i ix = _mm_castps_si128(x.v);
    // Outside the normal positive range: as unsigned, ix - 0x00800000 >= 0x7f000000 (zeros,
    // subnormals, negatives, infinity, NaN); compared signed after flipping the top bits.
    const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
    const __m128i shifted = _mm_xor_si128(_mm_sub_epi32(ix, _mm_set1_epi32(0x00800000)), flip);
    const __m128i outside = _mm_cmpgt_epi32(shifted, _mm_set1_epi32(int32_t((0x7f000000u ^ 0x80000000u) - 1u)));
    // Silence is common (a detector on a quiet signal): its -inf needs no library call.
    const __m128i zero = _mm_cmpeq_epi32(_mm_and_si128(ix, _mm_set1_epi32(0x7fffffff)), _mm_setzero_si128());
    const int outsideLanes = _mm_movemask_ps(_mm_castsi128_ps(outside));
    if (outsideLanes == 0)
        return logNormal(x);
    Float4 y = logNormal(select(asFloat4(Int4(outside)), Float4(1.0f), x));
    y = select(asFloat4(Int4(zero)), Float4(-std::numeric_limits<float>::infinity()), y);
    const int libraryLanes = outsideLanes & ~_mm_movemask_ps(_mm_castsi128_ps(zero));
    if (libraryLanes == 0)
        return y;
    alignas(16) float lanes[4];
    y.store(lanes);
    for (int lane = 0; lane < 4; ++lane)
        if (libraryLanes & (1 << lane))
            lanes[lane] = std::log(x[lane]);
    return Float4::load(lanes);
}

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

namespace
{
__attribute__((target("avx2,fma"))) void expFusedInPlace(float* values, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const Float4 x = Float4::load(values + 4 * i);
        (specialLanes(x) == 0 ? expFused(x) : expLanes(x)).store(values + 4 * i);
    }
}
} // namespace

void expLanesInPlace(float* values, int count)
{
    if (expFunction.load(std::memory_order_relaxed) == expFused)
    {
        expFusedInPlace(values, count);
        return;
    }
    for (int i = 0; i < count; ++i)
        expLanes(Float4::load(values + 4 * i)).store(values + 4 * i);
}
} // namespace velmora
