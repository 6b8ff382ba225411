#pragma once

// The circle constants every node shares, as the float values the DSP code computes with
// (one spelling, so two nodes can never round pi differently).

namespace velmora
{
inline constexpr float kPi = 3.14159265358979f;
inline constexpr float kTwoPi = 6.28318530717959f;
inline constexpr float kInverseTwoPi = 0.159154943091895f; // 1 / (2 pi)

static_assert(kTwoPi == 2.0f * kPi);
} // namespace velmora
