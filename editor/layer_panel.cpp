/*
 * Gives the editor's pages their shared plumbing: binding widgets to parameters, building controls
 * from a sheet, turning knob gestures into modulation routings, and loading pictures only while a
 * page shows. A page registers its widgets and images first; the attachment lists, id queries and
 * reset values all work from those registrations. A gesture runs from startGesture() through value
 * changes to finishModulationGesture(), which share two flags and the modulation matrix's pending
 * state. Pages must detach their look-and-feels before their members are destroyed.
 */
#include "editor/layer_panel.h"

#include "editor/sheet_controls.h"
#include "lookandfeel/velmora_art.h"
#include "processor/velmora_processor.h"
#include "widgets/bound_widgets.h"

namespace velmora
{
LayerPanel::LayerPanel(const juce::String& name, PanelHost& host, VelmoraProcessor& processor)
    : owner(host), panelName(name), velmoraProcessor(processor)
{
    setName(name);
}

// The widgets are members of the derived page and are gone by the time this runs, so the pages
// detach their own look-and-feels first (detachLookAndFeels).
LayerPanel::~LayerPanel() = default;

void LayerPanel::detachLookAndFeels(std::initializer_list<juce::Component*> components)
{
    for (auto* c : components)
        if (c != nullptr)
            c->setLookAndFeel(nullptr);
}

void LayerPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff696969));
}

SynthBaseProcessor* LayerPanel::getProcessor() const
{
    return &velmoraProcessor;
}

VelmoraProcessor* LayerPanel::getVelmoraProcessor() const
{
    return &velmoraProcessor;
}

ModMatrix* LayerPanel::getModMatrix() const
{
    auto* p = getProcessor();
    return p != nullptr ? p->getModMatrix() : nullptr;
}

ZNQuickHelpListener* LayerPanel::quickHelp() const
{
    return &owner;
}

void LayerPanel::addSlider(const juce::String& parameterId, juce::Slider* slider)
{
    // The attachment and its slider are pushed together so that equal indices belong together,
    // which the id queries below depend on. The component ID doubles as the parameter id for those
    // queries and for the reset values.
    sliderAttachments.push_back(owner.makeSliderAttachment(parameterId, *slider));
    boundSliders.push_back(slider);
    slider->setComponentID(parameterId);
}

// Builds the widget for a row's face and stores it in the matching list as a unique_ptr; the
// returned pointer is only borrowed. Knobs and faders share one class and differ in the size given
// by placeSheetControl(). A three-way row yields null, and a stepped knob without a descriptor
// gets zero steps.
juce::Component* LayerPanel::makeSheetControl(const SheetRow& row, const DescriptorRow* descriptor,
                                              const juce::Image& toggleStrip, SheetControlLists lists)
{
    switch (row.face)
    {
        case ControlFace::knob:
        case ControlFace::fader:
            lists.knobs.push_back(std::make_unique<ZNJuceKnobMod>(sheetKnobStrip(row.strip), sheetParameterRange(descriptor),
                                                                  this, quickHelp(), row.help, getModMatrix()));
            return lists.knobs.back().get();
        case ControlFace::steppedKnob:
            lists.snaps.push_back(std::make_unique<ZNJuceKnobSnap>(sheetKnobStrip(row.strip), descriptor != nullptr ? descriptor->steps : 0,
                                                                   row.firstFrame, row.framesPerStep,
                                                                   sheetParameterRange(descriptor, 1.0), this, quickHelp(), row.help));
            return lists.snaps.back().get();
        case ControlFace::toggle:
            lists.toggles.push_back(std::make_unique<ZNJuceButtonToggle>(toggleStrip, this, quickHelp(), row.help));
            return lists.toggles.back().get();
        case ControlFace::threeWay:
            break;
    }
    return nullptr;
}

