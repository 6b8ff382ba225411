/*
 * Builds the controller page of one synth layer from the shared sheet and keeps it in step with
 * the processor. The constructor makes the widgets and files them by row id in controls, and
 * layout, learn registration, image updates and the getters look them up there. User changes
 * arrive through the listener methods, which update mode LEDs and images where needed and then
 * echo the control. The other direction is polled: refresh() reads the moving LFO and random
 * levels, and refreshAfterPresetChange() reads the random modes.
 */
#include "editor/controllers_panel.h"

#include "editor/sheet_controls.h"
#include "lookandfeel/velmora_art.h"
#include "processor/velmora_processor.h"

namespace velmora
{
namespace
{
// The result keeps the sheet's order, so position i in it matches levelLeds[i] or
// sourceButtons[i]. The pointers refer into the sheet itself and are good only as long as it
// lives.
std::vector<const SheetFixture*> fixturesOf(FixtureKind kind)
{
    std::vector<const SheetFixture*> found;
    for (const auto& fixture : controllersSheet().fixtures)
        if (fixture.kind == kind)
            found.push_back(&fixture);
    return found;
}
} // namespace

// The port is looked up by a name joined from the layer word and the fixture's source. An index
// outside the sheet's source buttons gives -1.
int ControllersPanel::sourcePortOf(int index, bool secondLayer)
{
    const auto sources = fixturesOf(FixtureKind::sourceButton);
    if (index < 0 || index >= (int) sources.size())
        return -1;
    return modulationSourceOf(std::string(secondLayer ? "synth2" : "synth1") + sources[(size_t) index]->source);
}

// The order of steps matters: widgets and images are made first, then bound, then added from back
// to front, and only then placed, registered and refreshed, because those last steps look the
// widgets up in controls.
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

    const auto& sheet = controllersSheet();
    for (const auto& row : sheet.rows)
    {
        const auto* descriptor = findDescriptorRow((layer + row.id).toStdString());
        // makeSheetControl() gets the first try at each row and puts what it makes in one of the
        // three vectors. The three-way switches, which it returns null for, are built here
        // instead.
        if (auto* made = makeSheetControl(row, descriptor, toggleStrip, { modKnobs, snaps, toggles }))
            controls[row.id] = made;
        else if (row.face == ControlFace::threeWay)
        {
            modeSwitches.push_back(std::make_unique<ZNJuceButtonThreeStage>(
                art::getImage("switchThreeStage1"), art::getImage("switchThreeStage2"), art::getImage("switchThreeStage3"),
                this, this, quickHelp(), row.help));
            // controls holds plain pointers and the vectors own the widgets. Growing a vector
            // moves only its unique_ptrs, so the stored addresses stay valid.
            controls[row.id] = modeSwitches.back().get();
        }
    }
    for (auto& led : levelLeds)
        led = std::make_unique<ZNJuceLedGlow>(modulatorLed, modulatorGlow, 64);
    for (auto& group : modeLeds)
        for (auto& led : group)
            led = std::make_unique<ZNJuceLedGlow>(modeLed, modeGlow, 2);
    for (auto& button : sourceButtons)
        button = std::make_unique<ZNJuceButton>(sourceStrip, this);
    // Sync scales first, then the backdrops.
    for (const bool whileOn : { true, false })
        for (const auto& row : sheet.rows)
            if ((whileOn ? row.onImage : row.stateImage).art != nullptr)
                images.push_back({ std::make_unique<juce::ImageComponent>(), &row, whileOn });

    bindSheetControls(sheet, layer, controls);

    // Images first, so that every one lies under the controls.
    addAndMakeVisible(background);
    // Neither the backdrop nor its children take the mouse, so a click beside the controls reaches
    // the panel itself.
    background.setInterceptsMouseClicks(false, false);
    setPageBackground(background, isSecondLayer ? "controllers2" : "controllers1");
    for (auto& image : images)
        addShownImage(*image.image, image.art().art);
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

    // Only knobs whose prefixed id names a modulation destination get a port; a negative lookup
    // leaves the knob without one. Such a row must have been made as a ZNJuceKnobMod, since the
    // result of getModKnob() is used unchecked.
    for (const auto& row : sheet.rows)
        if (row.face == ControlFace::knob)
            if (const int port = modulationDestinationOf((layer + row.id).toStdString()); port >= 0)
                getModKnob(row.id)->setParameter(port, row.curve);

    // Images, LEDs and source buttons take their places from the sheet and not from the panel's
    // size, so they can be laid out before the panel has bounds.
    resized();
    // The layer prefix in the learn name keeps the same row on the two banks apart.
    for (const auto* row : rowsInLearnOrder(sheet))
        registerLearnWidget(layer + row->id, controls[row->id]);
    refreshAfterPresetChange();
}

