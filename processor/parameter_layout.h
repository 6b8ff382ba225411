#pragma once
// The host's view of the instrument: one parameter per graph descriptor, in descriptor order,
// then the processor's own nineteen (discrete switches, keyboard hold and correction).

#include "engine/param_descriptors.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmora
{
// ---- the processor's own parameters ----

enum class ProcessorParamKind
{
    choice, // integer 0..2 with value texts
    toggle, // boolean, "On" / "Off"
    number, // float 0..1, the framework's own texts
};

enum class ChoiceTexts
{
    none,
    legatoMode,    // "Retrig", "Legato", "Add"
    filterOrder,   // "Serial", "Parallel", "HPF Noise"
    subFilterMode, // "Hipass", "Bandpass", "Lowpass"
    osc2Octave,    // "+2", "+1", "0"
    subOctave,     // "-1", "-1 Linked", "-2"
};

struct ProcessorParamRow
{
    const char* id;
    const char* name;
    ProcessorParamKind kind;
    float defaultValue;
    ChoiceTexts texts;
};

inline constexpr int kNumProcessorParams = 19;
inline constexpr int kNumGraphHostParams = 154;
inline constexpr int kNumHostParams = kNumGraphHostParams + kNumProcessorParams;

// clang-format off
inline constexpr ProcessorParamRow kProcessorParamRows[kNumProcessorParams] = {
    { "synth1LegatoMode", "Synth 1 Legato Mode", ProcessorParamKind::choice, 0.0f, ChoiceTexts::legatoMode },
    { "synth2LegatoMode", "Synth 2 Legato Mode", ProcessorParamKind::choice, 0.0f, ChoiceTexts::legatoMode },
    { "synth1FilterOrder", "Synth 1 Filter Order", ProcessorParamKind::choice, 0.0f, ChoiceTexts::filterOrder },
    { "synth2FilterOrder", "Synth 2 Filter Order", ProcessorParamKind::choice, 0.0f, ChoiceTexts::filterOrder },
    { "synth1OscCrossoverEnabled", "Synth 1 Osc Crossover Enabled", ProcessorParamKind::toggle, 0.0f, ChoiceTexts::none },
    { "synth2OscCrossoverEnabled", "Synth 2 Osc Crossover Enabled", ProcessorParamKind::toggle, 0.0f, ChoiceTexts::none },
    { "synth1SubFilterMode", "Synth 1 Sub Filter Mode", ProcessorParamKind::choice, 2.0f, ChoiceTexts::subFilterMode },
    { "synth2SubFilterMode", "Synth 2 Sub Filter Mode", ProcessorParamKind::choice, 2.0f, ChoiceTexts::subFilterMode },
    { "synth1Osc2Octave", "Synth 1 Osc 2 Octave", ProcessorParamKind::choice, 2.0f, ChoiceTexts::osc2Octave },
    { "synth2Osc2Octave", "Synth 2 Osc 2 Octave", ProcessorParamKind::choice, 2.0f, ChoiceTexts::osc2Octave },
    { "synth1SubOctave", "Synth 1 Sub Octave", ProcessorParamKind::choice, 2.0f, ChoiceTexts::subOctave },
    { "synth2SubOctave", "Synth 2 Sub Octave", ProcessorParamKind::choice, 2.0f, ChoiceTexts::subOctave },
    { "synth1Accent", "Synth 1 Accent", ProcessorParamKind::toggle, 0.0f, ChoiceTexts::none },
    { "synth2Accent", "Synth 2 Accent", ProcessorParamKind::toggle, 0.0f, ChoiceTexts::none },
    { "synth1DelayStereo", "Synth 1 Delay Stereo", ProcessorParamKind::toggle, 0.0f, ChoiceTexts::none },
    { "synth2ChorusExpand", "Synth 2 Chorus Expand", ProcessorParamKind::toggle, 0.0f, ChoiceTexts::none },
    { "compEnabled", "Compressor Enabled", ProcessorParamKind::toggle, 0.0f, ChoiceTexts::none },
    { "syn_hold_t", "Keyboard Hold", ProcessorParamKind::number, 0.0f, ChoiceTexts::none },
    { "keyboardCorrection", "Keyboard Correction", ProcessorParamKind::number, 1.0f, ChoiceTexts::none },
};
// clang-format on

// Value text of a choice; "" for a value outside 0..2.
juce::String choiceValueText(ChoiceTexts texts, int value);
// A word that names a choice's value besides its texts ("noise" for "HPF Noise", "link" for
// "-1 Linked"), letter case aside; nothing for any other text.
std::optional<int> choiceKeyword(ChoiceTexts texts, const juce::String& text);

// ---- texts typed for switches and choices ----
// One rule for every parameter with a few named values (the graph's steps and toggles, the
// processor's choices and switches), wherever a text is typed: a host's field, the editor, the
// render tool. Surrounding blanks aside and letter case aside (A-Z, the same under every locale):
// 1. one of the texts the parameter shows names its value;
// 2. else a keyword of the parameter's own ("saw", "sqr", "s/h", "noise"), never a number;
// 3. else the start of exactly one of its texts ("tri", "-1 L", "par").
// Anything else (a typo, a number that is none of its texts, a start of several) names nothing.
bool takesSwitchTexts(const juce::RangedAudioParameter& parameter);
// The normalised value a switch's text names, or nothing.
std::optional<float> switchValueForText(const juce::RangedAudioParameter& parameter, const juce::String& text);

// ---- host parameters made from graph descriptors ----
// Texts come from the descriptor. A text the descriptor cannot read (or reads as a value that
// is not finite) keeps the parameter's current value, and so does a switch's text that names no
// value; a number outside the range is limited to it. Every text a parameter shows reads back
// as a value that shows the same text, and a typed number, however it is spelt, lands on a value
// that shows that number whenever one does ("1000" shows "1000.00 Hz"). Nothing thrown by a
// descriptor's text function reaches the host.

class GraphFloatParameter final : public juce::AudioParameterFloat
{
public:
    explicit GraphFloatParameter(const FloatParamDescriptor& descriptor);
    const FloatParamDescriptor& descriptor;

private:
    juce::String getText(float normalised, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    // True when the value, held as the plain value the parameter keeps, still shows its text.
    bool keepsText(float normalised) const;
};

// Stepped: it tells the host its positions (the framework's integer parameter calls itself
// continuous, and a host would draw a knob and glide automation between positions).
class GraphIntParameter final : public juce::AudioParameterInt
{
public:
    explicit GraphIntParameter(const SteppedParamDescriptor& descriptor);
    const SteppedParamDescriptor& descriptor;
    bool isDiscrete() const override { return true; }

private:
    juce::String getText(float normalised, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
};

class GraphBoolParameter final : public juce::AudioParameterBool
{
public:
    explicit GraphBoolParameter(const ToggleParamDescriptor& descriptor);
    const ToggleParamDescriptor& descriptor;

private:
    juce::String getText(float normalised, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
};

// The number a continuous parameter reads from a typed text before its range limits it (finite),
// or nothing when it reads none; for texts a tool must refuse rather than have limited. No curve
// limits it first: "100 s" for an attack that reaches 10 s reads above the range.
std::optional<double> typedValueBeforeLimits(const juce::RangedAudioParameter& parameter, const juce::String& text);

// One host parameter per descriptor, in list order; a descriptor of an unknown kind is passed
// over. The parameters refer to the descriptors, which must outlive them.
juce::AudioProcessorValueTreeState::ParameterLayout
addGraphParameters(const std::vector<std::unique_ptr<ParamDescriptor>>& descriptors);

// Appends the nineteen processor parameters in table order.
void addProcessorParameters(juce::AudioProcessorValueTreeState::ParameterLayout& layout);
} // namespace velmora
