/*
 * Edits the processor's twelve-bit scale mask in two ways, through note toggles and through the
 * scale and root boxes, and sets the base frequency with a slider. User input arrives in the
 * listener callbacks, which write to the processor; the scale ones also raise a changed flag, and
 * refresh() later reads the mask back into the toggles. setMask() works the other way and finds
 * the scale and root names for a given mask. Toggles and box texts set from code send no
 * notification, so they don't come back as user input.
 */
#include "editor/scale_panel.h"

#include "engine/sugar.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "processor/velmora_processor.h"

namespace velmora
{
namespace
{
// The index is the bit number in the scale mask and also the root number: C is bit 0, F# bit 6, B
// bit 11. Reordering the names would change what a mask means.
const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
}

ScalePanel::ScalePanel(PanelHost& panelHost, VelmoraProcessor& processor, const juce::String& name, Sugar* engineHost)
    : LayerPanel(name, panelHost, processor), host(engineHost), lockButton("Lock", this)
{
    for (const char* n : noteNames)
        rootNames.add(n);

    baseFrequencySlider.setSliderStyle(juce::Slider::LinearHorizontal);
    baseFrequencySlider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    baseFrequencySlider.setRange(430.0, 450.0, 0.0);
    baseFrequencySlider.setDoubleClickReturnValue(true, 440.0, juce::ModifierKeys::altModifier);
    // Set without notification and before the listener is added, so building the page doesn't
    // write 440 to the processor.
    baseFrequencySlider.setValue(440.0, juce::dontSendNotification);
    baseFrequencySlider.setLookAndFeel(&sliderLook);
    baseFrequencySlider.setWantsKeyboardFocus(false);
    baseFrequencySlider.addListener(this);

    // Item IDs start at 1 because JUCE keeps 0 for no selection; comboBoxChanged() takes the 1 off
    // again.
    for (int i = 0; i < library.scaleCount(); ++i)
        scaleBox.addItem(library.scaleName(i), i + 1);
    for (int i = 0; i < 12; ++i)
        rootBox.addItem(rootNames[i], i + 1);
    for (auto* box : { &scaleBox, &rootBox })
    {
        box->setTextWhenNothingSelected("-");
        box->addListener(this);
        box->setWantsKeyboardFocus(false);
    }

    lockButton.setClickingTogglesState(true);
    lockButton.setLookAndFeel(&lockLook);
    for (const char* n : noteNames)
    {
        auto button = std::make_unique<ZNJuceButtonText>(n, this);
        button->setName(n);
        button->setComponentID(n);
        button->setClickingTogglesState(true);
        button->setLookAndFeel(&keyLook);
        noteButtons.push_back(std::move(button));
    }

    addAndMakeVisible(baseFrequencySlider);
    addAndMakeVisible(scaleBox);
    addAndMakeVisible(rootBox);
    addAndMakeVisible(lockButton);
    for (auto& button : noteButtons)
        addAndMakeVisible(*button);

    resized();
    updateFromPreset();
    notifyKeyboard();
}

ScalePanel::~ScalePanel()
{
    baseFrequencySlider.removeListener(this);
    // The look-and-feel members are declared after the widgets and so are destroyed before them.
    // Detaching here keeps a widget from pointing at a look that is gone.
    detachLookAndFeels({ &baseFrequencySlider, &lockButton });
    for (auto& button : noteButtons)
        button->setLookAndFeel(nullptr);
}

void ScalePanel::notifyKeyboard()
{
    owner.keyboardScaleChanged();
}

// While the scale is locked, the boxes keep their names. The toggles are not touched here in
// either case: the raised flag makes the next refresh() read them from the processor. Without a
// host the page counts as unlocked.
void ScalePanel::updateFromPreset()
{
    auto* p = getVelmoraProcessor();
    // A changed value comes back later through sliderValueChanged(), which also repaints the Hz
    // figure.
    if (p != nullptr)
        baseFrequencySlider.setValue(p->getBaseFrequency(), juce::sendNotificationAsync);
    const bool locked = host != nullptr && host->isScaleLocked();
    lockButton.setToggleState(locked, juce::dontSendNotification);
    if (!locked && p != nullptr)
        setMask(p->getScaleMask());
    changed = true;
}

void ScalePanel::refresh()
{
    // A hidden page returns with the flag still raised, so the change shows up at the first
    // refresh() after it becomes visible.
    if (!changed || !isVisible())
        return;
    const int m = getVelmoraProcessor() != nullptr ? getVelmoraProcessor()->getScaleMask() : 0;
    // Bit i drives toggle i: mask 145 (1 + 16 + 128) lights C, E and G. Without a processor the
    // mask is 0 and all twelve go off.
    for (int i = 0; i < 12; ++i)
        noteButtons[(size_t) i]->setToggleState(((m >> i) & 1) != 0, juce::dontSendNotification);
    scaleBox.updatePopup();
    rootBox.updatePopup();
    repaint();
    changed = false;
}

// Names a mask but does not write it to the processor; callers that change the scale do that
// themselves. A mask equal to the last one passed in returns before the library and the boxes are
// touched.
void ScalePanel::setMask(int m)
{
    const int previous = mask;
    mask = m;
    if (m == previous)
        return;
    library.selectByMask(m);
    const auto found = library.findByMask(m);
    // A text that names no item leaves the box showing "-".
    scaleBox.setText(found ? found->name : juce::String(), juce::dontSendNotification);
    rootBox.setText(found ? rootNames[found->root] : juce::String(), juce::dontSendNotification);
}

void ScalePanel::buttonClicked(juce::Button* b)
{
    if (b == &lockButton)
    {
        if (host != nullptr)
            host->setScaleLocked(lockButton.getToggleState());
        return;
    }
    // The mask is rebuilt from all twelve toggles, which have already flipped when this runs. With
    // C and D on, a click on E gives 1 + 4 + 16 = 21.
    int m = 0;
    bool isNote = false;
    for (int i = 0; i < 12; ++i)
    {
        if (noteButtons[(size_t) i].get() == b)
            isNote = true;
        if (noteButtons[(size_t) i]->getToggleState())
            m |= 1 << i;
    }
    if (!isNote)
        return;
    if (auto* p = getVelmoraProcessor())
        if (p->getScaleMask() != m)
            p->setScaleMask(m);
    setMask(m);
    changed = true;
}

void ScalePanel::comboBoxChanged(juce::ComboBox* box)
{
    // No selection gives -1, which leaves the library and the processor alone.
    const int i = box->getSelectedId() - 1;
    if ((box == &scaleBox || box == &rootBox) && i >= 0)
    {
        if (box == &scaleBox)
            library.selectScale(i);
        else
            library.setRoot(i);
        // The boxes keep what the user chose, even where another name fits the mask first.
        if (auto* p = getVelmoraProcessor())
            if (p->getScaleMask() != library.getCurrent().mask)
                p->setScaleMask(library.getCurrent().mask);
    }
    changed = true;
    notifyKeyboard();
}

void ScalePanel::sliderValueChanged(juce::Slider* s)
{
    if (s != &baseFrequencySlider)
        return;
    if (auto* p = getVelmoraProcessor())
        p->setBaseFrequency(static_cast<float>(s->getValue()));
    // The Hz figure is drawn by paint() from the slider's value, so the panel has to repaint as
    // well as the slider.
    repaint();
}

void ScalePanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int X = getX();
    const int Y = getY();
    baseFrequencySlider.setBounds((w - 500) / 2, 120, 500, 60);
    scaleBox.setBounds(160, 90, 200, 40);
    rootBox.setBounds(X + w - 170, 90, 100, 40);
    lockButton.setBounds(w / 2 - 70, Y + h - 140, 140, 70);
    // Twelve keys and eleven gaps of 40 share the width left by 140 units of margin: at 1340 wide,
    // (1200 - 480 + 40) / 12 gives 63. A very narrow panel makes this negative, which JUCE's
    // setBounds() turns into 0.
    const int b = (std::max(w - 140, 0) - 12 * 40 + 40) / 12;
    for (int i = 0; i < 12; ++i)
    {
        // Sharps get 85 percent of the height of the naturals: at a panel height of 960 that is
        // 170 against 200.
        const bool sharp = juce::String(noteNames[i]).containsChar('#');
        noteButtons[(size_t) i]->setBounds(X + 70 + i * (b + 40), Y + 490, b,
                                           static_cast<int>(std::max(h - 760, 0) * (sharp ? 0.85f : 1.0f)));
    }
    scaleBox.attachPopupTo(this, X, Y);
    rootBox.attachPopupTo(this, X, Y);
}

