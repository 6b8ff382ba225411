#include "editor/synth_panel.h"

#include "lookandfeel/velmora_art.h"
#include "processor/velmora_processor.h"

namespace velmora
{
namespace
{
juce::Image knobFace(char face)
{
    return art::getImage(face == 'A' ? "knobFaceA" : face == 'B' ? "knobFaceB" : "knobFaceC");
}

juce::NormalisableRange<double> knobRange(const juce::String& suffix)
{
    // Ranges until the binding replaces them with the parameter's own.
    constexpr double semitones7 = 7.0 / 12.0;
    if (suffix == "NoiseLevel")
        return { 0.0, static_cast<double>(0.3f) };
    if (suffix == "OscFreq" || suffix == "Osc2Detune")
        return { -semitones7, semitones7 };
    if (suffix == "LowPassCutoff" || suffix == "HighPassCutoff" || suffix == "SubCutoff")
        return { static_cast<double>(0.3f), 1.0 };
    return { 0.0, 1.0 };
}

struct SwitchRow
{
    const char* suffix;
    int x, y, help;
    std::array<juce::Point<int>, 3> leds;
    bool countsFromBottom;
};

const SwitchRow switchRows[] = {
    { "LegatoMode", 107, 550, 2, { { { 178, 551 }, { 178, 575 }, { 178, 599 } } }, false },
    { "Osc2Octave", 348, 402, 8, { { { 418, 402 }, { 418, 425 }, { 418, 449 } } }, true },
    { "SubOctave", 707, 851, 16, { { { 777, 850 }, { 777, 873 }, { 777, 898 } } }, false },
    { "SubFilterMode", 1787, 852, 30, { { { 1857, 851 }, { 1857, 874 }, { 1857, 899 } } }, true },
    { "FilterOrder", 1787, 222, 31, { { { 1857, 221 }, { 1857, 245 }, { 1857, 269 } } }, false },
};

struct ToggleRow
{
    const char* suffix;
    int x, y, help;
};

const ToggleRow toggleRows[] = {
    { "OscCrossoverEnabled", 1834, 551, 33 },
    { "OscHardSync", 573, 402, 9 },
    { "OscKeyReset", 754, 402, 10 },
    { "Accent", 154, 850, 4 },
};

struct SnapRow
{
    const char* suffix;
    int steps, firstFrame, framesPerStep;
    double low, high;
    int x, y, help;
};

const SnapRow snapRows[] = {
    { "OscWave", 5, 25, 13, 1.0, 5.0, 553, 530, 12 },
    { "SubWave", 3, 39, 25, 1.0, 3.0, 553, 831, 15 },
};

struct OverlayRow
{
    juce::Rectangle<int> bounds;
    const char* art;
    const char* control;
};

const OverlayRow overlayRows[] = {
    { { 52, 491, 141, 158 }, "overlayLegatoMode", "LegatoMode" },
    { { 120, 773, 117, 166 }, "overlayAccent", "Accent" },
    { { 312, 330, 112, 152 }, "overlayOsc2Octave", "Osc2Octave" },
    { { 533, 314, 122, 171 }, "overlayOscHardSync", "OscHardSync" },
    { { 718, 315, 117, 169 }, "overlayOscKeyReset", "OscKeyReset" },
    { { 669, 777, 130, 158 }, "overlaySubOctave", "SubOctave" },
    { { 1763, 159, 104, 142 }, "overlayFilterOrder", "FilterOrder" },
    { { 1799, 475, 122, 157 }, "overlayOscCrossoverEnabled", "OscCrossoverEnabled" },
    { { 1746, 773, 131, 163 }, "overlaySubFilterMode", "SubFilterMode" },
};

const char* const sliderBindOrder[] = {
    "NoiseColor", "Osc1Level", "Osc2Level", "NoiseLevel", "SubLevel", "OscFreq", "Osc2Detune", "Glide",
    "LegatoMode", "OscSpread", "Osc2Phase", "OscDutyCycle", "LowPassCutoff", "LowPassRes", "LowPassEGAmt",
    "HighPassCutoff", "HighPassRes", "HighPassEGAmt", "OscCrossover", "SubCutoff", "SubRes", "SubEGAmt",
    "OscWave", "SubWave", "SubPhase", "Osc2Octave", "FilterOrder", "SubOctave", "SubFilterMode",
};

const char* const buttonBindOrder[] = { "OscHardSync", "OscKeyReset", "OscCrossoverEnabled", "Accent" };

const char* const learnOrder[] = {
    "NoiseColor", "Osc1Level", "Osc2Level", "NoiseLevel", "SubLevel", "OscFreq", "Osc2Detune", "Glide",
    "OscSpread", "Osc2Phase", "OscDutyCycle", "LowPassCutoff", "LowPassRes", "LowPassEGAmt", "HighPassCutoff",
    "HighPassRes", "HighPassEGAmt", "OscCrossover", "SubCutoff", "SubRes", "SubEGAmt", "OscWave", "SubWave",
    "SubPhase", "Accent", "OscHardSync", "OscKeyReset", "OscCrossoverEnabled",
};
} // namespace

const std::vector<SynthPanel::KnobRow>& SynthPanel::knobTable()
{
    static const std::vector<KnobRow> rows = {
        { "NoiseColor", 'A', 133, 231, 1, 158, 421, 0 },
        { "Osc1Level", 'A', 974, 231, 17, 174, 437, 0 },
        { "Osc2Level", 'B', 974, 431, 18, 175, 438, 0 },
        { "NoiseLevel", 'A', 974, 630, 19, 183, 446, 0 },
        { "SubLevel", 'B', 974, 831, 20, 184, 447, 0 },
        { "OscSpread", 'B', 133, 694, 3, 191, 454, 0 },
        { "OscFreq", 'C', 373, 231, 5, 161, 424, 5 },
        { "Osc2Detune", 'C', 553, 231, 6, 163, 426, 6 },
        { "Glide", 'B', 733, 231, 7, -1, -1, 0 },
        { "Osc2Phase", 'C', 373, 530, 11, 134, 397, 0 },
        { "OscDutyCycle", 'A', 733, 530, 13, 167, 430, 0 },
        { "LowPassEGAmt", 'B', 1573, 231, 23, 289, 552, 2 },
        { "LowPassCutoff", 'C', 1213, 231, 21, 35, 36, 0 },
        { "LowPassRes", 'C', 1393, 231, 22, 33, 34, 7 },
        { "HighPassEGAmt", 'B', 1573, 530, 26, 290, 553, 2 },
        { "HighPassCutoff", 'C', 1213, 530, 24, 46, 47, 0 },
        { "HighPassRes", 'C', 1393, 530, 25, 44, 45, 8 },
        { "OscCrossover", 'B', 1815, 384, 32, 210, 473, 0 },
        { "SubEGAmt", 'B', 1573, 831, 29, 291, 554, 2 },
        { "SubCutoff", 'B', 1213, 831, 27, 206, 469, 0 },
        { "SubRes", 'B', 1393, 831, 28, 204, 467, 9 },
        { "SubPhase", 'B', 373, 831, 14, 149, 412, 0 },
    };
    return rows;
}

SynthPanel::SynthPanel(PanelHost& host, VelmoraProcessor& processor, const juce::String& name,
                       const juce::String& layerPrefix)
    : LayerPanel(name, host, processor), modMatrix(getModMatrix()), prefix(layerPrefix), isLayer2(layerPrefix == "synth2" ? 1 : 0)
{
    const auto switchA = art::getImage("switchThreeStage1");
    const auto switchB = art::getImage("switchThreeStage2");
    const auto switchC = art::getImage("switchThreeStage3");
    const auto toggleStrip = art::getImage("toggle");
    const auto ledStrip = art::getImage("ledStrip");
    const auto ledGlow = art::getImage("ledGlow");

    for (const auto& row : knobTable())
    {
        modKnobs.push_back(std::make_unique<ZNJuceKnobMod>(knobFace(row.face), knobRange(row.suffix), this, quickHelp(),
                                                           row.help, modMatrix));
        controls[row.suffix] = modKnobs.back().get();
    }
    for (const auto& row : switchRows)
    {
        auto group = std::make_unique<SwitchGroup>();
        group->suffix = row.suffix;
        group->control = std::make_unique<ZNJuceButtonThreeStage>(switchA, switchB, switchC, getUndoManager(), this, this,
                                                                  quickHelp(), row.help);
        group->bounds = { row.x, row.y, 60, 60 };
        group->ledPositions = row.leds;
        group->countsFromBottom = row.countsFromBottom;
        for (auto& led : group->leds)
            led = std::make_unique<ZNJuceLedGlow>(ledStrip, ledGlow, 2);
        controls[row.suffix] = group->control.get();
        switches.push_back(std::move(group));
    }
    for (const auto& row : toggleRows)
    {
        toggles.push_back(std::make_unique<ZNJuceButtonToggle>(toggleStrip, this, quickHelp(), row.help));
        toggleBounds.push_back({ row.x, row.y, 60, 60 });
        controls[row.suffix] = toggles.back().get();
    }
    for (const auto& row : snapRows)
    {
        snaps.push_back(std::make_unique<ZNJuceKnobSnap>(art::getImage("knobFaceB"), row.steps, row.firstFrame,
                                                         row.framesPerStep,
                                                         juce::NormalisableRange<double>(row.low, row.high, 1.0), this,
                                                         quickHelp(), row.help));
        snapBounds.push_back({ row.x, row.y, 100, 100 });
        controls[row.suffix] = snaps.back().get();
    }
    for (const auto& row : overlayRows)
        overlays.push_back({ std::make_unique<juce::ImageComponent>(), row.bounds, row.art, row.control });

    for (const char* suffix : sliderBindOrder)
    {
        auto* c = controls[suffix];
        if (auto* modKnob = dynamic_cast<ZNJuceKnobMod*>(c))
            addSlider(prefix + suffix, &modKnob->getKnob());
        else if (auto* slider = dynamic_cast<juce::Slider*>(c))
            addSlider(prefix + suffix, slider);
    }
    for (const char* suffix : buttonBindOrder)
        addButton(prefix + suffix, dynamic_cast<juce::Button*>(controls[suffix]));

    addAndMakeVisible(background);
    background.setInterceptsMouseClicks(false, false);
    setPageBackground(background, isLayer2 != 0 ? "synth2" : "synth1");
    for (auto& overlay : overlays)
        addShownImage(*overlay.image, overlay.artName);
    for (auto& knob : modKnobs)
        addAndMakeVisible(*knob);
    for (auto& group : switches)
    {
        addAndMakeVisible(*group->control);
        for (auto& led : group->leds)
            addAndMakeVisible(*led);
    }
    for (auto& toggle : toggles)
        addAndMakeVisible(*toggle);
    for (auto& snap : snaps)
        addAndMakeVisible(*snap);

    for (size_t i = 0; i < knobTable().size(); ++i)
    {
        const auto& row = knobTable()[i];
        if (row.port1 >= 0)
            modKnobs[i]->setParameter(isLayer2 != 0 ? row.port2 : row.port1, row.curve);
    }

    resized();

    for (const char* suffix : learnOrder)
        registerLearnWidget(prefix + suffix, controls[suffix]);

    updateFromPreset();
}

SynthPanel::~SynthPanel() = default;

juce::Component* SynthPanel::getControl(const juce::String& suffix) const
{
    auto it = controls.find(suffix);
    return it != controls.end() ? it->second : nullptr;
}

ZNJuceKnobMod* SynthPanel::getModKnob(const juce::String& suffix) const
{
    return dynamic_cast<ZNJuceKnobMod*>(getControl(suffix));
}

ZNJuceButtonThreeStage* SynthPanel::getSwitch(const juce::String& suffix) const
{
    return dynamic_cast<ZNJuceButtonThreeStage*>(getControl(suffix));
}

SynthPanel::SwitchGroup* SynthPanel::findSwitch(const juce::String& suffix) const
{
    for (auto& group : switches)
        if (group->suffix == suffix)
            return group.get();
    return nullptr;
}

std::array<ZNJuceLedGlow*, 3> SynthPanel::getSwitchLeds(const juce::String& suffix) const
{
    std::array<ZNJuceLedGlow*, 3> leds {};
    if (auto* group = findSwitch(suffix))
        for (size_t i = 0; i < 3; ++i)
            leds[i] = group->leds[i].get();
    return leds;
}

int SynthPanel::litLed(const juce::String& suffix) const
{
    int lit = -1;
    const auto leds = getSwitchLeds(suffix);
    for (int i = 0; i < 3; ++i)
        if (leds[(size_t) i] != nullptr && leds[(size_t) i]->getLevel() > 0.5f)
        {
            if (lit != -1)
                return -1;
            lit = i;
        }
    return lit;
}

juce::ImageComponent* SynthPanel::getOverlay(int index) const
{
    return index >= 0 && index < (int) overlays.size() ? overlays[(size_t) index].image.get() : nullptr;
}

juce::String SynthPanel::suffixOf(const juce::Component* c) const
{
    for (const auto& [suffix, control] : controls)
        if (control == c)
            return suffix;
    return {};
}

void SynthPanel::resized()
{
    background.setBounds(getLocalBounds());
    for (auto& overlay : overlays)
        overlay.image->setBounds(overlay.bounds);
    for (size_t i = 0; i < knobTable().size(); ++i)
        placeModKnob(*modKnobs[i], knobTable()[i].x, knobTable()[i].y);
    for (auto& group : switches)
    {
        group->control->setBounds(group->bounds);
        for (size_t i = 0; i < 3; ++i)
            group->leds[i]->setBounds(group->ledPositions[i].x, group->ledPositions[i].y, 12, 12);
    }
    for (size_t i = 0; i < toggles.size(); ++i)
        toggles[i]->setBounds(toggleBounds[i]);
    for (size_t i = 0; i < snaps.size(); ++i)
        snaps[i]->setBounds(snapBounds[i]);
}

void SynthPanel::refresh()
{
    if (!isVisible())
        return;
    for (auto& knob : modKnobs)
        knob->updateModulation();
}

void SynthPanel::setLeds(SwitchGroup& group, int topIndex)
{
    for (int i = 0; i < 3; ++i)
        group.leds[(size_t) i]->setLevel(i == topIndex ? 1.0f : 0.0f);
}

void SynthPanel::updateFromPreset()
{
    auto* p = getVelmoraProcessor();
    if (p != nullptr)
    {
        const int layer = isLayer2;
        // Osc 2 octave and the sub filter mode are kept counted from the bottom LED.
        if (auto* g = findSwitch("LegatoMode"))
            setLeds(*g, p->getLegatoMode(layer));
        if (auto* g = findSwitch("SubFilterMode"))
            setLeds(*g, 2 - p->getSubFilterMode(layer));
        if (auto* g = findSwitch("Osc2Octave"))
            setLeds(*g, 2 - p->getOsc2Octave(layer));
        if (auto* g = findSwitch("FilterOrder"))
            setLeds(*g, p->getFilterOrder(layer));
        if (auto* g = findSwitch("SubOctave"))
            setLeds(*g, p->getSubOctave(layer));
    }
    updateOverlays();
}

void SynthPanel::updateOverlays()
{
    for (auto& overlay : overlays)
    {
        auto* c = getControl(overlay.control);
        bool released = true;
        if (auto* sw = dynamic_cast<ZNJuceButtonThreeStage*>(c))
            released = sw->getChildButton().getState() != juce::Button::buttonDown;
        else if (auto* button = dynamic_cast<juce::Button*>(c))
            released = !button->getToggleState();
        overlay.image->setVisible(released);
    }
}

void SynthPanel::setKnobPositionHighlight(bool on)
{
    applyKnobPositionHighlight(on);
}

void SynthPanel::sliderValueChanged(juce::Slider* s)
{
    valueChangedDuringGesture = true;
    for (auto& group : switches)
        if (group->control.get() == s)
        {
            // Every switch shows value 0 on its top LED.
            setLeds(*group, juce::jlimit(0, 2, static_cast<int>(s->getValue())));
            break;
        }
    echoControl(s);
}

void SynthPanel::sliderDragStarted(juce::Slider*)
{
    startGesture();
}

void SynthPanel::sliderDragEnded(juce::Slider* s)
{
    finishModulationGesture(s, false);
}

void SynthPanel::sliderReleasedWithRightButton(juce::Slider* s)
{
    rightButtonGesture = true;
    sliderDragEnded(s);
}

void SynthPanel::buttonClicked(juce::Button* b)
{
    echoControl(b);
}

void SynthPanel::buttonStateChanged(juce::Button*)
{
    updateOverlays();
}
} // namespace velmora
