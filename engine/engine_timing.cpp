#include "engine/engine_timing.h"
#include "engine/math_constants.h"

#include <cstdint>

namespace velmora
{
namespace
{
// Rates beyond this are not audio; it also keeps samples300s and rateFactor256 inside an int.
constexpr float maxSampleRate = 1.0e6f;
// Below one frame a second the inverses overflow; such a rate is taken for the default.
constexpr float minSampleRate = 1.0f;
constexpr float fallbackSampleRate = 44100.0f;
} // namespace

void EngineTiming::update()
{
    // A rate the host got wrong (NaN, infinite, zero, negative, absurd) must not reach the
    // float-to-int conversions below.
    if (!(sampleRate >= minSampleRate))
        sampleRate = fallbackSampleRate;
    else if (!(sampleRate <= maxSampleRate))
        sampleRate = maxSampleRate;

    if (sampleRate != lastSampleRate)
        rateChanged = 1;

    samples300s = static_cast<int32_t>(sampleRate * 300.0f);
    samples10ms = static_cast<int32_t>(sampleRate * 0.01f);
    lastSampleRate = sampleRate;
    sampleRateInverse = 1.0f / sampleRate;
    oversampledRate = static_cast<float>(oversampling) * sampleRate;
    referenceRate = static_cast<float>(oversampling) * 44100.0f;
    oversampledRateInverse = 1.0f / oversampledRate;
    piOverRate = kPi * oversampledRateInverse;
    piOverRate400 = 400.0f * piOverRate;
    piOverRate400Inverse = 1.0f / piOverRate400;

    if (rateChanged == 0 && blockFrames != 0)
    {
        exactBlock = 0;
        return;
    }

    const int64_t n = static_cast<int64_t>(hostBlockSize) * oversampling;
    // A negative request renders nothing rather than indexing backwards.
    int32_t frames = n < 0 ? 0 : static_cast<int32_t>(n < 64 ? n : 64);
    if (n >= 512)
        frames = 512;
    else if (n >= 256)
        frames = 256;
    else if (n >= 128)
        frames = 128;
    else if (n >= 64)
        frames = 64;
    if (exactBlock != 0 && n > 0 && n <= maxBlockFrames)
        frames = static_cast<int32_t>(n);
    exactBlock = 0;

    previousBlockFrames = blockFrames;
    if (frames != blockFrames)
    {
        blockFrames = frames;
        blockBytes = frames * 16;
        hostFrames = frames / oversampling;
        blockFloats = frames * 4;
        hostFloats = hostFrames * 4;
        hostBytes = hostFrames * 16;
        blockFramesInverse = frames > 0 ? 1.0f / static_cast<float>(frames) : 0.0f;
    }
    rateFactor256 = static_cast<int32_t>(lastSampleRate * 256.0f * 2.2675737e-05f);
    rateChanged = 0;
    hostBlockTicks = hostBlockSize <= 256 ? 10 : static_cast<int32_t>((int64_t { hostBlockSize } + 255) / 256 * 10);
}
} // namespace velmora
