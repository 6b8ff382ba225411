#pragma once

// Block kernels on plain float arrays; count is a number of floats (4 per frame).

#include "engine/float4.h"

#include <cstring>

namespace velmora
{
// out[i] = x + in[i]
inline void addScalar(const float* in, float x, float* out, int count)
{
    int i = 0;
    const Float4 s(x);
    for (; i + 4 <= count; i += 4)
        (Float4::load(in + i) + s).store(out + i);
    for (; i < count; ++i)
        out[i] = x + in[i];
}

// out[i] = a[i] + b[i]
inline void addBlock(const float* a, const float* b, float* out, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        (Float4::load(a + i) + Float4::load(b + i)).store(out + i);
    for (; i < count; ++i)
        out[i] = a[i] + b[i];
}

// out[i] = in[i] * x
inline void scaleBlock(const float* in, float x, float* out, int count)
{
    int i = 0;
    const Float4 s(x);
    for (; i + 4 <= count; i += 4)
        (Float4::load(in + i) * s).store(out + i);
    for (; i < count; ++i)
        out[i] = in[i] * x;
}

// out[i] = x * a[i] + b[i]
inline void multiplyAddBlock(const float* a, float x, const float* b, float* out, int count)
{
    int i = 0;
    const Float4 s(x);
    for (; i + 4 <= count; i += 4)
        (s * Float4::load(a + i) + Float4::load(b + i)).store(out + i);
    for (; i < count; ++i)
        out[i] = x * a[i] + b[i];
}

// Zeroes one full block of maxBlockFrames frames.
inline void clearBlock(Float4* out) { std::memset(static_cast<void*>(out), 0, sizeof(Float4) * 512); }

inline Float4 selectBits(Float4 mask, Float4 a, Float4 b) { return select(mask, a, b); }

inline float selectIfNonZero(float x, float a, float b) { return x != 0.0f ? a : b; }

inline float* floats(Float4* frames) { return reinterpret_cast<float*>(frames); }
inline const float* floats(const Float4* frames) { return reinterpret_cast<const float*>(frames); }
} // namespace velmora
