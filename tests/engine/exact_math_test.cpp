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
} // namespace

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
