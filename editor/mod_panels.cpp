/*
 * Shows and edits the connections of the modulation matrix: one panel lists the existing
 * connections by destination or by source, one offers sources for the destination selected in the
 * matrix, and a details panel edits the slot behind a chosen row. A row carries the port of its
 * far end as its component id, and that port plus the near end finds the slot. The selection
 * travels through matrix->selectedDestination, which has to be set before showSource(). Enabling
 * goes to the matrix as a request, while amounts and options are written straight into the slot.
 * The list panels raise flags that rebuild(), refresh() and paint() act on later.
 */
#include "lookandfeel/zn_look_and_feel.h"
#include "editor/mod_panels.h"

#include "widgets/keyboard_widget.h"
#include "platform/number_text.h"
#include "widgets/popup_host.h"
#include "widgets/typed_value.h"

#include <cmath>

namespace velmora
{
namespace
{
constexpr float kPi = 3.14159265f;
// Follows from resized(): the two view buttons start at 96 and are 42 high, and 16 more give 154,
// where paint() also draws the line under them. Change these together.
constexpr int kSummaryViewportTop = 154;

juce::String decimal(int v) { return juce::String(v); }

// Saturates before the cast, because converting a double outside the int16_t range is undefined. A
// slider at its limit of 100 % arrives here as 10000, well inside the range.
int16_t clampField(double v)
{
    return static_cast<int16_t>(juce::jlimit(-32768.0, 32767.0, v));
}
} // namespace

// Both list panels ask this in mouseUp(): a release on one of these controls must not count as a
// click beside the rows, which would deselect them and hide the details. A null component gives
// false.
bool keepsModSelection(const juce::Component* c)
{
    return dynamic_cast<const ZNJuceSliderFine*>(c) != nullptr || dynamic_cast<const ZNJuceButtonText*>(c) != nullptr
           || dynamic_cast<const ZNKeyboardWidget*>(c) != nullptr
           || dynamic_cast<const ZNKeyboardScrollerWidget*>(c) != nullptr;
}

// ---------------------------------------------------------------- SectionOptionMod

SectionOptionMod::SectionOptionMod(const juce::String& id, int type) : SectionOption(id, type) {}

// The limit to -1..1 keeps the arc that paint() derives from the amount between the two ends of
// the track.
void SectionOptionMod::setModulation(bool connected, bool isBipolar, float newAmount)
{
    setChecked(connected);
    bipolar = isBipolar;
    amount = juce::jlimit(-1.0f, 1.0f, newAmount);
    repaint();
}

void SectionOptionMod::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    if (selected)
    {
        g.setColour(juce::Colour(ZNColours::accent));
        g.fillRoundedRectangle(10.0f, 0.0f, w - 10.0f, h, 10.0f);
    }
    // A row that is neither connected nor selected gets no ring; a selected one shows its ring
    // even when unconnected.
    if (!isChecked() && !selected)
        return;
    // A bipolar amount spans both sides of zero: 0.5 runs from -0.5 to 0.5, while a unipolar 0.5
    // runs from 0 to 0.5. A negative amount simply makes the arc run the other way.
    const float from = bipolar ? -amount : 0.0f;
    const float to = amount;
    const float r = (h - 4.0f) * 0.32f;
    const float cx = w - (2.0f * r + 12.0f);
    const float cy = h / 2.0f;
    const juce::PathStrokeType stroke(4.0f);

    juce::Path track;
    // JUCE measures arc angles clockwise from the top, so the rotation by half a turn moves angle
    // zero to the bottom of the ring.
    track.addCentredArc(cx, cy, r, r, -kPi, startAngle, endAngle, true);
    g.setColour(juce::Colours::black);
    g.strokePath(track, stroke);

    // Maps -1..1 linearly onto the track: -1 lands on startAngle, 0 in the middle and 0.5 three
    // quarters of the way along.
    const float a0 = startAngle + (from + 1.0f) / 2.0f * angleRange;
    const float a1 = startAngle + (to + 1.0f) / 2.0f * angleRange;
    // At amount zero both ends coincide and there is no arc to stroke; the bare track and the dot
    // still show.
    if (a0 != a1)
    {
        juce::Path depth;
        depth.addCentredArc(cx, cy, r, r, -kPi, a0, a1, true);
        g.setColour(colour);
        g.strokePath(depth, stroke);
    }

    g.setColour(juce::Colours::white);
    const juce::Rectangle<float> dot(cx - 1.9f, cy - r - 2.0f, 4.0f, 4.0f);
    g.fillEllipse(dot);
    g.drawEllipse(dot, 1.1f);
}

// Brings the rows of one section in line with the matrix. `id` is the section's own end of the
// connection and each row's component id is the port of the other end. With id -1 or no matrix the
// rows keep the state they had; rows without an id are passed over.
void refreshModOptions(ModMatrix* matrix, juce::OwnedArray<SectionOption>& options, int id, bool idIsDestination)
{
    if (id == -1 || matrix == nullptr)
        return;
    for (auto* option : options)
    {
        const auto ident = option->getComponentID();
        if (ident.isEmpty())
            continue;
        const int n = ident.getIntValue();
        auto* row = dynamic_cast<SectionOptionMod*>(option);
        if (row == nullptr)
            continue;
        // For id 12 and a row with id "5", the slot is destination 12 with source 5 when the id is
        // a destination, and destination 5 with source 12 when it is a source.
        const int destination = idIsDestination ? id : n;
        const int source = idIsDestination ? n : id;
        const SharedModSlot* slot = matrix->getSlot(destination, source);
        // No slot means no connection, so the row is reset in full; otherwise the check mark and
        // depth of an earlier connection would stay on it.
        if (slot == nullptr)
        {
            row->setModulation(false, false, 0.0f);
            continue;
        }
        // Bit 0 of the options is the bipolar flag. Amounts are stored in ten-thousandths, so
        // 10000 becomes 1.0 and 1250 becomes 0.125.
        row->setModulation(matrix->isSlotEnabled(destination, source), (slot->options.load() & 1) != 0,
                           static_cast<float>(slot->amount.load()) * 0.0001f);
    }
}

namespace
{
// The first row with the text decides the result: if it is not a SectionOptionMod the search ends
// with null and later rows are not looked at.
SectionOptionMod* findByText(const juce::OwnedArray<SectionOption>& options, const juce::String& text)
{
    for (auto* o : options)
        if (o->getText() == text)
            return dynamic_cast<SectionOptionMod*>(o);
    return nullptr;
}
} // namespace

// ---------------------------------------------------------------- SectionModSummary

SectionModSummary::SectionModSummary(SectionPanel* ownerPanel, ModMatrix* m, const juce::String& heading, int port)
    : Section(ownerPanel), matrix(m), endpoint(port)
{
    setHeading(heading);
}

SectionModSummary::~SectionModSummary() = default;

void SectionModSummary::addOption(const juce::String& text, const juce::String& identifier, int colourType)
{
    appendOption(std::make_unique<SectionOptionMod>(identifier, colourType), text, false);
}

