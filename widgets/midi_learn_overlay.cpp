/*
 * Lays a dimmed layer over the controls with a round badge per registered control, showing the
 * MIDI controller that drives its parameter. A badge carries its parameter's index as its
 * component ID, and refreshing, choosing a learn target and opening the popup start from that ID.
 * The overlay listens to the mouse on its badges: a click picks the learn target, and a click
 * beside them clears it. show and hide switch the engine's learning mode on and off.
 */
#include "widgets/midi_learn_overlay.h"

#include "engine/graph.h"
#include "engine/midi_client.h"
#include "engine/param.h"
#include "engine/sugar.h"
#include "widgets/zn_juce_knob_mod.h"
#include "widgets/zn_juce_widget.h"

#include <cmath>
#include <cstdio>

namespace velmora
{
namespace
{
constexpr int lastShownController = 119;
constexpr int refreshMillis = 250;
constexpr juce::uint32 dimming = 0x66000000;

int controllerOf(const Param* param)
{
    return param != nullptr ? MidiClient::controllerOf(param) : -1;
}
} // namespace

// ---------------------------------------------------------------- badge

ZNJuceMidiLearnWidget::ZNJuceMidiLearnWidget(juce::Component* target_, float dx_, float dy_)
    : target(target_), dx(dx_), dy(dy_)
{
    // The size is taken once, from the shorter side, so the target must have its bounds before the
    // badge is made: 80 by 60 gives 60. placeBadge later updates only the position.
    size = static_cast<float>(std::min(target->getWidth(), target->getHeight()));
    setSize(static_cast<int>(size), static_cast<int>(size));
    placeBadge();
}

void ZNJuceMidiLearnWidget::placeBadge()
{
    // The target's position counts from its own parent; dx and dy carry it over to the overlay's
    // coordinates.
    setBounds(static_cast<int>(static_cast<float>(target->getX()) + dx),
              static_cast<int>(static_cast<float>(target->getY()) + dy), static_cast<int>(size),
              static_cast<int>(size));
}

juce::String ZNJuceMidiLearnWidget::controllerText(int controller)
{
    // 74 gives "74"; 0, 120 and the -1 of a missing parameter give "-".
    return controller >= 1 && controller <= lastShownController ? juce::String(controller) : juce::String("-");
}

void ZNJuceMidiLearnWidget::followTargetVisibility()
{
    // Follows the parent's flag, not the target's own, so a badge goes when the panel holding its
    // control is hidden. Without a parent its visibility stays as it is.
    if (juce::Component* parent = target->getParentComponent())
        setVisible(parent->isVisible());
}

void ZNJuceMidiLearnWidget::setAssignment(int controller, bool fourteenBit, bool isSelected)
{
    text = controllerText(controller);
    is14Bit = fourteenBit;
    selected = isSelected;
    followTargetVisibility();
    repaint();
}

void ZNJuceMidiLearnWidget::setBadgeColour(juce::Colour c)
{
    colour = c;
    repaint();
}

void ZNJuceMidiLearnWidget::paint(juce::Graphics& g)
{
    const float a = size;
    const juce::Rectangle<float> circle(0.0f, 0.0f, a, a);
    g.setColour(colour.withAlpha(juce::uint8(26)));
    g.fillEllipse(circle);
    juce::Path ring;
    // The last argument is the inner size as a share of the outer, so at size 100 the ring is 4
    // pixels thick when selected and 2 otherwise.
    ring.addPieSegment(circle, -juce::MathConstants<float>::pi, juce::MathConstants<float>::pi,
                       selected ? 0.92f : 0.96f);
    g.setColour(selected ? colour : colour.withAlpha(juce::uint8(128)));
    g.fillPath(ring);
    g.setColour(colour);
    if (is14Bit)
    {
        g.setFont(fontForStyle("Book", std::max(0.2f * a, 16.0f)));
        g.drawText("14-bit", juce::Rectangle<float>(0.0f, 5.0f, a, a), juce::Justification::centredTop, true);
    }
    g.setFont(fontForStyle("Bold", std::max(a / 3.0f, 28.0f)));
    g.drawText(text, circle, juce::Justification::centred, true);
}

// ---------------------------------------------------------------- overlay

ZNJuceMidiLearnOverlay::ZNJuceMidiLearnOverlay(ZNPopupHost* editor_, Sugar* engine_, juce::uint32 colour_)
    : editor(editor_), engine(engine_), colour(colour_)
{
    closeButton.setButtonText({});
    closeButton.addListener(this);
    // Text and colours are blank because the overlay's paint draws the cross, which shows through
    // the button.
    closeButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0x00ffffff));
    closeButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x00ffffff));
    closeButton.setWantsKeyboardFocus(false);
    addAndMakeVisible(closeButton);
}

ZNJuceMidiLearnOverlay::~ZNJuceMidiLearnOverlay()
{
    for (auto& badge : badges)
        badge->removeMouseListener(this);
    badges.clear();
    closeButton.removeListener(this);
    stopTimer();
}

