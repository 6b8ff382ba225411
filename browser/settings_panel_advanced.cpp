/*
 * Turns the Advanced page's controls into engine changes and named undo steps, and shows the
 * engine's state back on the page. A switch click or mode choice builds an action and hands it to
 * the processor's undo manager, whose perform() call is what changes the engine. Slider movement
 * goes straight to the processor, and the end of the gesture makes the action. Values flow back
 * through refresh() and showRow(), which set the controls without notification; otherwise showing
 * a value would count as a new user change.
 */
#include "browser/settings_panel_advanced.h"

#include "browser/settings_panel.h"
#include "editor/velmora_editor.h"
#include "platform/number_text.h"
#include "widgets/typed_value.h"

#include <cmath>
#include <cstdio>

namespace velmora
{
namespace
{
// Hold is the one switch here that is stored as a parameter; the other three go through setters of
// the graph.
const char* const kHoldParameter = "syn_hold_t";

juce::String onOff(bool on) { return on ? "on" : "off"; }

// Shows a switch row on the open editor's page, if there is one.
void showOnLivePage(VelmoraProcessor& processor, SettingsPanelAdvanced::Row row, bool on)
{
    // With no editor open there is no row to update, and the engine change stands on its own.
    if (auto* page = SettingsPanelAdvanced::findLivePage(processor))
        page->showRow(row, on);
}

void refreshLivePage(VelmoraProcessor& processor)
{
    if (auto* page = SettingsPanelAdvanced::findLivePage(processor))
        page->refresh();
}
} // namespace

// ---------------------------------------------------------------- the seven actions

// A switch row's action: the engine setter, then the row on the open page.
class SettingsSwitchAction : public juce::UndoableAction
{
public:
    // No old value is stored: undo() applies the opposite of s. That restores the earlier state
    // only when the action flips the switch, so do not create one for a state that is already set.
    SettingsSwitchAction(VelmoraProcessor& p, SettingsPanelAdvanced::Row r, bool s) : processor(p), row(r), state(s) {}

    bool perform() override
    {
        apply(state);
        return true;
    }
    bool undo() override
    {
        apply(!state);
        return true;
    }
    // The bytes it holds, as the framework's own actions report theirs, so that the history's unit
    // limit bounds memory.
    int getSizeInUnits() override { return static_cast<int>(sizeof(*this)); }

protected:
    virtual void setEngine(bool on) = 0;

    VelmoraProcessor& processor;

private:
    void apply(bool on)
    {
        // The row is set from the action's own state instead of being re-read. Hold reaches the
        // graph only at the next processed block, so a refresh at this point could still show the
        // old position.
        setEngine(on);
        showOnLivePage(processor, row, on);
    }

    SettingsPanelAdvanced::Row row;
    bool state;
};

class SettingsPanelAdvanced::SetHoldAction : public SettingsSwitchAction
{
public:
    SetHoldAction(VelmoraProcessor& p, bool s) : SettingsSwitchAction(p, Row::hold, s) {}

private:
    // convertTo0to1() is needed because parameters are set in normalised form, while 1 and 0 here
    // are values in the parameter's own range. If the parameter is not found, nothing is set.
    void setEngine(bool on) override
    {
        // The graph takes it from the parameter at the next processed block. This action is the
        // step; the parameter is set as the editor sets one.
        if (auto* parameter = processor.getValueTreeState().getParameter(kHoldParameter))
            processor.getParameterEdits().setAsEditor(*parameter, parameter->convertTo0to1(on ? 1.0f : 0.0f));
    }
};

class SettingsPanelAdvanced::SetDefaultAccentAction : public SettingsSwitchAction
{
public:
    SetDefaultAccentAction(VelmoraProcessor& p, bool s) : SettingsSwitchAction(p, Row::defaultAccent, s) {}

private:
    void setEngine(bool on) override { processor.getGraph().setDefaultAccentEnabled(on); }
};

class SettingsPanelAdvanced::SetGlideOnLegatoAction : public SettingsSwitchAction
{
public:
    SetGlideOnLegatoAction(VelmoraProcessor& p, bool s) : SettingsSwitchAction(p, Row::glideOnLegato, s) {}

private:
    void setEngine(bool on) override { processor.getGraph().setGlideOnLegato(on); }
};

class SettingsPanelAdvanced::SetDuophonicAction : public SettingsSwitchAction
{
public:
    SetDuophonicAction(VelmoraProcessor& p, bool s) : SettingsSwitchAction(p, Row::duophonic, s) {}

private:
    void setEngine(bool on) override { processor.getGraph().setMonoPoly(on); }
};

// A value action: the setter with the new or the old value, then the open page re-reads all.
template <typename Value>
class SettingsValueAction : public juce::UndoableAction
{
public:
    // The new value comes first, then the old one. Both have the same type, so swapped arguments
    // would compile and make undo and redo trade places.
    SettingsValueAction(VelmoraProcessor& p, Value n, Value o) : processor(p), newValue(n), oldValue(o) {}