SectionOptionMod* SectionModSummary::findOption(const juce::String& text) const { return findByText(options, text); }

void SectionModSummary::refreshOptions(int port, bool isDestination)
{
    workingId = port;
    refreshModOptions(matrix, options, port, isDestination);
}

// ---------------------------------------------------------------- SectionModSelect

SectionModSelect::SectionModSelect(SectionPanel* ownerPanel, ModMatrix* m, const juce::String& heading)
    : Section(ownerPanel), matrix(m)
{
    setLookAndFeel(&sectionLookAndFeel);
    titleLabel.setFont(fontForStyle("Regular", 28.0f));
    setHeading(heading);
}

SectionModSelect::~SectionModSelect()
{
    // The rows go first, while the look-and-feel they are drawn with is still in place, and then
    // the section itself lets go of it.
    options.clear();
    setLookAndFeel(nullptr);
}

void SectionModSelect::addOption(const juce::String& text, const juce::String& identifier, int colourType)
{
    appendOption(std::make_unique<SectionOptionMod>(identifier, colourType), text, false);
}

SectionOptionMod* SectionModSelect::findOption(const juce::String& text) const { return findByText(options, text); }

void SectionModSelect::refreshOptions(int id, bool idIsDestination)
{
    refreshModOptions(matrix, options, id, idIsDestination);
}

// ---------------------------------------------------------------- SectionDetailsMod

namespace
{
// The numbers are the combo box ids and are stored unchanged in the slot's function field, so they
// must stay with their function. The order of the list is only the order of display, which is why
// 13 stands between 5 and 6.
const std::pair<const char*, int> kFunctionItems[] = {
    { "Scale (0.1x-10x)", 1 }, { "Offset", 2 },        { "Low Clip", 3 },  { "High Clip", 4 },
    { "Expon.", 5 },           { "Norm. Expon.", 13 }, { "Low Pass", 6 },  { "High Pass", 7 },
    { "Slew", 8 },             { "Low Slew", 9 },      { "High Slew", 10 }, { "Sample & Hold", 11 },
    { "Bounce", 12 },
};
} // namespace

// The threshold is half of the last digit shown: -0.004 reads "0.00%", while -0.006 still rounds
// to "-0.01%".
juce::String SectionDetailsMod::amountText(double value)
{
    // The slider's grid puts zero a few millionths below 0, which must not read "-0.00%".
    if (std::abs(value) < 0.005)
        value = 0.0;
    return juce::String(platform::fixedText(value, 2) + "%");
}

SectionDetailsMod::SectionDetailsMod(PanelHost* owningEditor, ModMatrix* m)
    : toggleLookAndFeel(std::make_unique<SettingsToggleButtonLookAndFeel>(ZNColours::background, ZNColours::blue, ZNColours::text)),
      editor(owningEditor), matrix(m)
{
    setLookAndFeel(&ownLookAndFeel);
    boxLookAndFeel.setColour(juce::ComboBox::outlineColourId, juce::Colour(ZNColours::accent));
    boxLookAndFeel.setColour(juce::ComboBox::backgroundColourId, juce::Colour(ZNColours::panel));
    boxLookAndFeel.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00000000));

    titleLabel.setFont(fontForStyle("Bold", 42.0f));
    titleLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    addAndMakeVisible(titleLabel);

    setupLabel(enabledLabel, "Enabled", false);
    enabledToggle.setLookAndFeel(toggleLookAndFeel.get());
    enabledToggle.addListener(this);
    addAndMakeVisible(enabledToggle);

    setupLabel(bipolarLabel, "Bi-polar", false);
    bipolarToggle.setToggleState(false, juce::dontSendNotification);
    bipolarToggle.setLookAndFeel(toggleLookAndFeel.get());
    bipolarToggle.addListener(this);
    addAndMakeVisible(bipolarToggle);

    setupLabel(directAmountLabel, "Direct Amount", true);
    setupSlider(directAmountSlider);
    directAmountSlider.setValue(100.0, juce::dontSendNotification);
    // In bipolar mode only the size is shown behind the prefix, so -12.5 and 12.5 read alike;
    // valueFromTextFunction restores the sign. The toggle is read at the moment the text is made,
    // so whoever changes it has to call updateText() afterwards.
    directAmountSlider.textFromValueFunction = [this](double v) {
        return bipolarToggle.getToggleState() ? bipolarPrefix + amountText(std::abs(v)) : amountText(v);
    };

    setupLabel(controllerLabel, "Controller", false);
    controllerBox.setLookAndFeel(&boxLookAndFeel);
    controllerBox.setTextWhenNothingSelected("None");
    // JUCE reserves item id 0 for "nothing selected", so "None" uses -1, which is also what a slot
    // stores when it has no controller or function.
    controllerBox.addItem("None", -1);
    if (matrix != nullptr)
        for (const ModEndpoint* src : matrix->getSortedSources())
        {
            // Sources are offered by port, and the port becomes the item id. The empty port is no
            // real choice, and port 0 is left out further down because JUCE does not accept 0 as
            // an item id.
            if (src == nullptr || src->port == kModEmptyPort)
                continue;
            // Envelope and LFO sources are listed with their group before the name; the other
            // kinds show the name alone.
            const bool grouped = src->kind == kModSourceEnvelope || src->kind == kModSourceLfo;
            const juce::String text = grouped ? juce::String(src->group) + " " + juce::String(src->name)
                                              : juce::String(src->name);
            if (text.isNotEmpty() && src->port != 0)
                controllerBox.addItem(text, src->port);
        }
    controllerBox.addListener(this);
    addAndMakeVisible(controllerBox);

    setupLabel(controllerAmountLabel, "Controller Amount", true);
    setupSlider(controllerAmountSlider);
    controllerAmountSlider.textFromValueFunction = [](double v) { return amountText(v); };

    setupLabel(functionLabel, "Function", false);
    functionBox.setLookAndFeel(&boxLookAndFeel);
    functionBox.setTextWhenNothingSelected("None");
    functionBox.addItem("None", -1);
    for (const auto& [text, id] : kFunctionItems)
        functionBox.addItem(text, id);
    functionBox.addListener(this);
    addAndMakeVisible(functionBox);

    setupLabel(functionAmountLabel, "Function Amount", true);
    setupSlider(functionAmountSlider);
    functionAmountSlider.textFromValueFunction = [](double v) { return amountText(v); };

    // setupSlider() set the values before the text functions were installed, so the boxes have to
    // make their texts again.
    for (auto* s : { &directAmountSlider, &controllerAmountSlider, &functionAmountSlider })
        s->updateText();
    // Calls the base version on purpose: this class's own setVisible() would also close every open
    // combo box popup while the panel is merely being built.
    Component::setVisible(false);
    setSize(kWidth, kHeight);
}

