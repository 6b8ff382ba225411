#include "engine/random_ints.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora;

// The graph's generator draws the C library's sequence, so fixed-seed renders keep their noise.
TEST(RandomInts, DrawsTheCLibrarySequenceForEachSeed)
{
    for (unsigned seed : { 0u, 1u, 7u, 1234u, 0x80000000u, 0xffffffffu })
    {
        RandomInts ours;
        ours.seed(seed);
        std::srand(seed);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(ours.next(), std::rand()) << "seed " << seed << " draw " << i;
    }
}

TEST(RandomInts, UnseededMatchesSeedOne)
{
    RandomInts unseeded, one;
    one.seed(1u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(unseeded.next(), one.next());
}
