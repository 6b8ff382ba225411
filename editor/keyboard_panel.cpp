/*
 * Connects the on-screen performance controls to the engine, the processor and the MIDI output.
 * User input arrives in the slider, button and change callbacks, which pass values on as parameter
 * requests, MIDI messages, page changes or stored scroller settings. State comes back two ways:
 * refresh() polls wheels, scale mask and page while the strip is visible, and
 * refreshFromProcessor() copies hold, correction and scroller state after a preset change. Engine,
 * graph and key recognizer may each be null, so every path tests for them before use.
 */
#include "editor/keyboard_panel.h"

#include "engine/param.h"
#include "engine/sugar.h"
#include "lookandfeel/velmora_art.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "processor/velmora_processor.h"

#include <cmath>

namespace velmora
{
KeyboardPanel::KeyboardPanel(PanelHost& panelHost, VelmoraProcessor& processor, const juce::String& name, Sugar* host)
    : LayerPanel(name, panelHost, processor), engine(host), pitchWheel(juce::Image(), { -1.0, 1.0 }, this),
      modWheel(juce::Image(), { 0.0, 1.0 }, this), correctionKnob(juce::Image(), { 0.0, 1.0 }, this),
      holdButton("Hold", this), scaleButton("Scale", this),
      whiteKeys(art::getImage("keyOverlay"), art::getImage("keyWhiteBackground"), art::getImage("keyWhiteLevel")),
      blackKeys(art::getImage("keyOverlay"), art::getImage("keyBlackBackground"), art::getImage("keyBlackLevel")),
      keyboard(host, &whiteKeys, &blackKeys)
{
    // Looked up once and kept. Either pointer stays null without an engine or graph; the wheel
    // then still moves but sets no parameter.
    pitchWheelParam = graphParam("pitchWheelParam");
    modWheelParam = graphParam("modWheelParam");

    for (auto* wheel : { &pitchWheel, &modWheel })
    {
        wheel->setSliderStyle(juce::Slider::LinearVertical);
        wheel->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        wheel->setLookAndFeel(&wheelLook);
    }
    // The starting values are set silently, so building the panel requests no parameter change and
    // sends no MIDI.
    pitchWheel.setValue(0.0, juce::dontSendNotification);
    modWheel.setValue(0.5, juce::dontSendNotification);
    correctionKnob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    correctionKnob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    correctionKnob.setMouseDragSensitivity(150);
    correctionKnob.setValue(1.0, juce::dontSendNotification);
    correctionKnob.setLookAndFeel(&correctionLook);
    for (auto* button : { &holdButton, &scaleButton })
    {
        button->setClickingTogglesState(true);
        button->setLookAndFeel(&buttonLook);
    }

    // Only correction and hold get parameter attachments. The wheels are handled by hand in
    // sliderValueChanged(), and the scale button mirrors the current page instead of a parameter.
    addSlider("keyboardCorrection", &correctionKnob);
    addButton("syn_hold_t", &holdButton);
    keyboard.getScroller().addChangeListener(this);

    for (juce::Component* c : { (juce::Component*) &pitchWheel, (juce::Component*) &modWheel,
                                (juce::Component*) &correctionKnob, (juce::Component*) &holdButton,
                                (juce::Component*) &scaleButton, (juce::Component*) &keyboard })
        addAndMakeVisible(c);
}

KeyboardPanel::~KeyboardPanel()
{
    keyboard.getScroller().removeChangeListener(this);
    // The look-and-feel members are declared after these widgets and so are destroyed before them.
    // Detaching here keeps the widgets from referring to a dead look-and-feel during destruction.
    detachLookAndFeels({ &pitchWheel, &modWheel, &correctionKnob, &holdButton, &scaleButton });
}

Param* KeyboardPanel::graphParam(const char* id) const
{
    if (engine == nullptr || engine->getGraph() == nullptr)
        return nullptr;
    return engine->getGraph()->getParam(id);
}

void KeyboardPanel::resized()
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    panelHeight = h;
    wheelAreaWidth = 0.104f * w;

    pitchWheel.setBounds(32, static_cast<int>(0.15f * h), 62, static_cast<int>(0.75f * h));
    modWheel.setBounds(116, static_cast<int>(0.15f * h), 62, static_cast<int>(0.75f * h));