SectionDetailsMod::~SectionDetailsMod()
{
    // Popups are closed while their boxes still exist, and then each child drops its
    // look-and-feel, because those objects are owned by this panel and go with it.
    ZNJuceComboBox::closeAllPopups();
    for (auto* s : { &directAmountSlider, &controllerAmountSlider, &functionAmountSlider })
        s->setLookAndFeel(nullptr);
    controllerBox.setLookAndFeel(nullptr);
    functionBox.setLookAndFeel(nullptr);
    enabledToggle.setLookAndFeel(nullptr);
    bipolarToggle.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

void SectionDetailsMod::setupLabel(juce::Label& label, const juce::String& text, bool topLeft)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(fontForStyle("Book", 28.0f));
    label.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    if (topLeft)
        label.setJustificationType(juce::Justification::topLeft);
    // In resized() the amount labels overlap the top of their sliders, so a label must let the
    // mouse through to what lies around it.
    label.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(label);
}

void SectionDetailsMod::setupSlider(ZNJuceSliderFine& slider)
{
    // The step is 0.01f widened to double, a little under 0.01. Ten thousand steps up from -100
    // therefore end near -0.0000022 instead of 0, which amountText() and sliderValueChanged() both
    // allow for.
    slider.setRange(-100.0, 100.0, static_cast<double>(0.01f));
    slider.setValue(0.0, juce::dontSendNotification);
    slider.setDoubleClickReturnValue(true, 0.0);
    // Typed as the parameters are ("50,5 %", "-12.5"), whatever the locale. The box's own text
    // reads back as its value: where it shows a bipolar amount's plus-minus sign, the amount keeps
    // its sign. A text it cannot read keeps the value, and the editor says why.
    slider.valueFromTextFunction = [this, &slider](const juce::String& text) {
        juce::String typed = text.trim();
        const bool magnitudeOnly = typed.startsWith(bipolarPrefix);
        if (magnitudeOnly)
            typed = typed.substring(bipolarPrefix.length()).trimStart();
        const TypedValue read = readTypedValue(typed, platform::TextUnit::percent, text.trim());
        if (!read.value)
        {
            // The alert is posted to the message loop instead of being opened inside the slider's
            // text conversion. The panel may be deleted before the message runs, so the callback
            // holds it through a SafePointer and checks it.
            if (editor != nullptr)
                juce::MessageManager::callAsync([panel = juce::Component::SafePointer<SectionDetailsMod>(this),
                                                 message = read.refusal] {
                    if (panel != nullptr && panel->editor != nullptr)
                        panel->editor->getPopupHost().showAlert("Amount not changed", message);
                });
            return slider.getValue();
        }
        const double value = *read.value;
        // With the slider at -12.5, the prefix followed by 30 gives -30, because the sign is taken
        // from the present value; a plain 30 gives 30.
        return magnitudeOnly ? std::copysign(std::abs(value), slider.getValue()) : value;
    };
    slider.setLookAndFeel(&sliderLookAndFeel);
    slider.addListener(this);
    addAndMakeVisible(slider);
}

void SectionDetailsMod::installToggleColours(juce::Colour onColour)
{
    // The order matters: both toggles are moved to the new look-and-feel before the assignment at
    // the end destroys the one they used until then.
    auto replacement = std::make_unique<SettingsToggleButtonLookAndFeel>(ZNColours::panel, onColour.getARGB(), ZNColours::text);
    enabledToggle.setLookAndFeel(replacement.get());
    bipolarToggle.setLookAndFeel(replacement.get());
    toggleLookAndFeel = std::move(replacement);
}

// Looks the slot up anew on every call instead of keeping a pointer, so it follows the destination
// selected in the matrix. The result is null without a matrix, a shown row, a selected destination
// or a matching slot, and callers have to check for that.
SharedModSlot* SectionDetailsMod::currentSlot() const
{
    if (matrix == nullptr || currentOption == nullptr || matrix->selectedDestination == -1)
        return nullptr;
    return matrix->getSlot(matrix->selectedDestination, currentSource);
}

void SectionDetailsMod::markSidePanels()
{
    if (onSidePanelsMarked)
        onSidePanelsMarked();
}

// Shows the slot of a row, or hides the panel when the row is null. The last argument is ignored:
// the destination is read from matrix->selectedDestination, so a caller has to set that first. The
// row and source are stored before reloadSlot(), which finds the slot through them.
void SectionDetailsMod::showSource(SectionOption* row, int source, int)
{
    currentOption = row;
    currentSource = source;
    if (row == nullptr)
    {
        setVisible(false);
        return;
    }
    titleLabel.setText(row->getText(), juce::dontSendNotification);
    installToggleColours(row->getColour());
    for (auto* s : { &directAmountSlider, &controllerAmountSlider, &functionAmountSlider })
        s->setColour(juce::Slider::trackColourId, row->getColour());
    reloadSlot();
    setVisible(true);
    placeBeside(row->getPosition());
    // JUCE calls resized() by itself only when the size changes, but the left margin depends on
    // which side of the row the panel has ended up, so a mere move needs the layout too.
    resized();
}

// Copies the current slot into the controls. Without a slot they keep what they showed. Toggles
// and sliders are set without notification, so that loading a slot is not taken for an edit and
// written back.
void SectionDetailsMod::reloadSlot()
{
    SharedModSlot* slot = currentSlot();
    if (slot == nullptr)
        return;
    ++reloadCount;
    const int destination = matrix->selectedDestination;
    const ModEndpoint* source = matrix->findSource(currentSource);
    enabledToggle.setToggleState(matrix->isSlotEnabled(destination, currentSource), juce::dontSendNotification);

    // Only a source that allows an offset gets the bipolar row. For the others the toggle is shown
    // as off, which also makes the direct amount read with its sign; the flag in the slot itself
    // is not touched.
    if (source != nullptr && source->allowsOffset())
    {
        bipolarToggle.setToggleState((slot->options.load() & 1) != 0, juce::dontSendNotification);
        // A new layout is needed only when the row appears or disappears, since that moves
        // everything below it by 58 pixels.
        if (!bipolarToggle.isVisible())
        {
            bipolarLabel.setVisible(true);
            bipolarToggle.setVisible(true);
            resized();
        }
    }
    else
    {
        bipolarToggle.setToggleState(false, juce::dontSendNotification);
        if (bipolarToggle.isVisible())
        {
            bipolarLabel.setVisible(false);
            bipolarToggle.setVisible(false);
            resized();
        }
    }

    // Slot fields are ten-thousandths and the sliders are in percent: 10000 becomes 100 and 1250
    // becomes 12.5. sliderValueChanged() does the reverse.
    auto percent = [](int16_t v) { return static_cast<double>(static_cast<float>(v) * 100.0f * 0.0001f); };
    directAmountSlider.setValue(percent(slot->amount.load()), juce::dontSendNotification);
    controllerAmountSlider.setValue(percent(slot->controllerAmount.load()), juce::dontSendNotification);
    functionAmountSlider.setValue(percent(slot->functionParameter.load()), juce::dontSendNotification);
    // The bipolar toggle may have changed while the amount did not. setValue() leaves the text
    // alone for an unchanged value, so the prefix would be out of date without this call.
    directAmountSlider.updateText();

    // The slot stores the controller as an index into the matrix's sources, while the box uses
    // ports as ids. An index of -1, or one that finds no source, selects "None".
    const int controller = slot->controller.load();
    const ModEndpoint* controllerSource = controller != -1 ? matrix->getSource(controller) : nullptr;
    controllerBox.setSelectedId(controllerSource != nullptr ? controllerSource->port : -1, juce::sendNotificationAsync);
    functionBox.setSelectedId(slot->function.load(), juce::sendNotificationAsync);
    controllerBox.updatePopup();
    functionBox.updatePopup();
    markSidePanels();
}

