#include "engine/exact_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace velmora;

namespace
{
void expectSameBitsAsLibrary(Float4 x)
{
    const Float4 got = expLanes(x);
    for (int lane = 0; lane < 4; ++lane)
    {
        const float want = std::exp(x[lane]);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got[lane])) << x[lane];
        else
            EXPECT_EQ(std::bit_cast<uint32_t>(got[lane]), std::bit_cast<uint32_t>(want)) << x[lane];
    }
}

// Counts the lanes that differ, so that a sweep of millions of values reports once.
int logMismatches(Float4 x)
{
    const Float4 got = logLanes(x);
    int wrong = 0;
    for (int lane = 0; lane < 4; ++lane)
    {
        const float want = std::log(x[lane]);
        const bool same = std::isnan(want) ? std::isnan(got[lane])
                                           : std::bit_cast<uint32_t>(got[lane]) == std::bit_cast<uint32_t>(want);
        if (!same)
        {
            ADD_FAILURE() << "log(" << x[lane] << ") gave " << got[lane] << ", the library " << want;
            ++wrong;
        }
    }
    return wrong;
}
} // namespace

TEST(ExactMath, LogMatchesTheLibraryBitForBit)
{
    // Every 241st float from the smallest normal to the largest finite one: all table intervals
    // at every exponent, with many rounding cases; the lanes take the value, its neighbour and
    // values near 1, where the result is smallest.
    int wrong = 0;
    for (uint32_t bits = 0x00800000u; bits < 0x7f800000u && wrong < 8; bits += 241)
    {
        const float x = std::bit_cast<float>(bits);
        const float nearOne = std::bit_cast<float>(0x3f800000u + (bits & 0xfffffu) - 0x80000u);
        wrong += logMismatches(Float4(x, std::nextafter(x, 0.0f), nearOne, 1.0f));
    }
}

TEST(ExactMath, LogSpecialLanesFollowTheLibrary)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][4] = {
        { 0.0f, -0.0f, 1.0f, 2.0f },          // silence gives -inf beside normal lanes
        { -1.0f, -inf, nan, 0.5f },           // negatives and NaN: NaN
        { inf, 3.4028235e38f, 1.17549435e-38f, 1e-30f },
        { 1e-45f, 1e-39f, 0.0f, 7.0f },       // subnormals
    };
    for (const auto& c : cases)
        logMismatches(Float4(c[0], c[1], c[2], c[3]));
}

TEST(ExactMath, ExpMatchesTheLibraryBitForBitOverTheNoteRange)
{
    // Every float from -8 to 12 in steps of a few units in the last place, and a few more:
    // the range semitones x ln 2 / 12 covers, with many rounding cases of the last bit.
    for (uint32_t bits = std::bit_cast<uint32_t>(1e-30f); bits < std::bit_cast<uint32_t>(12.0f); bits += 997)
    {
        const float x = std::bit_cast<float>(bits);
        expectSameBitsAsLibrary(Float4(x, -x, x * 0.5f, -x * 0.75f));
    }
}

TEST(ExactMath, ExpSpecialLanesFollowTheLibrary)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][4] = {
        { 0.0f, -0.0f, 1.0f, -1.0f },
        { 88.0f, 88.7f, -87.5f, -103.0f },  // the library's slow path: overflow, underflow
        { inf, -inf, nan, 2.0f },
        { 1e-45f, -1e-45f, 1e-38f, 100.0f }, // denormals, and a special lane beside normal ones
    };
    for (const auto& c : cases)
        expectSameBitsAsLibrary(Float4(c[0], c[1], c[2], c[3]));
}

TEST(ExactMath, ExpInPlaceGivesExpLanesOfEveryVector)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Normal vectors around ones with special lanes, so that both paths meet in one run.
    alignas(16) float values[][4] = {
        { 0.0f, -0.5f, 1.25f, 3.0f }, { 88.0f, 1.0f, -103.0f, 2.0f }, { 5.5f, -7.0f, 0.1f, 11.0f },
        { inf, -inf, nan, 0.25f },    { -1e-45f, 1e-38f, 4.0f, -4.0f },
    };
    constexpr int count = int(std::size(values));
    float want[count][4];
    for (int k = 0; k < count; ++k)
        expLanes(Float4::load(values[k])).store(want[k]);
    expLanesInPlace(&values[0][0], count);
    for (int k = 0; k < count; ++k)
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(std::bit_cast<uint32_t>(values[k][lane]), std::bit_cast<uint32_t>(want[k][lane]))
                << "vector " << k << " lane " << lane;
    // An empty run writes nothing.
    expLanesInPlace(nullptr, 0);
}
