#pragma once
// Where one layer's nodes sit: the first port of each, for layer 1 ("Synth 1"); layer 2's sit
// kLayerPortOffset ports further on. The switches re-patch through these first ports plus the
// nodes' own port enums.

namespace velmora
{
// The two ladders both layers share; each carries layer 1 on its "1" ports, layer 2 on its "2" ports.
inline constexpr int kLowPassFirstPort = 28;
inline constexpr int kHighPassFirstPort = 39;

struct LayerPort
{
    enum : int
    {
        osc2Octave = 58, // parameter outputs
        subOctave = 64,
        subFilterMode = 80,
        vco = 128,
        vco0Channeler = 141,
        vco1Channeler = 143,
        sub = 145,
        noise = 157,
        freqSplitter = 161,
        detuneSplitter = 163,
        waveSplitter = 165,
        widthSplitter = 167,
        pitchCtrlChanneler = 169,
        vcoAmp = 171,
        noiseSubAmp = 180,
        oscSpread = 189,
        submixer = 193,
        subChanneler = 195,
        subMapper = 197,
        accentChanneler = 199,
        accentController = 201,
        subSvf = 202,
        crossover = 208,
        vca = 214,
        volumeEnvelope = 221,
        filterEnvelope = 229,
        modEnvelope = 237,
        random1 = 274,
        random2 = 280,
        lowpassEgAtten = 286,
        saturation = 295,
        effect = 299, // layer 1 the delay, layer 2 the chorus
        effectIn = 307,
        effectOut = 309,
    };
};

} // namespace velmora
