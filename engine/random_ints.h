#pragma once
// The graph's integer generator: node seeds (noise, random CV, ladder noise, dither) and the
// arpeggiator's random steps. Each graph owns one (EngineTiming::seeds), so instances never share
// the process-wide state of the C library's rand, and a fixed seed gives a repeatable render.
//
// It is the additive-feedback generator of glibc's rand (x[i] = x[i-3] + x[i-31], seeded by the
// minimal-standard generator, first 310 outputs dropped): for a given seed it draws the very
// sequence rand draws after srand, so the noise keeps its level, spectrum and fixed-seed renders.

#include <cstdint>

namespace velmora
{
class RandomInts
{
public:
    RandomInts() { seed(1u); } // rand's sequence before any srand

    void seed(unsigned s)
    {
        int32_t word = s == 0u ? 1 : static_cast<int32_t>(s);
        state[0] = static_cast<uint32_t>(word);
        for (int i = 1; i < kDegree; ++i)
        {
            // 16807 * word mod (2^31 - 1) without overflowing 32 bits (Schrage's method).
            const int32_t hi = word / 127773;
            const int32_t lo = word % 127773;
            word = 16807 * lo - 2836 * hi;
            if (word < 0)
                word += 2147483647;
            state[i] = static_cast<uint32_t>(word);
        }
        front = kSeparation;
        rear = 0;
        for (int i = 0; i < 10 * kDegree; ++i)
            next();
    }

    // 0 .. 2^31 - 1, as rand returns.
    int next()
    {
        state[front] += state[rear];
        const int result = static_cast<int>(state[front] >> 1);
        if (++front == kDegree)
            front = 0;
        if (++rear == kDegree)
            rear = 0;
        return result;
    }

private:
    static constexpr int kDegree = 31;
    static constexpr int kSeparation = 3;
    uint32_t state[kDegree] {};
    int front = kSeparation;
    int rear = 0;
};
} // namespace velmora