// The control must be the one made for this row: the reference casts throw std::bad_cast if a knob
// or fader row comes with another class.
void LayerPanel::placeSheetControl(const SheetRow& row, juce::Component& control)
{
    if (row.face == ControlFace::knob)
        placeModKnob(dynamic_cast<ZNJuceKnobMod&>(control), row.x, row.y);
    else if (row.face == ControlFace::fader)
        placeModKnob(dynamic_cast<ZNJuceKnobMod&>(control), row.x, row.y, kFaderWidth, kFaderHeight);
    else if (row.face == ControlFace::steppedKnob)
        control.setBounds(row.x, row.y, 100, 100);
    else
        control.setBounds(row.x, row.y, 60, 60);
}

void LayerPanel::bindSheetControls(const ControlSheet& sheet, const juce::String& prefix,
                                   const std::map<juce::String, juce::Component*>& controls)
{
    // Binding follows the sheet's bind order, not the map's alphabetical one. A row with no entry
    // in the map leaves c null, every cast then fails, and the row is skipped.
    for (const auto* row : rowsInBindOrder(sheet))
    {
        const auto found = controls.find(row->id);
        auto* c = found != controls.end() ? found->second : nullptr;
        if (row->face == ControlFace::toggle)
        {
            if (auto* button = dynamic_cast<juce::Button*>(c))
                addButton(prefix + row->id, button);
        }
        else if (auto* modKnob = dynamic_cast<ZNJuceKnobMod*>(c))
            addSlider(prefix + row->id, &modKnob->getKnob());
        else if (auto* slider = dynamic_cast<juce::Slider*>(c))
            addSlider(prefix + row->id, slider);
    }
}

void LayerPanel::addButton(const juce::String& parameterId, juce::Button* button)
{
    buttonAttachments.push_back(owner.makeButtonAttachment(parameterId, *button));
    boundButtons.push_back(button);
    button->setComponentID(parameterId);
}

juce::StringArray LayerPanel::getBoundParameterIds() const
{
    juce::StringArray ids;
    // The size check matters after releaseAttachments(), which empties the attachments but keeps
    // the widget lists. This query then returns nothing, and getUnboundParameterIds() returns
    // every id.
    for (size_t i = 0; i < boundSliders.size(); ++i)
        if (i < sliderAttachments.size() && sliderAttachments[i] != nullptr && sliderAttachments[i]->isBound())
            ids.add(boundSliders[i]->getComponentID());
    for (size_t i = 0; i < boundButtons.size(); ++i)
        if (i < buttonAttachments.size() && buttonAttachments[i] != nullptr && buttonAttachments[i]->isBound())
            ids.add(boundButtons[i]->getComponentID());
    return ids;
}

juce::StringArray LayerPanel::getUnboundParameterIds() const
{
    juce::StringArray ids;
    for (size_t i = 0; i < boundSliders.size(); ++i)
        if (i >= sliderAttachments.size() || sliderAttachments[i] == nullptr || !sliderAttachments[i]->isBound())
            ids.add(boundSliders[i]->getComponentID());
    for (size_t i = 0; i < boundButtons.size(); ++i)
        if (i >= buttonAttachments.size() || buttonAttachments[i] == nullptr || !buttonAttachments[i]->isBound())
            ids.add(boundButtons[i]->getComponentID());
    return ids;
}

void LayerPanel::setDoubleClickReturnValues(bool usePresetValues)
{
    auto* p = getProcessor();
    if (p == nullptr)
        return;
    for (auto* slider : boundSliders)
    {
        const auto id = slider->getComponentID();
        if (id.isEmpty())
            continue;
        // The last argument makes a single Alt-click reset the slider too, in addition to a double
        // click.
        slider->setDoubleClickReturnValue(true, p->getResetValue(id, usePresetValues), juce::ModifierKeys::altModifier);
    }
}

void LayerPanel::releaseAttachments()
{
    // Ends the parameter connections while the widgets still exist; the widgets themselves stay
    // usable.
    sliderAttachments.clear();
    buttonAttachments.clear();
}

void LayerPanel::startGesture()
{
    valueChangedDuringGesture = false;
    // The button is recorded at the press because it has normally been released by the time the
    // gesture is finished.
    rightButtonGesture = juce::ModifierKeys::currentModifiers.isRightButtonDown();
}

