/*
 * Builds the output page from the control sheet and keeps its meters, LEDs and state pictures in
 * step with the audio graph. The constructor makes the controls from the sheet's rows and files
 * them by id in one map, which binding, layout, modulation and MIDI learn then use. After that,
 * refresh() polls the graph for levels, refreshAfterPresetChange() copies switch states from it,
 * and a click on either meter-mode toggle writes the graph's showOutputVu flag. applyMeterMode()
 * turns that flag into button states, meter ranges and the face picture, so it has to run after
 * the flag changes. The meter pictures are set when the page is shown and dropped when it is
 * hidden.
 */
#include "editor/output_panel.h"

#include "editor/sheet_controls.h"
#include "lookandfeel/velmora_art.h"
#include "processor/velmora_processor.h"

namespace velmora
{
namespace
{
// In the order of the meters array, since resized() pairs them by index: four thin meters, then
// the large left and right ones. A new meter needs an entry here too.
const juce::Rectangle<int> meterBounds[] = { { 587, 185, 12, 172 }, { 607, 185, 12, 172 }, { 1428, 185, 12, 172 },
                                             { 1448, 185, 12, 172 }, { 729, 236, 270, 125 }, { 1048, 236, 270, 125 } };

} // namespace

OutputPanel::OutputPanel(PanelHost& host, VelmoraProcessor& processor, const juce::String& name)
    : LayerPanel(name, host, processor), modMatrix(getModMatrix()), faderLook(art::getImage("faderCap"))
{
    meterFace.setImagePlacement(juce::RectanglePlacement::centred);
    const auto toggleStrip = art::getImage("toggle");
    const auto& sheet = outputSheet();
    for (const auto& row : sheet.rows)
    {
        const auto* descriptor = findDescriptorRow(row.id);
        if (auto* made = makeSheetControl(row, descriptor, toggleStrip, { modKnobs, snaps, toggles }))
        {
            // A plain pointer: the control itself is owned by the list it was added to. A stepped
            // knob goes into snaps, which is why snaps.back() just below is the control made for
            // this row.
            controls[row.id] = made;
            if (row.face == ControlFace::steppedKnob)
                snaps.back()->setMouseDragSensitivity(500);
        }
        else
        {
            jassertfalse; // the page has no three-way switch
        }
    }
    meterModeArea = std::make_unique<ZNJuceButtonToggle>(juce::Image(), this, quickHelp(), 84);
    meterModeButton = std::make_unique<ZNJuceButtonToggle>(art::getImage("meterModeButton"), this, quickHelp(), 84);
    // With this on, a click has already flipped the state when buttonClicked() reads it.
    for (auto* b : { meterModeArea.get(), meterModeButton.get() })
        b->setClickingTogglesState(true);
    for (auto& led : leds)
        led = std::make_unique<ZNJuceLedGlow>(art::getImage("modulatorLedStrip"), art::getImage("modulatorLedGlow"), 64);
    // Sync scales first, then the backdrops.
    for (const bool whileOn : { true, false })
        for (const auto& row : sheet.rows)
            if ((whileOn ? row.onImage : row.stateImage).art != nullptr)
                images.push_back({ std::make_unique<juce::ImageComponent>(), &row, whileOn });

    for (auto& meter : meters)
    {
        meter.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        meter.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        meter.setInterceptsMouseClicks(false, false);
    }

    bindSheetControls(sheet, {}, controls);

    // Only the thin meters get their range here. The large pair changes range with the meter mode,
    // so applyMeterMode() sets theirs, first reached through refreshAfterPresetChange() at the end
    // of the constructor.
    for (int i = 0; i < 4; ++i)
    {
        meters[(size_t) i].setRange(-60.0, 12.0, 0.1);
        meters[(size_t) i].setValue(-60.0, juce::sendNotificationAsync);
    }

    // The order of adding is the stacking order, back to front: background, meter face, state
    // pictures, controls, LEDs, meters. The mode toggles come last so that they lie over the
    // meters and receive the clicks.
    addAndMakeVisible(background);
    background.setInterceptsMouseClicks(false, false);
    setPageBackground(background, "output");
    addAndMakeVisible(meterFace);
    meterFace.setInterceptsMouseClicks(false, false);
    for (auto& image : images)
        addShownImage(*image.image, image.art().art);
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

    // A negative port means the parameter is no modulation destination, and the knob is left
    // without one. The face test comes first because getModKnob() finds only ZNJuceKnobMod
    // controls.
    for (const auto& row : sheet.rows)
        if (row.face == ControlFace::knob || row.face == ControlFace::fader)
            if (const int port = modulationDestinationOf(row.id); port >= 0)
                getModKnob(row.id)->setParameter(port, row.curve);

    // Places the controls before they are registered for MIDI learn. Apart from the background,
    // the bounds come from constants and the sheet, so this works before the panel has a size.
    resized();
    for (const auto* row : rowsInLearnOrder(sheet))
    {
        const bool fader = row->face == ControlFace::fader;
        registerLearnWidget(row->id, controls[row->id], fader ? -7.0f : 0.0f, fader ? 4.0f : 0.0f);
    }
    // The ratio's useful settings crowd its low end.
    if (auto* ratio = getModKnob("compRatio"))
    {
        // Keeps the limits and step the knob already has, so this must follow whatever sets them.
        // JUCE raises the proportion to the power of the skew: a value a tenth of the way up the
        // range sits at 0.1^0.1, about 0.79 of the travel, and the lower values share the rest.
        auto& knob = ratio->getKnob();
        knob.setNormalisableRange({ knob.getMinimum(), knob.getMaximum(), knob.getInterval(), 0.1, false });
    }
    refreshAfterPresetChange();
}

OutputPanel::~OutputPanel()
{
    detachLookAndFeels({ &meters[0], &meters[1], &meters[2], &meters[3], &meters[4], &meters[5] });
    // faderLook is declared after modKnobs and so is destroyed before them. The volume knob gets
    // its own look back first, because JUCE requires that no component still uses a look-and-feel
    // when it is deleted.
    if (auto* volume = getModKnob("synthVolumeParam"))
        volume->getKnob().setLookAndFeel(&volume->getKnob().getKnobLookAndFeel());
}

// Uses find() rather than operator[], so that asking for an unknown id returns null and adds no
// empty entry to the map.
juce::Component* OutputPanel::getControl(const juce::String& id) const
{
    auto it = controls.find(id);
    return it != controls.end() ? it->second : nullptr;
}

// Null both for an unknown id and for a control of another kind, such as a toggle.
ZNJuceKnobMod* OutputPanel::getModKnob(const juce::String& id) const
{
    return dynamic_cast<ZNJuceKnobMod*>(getControl(id));
}

// Returns the first match. The pictures shown while a control is on were stored first, so they win
// if the same art name is also used for an off state.
juce::ImageComponent* OutputPanel::getStateImage(const juce::String& artName) const
{
    for (const auto& image : images)
        if (artName == image.art().art)
            return image.image.get();
    return nullptr;
}

// Turns the volume knob into a vertical fader. With snapping off, a click on the track does not
// make the value jump, and JUCE uses the drag sensitivity instead: 390 pixels of movement cover
// the full range. It runs on each layout, so its steps must stay repeatable.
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
    {
        const auto& art = image.art();
        image.image->setBounds(art.x, art.y, art.w, art.h);
    }
    for (const auto& row : outputSheet().rows)
        placeSheetControl(row, *getControl(row.id));
    applyVolumeSettings();
    // LEDs are handed out in the order of the sheet's levelLed fixtures. That order must be
    // saturation 1, saturation 2, delay, chorus, because refresh() addresses them by index.
    // Fixtures beyond the array are ignored.
    size_t led = 0;
    for (const auto& fixture : outputSheet().fixtures)
        if (fixture.kind == FixtureKind::levelLed && led < leds.size())
            leds[led++]->setBounds(fixture.x, fixture.y, fixtureSize(fixture.kind), fixtureSize(fixture.kind));
    for (size_t i = 0; i < meters.size(); ++i)
        meters[i].setBounds(meterBounds[i]);
    meterModeArea->setBounds(646, 169, 747, 195);
    // Fully transparent but still a visible component, so JUCE keeps sending it clicks: the whole
    // meter face acts as a mode switch.
    meterModeArea->setAlpha(0.0f);
    meterModeButton->setBounds(996, 370, 57, 35);
}

