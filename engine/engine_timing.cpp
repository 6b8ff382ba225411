#include "engine/engine_timing.h"

namespace velmora
{
void EngineTiming::update()
{
    if (sampleRate != lastSampleRate)
        rateChanged = 1;

    samples300s = static_cast<int32_t>(sampleRate * 300.0f);
    samples10ms = static_cast<int32_t>(sampleRate * 0.01f);
    lastSampleRate = sampleRate;
    sampleRateInverse = 1.0f / sampleRate;
    oversampledRate = static_cast<float>(oversampling) * sampleRate;
    referenceRate = static_cast<float>(oversampling) * 44100.0f;
    oversampledRateInverse = 1.0f / oversampledRate;
    piOverRate = 3.1415927f * oversampledRateInverse;
    piOverRate400 = 400.0f * piOverRate;
    piOverRate400Inverse = 1.0f / piOverRate400;

    if (rateChanged == 0 && blockFrames != 0)
        return;

    const int32_t n = hostBlockSize * oversampling;
    int32_t frames = n;
    if (n >= 512)
        frames = 512;
    else if (n >= 256)
        frames = 256;
    else if (n >= 128)
        frames = 128;
    else if (n >= 64)
        frames = 64;
    // A negative request renders nothing rather than indexing backwards.
    if (frames < 0)
        frames = 0;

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
    hostBlockTicks = hostBlockSize <= 256 ? 10 : ((hostBlockSize + 255) / 256) * 10;
}
} // namespace velmora
