#include "engine/float4.h"

#include <cmath>

namespace velmora
{
namespace
{
thread_local Int4 randomState { randomFloat4Seeds[0], randomFloat4Seeds[1], randomFloat4Seeds[2],
                                randomFloat4Seeds[3] };
} // namespace

Float4 randomFloat4() { return lcgNext(randomState); }

void resetRandomFloat4()
{
    randomState = Int4(randomFloat4Seeds[0], randomFloat4Seeds[1], randomFloat4Seeds[2], randomFloat4Seeds[3]);
}

float noteToFrequency(float note) { return noteZeroFrequency * std::exp(semitoneLogStep * note); }
} // namespace velmora