    bool perform() override
    {
        // The engine is set before the refresh, because the page reads its values back from there.
        // A hidden page skips the refresh and catches up when it is next shown.
        apply(newValue);
        refreshLivePage(processor);
        return true;
    }
    bool undo() override
    {
        apply(oldValue);
        refreshLivePage(processor);
        return true;
    }
    int getSizeInUnits() override { return static_cast<int>(sizeof(*this)); }

protected:
    virtual void apply(Value v) = 0;

    VelmoraProcessor& processor;

private:
    Value newValue, oldValue;
};

class SettingsPanelAdvanced::SetVoiceAllocationModeAction : public SettingsValueAction<int>
{
public:
    using SettingsValueAction::SettingsValueAction;

private:
    // The mode is the combo box's item id, passed on unchanged, so the ids given to modeBox and
    // the graph's mode numbers must stay in step.
    void apply(int mode) override { processor.getGraph().setVoiceAllocationMode(mode); }
};

class SettingsPanelAdvanced::SetTempoAction : public SettingsValueAction<float>
{
public:
    using SettingsValueAction::SettingsValueAction;

private:
    void apply(float bpm) override { processor.setTempo(bpm); }
};

class SettingsPanelAdvanced::SetTuningAction : public SettingsValueAction<float>
{
public:
    using SettingsValueAction::SettingsValueAction;

private:
    void apply(float hz) override { processor.setBaseFrequency(hz); }
};

// ---------------------------------------------------------------- the page

SettingsPanelAdvanced::SettingsPanelAdvanced(VelmoraProcessor& p, VelmoraEditor& e)
    : processor(p), editor(e), standalone(SynthBaseProcessor::isStandalone())
{
    addLabel(title, "advancedTitle", "Advanced", "Bold", 42.0f);
    if (!standalone)
        addLabel(holdLabel, "configHoldEnabled", "Hold", "Book", 28.0f);
    addLabel(accentLabel, "configDefaultAccentEnabled", "Default Accent Routing", "Book", 28.0f);
    addLabel(glideLabel, "configGlideOnLegatoEnabled", "Glide On Legato Only", "Book", 28.0f);
    addLabel(duophonicTitle, "configDuophonicTitle", "Duophonic", "Bold", 42.0f);
    addLabel(duophonicLabel, "configDuophonic", "Enabled", "Book", 28.0f);
    addLabel(modeLabel, "configDuophonicMode", "Mode", "Book", 28.0f);

    // All four switches get the look, even the hold switch that the standalone application never
    // adds to the page, so the destructor can treat them alike.
    for (auto* toggle : { &holdToggle, &accentToggle, &glideToggle, &duophonicToggle })
    {
        toggle->setLookAndFeel(&toggleLookAndFeel);
        if (toggle != &holdToggle || !standalone)
            addAndMakeVisible(toggle);
    }

    // Ids start at 1 because a JUCE combo box uses 0 for "nothing selected". comboBoxChanged() and
    // refresh() both rely on 0 not being a mode.
    modeBox.addItem("Alternating", 1);
    modeBox.addItem("First Synth 1", 2);
    modeBox.addItem("First Synth 2", 3);
    modeBox.setTextWhenNothingSelected("-");
    modeBox.setLookAndFeel(&comboLookAndFeel);
    // Opening the editor must neither change the voice allocation nor record an undo step.
    modeBox.setSelectedId(1, juce::dontSendNotification);
    modeBox.addListener(this);
    addAndMakeVisible(modeBox);

    // Prepares one slider completely. It runs for both sliders although only one is added to the
    // page, so refresh(), applyFineStep() and the destructor need not ask which one is in use. The
    // inner functions keep references to the page and the slider, which is a member of the page.
    auto setUpSlider = [this](ZNJuceSliderFine& slider, juce::LookAndFeel& lookAndFeel, double low, double high,
                              double initial, const char* unit, platform::TextUnit typedUnit, const char* refusalTitle) {
        // The step of 0.01 matches the two decimals of the displayed text, so the box shows the
        // slider's exact position.
        slider.setRange(low, high, 0.01);
        slider.setValue(initial, juce::dontSendNotification);
        slider.setDoubleClickReturnValue(true, initial);
        slider.setColour(juce::Slider::trackColourId, juce::Colour(ZNColours::blue));
        slider.textFromValueFunction = [unit](double v) { return juce::String(v, 2) + " " + unit; };
        // Typed as the parameters are ("440,5 Hz", "120.5"); a text it cannot read keeps the value
        // and the editor says why (once the box has closed, which the alert takes the focus from).
        slider.valueFromTextFunction = [this, &slider, typedUnit, refusalTitle](const juce::String& text) {
            const TypedValue typed = readTypedValue(text, typedUnit);
            if (typed.value)
                return *typed.value;
            // The message arrives later, when the page may already be gone, hence the SafePointer.
            // Title and refusal text are copied into the callback because the locals end with this
            // call.
            juce::MessageManager::callAsync([page = juce::Component::SafePointer<SettingsPanelAdvanced>(this),
                                             title = juce::String(refusalTitle), message = typed.refusal] {
                if (page != nullptr)
                    page->editor.getAlertPopup().show(title, message);
            });
            // Handing back the current value leaves the slider where it was.
            return slider.getValue();
        };
        slider.setLookAndFeel(&lookAndFeel);
        slider.addListener(this);
        // The initial value was set before the text function existed, so the box has to be
        // rewritten to show the unit, as in "120.00 bpm".
        slider.updateText();
    };
    setUpSlider(tempoSlider, tempoLookAndFeel, 1.0, 300.0, kDefaultTempo, "bpm", platform::TextUnit::beatsPerMinute,
                "Tempo not changed");
    setUpSlider(tuningSlider, tuningLookAndFeel, 430.0, 450.0, kDefaultTuning, "Hz", platform::TextUnit::hertz,
                "Tuning not changed");
    if (standalone)
    {
        addLabel(tempoLabel, {}, "Tempo", "Bold", 42.0f);
        addAndMakeVisible(tempoSlider);
    }
    else
    {
        addLabel(tuningLabel, {}, "Tuning", "Bold", 42.0f);
        addAndMakeVisible(tuningSlider);
    }
}

SettingsPanelAdvanced::~SettingsPanelAdvanced()
{
    // The look-and-feel members are declared after the controls and so destroyed before them. Each
    // control must drop its pointer here while both still exist.
    for (auto* toggle : { &holdToggle, &accentToggle, &glideToggle, &duophonicToggle })
        toggle->setLookAndFeel(nullptr);
    modeBox.removeListener(this);
    modeBox.setLookAndFeel(nullptr);
    for (auto* slider : { &tempoSlider, &tuningSlider })
    {
        slider->removeListener(this);
        slider->setLookAndFeel(nullptr);
    }
}

juce::Label& SettingsPanelAdvanced::addLabel(juce::Label& label, const juce::String& name, const juce::String& text,
                                             const juce::String& style, float height)
{
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(fontForStyle(style, height));
    label.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    label.setBorderSize({});
    // Clicks pass through labels because some reach over a control: on a page 400 wide, modeLabel
    // spans 26 to 226 while modeBox begins at 198.
    label.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(label);
    return label;
}

void SettingsPanelAdvanced::resized()
{
    const int w = getWidth();
    // The first row below the hold row. Without a hold row the rest moves up by one row of 50: the
    // accent row sits at 96 in the standalone application and at 146 in a plug-in.
    const int y0 = rowY();
    const int wide = static_cast<int>(0.7 * w);
    const int half = static_cast<int>(0.5 * w);
    title.setBounds(26, 28, w, 42);
    holdLabel.setBounds(26, 96, wide, 40);
    holdToggle.setBounds(w - 90, 96, 64, 40);
    accentLabel.setBounds(26, y0, wide, 40);
    accentToggle.setBounds(w - 90, y0, 64, 40);
    glideLabel.setBounds(26, y0 + 50, wide, 40);
    glideToggle.setBounds(w - 90, y0 + 50, 64, 40);
    duophonicTitle.setBounds(26, y0 + 112, wide, 40);
    duophonicLabel.setBounds(26, y0 + 180, wide, 40);
    duophonicToggle.setBounds(w - 90, y0 + 180, 64, 40);
    modeLabel.setBounds(26, y0 + 230, half, 40);
    modeBox.setBounds(198, y0 + 230, 172, 40);
    // Tempo and tuning share the same place, since only one of the two pairs is ever added to the
    // page.
    tempoLabel.setBounds(26, y0 + 292, w - 26, 60);
    tempoSlider.setBounds(26, y0 + 310, w - 52, 60);
    tuningLabel.setBounds(26, y0 + 292, w - 26, 60);
    tuningSlider.setBounds(26, y0 + 310, w - 52, 60);
    modeBox.attachPopupTo(this, 0, 0);
}

// Also called on hiding, where refresh() returns at once.
void SettingsPanelAdvanced::visibilityChanged() { refresh(); }

ZNJuceButtonToggleSwipe* SettingsPanelAdvanced::getToggle(Row row) const
{
    switch (row)
    {
        // The standalone application has no hold row, so callers must expect null; showRow() then
        // does nothing.
        case Row::hold: return standalone ? nullptr : const_cast<ZNJuceButtonToggleSwipe*>(&holdToggle);
        case Row::defaultAccent: return const_cast<ZNJuceButtonToggleSwipe*>(&accentToggle);
        case Row::glideOnLegato: return const_cast<ZNJuceButtonToggleSwipe*>(&glideToggle);
        case Row::duophonic: return const_cast<ZNJuceButtonToggleSwipe*>(&duophonicToggle);
    }
    return nullptr;
}

void SettingsPanelAdvanced::showRow(Row row, bool on)
{
    if (auto* toggle = getToggle(row))
        toggle->setToggleState(on, juce::dontSendNotification);
}

SettingsPanelAdvanced* SettingsPanelAdvanced::findLivePage(VelmoraProcessor& processor)
{
    // getActiveEditor() is null while no editor is open, and the cast passes that on as null.
    auto* editor = dynamic_cast<VelmoraEditor*>(processor.getActiveEditor());
    if (editor == nullptr)
        return nullptr;
    auto* panel = dynamic_cast<SettingsPanel*>(&editor->getSettingsPanel());
    return panel != nullptr ? &panel->getAdvancedPage() : nullptr;
}

juce::String SettingsPanelAdvanced::valueText(double value)
{
    return juce::String(platform::generalText(value));
}

void SettingsPanelAdvanced::buttonClicked(juce::Button* button)
{
    // The state read here is taken as the one the user has just chosen, and the action applies it
    // to the engine.
    const bool s = button->getToggleState();
    std::unique_ptr<juce::UndoableAction> action;
    juce::String name;
    if (button == &holdToggle)
    {
        action = std::make_unique<SetHoldAction>(processor, s);
        name = "set hold to " + onOff(s);
    }
    else if (button == &accentToggle)
    {
        action = std::make_unique<SetDefaultAccentAction>(processor, s);
        name = "set defaultAccent to " + onOff(s);
    }
    else if (button == &glideToggle)
    {
        action = std::make_unique<SetGlideOnLegatoAction>(processor, s);
        name = "set glideOnLegato to " + onOff(s);
    }
    else if (button == &duophonicToggle)
    {
        action = std::make_unique<SetDuophonicAction>(processor, s);
        name = "set duophonic to " + onOff(s);
    }
    // A button that is not one of the four switches leaves the history untouched.
    if (action == nullptr)
        return;
    auto* undo = processor.getUndoManager();
    // Without a new transaction JUCE would add the action to the current one, and a single undo
    // would take back several clicks.
    undo->beginNewTransaction();
    // perform() takes ownership of the action, hence release(), and runs it immediately.
    undo->perform(action.release(), name);
}

void SettingsPanelAdvanced::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &modeBox)
        return;
    // An id of 0 means nothing is selected, which is no mode to set or record.
    const int id = modeBox.getSelectedId();
    if (id <= 0)
        return;
    auto* undo = processor.getUndoManager();
    undo->beginNewTransaction();
    // The old mode is read while the arguments are built, before perform() changes it. Going from
    // 1 to 3 stores 3 as new and 1 as old, and undo sets 1 again.
    undo->perform(new SetVoiceAllocationModeAction(processor, id, processor.getGraph().getVoiceAllocationMode()),
                  "set voiceallocation to " + juce::String(id));
}