// When showing, the panel must already be visible, since applyMeterMode() leaves the face empty
// otherwise. That call also puts the large meters back to rest until the next refresh().
void OutputPanel::showPageImages(bool shown)
{
    thinMeterLook.setFilmstrip(shown ? art::getImage("thinMeter") : juce::Image());
    vuLook.setFilmstrip(shown ? art::getImage("vuMeter") : juce::Image());
    if (shown)
        applyMeterMode();
    else
        meterFace.setImage(juce::Image());
}

// Adds handles to the pictures showPageImages() will ask for, so their pixels stay alive while the
// caller holds the list. Only the face of the current meter mode is included.
void OutputPanel::keepPageImages(std::vector<juce::Image>& keep)
{
    auto* p = getVelmoraProcessor();
    const bool vu = p != nullptr && p->getGraph().showOutputVu;
    auto face = art::getImage(vu ? "meterFaceVu" : "meterFaceCorrelation");
    // Read once, so that it is drawn now rather than when the page is first painted.
    if (face.isValid())
        const juce::Image::BitmapData read(face, juce::Image::BitmapData::readOnly);
    keep.push_back(face);
    keep.push_back(art::getImage("thinMeter"));
    keep.push_back(art::getImage("vuMeter"));
}

void OutputPanel::refresh()
{
    if (!isVisible())
        return;
    auto* p = getVelmoraProcessor();
    if (p != nullptr)
    {
        auto& graph = p->getGraph();
        // Read from the toggle rather than the graph's flag: applyMeterMode() sets the toggle and
        // the ranges together, so the values written below fit the ranges in force.
        const bool vu = meterModeArea->getToggleState();
        meters[0].setValue(graph.getOutputLevelDb(0), juce::dontSendNotification);
        meters[1].setValue(graph.getOutputLevelDb(1), juce::dontSendNotification);
        // Meters 0 and 1 receive decibels directly, while these are linear levels. toDecibels()
        // gives about -6 for 0.5 and minus infinity for 0, which the slider limits to its minimum
        // of -60.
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

// Sets the switches without notification, so the listeners do not treat a preset load as a click.
// For the same reason buttonStateChanged() is not called, and updateImages() has to be called
// explicitly at the end.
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

// Without a processor the page falls back to the correlation view. Each range is set before its
// value, so that the rest value is legal when it arrives: 0 is the centre of the correlation range
// but the top of the -20 to 0 reduction range.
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

// A row whose control is not a button counts as off, so its off picture stays visible. Each entry
// points into the sheet, whose rows must therefore outlive the panel.
void OutputPanel::updateImages()
{
    for (auto& image : images)
    {
        auto* button = dynamic_cast<juce::Button*>(getControl(image.row->id));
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
        // The flag must be written before applyMeterMode() reads it back. That call also brings
        // the other toggle into line, without notification, so this handler is not entered again.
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
