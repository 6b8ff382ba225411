/*
 * Checks the four-lane float and integer vectors and the noise generator built on them. The
 * generator keeps one 32-bit state per lane, steps it as state x 1103515245 + 12345 modulo 2^32,
 * and returns the new state, read as signed, divided by 2^31. Tests of its skips and of
 * RandomFloat4 compare against plain stepping from the same start. The rest compares lanes with
 * scalar results, masks being read through laneBits with lane 0 in the lowest bit.
 */
#include "engine/float4.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

using namespace velmora;

namespace
{
// The state that lcgNext turns into `next` (the multiplier is odd, so it has an inverse mod 2^32).
uint32_t predecessor(uint32_t next)
{
    const uint32_t a = 1103515245u;
    uint32_t inverse = a;
    // Newton's step x(2 - ax) doubles the number of correct low bits. An odd a is its own inverse
    // modulo 8, so 3 bits become 6, 12, 24 and 48; the fifth round changes nothing more.
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - a * inverse;
    return (next - 12345u) * inverse;
}

float lcgValueAfter(uint32_t state)
{
    Int4 s(static_cast<int32_t>(state));
    return lcgNext(s)[0];
}
} // namespace

TEST(Float4, NoiseSequenceFromSeedZero)
{
    Int4 state(0);
    const uint32_t states[] = { 12345u, 3554416254u, 2802067423u };
    // 12345 / 2^31 is 5.7486e-06; 3554416254 is -740551042 as a signed number, hence -0.3448.
    const float values[] = { 5.74858859e-06f, -0.344845951f, -0.695185661f };
    for (int step = 0; step < 3; ++step)
    {
        const Float4 v = lcgNext(state);
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_EQ(static_cast<uint32_t>(state[lane]), states[step]) << "step " << step;
            EXPECT_FLOAT_EQ(v[lane], values[step]) << "step " << step;
        }
    }
}

TEST(Float4, NoiseLanesAreIndependentAndReachBothEnds)
{
    Int4 state(0, 1, 2, 3);
    const Float4 v = lcgNext(state);
    for (int lane = 0; lane < 4; ++lane)
    {
        const uint32_t expected = static_cast<uint32_t>(lane) * 1103515245u + 12345u;
        EXPECT_EQ(static_cast<uint32_t>(state[lane]), expected);
        EXPECT_FLOAT_EQ(v[lane], static_cast<float>(static_cast<int32_t>(expected)) * 0x1p-31f);
    }
    // States near 2^31 - 1 round to 2^31 in single precision: exactly 1.0; the sign bit alone is -1.0.
    EXPECT_EQ(lcgValueAfter(predecessor(0x7fffffffu)), 1.0f);
    // 0x7fffffc0 is 2^31 - 64, halfway between the floats 2^31 - 128 and 2^31, and the tie goes to
    // the even one, 2^31. Code that uses the noise must therefore accept 1.0 itself.
    EXPECT_EQ(lcgValueAfter(predecessor(0x7fffffc0u)), 1.0f);
    EXPECT_EQ(lcgValueAfter(predecessor(0x80000000u)), -1.0f);
}

TEST(Float4, DriftGeneratorStartsAtItsSeeds)
{
    RandomFloat4 random;
    Int4 reference(1137007256, 371872225, 574573927, 777384087);
    for (int i = 0; i < 3; ++i)
    {
        const Float4 expected = lcgNext(reference);
        const Float4 got = random.next();
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_EQ(got[lane], expected[lane]);
        }
    }
}

TEST(Float4, SkippingTwoNoiseStepsLandsOnTheSecondState)
{
    Int4 stepped(0, 1, -7, 1137007256);
    Int4 skipped = stepped;
    for (int i = 0; i < 5; ++i)
    {
        lcgNext(stepped);
        lcgNext(stepped);
        // One skip has to equal state x a^2 + (a + 1) x 12345 modulo 2^32, with a the multiplier;
        // the negative state tests the wrapping.
        lcgSkipTwo(skipped);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(skipped[lane], stepped[lane]) << "round " << i;
    }
}

TEST(Float4, SkippingManyNoiseStepsLandsWhereSteppingDoes)
{
    const Int4 start(0, 1, -7, 1137007256);
    Int4 stepped = start;
    uint32_t done = 0;
    // The counts must rise: stepped carries on from the count before and cannot go back. Zero
    // steps must return the start itself.
    for (uint32_t steps : { 0u, 1u, 2u, 3u, 7u, 8u, 255u, 1024u, 4097u })
    {
        while (done < steps)
        {
            lcgNext(stepped);
            ++done;
        }
        const Int4 skipped = lcgSkip(start, steps);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(skipped[lane], stepped[lane]) << steps << " steps";
    }
}

TEST(Float4, DriftGeneratorStateCanBeSteppedInALocal)
{
    RandomFloat4 random;
    const Float4 first = random.next();
    Int4 local = random.load();
    const Float4 second = lcgNext(local);
    // Without this store the third value would repeat the second, since the generator would still
    // hold the state from before the local step.
    random.store(local);
    const Float4 third = random.next();

    Int4 reference(1137007256, 371872225, 574573927, 777384087);
    // Elements of a braced list are evaluated from left to right, so the three calls step the
    // reference in order.
    const Float4 expected[] = { lcgNext(reference), lcgNext(reference), lcgNext(reference) };
    const Float4 got[] = { first, second, third };
    for (int i = 0; i < 3; ++i)
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_EQ(got[i][lane], expected[i][lane]) << i;
        }
}