    // The right-hand column is laid out from the bottom up: Scale, Hold, then the knob in what
    // remains. For 2560 x 250, a is 266, x is 2344 and b is 166, leaving 50 units on the right.
    // Scale gets y 170 and height 55, Hold y 85 and height 55, and the knob y 40 and height 40.
    // The clamps keep sizes from going negative on a small panel.
    const int a = static_cast<int>(std::min(w, wheelAreaWidth));
    const int x = static_cast<int>(w) + 50 - a;
    const int b = a > 100 ? a - 100 : 0;
    int c = static_cast<int>(h) - 10;
    const int s1 = std::min(c, 85);
    scaleButton.setBounds(x, 15 + c - s1, b, std::max(0, s1 - 30));
    c -= s1;
    const int s2 = std::min(c, 85);
    holdButton.setBounds(x, 15 + c - s2, b, std::max(0, s2 - 30));
    c = c - s2 - 30;
    correctionKnob.setBounds(x, 40, b, std::max(0, c));

    // Fits the keyboard between the two divider lines that paint() draws. At width 2560 the lines
    // are near 266 and 2294, and the keyboard runs from 269 to 2292.
    keyboard.setBounds(static_cast<int>(wheelAreaWidth + 3.0f), 0, static_cast<int>(w - (2.0f * wheelAreaWidth + 4.0f)),
                       static_cast<int>(panelHeight));
}

void KeyboardPanel::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.drawLine(0.0f, 0.0f, w, 0.0f, 4.0f);
    g.drawLine(wheelAreaWidth, 0.0f, wheelAreaWidth, h, 2.0f);
    g.drawLine(w - wheelAreaWidth, 0.0f, w - wheelAreaWidth, h, 2.0f);

    g.setColour(juce::Colour(ZNColours::text));
    g.setFont(fontForStyle("Book", 28.0f));
    const int labelHeight = static_cast<int>(0.15f * panelHeight);
    g.drawFittedText("PW", pitchWheel.getX(), 10, pitchWheel.getWidth(), labelHeight, juce::Justification::centred, 1);
    g.drawFittedText("MW", modWheel.getX(), 10, modWheel.getWidth(), labelHeight, juce::Justification::centred, 1);
    g.drawText("Correction", correctionKnob.getX(), correctionKnob.getY() - 25, correctionKnob.getWidth(), labelHeight,
               juce::Justification::centred, true);
}

void KeyboardPanel::refresh()
{
    if (!isVisible())
        return;
    // A wheel held by the mouse is left alone, since the polled parameter could otherwise pull it
    // back under the user's hand. Silent updates also keep a polled value from being sent out
    // again as MIDI.
    if (pitchWheelParam != nullptr && !pitchWheel.isMouseButtonDown())
        pitchWheel.setValue(pitchWheelParam->getLatestMappedValue(), juce::dontSendNotification);
    if (modWheelParam != nullptr && !modWheel.isMouseButtonDown())
        modWheel.setValue(modWheelParam->getLatestMappedValue(), juce::dontSendNotification);
    if (auto* p = getVelmoraProcessor())
        keyboard.setScaleMask(p->getScaleMask());
    keyboard.refresh();
    // Following the page here also corrects the button when the page was changed by something
    // else. buttonClicked() relies on this match to tell a real toggle from a stale one.
    scaleButton.setToggleState(owner.getCurrentPage() == PanelHost::kScalePage, juce::dontSendNotification);
}

void KeyboardPanel::refreshFromProcessor()
{
    auto* p = getVelmoraProcessor();
    if (p == nullptr)
        return;
    const bool hold = p->isHoldOn();
    holdButton.setToggleState(hold, juce::dontSendNotification);
    // The slider takes its value at once and only the callback is deferred, so the read a few
    // lines below already sees the new correction. When the callback arrives, the keyboard's value
    // matches and no second layout is asked for.
    if (auto* correction = graphParam("keyboardCorrection"))
        correctionKnob.setValue(correction->getLatestMappedValue(), juce::sendNotificationAsync);
    if (auto* recognizer = keyboard.getRecognizer())
        recognizer->setHold(hold);
    keyboard.correction = static_cast<float>(correctionKnob.getValue());

    auto& scroller = keyboard.getScroller();
    // A stored position outside 0 to 1 is clamped before the comparison, so the scroller is marked
    // dirty only for a usable position that differs from its own.
    const float position = juce::jlimit(0.0f, 1.0f, p->getKeyboardScrollerPos());
    if (position != scroller.position)
    {
        scroller.position = position;
        scroller.dirty = true;
    }
    scroller.setHandleWidth(p->getKeyboardScrollerWidth());
    keyboard.layoutDirty = true;
}

void KeyboardPanel::panic()
{
    // Clears the keys held on screen as well as the engine's notes; each half works without the
    // other.
    if (auto* recognizer = keyboard.getRecognizer())
        recognizer->resetAllKeys();
    if (engine != nullptr)
        engine->panic();
}

void KeyboardPanel::addMidiLearnWidgets()
{
    // The badge (as tall as the button) stands just left of the button, so that it leaves the
    // button's "Hold" readable.
    const int badge = std::min(holdButton.getWidth(), holdButton.getHeight());
    registerLearnWidget("syn_hold_t", &holdButton, static_cast<float>(-badge), 1145.0f);
    registerLearnWidget("keyboardCorrection", &correctionKnob, 0.0f, 1169.0f);
}