void LayerPanel::selectDestination(int port)
{
    if (auto* matrix = getModMatrix())
    {
        // Number and name change together; port -1 means nothing is selected and clears the name.
        matrix->selectedDestination = port;
        matrix->selectedDestinationName = port < 0 ? std::string() : matrix->getDestinationName(port);
    }
}

// Decides what a finished press on a knob means for modulation. In order of priority it selects or
// deselects a destination, completes a pending source's routing, or opens the modulation panel on
// a right click. Sliders that are not inside a modulation knob, and knobs without a destination,
// only reset the flag.
void LayerPanel::finishModulationGesture(juce::Slider* slider, bool onlyWhenSelectable)
{
    auto* knob = dynamic_cast<ZNJuceKnob*>(slider);
    auto* modKnob = knob != nullptr ? dynamic_cast<ZNJuceKnobMod*>(knob->getParentComponent()) : nullptr;
    auto* matrix = getModMatrix();
    if (modKnob == nullptr || matrix == nullptr || modKnob->getDestinationId() == -1)
    {
        valueChangedDuringGesture = false;
        return;
    }
    const int dest = modKnob->getDestinationId();
    bool selectionChanged = false;

    // A drag that changed the value is an ordinary edit and must not alter the selection. With
    // destination 5 selected, a left click on knob 5 deselects it, while a right click keeps it
    // selected.
    if (matrix->destinationPicking.load() && !valueChangedDuringGesture)
    {
        // A click while the source list is open: a left click on the selected knob lets it go.
        if (!rightButtonGesture && matrix->selectedDestination == dest)
            selectDestination(-1);
        else
            selectDestination(dest);
        selectionChanged = true;
    }
    else if (matrix->sourcePending.load() && matrix->pendingSource != -1)
    {
        // With onlyWhenSelectable set, a knob not marked as selected leaves the source pending, so
        // the user can still pick another.
        if (!onlyWhenSelectable || modKnob->isModulationSelected())
        {
            selectDestination(dest);
            // The request has to read pendingSource before it is reset to -1; clearing the pending
            // state makes one armed source produce one routing.
            matrix->requestEnable(dest, matrix->pendingSource);
            matrix->sourcePending.exchange(false);
            matrix->pendingSource = -1;
            selectionChanged = true;
        }
    }
    else if (!matrix->destinationPicking.load() && rightButtonGesture)
    {
        owner.showModulationPanel(1, -1);
        selectDestination(dest);
        selectionChanged = true;
    }

    if (selectionChanged)
        owner.markModulationViewsForRefresh();
    repaint();
    valueChangedDuringGesture = false;
}

void LayerPanel::echoControl(juce::Component* control)
{
    // Accepts any component so that slider and button callbacks can share it; those that are not
    // ZNJuceWidget are ignored. The name sent is the one registerLearnWidget() stored.
    auto* widget = dynamic_cast<ZNJuceWidget*>(control);
    if (widget == nullptr)
        return;
    owner.sendControlAsMidiCc(widget->parameterName, widget->lastSentMidiValue);
}

void LayerPanel::registerLearnWidget(const juce::String& parameterId, juce::Component* target, float dx, float dy)
{
    // The echo names the control by the parameter it was registered for; a modulation knob's
    // events come from its inner knob.
    if (auto* modKnob = dynamic_cast<ZNJuceKnobMod*>(target))
        modKnob->getKnob().parameterName = parameterId;
    else if (auto* widget = dynamic_cast<ZNJuceWidget*>(target))
        widget->parameterName = parameterId;
    owner.addMidiLearnWidget(parameterId, target, dx, dy);
}

void LayerPanel::placeModKnob(ZNJuceKnobMod& knob, int x, int y, int faceWidth, int faceHeight)
{
    // The x and y given are for the knob's face, and the bounds grow by a margin for the rings
    // around it. If m were 21, h would be 10: a 100-unit face at x 200 gets bounds from 190 to
    // 311, so the face still starts at 200.
    constexpr int m = static_cast<int>((ZNJuceKnobMod::kRingThickness + ZNJuceKnobMod::kRingGap) * 8
                                       + ZNJuceKnobMod::kRingThickness);
    constexpr int h = m / 2;
    knob.setBounds(x - h, y - h, faceWidth + m, faceHeight + m);
}