TEST(Float4, ComparisonsWithNaNAreFalse)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Float4 a(nan, 1.0f, nan, 2.0f);
    const Float4 b(1.0f, 1.0f, nan, 3.0f);
    EXPECT_EQ(laneBits(a == b), 0b0010);
    EXPECT_EQ(laneBits(a < b), 0b1000);
    EXPECT_EQ(laneBits(a <= b), 0b1010);
    EXPECT_EQ(laneBits(a > b), 0b0000);
    EXPECT_EQ(laneBits(a >= b), 0b0010);
    EXPECT_EQ(laneBits(a >= 1.0f), 0b1010);
    // Unlike the others, != is true where NaN is involved: lanes 0 and 2 for NaN, and lane 3
    // because 2 is not 3.
    EXPECT_EQ(laneBits(a != b), 0b1101);
}

TEST(Float4, TinyTestCoversZeroNegativesAndDenormals)
{
    // A signed comparison with the smallest normal float, 1.17549435e-38, itself included: -5
    // counts as tiny, and the next float up, 1.17549449e-38, does not.
    const Float4 tiny = isTiny(Float4(0.0f, -5.0f, 1e-40f, 1.17549435e-38f));
    EXPECT_EQ(laneBits(tiny), 0b1111);
    const Float4 notTiny = isTiny(Float4(1.17549449e-38f, 1.0f, FLT_MAX, 1e-30f));
    EXPECT_EQ(laneBits(notTiny), 0);
    EXPECT_EQ(laneBits(isTiny(Float4(-0.0f))), 0b1111);
}

TEST(Float4, SelectAbsMinMaxAndScalarArithmetic)
{
    const Float4 mask = Float4(1.0f, 2.0f, 3.0f, 4.0f) > 2.5f;
    const Float4 s = select(mask, Float4(10.0f), Float4(-10.0f));
    EXPECT_EQ(s[0], -10.0f);
    EXPECT_EQ(s[1], -10.0f);
    EXPECT_EQ(s[2], 10.0f);
    EXPECT_EQ(s[3], 10.0f);

    const Float4 a = abs(Float4(-1.5f, 2.0f, -0.0f, -3.0f));
    EXPECT_EQ(a[0], 1.5f);
    // -0.0 == 0.0 holds, so the sign bit is tested instead.
    EXPECT_FALSE(std::signbit(a[2]));
    EXPECT_EQ(a[3], 3.0f);

    const Float4 c = clamp(Float4(-2.0f, 0.5f, 7.0f, 1.0f), Float4(0.0f), Float4(1.0f));
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1], 0.5f);
    EXPECT_EQ(c[2], 1.0f);

    // A scalar on the left: s - a and s / a per lane.
    const Float4 d = 1.0f - Float4(0.25f, 0.5f, 2.0f, 4.0f);
    const Float4 e = 1.0f / Float4(0.25f, 0.5f, 2.0f, 4.0f);
    EXPECT_EQ(d[0], 0.75f);
    EXPECT_EQ(d[3], -3.0f);
    EXPECT_EQ(e[0], 4.0f);
    EXPECT_EQ(e[3], 0.25f);

    const Float4 r = reciprocal(Float4(3.0f, 0.1f, 1000.0f, 7.0f));
    const Float4 q = reciprocalSqrt(Float4(4.0f, 0.01f, 2.0f, 9.0f));
    EXPECT_NEAR(r[0], 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(r[2], 0.001f, 1e-8f);
    EXPECT_NEAR(q[0], 0.5f, 1e-6f);
    EXPECT_NEAR(q[1], 10.0f, 1e-4f);
}

TEST(Float4, Int4MultiplyKeepsLow32Bits)
{
    std::mt19937 rng(7);
    auto next = [&] { return static_cast<uint32_t>(rng()); };
    for (int i = 0; i < 1000; ++i)
    {
        const uint32_t a[4] = { next(), next(), next(), next() };
        const uint32_t k = next();
        const Int4 product = Int4(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]), static_cast<int32_t>(a[2]),
                                  static_cast<int32_t>(a[3]))
                             * Int4(static_cast<int32_t>(k));
        // Unsigned arithmetic wraps by definition, which makes a[lane] * k the low 32 bits to
        // compare with.
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_EQ(static_cast<uint32_t>(product[lane]), a[lane] * k);
    }
    const Int4 eq = Int4(1, 2, 3, 2) == Int4(2);
    EXPECT_EQ(laneBits(asFloat4(eq)), 0b1010);
}

TEST(Float4, NoteToFrequencyConstants)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(noteZeroFrequency), 0x4102D013u);
    EXPECT_EQ(std::bit_cast<uint32_t>(semitoneLogStep), 0x3D6C9820u);
    struct Case
    {
        float note;
        float hz;
    };
    const Case cases[] = { { 0.0f, 8.1757994f }, { 60.0f, 261.62558f }, { 69.0f, 439.99997f }, { 127.0f, 12543.856f } };
    // Note 60 lies five octaves above note 0: 8.1757994 x 2^5 = 261.62558. The tolerance grows
    // with the frequency and is about 8e-5 Hz there.
    for (const Case& c : cases)
        EXPECT_NEAR(noteToFrequency(c.note), c.hz, c.hz * 3e-7f) << "note " << c.note;
    EXPECT_EQ(noteZeroFrequency4[2], noteZeroFrequency);
}