// Puts the panel next to the row it describes, in the parent's coordinates. `reference` supplies
// the smallest y the row is taken to have, so a row scrolled out above the list does not pull the
// panel up with it.
void SectionDetailsMod::placeBeside(juce::Point<int> reference)
{
    if (currentOption == nullptr)
        return;
    auto* parent = getParentComponent();
    optionPosition = parent != nullptr ? parent->getLocalPoint(currentOption, juce::Point<int>())
                                       : currentOption->getScreenPosition();
    // A panel already to the right of the row's left edge keeps its x; otherwise its right edge is
    // laid against the row. For a row at x 600 and a panel 400 wide at x 0, the result is 200.
    const int x = getX() >= optionPosition.x ? getX() : optionPosition.x - getWidth();
    // Raising the top by pointerMinY brings the pointer level with the row, and the outer limit
    // keeps the bottom within the panel area. When that limit holds the panel back, paint() moves
    // the pointer down instead.
    const int y = juce::jmin(kPanelAreaHeight - getHeight(), juce::jmax(reference.y, optionPosition.y) - pointerMinY);
    setBounds(x, y, getWidth(), getHeight());
    // The bounds can stay the same while the row has moved, for instance at the lower limit, and
    // then only a repaint brings the pointer to its new place.
    repaint();
    // Open popups belong to the former place, so they are closed before the boxes get the new
    // coordinates.
    ZNJuceComboBox::closeAllPopups();
    if (parent != nullptr)
    {
        controllerBox.attachPopupTo(parent, x, y);
        functionBox.attachPopupTo(parent, x, y);
    }
}

// Popups are closed on showing as well as on hiding, so that none stays open from the row shown
// before.
void SectionDetailsMod::setVisible(bool shouldBeVisible)
{
    Component::setVisible(shouldBeVisible);
    ZNJuceComboBox::closeAllPopups();
}

void SectionDetailsMod::resized()
{
    // The margin chosen below and the pointer in paint() both depend on where the row is now, so
    // its position is read again first.
    if (currentOption != nullptr)
    {
        if (auto* parent = getParentComponent())
            optionPosition = parent->getLocalPoint(currentOption, juce::Point<int>());
    }
    const int w = getWidth();
    // The right margin is the strip left for the pointer plus 18 pixels. It is kept on whichever
    // side the pointer is, so the controls do not change width when the panel changes sides.
    const int m = pointerDepth - pointerInset + 18;
    const int left = getX() >= optionPosition.x ? 29 : 18;
    titleLabel.setBounds(left, 26, w, 47);
    enabledLabel.setBounds(left, 100, w / 3, 33);
    enabledToggle.setBounds(w - m - 64, 100, 64, 40);
    // Everything from the direct amount down hangs on `d`: 158 without the bipolar row, and 216
    // with it, that is 158 plus one row of 58.
    int d = 158;
    if (bipolarLabel.isVisible())
    {
        bipolarLabel.setBounds(left, 158, w / 3, 33);
        bipolarToggle.setBounds(w - m - 64, 158, 64, 40);
        d = 216;
    }
    // The boxes start at 35 % of the width and end at the right margin, since 0.35 w plus 0.65 w -
    // m is w - m.
    const int boxX = static_cast<int>(w * 0.35);
    const int boxW = static_cast<int>(w * 0.65 - m);
    directAmountLabel.setBounds(left, d, w / 3, 24);
    directAmountSlider.setBounds(left, d + 1, w - m - left, 56);
    controllerLabel.setBounds(left, d + 87, w / 4, 24);
    controllerBox.setBounds(boxX, d + 82, boxW, 32);
    controllerAmountLabel.setBounds(left, d + 133, w / 2, 24);
    controllerAmountSlider.setBounds(left, d + 134, w - m - left, 56);
    functionLabel.setBounds(left, d + 220, w / 4, 24);
    functionBox.setBounds(boxX, d + 215, boxW, 32);
    functionAmountLabel.setBounds(left, d + 266, w / 2, 24);
    functionAmountSlider.setBounds(left, d + 267, w - m - left, 56);
}

void SectionDetailsMod::paint(juce::Graphics& g)
{
    if (currentOption == nullptr)
        return;
    const int w = getWidth();
    const int h = getHeight();
    const float q = static_cast<float>(pointerDepth - pointerInset);
    // The top of the row in this panel's own coordinates. It is negative or beyond the height when
    // the panel could not be placed level with the row.
    const int t = optionPosition.y - getY();
    const bool bipolarShown = bipolarToggle.isVisible();
    // Keeps the 28 pixel high triangle attached to the body. With the bipolar row it may start as
    // low as h - 35 and so end at h - 7; without that row the body is shorter and the limit rises
    // to h - 95.
    const float y0 = static_cast<float>(juce::jmax(pointerMinY, juce::jmin(h - (bipolarShown ? 35 : 95), t)));
    const float bodyHeight = static_cast<float>(bipolarShown ? h : h - kBipolarRowHeight);
    g.setColour(juce::Colour(ZNColours::background));
    juce::Path pointer;
    // This test for the side has to match the ones in placeBeside() and resized(), or the pointer
    // would be drawn over the side where the controls are laid out.
    if (getX() >= optionPosition.x)
    {
        pointer.addTriangle(q, y0, 0.0f, y0 + 14.0f, q, y0 + 28.0f);
        g.fillPath(pointer);
        g.fillRoundedRectangle(q, 0.0f, static_cast<float>(w) - q, bodyHeight, 10.0f);
    }
    else
    {
        const float fw = static_cast<float>(w);
        pointer.addTriangle(fw - q, y0, fw, y0 + 14.0f, fw - q, y0 + 28.0f);
        g.fillPath(pointer);
        g.fillRoundedRectangle(0.0f, 0.0f, fw - q, bodyHeight, 10.0f);
    }
}

void SectionDetailsMod::buttonClicked(juce::Button* button)
{
    SharedModSlot* slot = currentSlot();
    if (slot == nullptr)
        return;
    const int destination = matrix->selectedDestination;
    // Switching a connection on or off is a request to the matrix, whereas the bipolar flag below
    // is changed in the slot itself and then announced with noteSlotEdited().
    if (button == &enabledToggle)
    {
        if (enabledToggle.getToggleState())
            matrix->requestEnable(destination, currentSource);
        else
            matrix->requestDisable(destination, currentSource);
    }
    else if (button == &bipolarToggle)
    {
        const int16_t options = slot->options.load();
        // Changes bit 0 and keeps the others: options of 4 become 5 when switched on, and 5
        // becomes 4 when switched off.
        slot->options.store(static_cast<int16_t>(bipolarToggle.getToggleState() ? (options | 1) : (options & ~1)));
        matrix->noteSlotEdited();
        // The amount keeps its value here, so the slider would not renew its text by itself, yet
        // the prefix has to appear or go.
        directAmountSlider.updateText();
    }
    markSidePanels();
}