void ZNJuceMidiLearnOverlay::addMidiLearnWidget(const juce::String& parameterName, juce::Component* target, float dx,
                                                float dy)
{
    if (parameterName.isEmpty() || target == nullptr)
        return;
    int index = -1;
    if (engine != nullptr && engine->getGraph() != nullptr)
        if (auto* param = dynamic_cast<Param*>(engine->getGraph()->findNode(parameterName.toStdString())))
            index = param->getParamIndex();
    // -1 covers a null engine or graph, an unknown name and a node that is not a Param; the
    // control then gets no badge.
    if (index == -1)
    {
        std::printf("Warning: Couldn't add Midi learn for param %s\n", parameterName.toRawUTF8());
        std::fflush(stdout);
        return;
    }
    auto badge = std::make_unique<ZNJuceMidiLearnWidget>(target, dx, dy);
    badge->setComponentID(juce::String(index));
    addAndMakeVisible(*badge);
    // Mouse events on a child do not reach its parent by themselves; this brings them to mouseDown
    // and mouseDoubleClick with the badge as eventComponent.
    badge->addMouseListener(this, false);
    badge->setBadgeColour(colour);
    badge->repaint();
    badges.push_back(std::move(badge));
    registeredParameters.add(parameterName);
    // The bound control learns its parameter's name; a modulation knob's inner knob holds it.
    juce::Component* part = target;
    if (auto* knobMod = dynamic_cast<ZNJuceKnobMod*>(target))
        part = &knobMod->getKnob();
    if (auto* widget = dynamic_cast<ZNJuceWidget*>(part))
        widget->parameterName = parameterName;
}

void ZNJuceMidiLearnOverlay::show()
{
    if (engine != nullptr)
        engine->getMidiClient().setLearning(true);
    // Must come before refreshWidgets, which returns at once while the overlay is hidden.
    setVisible(true);
    closeButton.setVisible(true);
    refreshWidgets();
    startTimer(refreshMillis);
}

void ZNJuceMidiLearnOverlay::hide()
{
    stopTimer();
    setVisible(false);
    if (engine != nullptr)
    {
        engine->getMidiClient().setLearning(false);
        engine->getMidiClient().setLearnTarget(nullptr);
    }
    // Otherwise the next show would mark a badge that is no longer the learn target.
    selectedBadge = nullptr;
}

void ZNJuceMidiLearnOverlay::refreshWidgets()
{
    if (!isVisible())
        return;
    for (auto& badge : badges)
    {
        const int index = badge->getComponentID().getIntValue();
        const Param* param = engine != nullptr ? engine->getParamByIndex(index) : nullptr;
        const int controller = controllerOf(param);
        const bool fourteenBit = param != nullptr && MidiClient::is14BitController(param);
        badge->setAssignment(controller, fourteenBit, badge.get() == selectedBadge);
    }
}

void ZNJuceMidiLearnOverlay::selectBadge(juce::Component* clicked)
{
    // Null or a component without an ID counts as a click beside the badges: it sends -1 and drops
    // the selection.
    const juce::String id = clicked != nullptr ? clicked->getComponentID() : juce::String();
    if (id.isNotEmpty())
    {
        selectedBadge = dynamic_cast<ZNJuceMidiLearnWidget*>(clicked);
        if (engine != nullptr)
            engine->setLearnTarget(id.getIntValue());
    }
    else
    {
        if (engine != nullptr)
            engine->setLearnTarget(-1);
        selectedBadge = nullptr;
    }
    refreshWidgets();
}

void ZNJuceMidiLearnOverlay::openControllerPopup(juce::Component* clicked)
{
    const juce::String id = clicked != nullptr ? clicked->getComponentID() : juce::String();
    if (id.isEmpty() || editor == nullptr)
        return;
    const int index = id.getIntValue();
    const Param* param = engine != nullptr ? engine->getParamByIndex(index) : nullptr;
    editor->showMidiLearnPopup(index, controllerOf(param), param != nullptr && MidiClient::is14BitController(param));
}

void ZNJuceMidiLearnOverlay::mouseDown(const juce::MouseEvent& e)
{
    selectBadge(e.eventComponent == this ? nullptr : e.eventComponent);
}

// A double-click follows a mouseDown, so the badge is already selected when the popup opens.
void ZNJuceMidiLearnOverlay::mouseDoubleClick(const juce::MouseEvent& e)
{
    openControllerPopup(e.eventComponent == this ? nullptr : e.eventComponent);
}

void ZNJuceMidiLearnOverlay::buttonClicked(juce::Button* button)
{
    if (button != &closeButton)
        return;
    // The overlay does not hide itself here, it posts a command; show makes the button visible
    // again.
    closeButton.setVisible(false);
    if (editor != nullptr)
        editor->postEditorCommand(commandLeaveMidiLearn);
}

void ZNJuceMidiLearnOverlay::resized()
{
    const int w = getWidth();
    const int b = static_cast<int>(static_cast<float>(w) * 0.03f);
    // At width 1000 the button is 30 pixels square and spans 890 to 920, 80 from the right edge.
    closeButton.setBounds(w - b - 80, 30, b, b);
    // Badges read their targets' bounds, so the targets must be laid out first.
    for (auto& badge : badges)
        badge->placeBadge();
}

void ZNJuceMidiLearnOverlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(dimming));
    const juce::Rectangle<float> r = closeButton.getBounds().toFloat();
    g.setColour(colour);
    g.drawLine(r.getX() + 6.0f, r.getY() + 6.0f, r.getRight() - 6.0f, r.getBottom() - 6.0f, 6.0f);
    g.drawLine(r.getX() + 6.0f, r.getBottom() - 6.0f, r.getRight() - 6.0f, r.getY() + 6.0f, 6.0f);
}
} // namespace velmora