void KeyboardPanel::sliderValueChanged(juce::Slider* s)
{
    valueChangedDuringGesture = true;
    const float value = static_cast<float>(s->getValue());
    if (s == &pitchWheel)
    {
        if (pitchWheelParam != nullptr)
            pitchWheelParam->requestValue(value);
        // Maps -1..1 onto the 14-bit pitch bend range with rounding: -1 gives 0, 0 gives 8192 and
        // 1 gives 16383. The message carries the low seven bits first, so the centre goes out as 0
        // and 64.
        const int bend = static_cast<int>(value * 0.5f * 16383.0f + 8191.5f + 0.5f);
        // Small drags can land on the same step, so a message goes out only when the integer
        // changes. The last value is recorded only when there is an engine to send it.
        if (bend != pitchWheel.lastSentMidiValue && engine != nullptr)
        {
            pitchWheel.lastSentMidiValue = bend;
            engine->sendMidi(224, static_cast<uint8_t>(bend & 0x7f), static_cast<uint8_t>(bend >> 7));
        }
    }
    else if (s == &modWheel)
    {
        if (modWheelParam != nullptr)
            modWheelParam->requestValue(value);
        // Truncates to 0..127: the starting 0.5 gives 63, and 127 needs the wheel at its very top.
        const int cc = static_cast<int>(value * 127.0f);
        if (cc != modWheel.lastSentMidiValue && engine != nullptr)
        {
            modWheel.lastSentMidiValue = cc;
            engine->sendMidi(176, 1, static_cast<uint8_t>(cc));
        }
    }
    else if (s == &correctionKnob)
    {
        if (auto* correction = graphParam("keyboardCorrection"))
            correction->requestValue(value);
        // Laying the keys out again is asked for only when the correction really differs, which
        // also absorbs the deferred callback from refreshFromProcessor().
        if (keyboard.correction != value)
        {
            keyboard.correction = value;
            keyboard.layoutDirty = true;
        }
    }
    echoControl(s);
}

void KeyboardPanel::sliderDragStarted(juce::Slider*)
{
    startGesture();
}

void KeyboardPanel::sliderDragEnded(juce::Slider* s)
{
    if (s == &pitchWheel)
    {
        // The wheel springs back and the centre is applied and sent.
        pitchWheel.setValue(0.0, juce::dontSendNotification);
        // The silent reset followed by a direct call runs the handler once and immediately. If the
        // wheel already stood at the centre, the last-sent check stops a duplicate bend. The
        // modulation wheel has no such step and stays where it was left.
        sliderValueChanged(&pitchWheel);
    }
    valueChangedDuringGesture = false;
}

void KeyboardPanel::buttonClicked(juce::Button* b)
{
    if (b == &holdButton)
    {
        const bool on = holdButton.getToggleState();
        if (auto* recognizer = keyboard.getRecognizer())
            recognizer->setHold(on);
        // Hold applies at once; the attachment sets the host parameter as well.
        auto* p = getVelmoraProcessor();
        // The processor may already agree with the button, and then no request is made.
        if (p != nullptr && p->isHoldOn() != on)
            if (auto* hold = graphParam("syn_hold_t"))
                hold->requestValue(on ? 1.0f : 0.0f);
    }
    else if (b == &scaleButton)
    {
        // The click has already flipped the toggle. From another page it is on while the page test
        // is false, so the scale page is selected; when both agree there is nothing to switch.
        const bool onScalePage = owner.getCurrentPage() == PanelHost::kScalePage;
        // Selecting the scale page while it shows returns to the page shown before.
        if (scaleButton.getToggleState() != onScalePage)
            owner.selectPage(PanelHost::kScalePage);
    }
    echoControl(b);
}

void KeyboardPanel::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    auto& scroller = keyboard.getScroller();
    if (source != &scroller)
        return;
    if (auto* p = getVelmoraProcessor())
    {
        const float position = juce::jlimit(0.0f, 1.0f, scroller.position);
        if (position != scroller.position)
        {
            scroller.position = position;
            scroller.dirty = true;
        }
        // The reverse of refreshFromProcessor(): the scroller's position and width are stored so
        // that they can be restored later. Comparing first avoids needless writes to the
        // processor.
        if (p->getKeyboardScrollerPos() != position)
            p->setKeyboardScrollerPos(position);
        if (p->getKeyboardScrollerWidth() != scroller.handleWidth)
            p->setKeyboardScrollerWidth(scroller.handleWidth);
    }
    scroller.setHandleWidth(scroller.handleWidth);
    keyboard.layoutDirty = true;
}
} // namespace velmora