// Sets all three sliders alike and remembers the level in fineDrag, which sliderValueChanged()
// compares with the keys held at that moment.
void SectionDetailsMod::applyFineLevel(bool fine)
{
    fineDrag = fine;
    for (auto* s : { &directAmountSlider, &controllerAmountSlider, &functionAmountSlider })
    {
        s->setFineLevel(fine ? 2 : 0);
        s->updateInterval();
    }
}

namespace
{
bool fineModifiersHeld()
{
    const auto mods = juce::ModifierKeys::currentModifiers;
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
}
} // namespace

void SectionDetailsMod::sliderDragStarted(juce::Slider*) { applyFineLevel(fineModifiersHeld()); }

void SectionDetailsMod::sliderValueChanged(juce::Slider* slider)
{
    // Lets the user press or release a modifier in the middle of a drag. Since the two values
    // differ here, the opposite of fineDrag is the state of the keys.
    if (fineModifiersHeld() != fineDrag)
        applyFineLevel(!fineDrag);
    SharedModSlot* slot = currentSlot();
    if (slot == nullptr)
        return;
    // The slider's grid is float 0.01 widened to double, so a grid value can lie a hair below the
    // exact hundredth (12.5 arrives as 12.4999975): rounding keeps the hundredth the user sees,
    // where truncating would store one less.
    const int16_t field = clampField(std::round(slider->getValue() * 10000.0 * 0.01));
    if (slider == &directAmountSlider)
        slot->amount.store(field);
    else if (slider == &controllerAmountSlider)
        slot->controllerAmount.store(field);
    else if (slider == &functionAmountSlider)
        slot->functionParameter.store(field);
    matrix->noteSlotEdited();
    markSidePanels();
}

void SectionDetailsMod::comboBoxChanged(juce::ComboBox* box)
{
    SharedModSlot* slot = currentSlot();
    if (slot == nullptr)
        return;
    const int id = box->getSelectedId();
    // Nothing selected (0) and "None" (-1) are both stored as -1. Any other id is a port and is
    // turned back into the source index that reloadSlot() reads; function ids are stored as they
    // are.
    if (box == &controllerBox)
        slot->controller.store(static_cast<int16_t>(id == -1 || id == 0 ? -1 : matrix->sourceIndexOf(id)));
    else if (box == &functionBox)
        slot->function.store(static_cast<int16_t>(id == 0 ? -1 : id));
    matrix->noteSlotEdited();
}

// ---------------------------------------------------------------- SectionPanelModSummary

SectionPanelModSummary::SectionPanelModSummary(PanelHost* owningEditor, ModMatrix* m, SectionDetailsMod* d)
    : SectionPanel(owningEditor), matrix(m), ownerEditor(owningEditor), details(d)
{
    heading.setText("Mod Summary", juce::dontSendNotification);
    heading.setFont(fontForStyle("Bold", 40.0f));
    heading.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    for (auto* b : { &sourcesButton, &destinationsButton })
    {
        b->setLookAndFeel(&buttonGroupLookAndFeel);
        // buttonClicked() sets both toggle states itself, so that one of the two views is shown as
        // chosen; toggling on click would let a second click switch the chosen one off.
        b->setClickingTogglesState(false);
    }
    clearDisabledButton.setLookAndFeel(&settingsLookAndFeel);
    sourcesButton.setToggleState(false, juce::dontSendNotification);
    destinationsButton.setToggleState(true, juce::dontSendNotification);
    addAndMakeVisible(clearDisabledButton);
    addAndMakeVisible(sourcesButton);
    addAndMakeVisible(destinationsButton);
    addAndMakeVisible(heading);
    closeOnOutsideClick = false;
    needsRebuild = true;
    needsClear = true;
    // Does nothing while the panel is hidden. The two flags set above then stay up, and the first
    // call with the panel visible builds the list.
    rebuild();
}

SectionPanelModSummary::~SectionPanelModSummary()
{
    // The buttons let go of the look-and-feel before the arrays are cleared and before the members
    // it belongs to are destroyed.
    for (auto* b : newDestinationButtons)
        b->setLookAndFeel(nullptr);
    clearDisabledButton.setLookAndFeel(nullptr);
    sourcesButton.setLookAndFeel(nullptr);
    destinationsButton.setLookAndFeel(nullptr);
    sections.clear();
    newDestinationButtons.clear();
}

juce::String SectionPanelModSummary::sourceTitle(const ModEndpoint& source)
{
    return juce::String(source.group) + " " + juce::String(source.name);
}

void SectionPanelModSummary::clearAll()
{
    for (auto* b : newDestinationButtons)
        b->setLookAndFeel(nullptr);
    // These sets record which sections and rows already exist. They have to be emptied together
    // with the components, or rebuild() would take the deleted ones for present and skip them.
    sectionIds.clear();
    optionIds.clear();
    sections.clear();
    newDestinationButtons.clear();
    // Comes after the arrays are emptied, so that they neither keep a pointer to a deleted child
    // nor delete one that is already gone.
    content.deleteAllChildren();
    needsClear = false;
}

SectionModSummary* SectionPanelModSummary::addSummarySection(const juce::String& title, int port, bool atFront)
{
    auto* s = new SectionModSummary(this, matrix, title, port);
    if (atFront)
        sections.insert(0, s);
    else
        sections.add(s);
    content.addAndMakeVisible(s);
    return s;
}

// The button must be inserted at the same end as its section, because resized() pairs section i
// with button i. The source port goes into the component id, where buttonClicked() reads it back.
void SectionPanelModSummary::addNewDestinationButton(int port, bool atFront)
{
    auto* b = new ZNJuceButtonText("+ New Destination", this);
    if (atFront)
        newDestinationButtons.insert(0, b);
    else
        newDestinationButtons.add(b);
    b->setLookAndFeel(&settingsLookAndFeel);
    b->setComponentID(decimal(port));
    content.addAndMakeVisible(b);
}

void SectionPanelModSummary::addRow(SectionModSummary* section, int sectionId, const juce::String& text, int otherEnd,
                                    int kind, bool enabled)
{
    section->addOption(text, decimal(otherEnd), kind);
    // addOption() does not return the new row, so it is fetched by its text. The callback captures
    // the row and is held by that same row.
    if (auto* row = section->findOption(text))
    {
        row->setChecked(enabled);
        row->setOnClick([this, sectionId, row] { optionToggled(sectionId, row); });
    }
}

