/*
 * Builds the controls of one synth layer from the rows of a control sheet and keeps their LEDs and
 * overlay images in step. Parameter names are the layer's prefix followed by a row's id, and the
 * id alone finds the widget in a lookup map that does not own it. Changes to a control arrive
 * through the slider and button callbacks, which update LEDs or overlays and echo the value; a
 * preset's switch positions are read back from the processor instead. Rows must have become
 * widgets before layout and learn registration, which look them up by id.
 */
#include "editor/synth_panel.h"

#include "editor/sheet_controls.h"
#include "lookandfeel/velmora_art.h"
#include "processor/velmora_processor.h"

namespace velmora
{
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

    const auto& sheet = synthSheet();
    for (const auto& row : sheet.rows)
    {
        const auto* descriptor = findDescriptorRow((prefix + row.id).toStdString());
        // A null result leaves the row to the branch below, which builds a three-way switch
        // together with its three LEDs.
        if (auto* made = makeSheetControl(row, descriptor, toggleStrip, { modKnobs, snaps, toggles }))
            controls[row.id] = made;
        else if (row.face == ControlFace::threeWay)
        {
            auto group = std::make_unique<SwitchGroup>();
            // Groups and overlays point at sheet rows rather than copying them, so the sheet must
            // outlive the panel and its rows must not move.
            group->row = &row;
            group->control = std::make_unique<ZNJuceButtonThreeStage>(switchA, switchB, switchC, this, this,
                                                                      quickHelp(), row.help);
            for (auto& led : group->leds)
                led = std::make_unique<ZNJuceLedGlow>(ledStrip, ledGlow, 2);
            // The raw pointer stays valid after the move below, because only the owning pointer
            // moves, not the group.
            controls[row.id] = group->control.get();
            switches.push_back(std::move(group));
        }
        if (row.stateImage.art != nullptr)
            overlays.push_back({ std::make_unique<juce::ImageComponent>(), &row });
    }

    bindSheetControls(sheet, prefix, controls);

    addAndMakeVisible(background);
    background.setInterceptsMouseClicks(false, false);
    setPageBackground(background, isLayer2 != 0 ? "synth2" : "synth1");
    for (auto& overlay : overlays)
        addShownImage(*overlay.image, overlay.row->stateImage.art);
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

    // A negative port means the parameter is no modulation destination, so its knob is not given
    // one. The knob lookup is used unchecked, so a row with a port must have produced a
    // ZNJuceKnobMod.
    for (const auto& row : sheet.rows)
        if (row.face == ControlFace::knob)
            if (const int port = modulationDestinationOf((prefix + row.id).toStdString()); port >= 0)
                getModKnob(row.id)->setParameter(port, row.curve);

    resized();

    for (const auto* row : rowsInLearnOrder(sheet))
        registerLearnWidget(prefix + row->id, controls[row->id]);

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
        if (suffix == group->row->id)
            return group.get();
    return nullptr;
}

// A suffix that names no switch gives three null pointers, which litLed treats as unlit.
std::array<ZNJuceLedGlow*, 3> SynthPanel::getSwitchLeds(const juce::String& suffix) const
{
    std::array<ZNJuceLedGlow*, 3> leds {};
    if (auto* group = findSwitch(suffix))
        for (size_t i = 0; i < 3; ++i)
            leds[i] = group->leds[i].get();
    return leds;
}

// Returns the index of the single lit LED, or -1 when none or several are lit: levels 0, 1, 0 give
// 1, while 1, 1, 0 give -1.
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
    {
        const auto& image = overlay.row->stateImage;
        overlay.image->setBounds(image.x, image.y, image.w, image.h);
    }
    // The control is dereferenced without a check, so every sheet row needs a widget in the map.
    for (const auto& row : synthSheet().rows)
        placeSheetControl(row, *getControl(row.id));
    for (auto& group : switches)
        for (size_t i = 0; i < 3; ++i)
            group->leds[i]->setBounds(group->row->leds.x, group->row->leds.y[i], 12, 12);
}

void SynthPanel::refresh()
{
    if (!isVisible())
        return;
    for (auto& knob : modKnobs)
        knob->updateModulation();
}

// An index outside 0 to 2 turns all three LEDs off.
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
        const std::pair<const char*, int> engineValues[] = {
            { "LegatoMode", p->getLegatoMode(layer) },   { "SubFilterMode", p->getSubFilterMode(layer) },
            { "Osc2Octave", p->getOsc2Octave(layer) },   { "FilterOrder", p->getFilterOrder(layer) },
            { "SubOctave", p->getSubOctave(layer) },
        };
        // For a switch that counts from the bottom the processor's value is mirrored: 0 lights LED
        // 2, 1 stays at 1, and 2 lights LED 0.
        for (const auto& [suffix, value] : engineValues)
            if (auto* g = findSwitch(suffix))
                setLeds(*g, g->row->leds.countsFromBottom ? 2 - value : value);
    }
    updateOverlays();
}

// Shows an overlay while its control counts as released. A three-way switch is judged by whether
// its inner button is held down, another button by its toggle state; a control of neither kind
// keeps its overlay visible.
void SynthPanel::updateOverlays()
{
    for (auto& overlay : overlays)
    {
        auto* c = getControl(overlay.row->id);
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
    // Set before the call, so that the flag is already in place when the gesture is finished.
    rightButtonGesture = true;
    sliderDragEnded(s);
}

void SynthPanel::buttonClicked(juce::Button* b)
{
    echoControl(b);
}

// JUCE reports presses and releases here, not only completed clicks, so an overlay can follow a
// button that is still held down.
void SynthPanel::buttonStateChanged(juce::Button*)
{
    updateOverlays();
}
} // namespace velmora
