#include "editor/controllers_panel.h"

#include "lookandfeel/velmora_art.h"
#include "processor/velmora_processor.h"

namespace velmora
{
namespace
{
juce::Image strip(char face)
{
    return art::getImage(face == 'A' ? "knobFaceA" : face == 'B' ? "knobFaceB" : "knobFaceC");
}

struct SnapRow
{
    const char* suffix;
    char face;
    int x, y;
};
const SnapRow snapRows[] = { { "Lfo1Wave", 'B', 414, 231 }, { "Lfo2Wave", 'B', 414, 530 }, { "Lfo3Wave", 'C', 414, 831 } };

struct ToggleRow
{
    const char* suffix;
    int x, y, help;
};
const ToggleRow toggleRows[] = {
    { "Lfo1Sync", 294, 211, 35 },     { "Lfo1KeyReset", 294, 311, 36 }, { "Lfo2Sync", 294, 511, 35 },
    { "Lfo2KeyReset", 294, 611, 36 }, { "Lfo3Sync", 294, 811, 35 },     { "Lfo3KeyReset", 294, 911, 36 },
    { "Random1Sync", 1774, 211, 54 }, { "Random1Slew", 1855, 211, 55 }, { "Random2Sync", 1774, 511, 54 },
    { "Random2Slew", 1855, 511, 55 },
};

const ToggleRow modeRows[] = { { "Random1Mode", 1774, 311, 56 }, { "Random2Mode", 1774, 611, 56 } };

const juce::Point<int> levelLedPositions[] = { { 113, 181 }, { 113, 481 }, { 113, 781 }, { 1614, 181 }, { 1614, 481 } };
const juce::Point<int> modeLedPositions[2][3] = { { { 1844, 311 }, { 1844, 334 }, { 1844, 357 } },
                                                  { { 1844, 611 }, { 1844, 634 }, { 1844, 657 } } };

struct SourceRow
{
    int x, y, port;
};
const SourceRow sourceRows[] = { { 704, 121, 255 },  { 704, 422, 264 },  { 704, 723, 273 },  { 1504, 121, 235 },
                                 { 1504, 422, 227 }, { 1915, 723, 245 }, { 1915, 121, 279 }, { 1915, 422, 285 } };

struct ImageRow
{
    const char* art;
    juce::Rectangle<int> bounds;
    const char* control;
    bool whileOn;
    bool threeStage;
};
const ImageRow imageRows[] = {
    { "scaleLfo1Sync", { 89, 205, 178, 162 }, "Lfo1Sync", true, false },
    { "scaleLfo2Sync", { 85, 505, 185, 162 }, "Lfo2Sync", true, false },
    { "scaleLfo3Sync", { 88, 805, 184, 163 }, "Lfo3Sync", true, false },
    { "scaleRandom1Sync", { 1592, 205, 181, 159 }, "Random1Sync", true, false },
    { "scaleRandom2Sync", { 1592, 505, 188, 171 }, "Random2Sync", true, false },
    { "backdropLfo1Sync", { 294, 210, 81, 80 }, "Lfo1Sync", false, false },
    { "backdropLfo1KeyReset", { 294, 310, 83, 82 }, "Lfo1KeyReset", false, false },
    { "backdropLfo2Sync", { 294, 510, 81, 82 }, "Lfo2Sync", false, false },
    { "backdropLfo2KeyReset", { 294, 610, 85, 87 }, "Lfo2KeyReset", false, false },
    { "backdropLfo3Sync", { 294, 810, 84, 83 }, "Lfo3Sync", false, false },
    { "backdropLfo3KeyReset", { 292, 911, 86, 83 }, "Lfo3KeyReset", false, false },
    { "backdropRandom1Sync", { 1774, 210, 81, 78 }, "Random1Sync", false, false },
    { "backdropRandom1Slew", { 1855, 210, 89, 82 }, "Random1Slew", false, false },
    { "backdropRandom1Mode", { 1774, 310, 84, 80 }, "Random1Mode", false, true },
    { "backdropRandom2Sync", { 1774, 510, 80, 80 }, "Random2Sync", false, false },
    { "backdropRandom2Slew", { 1854, 510, 94, 85 }, "Random2Slew", false, false },
    { "backdropRandom2Mode", { 1774, 610, 86, 81 }, "Random2Mode", false, true },
};

const char* const sliderBindOrder[] = {
    "AmpAttack",  "AmpDecay",  "AmpSustain",  "AmpRelease",  "FilterAttack", "FilterDecay", "FilterSustain",
    "FilterRelease", "ModDelay", "ModAttack", "ModHold", "ModDecay", "ModSustain", "ModRelease",
    "Lfo1Rate", "Lfo1Wave", "Lfo1Phase", "Lfo2Rate", "Lfo2Wave", "Lfo2Phase", "Lfo3Rate", "Lfo3Wave", "Lfo3Phase",
    "Random1Rate", "Random2Rate", "Random1Mode", "Random2Mode",
};
const char* const buttonBindOrder[] = { "Lfo1Sync", "Lfo1KeyReset", "Lfo2Sync", "Lfo2KeyReset", "Lfo3Sync",
                                        "Lfo3KeyReset", "Random1Sync", "Random2Sync", "Random1Slew", "Random2Slew" };
const char* const learnOrder[] = {
    "AmpAttack", "AmpDecay", "AmpSustain", "AmpRelease", "FilterAttack", "FilterDecay", "FilterSustain",
    "FilterRelease", "ModDelay", "ModAttack", "ModHold", "ModDecay", "ModSustain", "ModRelease",
    "Lfo1Rate", "Lfo1Wave", "Lfo1Phase", "Lfo1Sync", "Lfo1KeyReset", "Lfo2Rate", "Lfo2Wave", "Lfo2Phase", "Lfo2Sync",
    "Lfo2KeyReset", "Lfo3Rate", "Lfo3Wave", "Lfo3Phase", "Lfo3Sync", "Lfo3KeyReset", "Random1Rate", "Random2Rate",
    "Random1Sync", "Random2Sync", "Random1Slew", "Random2Slew", "Random1Mode", "Random2Mode",
};
} // namespace

const std::vector<ControllersPanel::KnobRow>& ControllersPanel::knobTable()
{
    static const std::vector<KnobRow> rows = {
        { "Lfo1Rate", 'A', 133, 231, 34, 254, 1 },      { "Lfo1Phase", 'A', 593, 231, 38, 249, 0 },
        { "Lfo2Rate", 'A', 133, 530, 34, 263, 1 },      { "Lfo2Phase", 'A', 593, 530, 38, 258, 0 },
        { "Lfo3Rate", 'C', 133, 831, 34, 272, 1 },      { "Lfo3Phase", 'C', 593, 831, 38, 267, 0 },
        { "FilterAttack", 'B', 834, 231, 39, 229, 0 },  { "FilterDecay", 'B', 1013, 231, 40, 230, 3 },
        { "FilterSustain", 'B', 1193, 231, 41, 232, 0 }, { "FilterRelease", 'A', 1374, 231, 42, 231, 4 },
        { "AmpAttack", 'B', 834, 530, 43, 221, 0 },     { "AmpDecay", 'B', 1013, 530, 44, 222, 3 },
        { "AmpSustain", 'B', 1193, 530, 45, 224, 0 },   { "AmpRelease", 'B', 1374, 530, 46, 223, 4 },
        { "ModDelay", 'C', 834, 831, 47, 237, 0 },      { "ModAttack", 'C', 1013, 831, 48, 238, 0 },
        { "ModHold", 'C', 1193, 831, 49, 239, 0 },      { "ModDecay", 'C', 1374, 831, 50, 240, 3 },
        { "ModSustain", 'C', 1554, 831, 51, 242, 0 },   { "ModRelease", 'C', 1734, 831, 52, 241, 4 },
        { "Random1Rate", 'C', 1634, 231, 53, 278, 1 },  { "Random2Rate", 'B', 1634, 530, 53, 284, 1 },
    };
    return rows;
}

int ControllersPanel::sourcePortOf(int index, bool secondLayer)
{
    return sourceRows[index].port + (secondLayer ? kLayerPortOffset : 0);
}

ControllersPanel::ControllersPanel(PanelHost& host, VelmoraProcessor& processor, const juce::String& name,
                                   const juce::String& layerWord)
    : LayerPanel(name, host, processor), modMatrix(getModMatrix()), layer(layerWord), isSecondLayer(layerWord == "synth2")
{
    const auto toggleStrip = art::getImage("toggle");
    const auto modulatorLed = art::getImage("modulatorLedStrip");
    const auto modulatorGlow = art::getImage("modulatorLedGlow");
    const auto modeLed = art::getImage("ledStrip");
    const auto modeGlow = art::getImage("ledGlow");
    const auto sourceStrip = art::getImage("sourceButton");

    for (const auto& row : knobTable())
    {
        modKnobs.push_back(std::make_unique<ZNJuceKnobMod>(strip(row.face), juce::NormalisableRange<double>(0.0, 1.0),
                                                           this, quickHelp(), row.help, modMatrix));
        controls[row.suffix] = modKnobs.back().get();
    }
    for (const auto& row : snapRows)
    {
        snaps.push_back(std::make_unique<ZNJuceKnobSnap>(strip(row.face), 5, 37, 13,
                                                         juce::NormalisableRange<double>(0.0, 4.0, 1.0), this,
                                                         quickHelp(), 37));
        snapBounds.push_back({ row.x, row.y, 100, 100 });
        controls[row.suffix] = snaps.back().get();
    }
    for (const auto& row : toggleRows)
    {
        toggles.push_back(std::make_unique<ZNJuceButtonToggle>(toggleStrip, this, quickHelp(), row.help));
        toggleBounds.push_back({ row.x, row.y, 60, 60 });
        controls[row.suffix] = toggles.back().get();
    }
    for (const auto& row : modeRows)
    {
        modeSwitches.push_back(std::make_unique<ZNJuceButtonThreeStage>(
            art::getImage("switchThreeStage1"), art::getImage("switchThreeStage2"), art::getImage("switchThreeStage3"),
            getUndoManager(), this, this, quickHelp(), row.help));
        modeBounds.push_back({ row.x, row.y, 60, 60 });
        controls[row.suffix] = modeSwitches.back().get();
    }
    for (auto& led : levelLeds)
        led = std::make_unique<ZNJuceLedGlow>(modulatorLed, modulatorGlow, 64);
    for (auto& group : modeLeds)
        for (auto& led : group)
            led = std::make_unique<ZNJuceLedGlow>(modeLed, modeGlow, 2);
    for (auto& button : sourceButtons)
        button = std::make_unique<ZNJuceButton>(sourceStrip, this);
    for (const auto& row : imageRows)
        images.push_back({ std::make_unique<juce::ImageComponent>(), row.bounds, row.art, row.control, row.whileOn,
                           row.threeStage });

    for (const char* suffix : sliderBindOrder)
    {
        auto* c = controls[suffix];
        if (auto* modKnob = dynamic_cast<ZNJuceKnobMod*>(c))
            addSlider(layer + suffix, &modKnob->getKnob());
        else
            addSlider(layer + suffix, dynamic_cast<juce::Slider*>(c));
    }
    for (const char* suffix : buttonBindOrder)
        addButton(layer + suffix, dynamic_cast<juce::Button*>(controls[suffix]));

    // Images first, so that every one lies under the controls.
    addAndMakeVisible(background);
    background.setInterceptsMouseClicks(false, false);
    setPageBackground(background, isSecondLayer ? "controllers2" : "controllers1");
    for (auto& image : images)
        addShownImage(*image.image, image.artName);
    for (auto& knob : modKnobs)
        addAndMakeVisible(*knob);
    for (auto& snap : snaps)
        addAndMakeVisible(*snap);
    for (auto& toggle : toggles)
        addAndMakeVisible(*toggle);
    for (auto& sw : modeSwitches)
        addAndMakeVisible(*sw);
    for (auto& led : levelLeds)
        addAndMakeVisible(*led);
    for (auto& group : modeLeds)
        for (auto& led : group)
            addAndMakeVisible(*led);
    for (auto& button : sourceButtons)
        addAndMakeVisible(*button);

    for (size_t i = 0; i < knobTable().size(); ++i)
        modKnobs[i]->setParameter(knobTable()[i].port + (isSecondLayer ? kLayerPortOffset : 0), knobTable()[i].curve);

    resized();
    for (const char* suffix : learnOrder)
        registerLearnWidget(layer + suffix, controls[suffix]);
    refreshAfterPresetChange();
}

ControllersPanel::~ControllersPanel() = default;

juce::Component* ControllersPanel::getControl(const juce::String& suffix) const
{
    auto it = controls.find(suffix);
    return it != controls.end() ? it->second : nullptr;
}

ZNJuceKnobMod* ControllersPanel::getModKnob(const juce::String& suffix) const
{
    return dynamic_cast<ZNJuceKnobMod*>(getControl(suffix));
}

std::array<ZNJuceLedGlow*, 3> ControllersPanel::getModeLeds(int generator) const
{
    const auto& group = modeLeds[(size_t) juce::jlimit(0, 1, generator)];
    return { group[0].get(), group[1].get(), group[2].get() };
}

juce::ImageComponent* ControllersPanel::getStateImage(const juce::String& artName) const
{
    for (const auto& image : images)
        if (image.artName == artName)
            return image.image.get();
    return nullptr;
}

bool ControllersPanel::holdsAnyImage() const
{
    return holdsPageImages();
}

void ControllersPanel::resized()
{
    background.setBounds(getLocalBounds());
    for (auto& image : images)
        image.image->setBounds(image.bounds);
    for (size_t i = 0; i < knobTable().size(); ++i)
        placeModKnob(*modKnobs[i], knobTable()[i].x, knobTable()[i].y);
    for (size_t i = 0; i < snaps.size(); ++i)
        snaps[i]->setBounds(snapBounds[i]);
    for (size_t i = 0; i < toggles.size(); ++i)
        toggles[i]->setBounds(toggleBounds[i]);
    for (size_t i = 0; i < modeSwitches.size(); ++i)
        modeSwitches[i]->setBounds(modeBounds[i]);
    for (size_t i = 0; i < levelLeds.size(); ++i)
        levelLeds[i]->setBounds(levelLedPositions[i].x, levelLedPositions[i].y, 25, 25);
    for (size_t g = 0; g < 2; ++g)
        for (size_t i = 0; i < 3; ++i)
            modeLeds[g][i]->setBounds(modeLedPositions[g][i].x, modeLedPositions[g][i].y, 12, 12);
    for (size_t i = 0; i < sourceButtons.size(); ++i)
        sourceButtons[i]->setBounds(sourceRows[i].x, sourceRows[i].y, 40, 40);
}

void ControllersPanel::refresh()
{
    if (!isVisible())
        return;
    if (auto* p = getVelmoraProcessor())
    {
        const int l = isSecondLayer ? 1 : 0;
        for (int i = 0; i < 3; ++i)
            levelLeds[(size_t) i]->setLevel(p->getLfoOutput(l, i));
        for (int i = 0; i < 2; ++i)
            levelLeds[(size_t) (3 + i)]->setLevel(p->getRandomOutput(l, i));
    }
    for (auto& knob : modKnobs)
        knob->updateModulation();
}

void ControllersPanel::setModeLeds(int generator, int mode)
{
    for (int i = 0; i < 3; ++i)
        modeLeds[(size_t) generator][(size_t) i]->setLevel(i == mode ? 1.0f : 0.0f);
}

void ControllersPanel::refreshAfterPresetChange()
{
    if (auto* p = getVelmoraProcessor())
        for (int g = 0; g < 2; ++g)
            setModeLeds(g, p->getRandomMode(isSecondLayer ? 1 : 0, g));
    updateImages();
}

void ControllersPanel::updateImages()
{
    for (auto& image : images)
    {
        auto* c = getControl(image.control);
        bool on = false;
        if (image.threeStage)
        {
            if (auto* sw = dynamic_cast<juce::Slider*>(c))
                on = static_cast<int>(sw->getValue()) == 2;
        }
        else if (auto* button = dynamic_cast<juce::Button*>(c))
            on = button->getToggleState();
        image.image->setVisible(image.whileOn ? on : !on);
    }
}

void ControllersPanel::setKnobPositionHighlight(bool on)
{
    applyKnobPositionHighlight(on);
}

void ControllersPanel::sliderValueChanged(juce::Slider* s)
{
    valueChangedDuringGesture = true;
    for (size_t g = 0; g < modeSwitches.size(); ++g)
        if (modeSwitches[g].get() == s)
        {
            setModeLeds((int) g, static_cast<int>(s->getValue()));
            // The mode backdrop follows the switch's value, which no button state reports.
            updateImages();
        }
    echoControl(s);
}

void ControllersPanel::sliderDragStarted(juce::Slider*)
{
    startGesture();
}

void ControllersPanel::sliderDragEnded(juce::Slider* s)
{
    finishModulationGesture(s, false);
}

void ControllersPanel::buttonClicked(juce::Button* b)
{
    for (size_t i = 0; i < sourceButtons.size(); ++i)
        if (sourceButtons[i].get() == b)
            owner.showModulationPanel(2, sourcePortOf((int) i, layer != "synth1"));
    echoControl(b);
}

void ControllersPanel::buttonStateChanged(juce::Button*)
{
    updateImages();
}
} // namespace velmora