// Brings the list up to date with the matrix. Unless a clear is due, sections and rows already
// there are kept and only missing ones are added, as recorded in sectionIds and optionIds. It
// returns without work when neither the panel's flags nor the matrix report anything, so it can be
// called repeatedly.
void SectionPanelModSummary::rebuild()
{
    if (matrix == nullptr || !isVisible())
        return;
    const bool changed = matrix->takeModulationChanged();
    const bool cleared = matrix->takeModulationCleared();
    if (!needsRebuild && !needsClear && !changed && !cleared)
        return;
    if (needsClear || cleared)
        clearAll();

    if (byDestination)
    {
        for (int d : matrix->getModulatedDestinations())
        {
            const ModEndpoint* dst = matrix->findDestination(d);
            const juce::String name = dst != nullptr ? juce::String(dst->name) : juce::String();
            auto* section = dynamic_cast<SectionModSummary*>(findSection(name));
            // insert() reports whether the id is new. A destination seen before keeps the section
            // found by its name; a new one gets its own section at the end.
            if (sectionIds.insert(d).second)
                section = addSummarySection(name, d, false);
            auto& rows = optionIds[d];
            for (int u : matrix->getSourcesOfDestination(d))
            {
                // Each source gets one row per destination, however often rebuild() runs between
                // two clears.
                if (!rows.insert(u).second)
                    continue;
                const ModEndpoint* src = matrix->findSource(u);
                if (src == nullptr || section == nullptr)
                    continue;
                // Global and CV sources are listed by name alone; the rest carry their group in
                // front, as the section titles in the source view do.
                const bool nameOnly = src->kind == kModSourceGlobal || src->kind == kModSourceCv;
                addRow(section, d, nameOnly ? juce::String(src->name) : sourceTitle(*src), u, src->kind,
                       matrix->isSlotEnabled(d, u));
            }
            // Only an asked-for rebuild reads check marks and depths of existing rows again; a
            // change reported by the matrix alone just adds what is missing.
            if (section != nullptr && needsRebuild)
                section->refreshOptions(d, true);
        }
    }
    else
    {
        for (int c : matrix->getUsedSources())
        {
            const ModEndpoint* src = matrix->findSource(c);
            if (src == nullptr)
                continue;
            const juce::String title = sourceTitle(*src);
            auto* section = dynamic_cast<SectionModSummary*>(findSection(title));
            if (sectionIds.insert(c).second)
            {
                section = addSummarySection(title, c, false);
                // With a source in focus, the other new sections start collapsed: focusing 7 among
                // 3, 7 and 9 leaves 7 open. Without a focus (-1) all start open.
                section->setCollapsed(focusSource != -1 && focusSource != c);
                addNewDestinationButton(c, false);
            }
            auto& rows = optionIds[c];
            for (int l : matrix->getDestinationsOfSource(c))
            {
                if (!rows.insert(l).second || section == nullptr)
                    continue;
                addRow(section, c, juce::String(matrix->getDestinationName(l)), l, src->kind,
                       matrix->isSlotEnabled(l, c));
            }
            if (section != nullptr && needsRebuild)
                section->refreshOptions(c, false);
        }
        // A focused source without any connection is not among the used ones and would have no
        // section. It gets an empty one at the top, with its button, so that a first destination
        // can be added.
        if (focusSource != -1 && sectionIds.count(focusSource) == 0)
        {
            if (const ModEndpoint* src = matrix->findSource(focusSource))
            {
                auto* section = addSummarySection(sourceTitle(*src), focusSource, true);
                addNewDestinationButton(focusSource, true);
                if (needsRebuild)
                    section->refreshOptions(focusSource, byDestination);
                sectionIds.insert(focusSource);
            }
        }
    }

    resized();
    needsRebuild = false;
    // The focus applies to one rebuild; after that the user's own collapsing and opening stands.
    focusSource = -1;
    // The details follow changes that the matrix reports. A rebuild asked for by a flag alone does
    // not reload them here.
    if ((changed || cleared) && details != nullptr)
        details->reloadSlot();
}

// Only records what to show; the next rebuild() carries it out. A full clear is needed because the
// sections may come from the other view, and because the collapsed state is set when a section is
// made.
void SectionPanelModSummary::focusOnSource(int sourcePort)
{
    if (byDestination)
    {
        byDestination = false;
        sourcesButton.setToggleState(true, juce::dontSendNotification);
        destinationsButton.setToggleState(false, juce::dontSendNotification);
    }
    focusSource = sourcePort;
    needsRebuild = true;
    needsClear = true;
}

void SectionPanelModSummary::refreshDetails()
{
    if (isVisible() && details != nullptr)
        details->reloadSlot();
}

void SectionPanelModSummary::optionToggled(int sectionId, SectionOption* row)
{
    if (matrix != nullptr && row->getComponentID().isNotEmpty())
    {
        const int o = row->getComponentID().getIntValue();
        const bool on = row->isChecked();
        // In the destination view the section is the destination and the row the source; in the
        // source view it is the reverse. Section 12 with row 5 means destination 12, source 5 in
        // the first case and destination 5, source 12 in the second.
        const int destination = byDestination ? sectionId : o;
        const int source = byDestination ? o : sectionId;
        if (on)
            matrix->requestEnable(destination, source);
        else
            matrix->requestDisable(destination, source);
    }
    needsRebuild = true;
    if (onSelectorMarked)
        onSelectorMarked();
    if (details != nullptr)
        details->reloadSlot();
    // While this is set, mouseUp() leaves the selection as it is; mouseDown() takes it back before
    // the next press.
    optionClicked = true;
}

void SectionPanelModSummary::buttonClicked(juce::Button* button)
{
    if (button == &destinationsButton || button == &sourcesButton)
    {
        // The details are put away before the clear is marked, since the clear deletes the row
        // they point at.
        if (details != nullptr)
            details->showSource(nullptr, -1, -1);
        byDestination = button == &destinationsButton;
        sourcesButton.setToggleState(!byDestination, juce::dontSendNotification);
        destinationsButton.setToggleState(byDestination, juce::dontSendNotification);
        needsRebuild = true;
        needsClear = true;
        return;
    }
    if (button == &clearDisabledButton)
    {
        if (details != nullptr)
            details->showSource(nullptr, -1, -1);
        // The matrix drops the command when its ring lacks room for it.
        if (matrix != nullptr)
            matrix->requestClearStored();
        needsRebuild = true;
        needsClear = true;
        return;
    }
    // What remains are the "+ New Destination" buttons, whose component id is the port of their
    // source. The port is left in the matrix as the pending source, for the assignment gesture on
    // a modulation knob to use.
    const auto id = button->getComponentID();
    if (id.isEmpty() || matrix == nullptr)
        return;
    const int port = id.getIntValue();
    matrix->pendingSource = port;
    matrix->sourcePending.exchange(true);
    const ModEndpoint* src = matrix->findSource(port);
    matrix->pendingSourceIsGlobal.exchange(src != nullptr && src->kind == kModSourceGlobal);
    if (onAssignArmed)
        onAssignArmed();
}

void SectionPanelModSummary::mouseDown(const juce::MouseEvent&) { optionClicked = false; }

