#include "nodes/ensemble.h"

#include "engine/math_constants.h"

#include <cmath>

namespace velmora
{
namespace
{
void condition(float* s, float x, float k)
{
    s[0] += (x - s[0]) * k;
    const float s2 = s[1] + (s[0] - s[1]) * k;
    s[2] += ((s[1] + s2) - s[3] - s[2]) * k;
    s[1] = s2;
    s[3] += s[2] * k;
}

void copyCoefficients(Biquad& to, const Biquad& from)
{
    to.a1 = from.a1;
    to.a2 = from.a2;
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
}
} // namespace

void EnsembleModel::build(EnsembleSettings& settings, float fs0)
{
    if (!(fs0 >= 1000.0f && fs0 <= 1.0e6f))  // a construction rate outside audio rates
        fs0 = 44100.0f;
    sampleRate = fs0;
    lfoPhase = 0.0f;
    mainGain = 1.0f;
    bleedGain = 1.0f;
    widthGain = 1.0f;
    for (int i = 0; i < 4; ++i)
        inputStagesA[i] = inputStagesB[i] = 0.0f;
    inputCoefficient = fs0 > 64000.0f ? 33290.0f / fs0 + 0.029f : 19051.0f / fs0 + 0.24f;

    const int mode = settings.mode == 0 ? 0 : 1;
    const int variant = settings.variant >= 0 && settings.variant < 10 ? settings.variant : 9;
    centerDelay = ensembleTable[mode][0][variant] * fs0;
    delaySwing = (ensembleTable[mode][1][variant] - ensembleTable[mode][0][variant]) * fs0;
    lfoIncrement = settings.rate / (2.0f * fs0);
    weightDirect = (settings.width + 1.0f) * 0.5f;
    weightCross = 0.5f - settings.width * 0.5f;
    level = settings.level;

    lowShelfA = Biquad {};
    highShelfA = Biquad {};
    settings.lowShelf.setSampleRate(fs0);
    settings.highShelf.setSampleRate(fs0);
    designFilter(lowShelfA, settings.lowShelf);
    designFilter(highShelfA, settings.highShelf);
    lowShelfB = Biquad {};
    highShelfB = Biquad {};
    copyCoefficients(lowShelfB, lowShelfA);
    copyCoefficients(highShelfB, highShelfA);

    InterpolatingDelayLine::Config config;
    config.sampleRateTarget = fs0;
    config.lengthTarget = uint64_t(std::lroundf(0.012f * fs0) + 1);
    config.resize = 1;
    config.kind = kInterpolateHermite;
    lineA.configure(config);
    lineB.configure(config);
    positionA = positionB = 0.0f;
    const float a = 200.0f / fs0;
    positionCoefficient = ((a * a - a) * 17.7f + kTwoPi) * a;
}

void EnsembleModel::update(const EnsembleSettings& settings)
{
    mainGain = 1.2f;
    bleedGain = 0.2f;
    if ((settings.mode == 0 || settings.mode == 1) && settings.variant >= 0 && settings.variant < 10)
    {
        const float shortest = ensembleTable[settings.mode][0][settings.variant];
        const float longest = ensembleTable[settings.mode][1][settings.variant];
        centerDelay = shortest * sampleRate;
        delaySwing = sampleRate * (longest - shortest);
    }
    // A rate that is not a number stands still rather than poisoning the phase.
    const float rate = settings.rate >= 0.0f ? settings.rate : 0.0f;
    lfoIncrement = 2.0f / ((sampleRate / rate) * 4.0f);
    if (!(lfoIncrement >= 0.0f) || !std::isfinite(lfoIncrement))
        lfoIncrement = 0.0f;
    weightDirect = (settings.width + 1.0f) * 0.5f;
    weightCross = 0.5f - settings.width * 0.5f;
    widthGain = 2.0f - settings.width;
    level = settings.level;
}

EnsembleModel::Output EnsembleModel::processFrame(float xA, float xB)
{
    lfoPhase += lfoIncrement;
    if (lfoPhase > 1.0f)
    {
        lfoPhase -= 2.0f;
        if (lfoPhase > 1.0f)  // an increment above 2 (a very fast rate) must not run away
            lfoPhase = std::fmod(lfoPhase + 1.0f, 2.0f) - 1.0f;
    }
    const float t = std::fabs(lfoPhase);
    const float c = positionCoefficient;
    positionA += ((delaySwing * t + centerDelay) - positionA) * c;
    positionB += ((delaySwing * (1.0f - t) + centerDelay) - positionB) * c;

    const float a = lineA.read(positionA);
    const float b = lineB.read(positionB);
    const float zA = highShelfA.process(lowShelfA.process(mainGain * a - bleedGain * b));
    const float zB = highShelfB.process(lowShelfB.process(mainGain * b - bleedGain * a));

    condition(inputStagesA, xA, inputCoefficient);
    condition(inputStagesB, xB, inputCoefficient);
    lineA.push(inputStagesA[3]);
    lineB.push(inputStagesB[3]);

    const float gain = widthGain * level;
    return { (zA * weightDirect + zB * weightCross) * gain, (zB * weightDirect + zA * weightCross) * gain };
}
} // namespace velmora
