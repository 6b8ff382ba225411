#pragma once

// std::exp on four lanes at once, with results bit-identical to the C library's scalar expf on
// every lane: the DSP needs it once per oversampled frame, where four separate library calls
// cost more than the rest of the frame.

#include "engine/float4.h"

namespace velmora
{
// std::exp of every lane. The C library's table-driven algorithm (32 entries, a cubic in double
// precision), with fused multiply-adds exactly where the library's own build for this processor
// has them. Lanes the library treats as special (|x| >= 88, infinities, NaN) go to std::exp; a
// library that disagrees on a probe set at start-up gets std::exp for every lane.
Float4 expLanes(Float4 x);
// expLanes of count vectors of four floats, in place: one dispatch for the whole run, and the
// exps overlap.
void expLanesInPlace(float* values, int count);

// std::log of every lane, bit-identical to the C library's scalar logf: its table-driven
// algorithm (16 entries, a cubic in double precision). Zeros give -inf; lanes the library treats
// apart (negative, subnormal, infinite, NaN) go to std::log; a library that disagrees on a probe
// set at start-up gets std::log for every lane.
Float4 logLanes(Float4 x);
} // namespace velmora