void SectionPanelModSummary::mouseUp(const juce::MouseEvent& e)
{
    // The details panel may lie over or beside the list. A release on it or on one of its children
    // must not reach the row logic, which would deselect the row being edited.
    if (details != nullptr && details->isVisible()
        && (details->getLocalBounds().contains(e.getEventRelativeTo(details).getPosition())
            || details->isParentOf(e.eventComponent) || e.eventComponent == details))
        return;
    if (keepsModSelection(e.eventComponent))
        return;
    if (!optionClicked && matrix != nullptr)
    {
        SectionOption* chosen = nullptr;
        int source = -1;
        int destination = -1;
        // Goes through all rows, not just the one under the mouse, so that the selection of the
        // others is cleared in the same pass.
        for (auto* section : sections)
        {
            auto* summary = dynamic_cast<SectionModSummary*>(section);
            for (auto* row : section->getOptions())
            {
                const bool under = row->getLocalBounds().contains(e.getEventRelativeTo(row).getPosition());
                if (!under)
                {
                    row->setSelected(false);
                    continue;
                }
                bool select = true;
                // Beside the check box a click toggles the selection, so clicking the selected row
                // again leaves `chosen` null and hides the details. On the check box the row is
                // always selected.
                if (!row->isOnCheckbox(e))
                {
                    const bool wasSelected = row->isSelected();
                    row->setSelected(!wasSelected);
                    select = !wasSelected;
                }
                if (!select)
                    continue;
                const auto ident = row->getComponentID();
                const int endpoint = summary != nullptr ? summary->getEndpoint() : -1;
                if (byDestination)
                {
                    destination = endpoint;
                    if (ident.isNotEmpty())
                        source = ident.getIntValue();
                }
                else
                {
                    destination = ident.isNotEmpty() ? ident.getIntValue() : destination;
                    source = endpoint;
                }
                // Has to precede showSource(), because the details panel finds its slot through
                // the matrix's selected destination and ignores the one passed to it.
                matrix->selectedDestination = destination;
                row->setSelected(true);
                chosen = row;
            }
        }
        // Reached also when no row was chosen: the null row then hides the details.
        if (details != nullptr)
            details->showSource(chosen, source, destination);
    }
    optionClicked = false;
}

// Scrolling moves the content inside the viewport, so this keeps the details level with their row.
// The viewport's position is the lower bound for y: with the viewport at 154, a row scrolled up to
// 90 is treated as lying at 154.
void SectionPanelModSummary::componentMovedOrResized(juce::Component& component, bool wasMoved, bool)
{
    if (&component == &content && wasMoved && details != nullptr && details->isVisible())
        details->placeBeside(viewport.getPosition());
}

void SectionPanelModSummary::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::panel));
    // One backing for both view buttons. Twice the width of the first, w / 2 - 16, starting at 16
    // ends at w - 16, which is where the second button ends.
    g.fillRoundedRectangle(sourcesButton.getBounds().withWidth(2 * sourcesButton.getWidth()).toFloat(), 10.0f);
    g.setColour(juce::Colour(ZNColours::nearBlack));
    const float t = static_cast<float>(lineThickness);
    for (float y : { t / 2.0f, static_cast<float>(heading.getBottom()), static_cast<float>(sourcesButton.getBottom() + 16),
                     static_cast<float>(clearDisabledButton.getY() - 16) })
        g.drawLine(0.0f, y, w, y, t);
    g.drawLine(0.0f, 0.0f, 0.0f, h, t);
}

void SectionPanelModSummary::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int s = viewport.getScrollBarThickness();
    heading.setBounds(16, 0, w, 80);
    sourcesButton.setBounds(16, 96, w / 2 - 16, 42);
    destinationsButton.setBounds(w / 2, 96, w / 2 - 16, 42);
    clearDisabledButton.setBounds(16, h - 58, w - 32, 42);

    int y = 0;
    for (int i = 0; i < sections.size(); ++i)
    {
        auto* section = sections[i];
        const int n = section->getHeightNeeded();
        // In the source view an open section gets 60 pixels more at its foot for its button. The
        // button starts 8 above the end of the rows and is 42 high, so 26 pixels stay free below
        // it.
        const int extra = (!byDestination && !section->isCollapsed()) ? 60 : 0;
        // The destination view has no such buttons; JUCE arrays return null for an index out of
        // range, so no test of the view is needed.
        if (auto* b = newDestinationButtons[i])
        {
            b->setBounds(16, y + n - 8, w - 32, 42);
            b->setVisible(extra == 60);
        }
        section->setBounds(0, y, w - s, n + extra);
        y += n + extra;
    }
    if (y != content.getHeight())
        content.setSize(y > h - heading.getBottom() ? w - s : w, y);
    // The viewport is no taller than its content and ends 16 pixels above the lower button. At a
    // height of 800 that button starts at 742, which leaves 572 at most; the outer limit prevents
    // a negative height in a very small panel.
    viewport.setBounds(0, kSummaryViewportTop, w,
                       juce::jmax(0, juce::jmin(y, clearDisabledButton.getY() - kSummaryViewportTop - 16)));
    // The buttons lie in the content over their sections' bottom margins.
    for (auto* b : newDestinationButtons)
        b->toFront(false);
}

// ---------------------------------------------------------------- SectionPanelModSelect

namespace
{
// Each pair is the heading shown and the group by which sources are picked for it. Sources of
// other groups get no row here. refresh() recognises the "Global" section by its heading, so that
// text cannot be changed on its own.
const std::pair<const char*, const char*> kSelectorSections[] = {
    { "Global", "Global" },
    { "Controllers 1", "Cntrl 1" },
    { "Controllers 2", "Cntrl 2" },
    { "Control Voltage", "CV" },
};
constexpr int kSectionGap = 14;
} // namespace

SectionPanelModSelect::SectionPanelModSelect(PanelHost* owningEditor, ModMatrix* m, SectionDetailsMod* d)
    : SectionPanel(owningEditor), modMatrix(m), details(d)
{
    closeOnOutsideClick = false;
    titleLabel.setFont(fontForStyle("Regular", 32.0f));
    titleLabel.setJustificationType(juce::Justification::centredLeft);
    titleLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    titleLabel.setText("Click a knob for modulation", juce::dontSendNotification);
    addAndMakeVisible(titleLabel);
    // The list stays hidden until a destination is selected; refresh() then shows it.
    viewport.setVisible(false);

    for (const auto& [heading, group] : kSelectorSections)
    {
        auto* section = new SectionModSelect(this, modMatrix, heading);
        sections.add(section);
        if (modMatrix == nullptr)
            continue;
        // Rows are made once, here. Later calls only change their check marks and depths, so the
        // list reflects the sources the matrix has at construction.
        for (int i = 0; i < modMatrix->getNumSources(); ++i)
        {
            const ModEndpoint* src = modMatrix->getSource(i);
            if (src != nullptr && src->group == group)
                section->addOption(juce::String(src->name), decimal(src->port), src->kind);
        }
    }
    for (auto* section : sections)
    {
        for (auto* option : section->getOptions())
            option->setOnClick([this, option] { optionToggled(option); });
        // Added without being made visible, since refresh() decides which sections suit the
        // selected destination.
        content.addChildComponent(section);
    }
    refresh();
}

SectionPanelModSelect::~SectionPanelModSelect() { sections.clear(); }