ControllersPanel::~ControllersPanel() = default;

// find() is used rather than operator[], so asking for an unknown suffix returns null and adds no
// empty entry to the map.
juce::Component* ControllersPanel::getControl(const juce::String& suffix) const
{
    auto it = controls.find(suffix);
    return it != controls.end() ? it->second : nullptr;
}

// Null can mean two things: no such control, or a control that is not a modulation knob.
ZNJuceKnobMod* ControllersPanel::getModKnob(const juce::String& suffix) const
{
    return dynamic_cast<ZNJuceKnobMod*>(getControl(suffix));
}

// The generator is clamped, so -1 gives the first group and 5 the second.
std::array<ZNJuceLedGlow*, 3> ControllersPanel::getModeLeds(int generator) const
{
    const auto& group = modeLeds[(size_t) juce::jlimit(0, 1, generator)];
    return { group[0].get(), group[1].get(), group[2].get() };
}

juce::ImageComponent* ControllersPanel::getStateImage(const juce::String& artName) const
{
    for (const auto& image : images)
        if (artName == image.art().art)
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
    {
        const auto& art = image.art();
        image.image->setBounds(art.x, art.y, art.w, art.h);
    }
    // Counts the three-way rows in sheet order, the order in which the constructor filled
    // modeSwitches, so LED group g lands beside switch g.
    size_t modeSwitch = 0;
    for (const auto& row : controllersSheet().rows)
    {
        // The widget is dereferenced unchecked: every row of the sheet must have an entry in
        // controls before this runs.
        placeSheetControl(row, *getControl(row.id));
        if (row.face == ControlFace::threeWay && modeSwitch < modeLeds.size())
        {
            for (size_t i = 0; i < 3; ++i)
                modeLeds[modeSwitch][i]->setBounds(row.leds.x, row.leds.y[i], 12, 12);
            ++modeSwitch;
        }
    }
    const auto levels = fixturesOf(FixtureKind::levelLed);
    // Stops at the shorter of the two lists, so a difference between the sheet and the LED array
    // never indexes past either.
    for (size_t i = 0; i < levelLeds.size() && i < levels.size(); ++i)
        levelLeds[i]->setBounds(levels[i]->x, levels[i]->y, fixtureSize(FixtureKind::levelLed), fixtureSize(FixtureKind::levelLed));
    const auto sources = fixturesOf(FixtureKind::sourceButton);
    for (size_t i = 0; i < sourceButtons.size() && i < sources.size(); ++i)
        sourceButtons[i]->setBounds(sources[i]->x, sources[i]->y, fixtureSize(FixtureKind::sourceButton),
                                    fixtureSize(FixtureKind::sourceButton));
}

void ControllersPanel::refresh()
{
    // A hidden panel skips the polling altogether; its LEDs and knobs catch up at the first
    // refresh after it shows.
    if (!isVisible())
        return;
    if (auto* p = getVelmoraProcessor())
    {
        const int l = isSecondLayer ? 1 : 0;
        for (int i = 0; i < 3; ++i)
            levelLeds[(size_t) i]->setLevel(p->getLfoOutput(l, i));
        // The random LEDs follow the three LFO LEDs: generator 0 drives index 3 and generator 1
        // index 4.
        for (int i = 0; i < 2; ++i)
            levelLeds[(size_t) (3 + i)]->setLevel(p->getRandomOutput(l, i));
    }
    for (auto& knob : modKnobs)
        knob->updateModulation();
}

// Lights one LED of the group and darkens the others; a mode outside 0..2 darkens all three. The
// generator is not clamped here and must be 0 or 1.
void ControllersPanel::setModeLeds(int generator, int mode)
{
    for (int i = 0; i < 3; ++i)
        modeLeds[(size_t) generator][(size_t) i]->setLevel(i == mode ? 1.0f : 0.0f);
}

// The modes come from the processor, while updateImages() reads the widgets, so the controls must
// already hold the new preset's values for the images to match.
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
        // A control that is neither a three-way switch nor a button counts as off, which hides its
        // sync scale and shows its backdrop.
        auto* c = getControl(image.row->id);
        bool on = false;
        // a mode switch counts as on at its last value only
        if (image.row->face == ControlFace::threeWay)
        {
            // Values 0 and 1 give off and 2 gives on, so an image with whileOn false shows at the
            // first two positions.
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
    // The position in modeSwitches doubles as the generator number. Other sliders match nothing
    // here and go straight to the echo.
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

// JUCE also reports hovering and pressing here, not just toggling. That does no harm, as
// updateImages() works out each visibility afresh from the controls.
void ControllersPanel::buttonStateChanged(juce::Button*)
{
    updateImages();
}
} // namespace velmora
