#include "editor/output_panel.h"

#include "lookandfeel/velmora_art.h"
#include "processor/velmora_processor.h"

namespace velmora
{
namespace
{
juce::Image outputStrip(char face)
{
    return art::getImage(face == 'A' ? "knobFaceA" : "knobFaceC");
}

struct OutputSnapRow
{
    const char* id;
    int x, y;
};
const OutputSnapRow outputSnapRows[] = { { "synth1SatType", 353, 231 }, { "synth2SatType", 1793, 231 } };

struct OutputToggleRow
{
    const char* id;
    int x, y, help;
};
const OutputToggleRow outputToggleRows[] = {
    { "synth1DelayStereo", 174, 851, 63 },  { "synth1DelaySync", 374, 851, 64 }, { "synth2ChorusExpand", 1614, 851, 69 },
    { "synth2ChorusSync", 1813, 851, 70 },  { "synth1MixerMute", 634, 851, 75 }, { "synth2MixerMute", 834, 851, 76 },
    { "compType", 1154, 851, 82 },          { "compEnabled", 1354, 851, 83 },
};

const juce::Rectangle<int> meterBounds[] = { { 587, 185, 12, 172 }, { 607, 185, 12, 172 }, { 1428, 185, 12, 172 },
                                             { 1448, 185, 12, 172 }, { 729, 236, 270, 125 }, { 1048, 236, 270, 125 } };
const juce::Rectangle<int> ledBounds[] = { { 115, 181, 25, 25 }, { 1556, 181, 25, 25 }, { 115, 400, 25, 25 },
                                           { 1556, 400, 25, 25 } };

struct OutputImageRow
{
    const char* art;
    juce::Rectangle<int> bounds;
    const char* control;
    bool whileOn;
};
const OutputImageRow outputImageRows[] = {
    { "scaleDelaySync", { 106, 423, 192, 157 }, "synth1DelaySync", true },
    { "scaleChorusSync", { 1549, 424, 193, 157 }, "synth2ChorusSync", true },
    { "backdropDelayStereo", { 107, 760, 148, 174 }, "synth1DelayStereo", false },
    { "backdropDelaySync", { 307, 753, 147, 181 }, "synth1DelaySync", false },
    { "backdropMute1", { 578, 749, 138, 185 }, "synth1MixerMute", false },
    { "backdropMute2", { 777, 746, 141, 189 }, "synth2MixerMute", false },
    { "backdropCompType", { 1104, 748, 133, 186 }, "compType", false },
    { "backdropCompOn", { 1296, 737, 147, 197 }, "compEnabled", false },
    { "backdropChorusExpand", { 1561, 747, 141, 189 }, "synth2ChorusExpand", false },
    { "backdropChorusSync", { 1761, 747, 141, 189 }, "synth2ChorusSync", false },
};

const char* const outputSliderBindOrder[] = {
    "synth1SatDrive", "synth1SatType", "synth2SatDrive", "synth2SatType", "synth1DelayTime", "synth1DelayFeedback",
    "synth1DelayHpf", "synth1DelayMix", "synth2ChorusRate", "synth2ChorusDepth", "synth2ChorusHpf", "synth2ChorusMix",
    "synth1MixerLevel", "synth1MixerPan", "synth2MixerLevel", "synth2MixerPan", "compThreshold", "compRatio",
    "compAttack", "compMix", "synthVolumeParam",
};
const char* const outputButtonBindOrder[] = { "synth1DelayStereo", "synth1DelaySync", "synth2ChorusExpand", "synth2ChorusSync",
                                        "synth1MixerMute", "synth2MixerMute", "compEnabled", "compType" };
const char* const outputLearnOrder[] = {
    "synth1SatDrive", "synth1SatType", "synth2SatDrive", "synth2SatType", "synth1DelayTime", "synth1DelayFeedback",
    "synth1DelayHpf", "synth1DelayMix", "synth2ChorusRate", "synth2ChorusDepth", "synth2ChorusHpf", "synth2ChorusMix",
    "synth1MixerLevel", "synth2MixerLevel", "synth1MixerPan", "synth2MixerPan", "compThreshold", "compRatio",
    "compAttack", "compMix", "synthVolumeParam", "synth1DelayStereo", "synth1DelaySync", "synth2ChorusExpand",
    "synth2ChorusSync", "synth1MixerMute", "synth2MixerMute", "compType", "compEnabled",
};

constexpr int kVolumeX = 990, kVolumeY = 464, kVolumeW = 82, kVolumeH = 471;
} // namespace

const std::vector<OutputPanel::KnobRow>& OutputPanel::knobTable()
{
    // Member order: saturation, delay, chorus, mixer, compressor, volume.
    static const std::vector<KnobRow> rows = {
        { "synth1SatDrive", 'A', 154, 231, 57, 297, 0 },       { "synth2SatDrive", 'A', 1593, 231, 57, 560, 0 },
        { "synth1DelayTime", 'A', 154, 450, 59, 301, 0 },      { "synth1DelayFeedback", 'A', 353, 450, 60, 303, 0 },
        { "synth1DelayHpf", 'C', 154, 669, 61, 304, 0 },       { "synth1DelayMix", 'C', 353, 669, 62, 305, 0 },
        { "synth2ChorusRate", 'A', 1593, 450, 65, 565, 1 },    { "synth2ChorusDepth", 'A', 1793, 450, 66, 564, 0 },
        { "synth2ChorusHpf", 'C', 1593, 669, 67, 567, 0 },     { "synth2ChorusMix", 'C', 1793, 669, 68, 568, 0 },
        { "synth1MixerLevel", 'A', 613, 469, 71, 787, 0 },     { "synth2MixerLevel", 'A', 812, 469, 72, 788, 0 },
        { "synth1MixerPan", 'C', 613, 669, 73, 789, 0 },       { "synth2MixerPan", 'C', 812, 669, 74, 790, 0 },
        { "compThreshold", 'C', 1133, 669, 80, 798, 0 },       { "compRatio", 'A', 1333, 469, 79, 799, 0 },
        { "compAttack", 'A', 1133, 469, 78, 800, 0 },          { "compMix", 'C', 1333, 669, 81, 801, 0 },
        { "synthVolumeParam", 'A', kVolumeX, kVolumeY, 77, 807, 0 },
    };
    return rows;
}

OutputPanel::OutputPanel(PanelHost& host, VelmoraProcessor& processor, const juce::String& name)
    : LayerPanel(name, host, processor), modMatrix(getModMatrix()), faderLook(art::getImage("faderCap"))
{
    meterFace.setImagePlacement(juce::RectanglePlacement::centred);
    for (const auto& row : knobTable())
    {
        const juce::String id(row.id);
        const juce::NormalisableRange<double> range(id == "compThreshold" ? 0.05 : 0.0, 1.0);
        modKnobs.push_back(std::make_unique<ZNJuceKnobMod>(outputStrip(row.face), range, this, quickHelp(), row.help, modMatrix));
        controls[id] = modKnobs.back().get();
    }
    for (const auto& row : outputSnapRows)
    {
        snaps.push_back(std::make_unique<ZNJuceKnobSnap>(outputStrip('A'), 4, 37, 18,
                                                         juce::NormalisableRange<double>(0.0, 3.0, 1.0), this,
                                                         quickHelp(), 58));
        snaps.back()->setMouseDragSensitivity(500);
        snapBounds.push_back({ row.x, row.y, 100, 100 });
        controls[row.id] = snaps.back().get();
    }
    const auto toggleStrip = art::getImage("toggle");
    for (const auto& row : outputToggleRows)
    {
        toggles.push_back(std::make_unique<ZNJuceButtonToggle>(toggleStrip, this, quickHelp(), row.help));
        toggleBounds.push_back({ row.x, row.y, 60, 60 });
        controls[row.id] = toggles.back().get();
    }
    meterModeArea = std::make_unique<ZNJuceButtonToggle>(juce::Image(), this, quickHelp(), 84);
    meterModeButton = std::make_unique<ZNJuceButtonToggle>(art::getImage("meterModeButton"), this, quickHelp(), 84);
    for (auto* b : { meterModeArea.get(), meterModeButton.get() })
        b->setClickingTogglesState(true);
    for (auto& led : leds)
        led = std::make_unique<ZNJuceLedGlow>(art::getImage("modulatorLedStrip"), art::getImage("modulatorLedGlow"), 64);
    for (const auto& row : outputImageRows)
        images.push_back({ std::make_unique<juce::ImageComponent>(), row.bounds, row.art, row.control, row.whileOn });

    for (auto& meter : meters)
    {
        meter.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        meter.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        meter.setInterceptsMouseClicks(false, false);
    }

    for (const char* id : outputSliderBindOrder)
    {
        auto* c = controls[id];
        if (auto* modKnob = dynamic_cast<ZNJuceKnobMod*>(c))
            addSlider(id, &modKnob->getKnob());
        else
            addSlider(id, dynamic_cast<juce::Slider*>(c));
    }
    for (const char* id : outputButtonBindOrder)
        addButton(id, dynamic_cast<juce::Button*>(controls[id]));

    for (int i = 0; i < 4; ++i)
    {
        meters[(size_t) i].setRange(-60.0, 12.0, 0.1);
        meters[(size_t) i].setValue(-60.0, juce::sendNotificationAsync);
    }

    addAndMakeVisible(background);
    background.setInterceptsMouseClicks(false, false);
    setPageBackground(background, "output");
    addAndMakeVisible(meterFace);
    meterFace.setInterceptsMouseClicks(false, false);
    for (auto& image : images)
        addShownImage(*image.image, image.artName);
    for (auto& knob : modKnobs)
        addAndMakeVisible(*knob);
    for (auto& snap : snaps)
        addAndMakeVisible(*snap);
    for (auto& toggle : toggles)
        addAndMakeVisible(*toggle);
    for (auto& led : leds)
        addAndMakeVisible(*led);
    for (int i = 0; i < 6; ++i)
    {
        meters[(size_t) i].setLookAndFeel(i < 4 ? &thinMeterLook : &vuLook);
        addAndMakeVisible(meters[(size_t) i]);
    }
    addAndMakeVisible(*meterModeArea);
    addAndMakeVisible(*meterModeButton);

    for (size_t i = 0; i < knobTable().size(); ++i)
        modKnobs[i]->setParameter(knobTable()[i].port, knobTable()[i].curve);

    resized();
    for (const char* id : outputLearnOrder)
    {
        const bool volume = juce::String(id) == "synthVolumeParam";
        registerLearnWidget(id, controls[id], volume ? -7.0f : 0.0f, volume ? 4.0f : 0.0f);
    }
    // The ratio's useful settings crowd its low end.
    if (auto* ratio = getModKnob("compRatio"))
    {
        auto& knob = ratio->getKnob();
        knob.setNormalisableRange({ knob.getMinimum(), knob.getMaximum(), knob.getInterval(), 0.1, false });
    }
    refreshAfterPresetChange();
}

OutputPanel::~OutputPanel()
{
    detachLookAndFeels({ &meters[0], &meters[1], &meters[2], &meters[3], &meters[4], &meters[5] });
    if (auto* volume = getModKnob("synthVolumeParam"))
        volume->getKnob().setLookAndFeel(&volume->getKnob().getKnobLookAndFeel());
}

juce::Component* OutputPanel::getControl(const juce::String& id) const
{
    auto it = controls.find(id);
    return it != controls.end() ? it->second : nullptr;
}

ZNJuceKnobMod* OutputPanel::getModKnob(const juce::String& id) const
{
    return dynamic_cast<ZNJuceKnobMod*>(getControl(id));
}

juce::ImageComponent* OutputPanel::getStateImage(const juce::String& artName) const
{
    for (const auto& image : images)
        if (image.artName == artName)
            return image.image.get();
    return nullptr;
}

void OutputPanel::applyVolumeSettings()
{
    if (auto* volume = getModKnob("synthVolumeParam"))
    {
        auto& slider = volume->getKnob();
        slider.setSliderStyle(juce::Slider::LinearVertical);
        slider.setSliderSnapsToMousePosition(false);
        slider.setMouseDragSensitivity(390);
        slider.setLookAndFeel(&faderLook);
    }
}

void OutputPanel::resized()
{
    background.setBounds(getLocalBounds());
    meterFace.setBounds(664, 181, 720, 179);
    for (auto& image : images)
        image.image->setBounds(image.bounds);
    for (size_t i = 0; i < knobTable().size(); ++i)
    {
        const auto& row = knobTable()[i];
        const bool volume = juce::String(row.id) == "synthVolumeParam";
        placeModKnob(*modKnobs[i], row.x, row.y, volume ? kVolumeW : 100, volume ? kVolumeH : 100);
    }
    applyVolumeSettings();
    for (size_t i = 0; i < snaps.size(); ++i)
        snaps[i]->setBounds(snapBounds[i]);
    for (size_t i = 0; i < toggles.size(); ++i)
        toggles[i]->setBounds(toggleBounds[i]);
    for (size_t i = 0; i < leds.size(); ++i)
        leds[i]->setBounds(ledBounds[i]);
    for (size_t i = 0; i < meters.size(); ++i)
        meters[i].setBounds(meterBounds[i]);
    meterModeArea->setBounds(646, 169, 747, 195);
    meterModeArea->setAlpha(0.0f);
    meterModeButton->setBounds(996, 370, 57, 35);
}

void OutputPanel::showPageImages(bool shown)
{
    thinMeterLook.setFilmstrip(shown ? art::getImage("thinMeter") : juce::Image());
    vuLook.setFilmstrip(shown ? art::getImage("vuMeter") : juce::Image());
    if (shown)
        applyMeterMode();
    else
        meterFace.setImage(juce::Image());
}

void OutputPanel::refresh()
{
    if (!isVisible())
        return;
    auto* p = getVelmoraProcessor();
    if (p != nullptr)
    {
        auto& graph = p->getGraph();
        const bool vu = meterModeArea->getToggleState();
        meters[0].setValue(graph.getOutputLevelDb(0), juce::dontSendNotification);
        meters[1].setValue(graph.getOutputLevelDb(1), juce::dontSendNotification);
        meters[2].setValue(toDecibels(graph.getMeterValue(2)), juce::dontSendNotification);
        meters[3].setValue(toDecibels(graph.getMeterValue(3)), juce::dontSendNotification);
        if (vu)
        {
            meters[4].setValue(toDecibels(graph.getMeterValue(0)), juce::dontSendNotification);
            meters[5].setValue(toDecibels(graph.getMeterValue(1)), juce::dontSendNotification);
        }
        else
        {
            meters[4].setValue(graph.getOutputCorrelation(), juce::dontSendNotification);
            meters[5].setValue(graph.getCompressorReduction(), juce::dontSendNotification);
        }
        leds[0]->setLevel(5.0f * graph.getSaturationAmount(0));
        leds[1]->setLevel(5.0f * graph.getSaturationAmount(1));
        leds[2]->setLevel(graph.getDelayReadout());
        // A fast chorus would flicker: the LED steadies toward a blend from a rate of 20 on.
        leds[3]->setLevelAndRate(graph.getChorusReadout(), graph.getChorusModulation());
    }
    for (auto& knob : modKnobs)
        knob->updateModulation();
}

void OutputPanel::refreshAfterPresetChange()
{
    if (auto* p = getVelmoraProcessor())
    {
        auto& graph = p->getGraph();
        if (auto* b = dynamic_cast<juce::Button*>(getControl("synth1DelayStereo")))
            b->setToggleState(graph.isDelayStereo(), juce::dontSendNotification);
        if (auto* b = dynamic_cast<juce::Button*>(getControl("synth2ChorusExpand")))
            b->setToggleState(graph.isChorusExpand(), juce::dontSendNotification);
        if (auto* b = dynamic_cast<juce::Button*>(getControl("compEnabled")))
            b->setToggleState(graph.isCompEnabled(), juce::dontSendNotification);
    }
    applyMeterMode();
    updateImages();
}

void OutputPanel::applyMeterMode()
{
    auto* p = getVelmoraProcessor();
    const bool vu = p != nullptr && p->getGraph().showOutputVu;
    meterModeArea->setToggleState(vu, juce::dontSendNotification);
    meterModeButton->setToggleState(vu, juce::dontSendNotification);
    if (vu)
    {
        for (int i : { 4, 5 })
        {
            meters[(size_t) i].setRange(-60.0, 12.0, 0.1);
            meters[(size_t) i].setValue(-60.0, juce::sendNotificationAsync);
        }
    }
    else
    {
        meters[4].setRange(-1.0, 1.0, 0.01);
        meters[5].setRange(-20.0, 0.0, 0.1);
        meters[4].setValue(0.0, juce::sendNotificationAsync);
        meters[5].setValue(0.0, juce::sendNotificationAsync);
    }
    // The face is a large picture: drawn only while the page shows.
    meterFace.setImage(isVisible() ? art::getImage(vu ? "meterFaceVu" : "meterFaceCorrelation") : juce::Image());
}

void OutputPanel::updateImages()
{
    for (auto& image : images)
    {
        auto* button = dynamic_cast<juce::Button*>(getControl(image.control));
        const bool on = button != nullptr && button->getToggleState();
        image.image->setVisible(image.whileOn ? on : !on);
    }
}

void OutputPanel::setKnobPositionHighlight(bool on)
{
    applyKnobPositionHighlight(on);
}

void OutputPanel::sliderValueChanged(juce::Slider*)
{
    valueChangedDuringGesture = true;
}

void OutputPanel::sliderDragStarted(juce::Slider*)
{
    startGesture();
}

void OutputPanel::sliderDragEnded(juce::Slider* s)
{
    finishModulationGesture(s, true);
}

void OutputPanel::buttonClicked(juce::Button* b)
{
    auto* p = getVelmoraProcessor();
    if (p == nullptr)
        return;
    auto& graph = p->getGraph();
    if (b == getControl("compEnabled"))
    {
        // Switches the compressor at once, before the parameter reaches the audio thread.
        graph.setCompEnabled(b->getToggleState());
    }
    else if (b == meterModeArea.get() || b == meterModeButton.get())
    {
        graph.showOutputVu = b->getToggleState();
        p->getSettings().setValue("showOutputVu", b->getToggleState() ? "1" : "0");
        applyMeterMode();
    }
}

void OutputPanel::buttonStateChanged(juce::Button*)
{
    updateImages();
}
} // namespace velmora
