/*
 * Turns a note number into hertz on an exponential scale.
 */
#include "engine/float4.h"

#include <cmath>

namespace velmora
{
// Twelve notes up doubles it: 81 gives about 880.
float noteToFrequency(float note) { return noteZeroFrequency * std::exp(semitoneLogStep * note); }
} // namespace velmora
