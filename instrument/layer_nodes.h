#pragma once
// One layer's nodes as data: where each sits (first port, node slot) and what it is, in build
// order. The values are layer 1's ("Synth 1"); layer 2 adds kLayerPortOffset to every port,
// kLayerNodeOffset to every node slot and kLayerParamNodeOffset to every parameter slot. The
// switches re-patch through these first ports plus the nodes' own port enums.
// Build order is the order the graph lists the nodes and numbers the parameters: keep it.

#include "nodes/attenuators.h"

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

enum class LayerPart
{
    dualOscillator, // the two main oscillators
    subOscillator,
    noise,
    channeler,       // lane router; `arg` is its mode
    splitter,        // one value fanned out to several inputs
    attenuator,      // `arg` is its level law
    panSpread,
    subMapper,       // sub waveform number -> oscillator wave
    accent,          // re-weights the layer's accent targets
    adsr,
    dahdsr,
    sharedLadder,    // built once, with layer 1, under its own name; `arg` 0 low-pass, 1 high-pass
    svf,
    crossover,
    vca,
    effectChanneler, // named after the layer's effect; `arg` is its mode
    effect,          // layer 1 the delay, layer 2 the chorus
    saturation,
    random,
    parameter,       // internal stepped parameter; range in the last four columns
};

struct LayerNodeRow
{
    LayerPart part;
    const char* name; // after "synth1" / "synth2" (and the effect's name for effect rows)
    int firstPort;    // parameters: their output port
    int slot;         // node slot; parameters: parameter node slot
    int arg = 0;
    float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
    int steps = 0;
};

// clang-format off
inline constexpr LayerNodeRow kLayerNodeRows[] = {
    { LayerPart::dualOscillator, "Vco0", LayerPort::vco, 234 },
    { LayerPart::channeler, "Vco0Channeler", LayerPort::vco0Channeler, 235, 3 },
    { LayerPart::channeler, "Vco1Channeler", LayerPort::vco1Channeler, 236, 4 },
    { LayerPart::noise, "Noise", LayerPort::noise, 237 },
    { LayerPart::subOscillator, "Sub", LayerPort::sub, 238 },
    { LayerPart::parameter, "Osc2Octave", LayerPort::osc2Octave, 22, 0, 3.0f, 5.0f, 3.0f, 3 },
    { LayerPart::parameter, "SubOctave", LayerPort::subOctave, 28, 0, 1.0f, 2.0f, 2.0f, 2 },
    { LayerPart::splitter, "FreqSplitter", LayerPort::freqSplitter, 246 },
    { LayerPart::splitter, "DetuneSplitter", LayerPort::detuneSplitter, 247 },
    { LayerPart::splitter, "WaveSplitter", LayerPort::waveSplitter, 248 },
    { LayerPart::splitter, "WidthSplitter", LayerPort::widthSplitter, 249 },
    { LayerPart::attenuator, "VcoAmp", LayerPort::vcoAmp, 239, AttenuatorNode::positive },
    { LayerPart::panSpread, "OscSpread", LayerPort::oscSpread, 241 },
    { LayerPart::splitter, "Submixer", LayerPort::submixer, 251 },
    { LayerPart::channeler, "SubChanneler", LayerPort::subChanneler, 242, 5 },
    { LayerPart::channeler, "PitchCtrlChanneler", LayerPort::pitchCtrlChanneler, 250, 5 },
    { LayerPart::subMapper, "SubMapper", LayerPort::subMapper, 243 },
    { LayerPart::channeler, "AccentChanneler", LayerPort::accentChanneler, 244, 5 },
    { LayerPart::accent, "AccentController", LayerPort::accentController, 245 },
    { LayerPart::attenuator, "NoiseSubAmp", LayerPort::noiseSubAmp, 240, AttenuatorNode::positive },
    { LayerPart::adsr, "FilterADSR", LayerPort::filterEnvelope, 253 },
    { LayerPart::attenuator, "LowpassEGAtten", LayerPort::lowpassEgAtten, 254, AttenuatorNode::linear },
    { LayerPart::sharedLadder, "synthLpfNode", kLowPassFirstPort, 217, 0 },
    { LayerPart::sharedLadder, "synthHpfNode", kHighPassFirstPort, 218, 1 },
    { LayerPart::svf, "SubSvfNode", LayerPort::subSvf, 252 },
    { LayerPart::parameter, "SubFilterMode", LayerPort::subFilterMode, 58, 0, 0.0f, 2.0f, 0.0f, 3 },
    { LayerPart::crossover, "CrossoverNode", LayerPort::crossover, 255 },
    { LayerPart::adsr, "VolumeADSR", LayerPort::volumeEnvelope, 262 },
    { LayerPart::vca, "VcaNode", LayerPort::vca, 261 },
    { LayerPart::dahdsr, "ModEnv", LayerPort::modEnvelope, 263 },
    { LayerPart::effectChanneler, "InChannelerNode", LayerPort::effectIn, 258, 9 },
    { LayerPart::effect, "Node", LayerPort::effect, 257 },
    { LayerPart::effectChanneler, "OutChannelerNode", LayerPort::effectOut, 259, 10 },
    { LayerPart::saturation, "SaturationNode", LayerPort::saturation, 256 },
    { LayerPart::random, "Random1Node", LayerPort::random1, 264 },
    { LayerPart::random, "Random2Node", LayerPort::random2, 265 },
};
// clang-format on
} // namespace velmora