void ScalePanel::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.fillRect(0, 0, w, 4);

    g.setColour(juce::Colour(ZNColours::text));
    g.setFont(fontForStyle("Book", 30.0f));
    const auto S = baseFrequencySlider.getBounds();
    const int half = S.getWidth() / 2;
    g.drawText("Base Frequency", S.getX(), S.getY() - 40, half, S.getHeight(), juce::Justification::centredLeft);
    g.drawText(juce::String(static_cast<int>(baseFrequencySlider.getValue())) + "Hz", S.getX() + S.getWidth() - half,
               S.getY() - 40, half, S.getHeight(), juce::Justification::centredRight);
    const int quarter = S.getWidth() / 4;
    // The slider's end and centre marks, dimmer than the value above them, so that the value
    // (often 440Hz as well) reads as the value and the row below as the scale.
    g.setColour(juce::Colour(ZNColours::grey));
    g.drawText("430Hz", S.getX(), S.getY() + 40, quarter, S.getHeight(), juce::Justification::centredLeft);
    g.drawText("440Hz", S.getX() + quarter, S.getY() + 40, half, S.getHeight(), juce::Justification::centred);
    g.drawText("450Hz", S.getRight() - quarter, S.getY() + 40, quarter, S.getHeight(), juce::Justification::centredRight);
    g.setColour(juce::Colour(ZNColours::text));
    g.drawText("Scale", 70, S.getY() - 40, 140, S.getHeight(), juce::Justification::centredLeft);
    g.drawText("Root", rootBox.getX() - 100, S.getY() - 40, 70, S.getHeight(), juce::Justification::centredLeft);
    g.drawText("Keyboard Scale Entry", 70, 350, 300, 70, juce::Justification::centredLeft);

    g.setFont(fontForStyle("Bold", 30.0f));
    for (auto& button : noteButtons)
        g.drawText(button->getComponentID(), button->getX(), button->getY() - 70, button->getWidth(), 70,
                   juce::Justification::centred);
}
} // namespace velmora