void SettingsPanelAdvanced::applyFineStep()
{
    const auto mods = juce::ModifierKeys::currentModifiers;
    // Any one of the three modifiers selects the fine step. Both sliders get the same level, so it
    // does not matter which one is shown.
    fineActive = mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
    tempoSlider.setFineLevel(fineActive ? 2 : 0);
    tuningSlider.setFineLevel(fineActive ? 2 : 0);
}

void SettingsPanelAdvanced::sliderDragStarted(juce::Slider* slider)
{
    // The start value has to be kept now: sliderValueChanged() passes each movement to the
    // processor, so by the end of the gesture the old value can no longer be read from there.
    applyFineStep();
    if (slider == &tempoSlider)
        dragStartTempo = static_cast<float>(slider->getValue());
    else if (slider == &tuningSlider)
        dragStartTuning = static_cast<float>(slider->getValue());
}

void SettingsPanelAdvanced::sliderValueChanged(juce::Slider* slider)
{
    // A modifier can be pressed or released in the middle of a drag. The level is set again only
    // when the state differs from fineActive, not on every movement.
    const auto mods = juce::ModifierKeys::currentModifiers;
    if ((mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown()) != fineActive)
        applyFineStep();
    // Applied at once; only a finished gesture is recorded.
    if (slider == &tempoSlider)
        processor.setTempo(static_cast<float>(slider->getValue()));
    else if (slider == &tuningSlider)
        processor.setBaseFrequency(static_cast<float>(slider->getValue()));
}