// Acts on the destination the rows were last refreshed for, not on a newer selection in the
// matrix, so the request fits the check marks the user sees. Without a destination the click has
// no effect.
void SectionPanelModSelect::optionToggled(SectionOption* option)
{
    if (currentDestination == -1 || modMatrix == nullptr)
        return;
    if (option->getComponentID().isNotEmpty())
    {
        const int port = option->getComponentID().getIntValue();
        if (option->isChecked())
            modMatrix->requestEnable(currentDestination, port);
        else
            modMatrix->requestDisable(currentDestination, port);
    }
    needsRefresh = true;
    if (onSummaryMarked)
        onSummaryMarked();
    if (details != nullptr)
        details->reloadSlot();
    optionClicked = true;
}

// Follows the destination selected in the matrix. It returns early when hidden or when nothing has
// changed, so it is cheap to call repeatedly. The title and a new layout are only marked here and
// are carried out by the next paint().
void SectionPanelModSelect::refresh()
{
    if (modMatrix == nullptr || !isVisible())
        return;
    const bool changed = modMatrix->takeModulationChanged();
    if (!needsRefresh && !changed && currentDestination == modMatrix->selectedDestination)
        return;
    const int previous = currentDestination;
    currentDestination = modMatrix->selectedDestination;
    if (currentDestination == -1)
    {
        viewport.setVisible(false);
        titleLabel.setVisible(true);
        for (auto* section : sections)
            section->setVisible(false);
    }
    else
    {
        viewport.setVisible(true);
        titleLabel.setVisible(true);
        const ModEndpoint* dst = modMatrix->findDestination(currentDestination);
        // Global sources are not offered for an output destination, so that section is hidden and
        // resized() closes the gap.
        const bool outputKind = dst != nullptr && dst->kind == kModDestinationOutput;
        for (auto* section : sections)
        {
            // The plain cast holds because the constructor fills this panel with SectionModSelect
            // objects only.
            static_cast<SectionModSelect*>(section)->refreshOptions(currentDestination, true);
            section->setVisible(!(outputKind && section->getTitle() == "Global"));
        }
        if (previous != currentDestination)
            relayoutPending = true;
    }
    titleDirty = true;
    needsRefresh = false;
    repaint();
    if (changed && details != nullptr)
        details->reloadSlot();
}

void SectionPanelModSelect::reloadDetailsIfShown()
{
    if (isVisible() && currentDestination != -1 && details != nullptr)
        details->reloadSlot();
}

void SectionPanelModSelect::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::nearBlack));
    const float t = static_cast<float>(lineThickness);
    const float r = static_cast<float>(getRight());
    const float b = static_cast<float>(getBottom());
    const float titleBottom = static_cast<float>(titleLabel.getBottom());
    g.drawLine(0.0f, 1.5f, r, 1.5f, t);
    g.drawLine(0.0f, titleBottom, r, titleBottom, t);
    g.drawLine(r - 3.0f, 0.0f, r - 3.0f, b, t);
    // The title is renewed here, after refresh() has marked it: the name of the selected
    // destination in bold, or the prompt when there is none.
    if (titleDirty)
    {
        if (currentDestination == -1 || modMatrix == nullptr)
        {
            titleLabel.setFont(fontForStyle("Regular", 32.0f));
            titleLabel.setJustificationType(juce::Justification::centredLeft);
            titleLabel.setText("Click a knob for modulation", juce::dontSendNotification);
        }
        else
        {
            titleLabel.setFont(fontForStyle("Bold", 40.0f));
            titleLabel.setText(juce::String(modMatrix->selectedDestinationName), juce::dontSendNotification);
        }
        titleDirty = false;
    }
    // Another destination can change which sections are visible, so the list is laid out again
    // before the flag is dropped.
    if (relayoutPending)
    {
        resized();
        relayoutPending = false;
    }
}

void SectionPanelModSelect::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int s = viewport.getScrollBarThickness();
    titleLabel.setBounds(10, 0, w - 10, 80);
    const int top = lineThickness + titleLabel.getBottom();
    int total = 0;
    for (auto* section : sections)
    {
        // A hidden section takes neither a gap nor a height. With heights of 100, hidden and 80,
        // the visible ones start at 14 and 128, and the total is 208.
        if (section->isVisible())
            total += kSectionGap;
        const int height = section->getHeightNeeded();
        section->setBounds(0, total, w - s, height);
        if (section->isVisible())
            total += height;
    }
    // The content keeps x 0 when the list overflows: the viewport owns its position from then on,
    // and shifting it left by the bar's width would cut the check boxes.
    const bool overflow = total > h - top;
    // Passing the present y back in keeps the list scrolled where it was when the layout is
    // redone.
    content.setBounds(0, content.getY(), overflow ? w - s : w, total);
    viewport.setBounds(0, top, w, juce::jmax(0, juce::jmin(h - top, total)));
}

void SectionPanelModSelect::mouseDown(const juce::MouseEvent&)
{
    optionClicked = false;
    closePending = false;
}

void SectionPanelModSelect::mouseUp(const juce::MouseEvent& e)
{
    if (details != nullptr && details->isVisible()
        && (details->getLocalBounds().contains(e.getEventRelativeTo(details).getPosition())
            || details->isParentOf(e.eventComponent) || e.eventComponent == details))
        return;
    if (keepsModSelection(e.eventComponent))
        return;
    // The click was already handled as a check box change, so the flag is used up and the
    // selection stays.
    if (optionClicked)
    {
        optionClicked = false;
        return;
    }
    SectionOption* candidate = nullptr;
    for (auto* section : sections)
        for (auto* option : section->getOptions())
        {
            const bool inside = option->getLocalBounds().contains(e.getEventRelativeTo(option).getPosition());
            if (!inside)
            {
                option->setSelected(false);
                continue;
            }
            const auto& label = option->getLabel();
            // Up to the right edge of the label a click always selects the row, even one already
            // selected. Beyond it the click toggles, and a row switched off this way leaves no
            // candidate.
            if (e.x < label.getRight())
            {
                option->setSelected(true);
                candidate = option;
            }
            else
            {
                option->setSelected(!option->isSelected());
                if (option->isSelected())
                    candidate = option;
            }
        }
    // Without a candidate the details are hidden. The selected destination is not changed here,
    // since all rows of this panel are sources for that one destination; a row without an id
    // leaves the details as they are.
    if (details != nullptr && modMatrix != nullptr)
    {
        if (candidate == nullptr)
            details->showSource(nullptr, -1, -1);
        else if (candidate->getComponentID().isNotEmpty())
            details->showSource(candidate, candidate->getComponentID().getIntValue(), modMatrix->selectedDestination);
    }
    optionClicked = false;
}

// As in the summary panel, scrolling the list takes the details along with their row, but not
// above the top of the viewport.
void SectionPanelModSelect::componentMovedOrResized(juce::Component& component, bool wasMoved, bool)
{
    if (&component == &content && wasMoved && details != nullptr && details->isVisible())
        details->placeBeside(viewport.getPosition());
}
} // namespace velmora