void LayerPanel::applyKnobPositionHighlight(bool on)
{
    // An empty image switches the highlight off, so both directions run through the same loop.
    // Only direct children are visited; knobs nested deeper are not reached.
    const juce::Image indicator = on ? art::getImage("knobPositionIndicator") : juce::Image();
    for (auto* child : getChildren())
    {
        if (auto* modKnob = dynamic_cast<ZNJuceKnobMod*>(child))
            modKnob->getKnob().setPositionHighlight(indicator, modKnob->getKnob());
        else if (auto* snap = dynamic_cast<ZNJuceKnobSnap*>(child))
            snap->getKnobLookAndFeel().setPositionHighlight(indicator, *snap);
    }
    repaint();
}

juce::Image LayerPanel::pageImage(const juce::String& artName)
{
    return art::getImage(artName);
}

void LayerPanel::setPageBackground(PageBackground& background, const juce::String& pageArtName)
{
    // Only the address and the art name are kept, so the background must outlive its use here. The
    // picture is loaded by setPageImages().
    pageBackground = &background;
    pageArt = pageArtName;
}

void LayerPanel::addShownImage(juce::ImageComponent& image, const juce::String& artName)
{
    // Registers the component without a picture; setPageImages() fills it in when the page shows.
    // Clicks pass through to whatever lies beneath.
    shownImages.emplace_back(&image, artName);
    image.setImagePlacement(juce::RectanglePlacement::stretchToFit);
    image.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(image);
}

void LayerPanel::visibilityChanged()
{
    // Hidden pages hold no pictures: only the page on show costs memory.
    setPageImages(isVisible());
}

void LayerPanel::prepareFirstShow(std::vector<juce::Image>& keep)
{
    // The page's pictures as if shown, painted once small so that every control draws the
    // frames it shows, then let go again: the caller keeps what was drawn. The page on show
    // has them already.
    const bool shown = isVisible();
    if (!shown)
        setPageImages(true);
    // Copies must be taken while the pictures are loaded. A juce::Image shares its pixels by
    // reference count, so the caller's copies keep them alive after the page lets go.
    if (pageBackground != nullptr)
        keep.push_back(pageBackground->getImage());
    for (auto& entry : shownImages)
        keep.push_back(entry.first->getImage());
    keepPageImages(keep);
    // Stops before the release at the end, which would blank the page the user is looking at.
    if (shown)
        return;
    constexpr float scale = 0.125f;
    // At one eighth scale a 2560-unit page needs only 320 pixels across. The minimum of 1 keeps
    // the image valid for a page that has no size yet.
    juce::Image scratch(juce::Image::ARGB, juce::jmax(1, juce::roundToInt((float) getWidth() * scale)),
                        juce::jmax(1, juce::roundToInt((float) getHeight() * scale)), false);
    {
        // The inner scope ends the drawing context before the page's pictures are released.
        juce::Graphics g(scratch);
        g.addTransform(juce::AffineTransform::scale(scale));
        paintEntireComponent(g, false);
    }
    setPageImages(false);
}

void LayerPanel::setPageImages(bool shown)
{
    if (pageBackground != nullptr)
    {
        if (shown)
            pageBackground->show(pageArt);
        else
            pageBackground->release();
    }
    // Assigning an empty image drops this component's hold on the pixels, which are freed once no
    // other copy remains.
    for (auto& [component, artName] : shownImages)
        component->setImage(shown ? art::getImage(artName) : juce::Image());
    // Lets the derived page load or release pictures that are not registered here. It runs last,
    // after the shared ones are in place.
    showPageImages(shown);
}

juce::Image LayerPanel::getPageBackgroundImage() const
{
    return pageBackground != nullptr ? pageBackground->getImage() : juce::Image();
}

// Checks the background and the registered images; pictures a page handles itself in
// showPageImages() are not counted.
bool LayerPanel::holdsPageImages() const
{
    if (pageBackground != nullptr && pageBackground->isHeld())
        return true;
    for (const auto& entry : shownImages)
        if (entry.first->getImage().isValid())
            return true;
    return false;
}
} // namespace velmora