void SettingsPanelAdvanced::sliderDragEnded(juce::Slider* slider)
{
    // The processor already has this value from the last movement. Performing the action sets it
    // once more, because the undo manager records only what it performs itself. A drag from 120 to
    // 132.5 becomes "set tempo to 132.5", and undo returns to 120.
    const auto value = static_cast<float>(slider->getValue());
    auto* undo = processor.getUndoManager();
    if (slider == &tempoSlider)
    {
        undo->beginNewTransaction();
        undo->perform(new SetTempoAction(processor, value, dragStartTempo), "set tempo to " + valueText(value));
    }
    else if (slider == &tuningSlider)
    {
        undo->beginNewTransaction();
        undo->perform(new SetTuningAction(processor, value, dragStartTuning), "set tuning to " + valueText(value));
    }
}

void SettingsPanelAdvanced::refresh()
{
    // Skipping a hidden page loses nothing, as visibilityChanged() calls this again when it is
    // shown.
    if (!isVisible())
        return;
    auto& graph = processor.getGraph();
    auto* engine = processor.getEngine();
    // The duophonic switch shows off while the engine is missing or not running, whatever the
    // graph's own flag says.
    const bool enabled = engine != nullptr && engine->isRunning();
    duophonicToggle.setToggleState(enabled && graph.isMonoPolyOn(), juce::dontSendNotification);
    accentToggle.setToggleState(graph.isDefaultAccentEnabled(), juce::dontSendNotification);
    holdToggle.setToggleState(graph.isHoldOn(), juce::dontSendNotification);
    glideToggle.setToggleState(graph.isGlideOnLegato(), juce::dontSendNotification);
    // The tempo is read from the engine, so without one the slider keeps its last value. The
    // slider limits what it shows to its range: an engine tempo of 320 would appear as 300, and
    // the engine is not changed by that.
    if (engine != nullptr)
        tempoSlider.setValue(engine->getTempo(), juce::dontSendNotification);
    tuningSlider.setValue(graph.getBaseFrequency(), juce::dontSendNotification);
    // A mode of 0 matches no item, so the box then keeps its selection.
    const int mode = graph.getVoiceAllocationMode();
    // Shown without notification: reading the engine must not record a step or set the mode.
    if (mode != 0 && mode != modeBox.getSelectedId())
    {
        modeBox.setSelectedId(mode, juce::dontSendNotification);
        modeBox.updatePopup();
    }
    modeBox.updatePopup();
}
} // namespace velmora
