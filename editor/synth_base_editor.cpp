#include "editor/synth_base_editor.h"

#include "common/safe_file.h"
#include "editor/controller_echo.h"
#include "engine/graph.h"
#include "engine/midi_client.h"
#include "engine/param.h"
#include "selftest/test_runner.h"

#include <cstdio>

namespace velmora
{
std::shared_ptr<EditorLookAndFeel> acquireSharedEditorLookAndFeel()
{
    static std::weak_ptr<EditorLookAndFeel> shared;
    auto held = shared.lock();
    if (held == nullptr)
    {
        held = std::make_shared<EditorLookAndFeel>();
        shared = held;
    }
    return held;
}

SynthBaseEditor::SynthBaseEditor(SynthBaseProcessor& p)
    : juce::AudioProcessorEditor(p), midiLearnPopup(this, p.getEngine()), processor(&p)
{
    // The standalone application installs its own default look-and-feel for the whole program;
    // in a plug-in every open editor shares one, so closing one editor leaves the others' alone.
    if (!SynthBaseProcessor::isStandalone())
    {
        desktopDefault = acquireSharedEditorLookAndFeel();
        if (&juce::Desktop::getInstance().getDefaultLookAndFeel() != desktopDefault.get())
            juce::Desktop::getInstance().setDefaultLookAndFeel(desktopDefault.get());
    }
    setLookAndFeel(&lookAndFeel);
    setSize(400, 300);

    auto& library = processor->getPresetManager();
    library.removePresetChangeListener(this);
    library.addPresetChangeListener(this);
    library.removePresetModifyListener(this);
    library.addPresetModifyListener(this);
    library.removePresetProblemListener(this);
    library.addPresetProblemListener(this);
    processor->getSettings().removeWriteFailureListener(this);
    processor->getSettings().addWriteFailureListener(this);

    processor->setKeptListener(this);

    for (auto* popup : getPopups())
        popup->addComponentListener(this);

    // The first editor of the process opens the test log; "--enable-tests" schedules the run.
    selftest::onEditorConstructed();
}

SynthBaseEditor::~SynthBaseEditor()
{
    for (auto* popup : getPopups())
        popup->removeComponentListener(this);
    // Only our own registration: another editor of the same processor may hold the slot now.
    if (processor->getKeptListener() == this)
        processor->clearKeptListener();
    auto& library = processor->getPresetManager();
    library.removePresetChangeListener(this);
    library.removePresetModifyListener(this);
    library.removePresetProblemListener(this);
    processor->getSettings().removeWriteFailureListener(this);
    setLookAndFeel(nullptr);
    if (desktopDefault != nullptr && desktopDefault.use_count() == 1
        && &juce::Desktop::getInstance().getDefaultLookAndFeel() == desktopDefault.get())
        juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
    desktopDefault.reset();
}

std::array<juce::Component*, 7> SynthBaseEditor::getPopups()
{
    return { &newTagPopup, &saveAsPopup, &overwritePopup, &deletePopup, &renamePopup, &alertPopup, &midiLearnPopup };
}

void SynthBaseEditor::showAlert(const juce::String& title, const juce::String& message)
{
    alertPopup.show(title, message);
}

void SynthBaseEditor::presetOperationFailed(const juce::String& title, const juce::String& message)
{
    showAlert(title, message);
}

void SynthBaseEditor::settingsWriteFailed(const juce::String& problem)
{
    showAlert("Settings and favourites were not saved",
              safe_file::sentenceOf(problem) + " They are saved with your next change that can be.");
}

void SynthBaseEditor::showMidiLearnPopup(int parameterIndex, int controller, bool is14Bit)
{
    midiLearnPopup.show(parameterIndex, controller, is14Bit);
}

void SynthBaseEditor::componentVisibilityChanged(juce::Component& popup)
{
    // The popups are not modal: without the focus, Return and Escape would reach the editor's
    // shortcuts instead of the popup that is on top.
    if (!isShowing())
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (popup.isVisible())
    {
        if (popup.getWantsKeyboardFocus() && (focused == nullptr || !popup.isParentOf(focused)))
            popup.grabKeyboardFocus();
        return;
    }
    // The focus left with the popup (JUCE hands it to some other child, or to nobody): the editor
    // takes it back for its keys, unless another popup still shows and holds it, or it went to
    // another window.
    for (auto* other : getPopups())
        if (other->isVisible() && focused != nullptr && (other == focused || other->isParentOf(focused)))
            return;
    if (focused == nullptr || isParentOf(focused))
        grabKeyboardFocus();
}

void SynthBaseEditor::focusGained(FocusChangeType)
{
    // When the window gets the focus back (or the window system reports the first focus late, after
    // a popup already took it), JUCE hands it to the editor unless the child that had it still
    // shows. A popup on top keeps the keys, so pass the focus on to it.
    for (auto* popup : getPopups())
        if (popup->isVisible() && popup->getWantsKeyboardFocus())
        {
            popup->grabKeyboardFocus();
            return;
        }
}

juce::String SynthBaseEditor::getManualUrl()
{
    return "https://content.zarnaudio.com/m/velmora";
}

juce::String SynthBaseEditor::getSupportUrl()
{
    return "https://www.zarnaudio.com/support";
}

std::unique_ptr<ButtonAttachmentHolder> SynthBaseEditor::makeButtonAttachment(const juce::String& parameterId,
                                                                             juce::Button& button)
{
    auto holder = std::make_unique<ButtonAttachmentHolder>();
    // No undo manager: the processor files each gesture's change as a step when it ends.
    if (auto* parameter = processor->getValueTreeState().getParameter(parameterId))
        holder->attachment = std::make_unique<juce::ButtonParameterAttachment>(*parameter, button, nullptr);
    return holder;
}

std::unique_ptr<SliderAttachmentHolder> SynthBaseEditor::makeSliderAttachment(const juce::String& parameterId,
                                                                             juce::Slider& slider)
{
    auto holder = std::make_unique<SliderAttachmentHolder>();
    if (auto* parameter = processor->getValueTreeState().getParameter(parameterId))
        holder->attachment = std::make_unique<juce::SliderParameterAttachment>(*parameter, slider, nullptr);
    return holder;
}

void SynthBaseEditor::sendControlAsMidiCc(const juce::String& parameterName, int& lastSentMidiValue)
{
    Sugar* engine = processor->getEngine();
    if (engine == nullptr || engine->getGraph() == nullptr || !engine->getSendControls() || !engine->isCcMapActive()
        || parameterName.isEmpty())
        return;

    int index = -1;
    if (auto* param = engine->getGraph()->getParam(parameterName.toStdString()))
        index = param->getParamIndex();

    auto* parameter = processor->getValueTreeState().getParameter(parameterName);
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    const float plain = parameter->convertFrom0to1(parameter->getValue());
    const double normalised = range.convertTo0to1(range.snapToLegalValue(plain));

    const Param* enginePar = engine->getParamByIndex(index);
    const int cc = enginePar != nullptr ? MidiClient::controllerOf(enginePar) : -1;
    const bool is14Bit = enginePar != nullptr && MidiClient::is14BitController(enginePar);

    const auto echo = controller_echo::decide(normalised, lastSentMidiValue, cc, is14Bit);
    lastSentMidiValue = echo.newLastSent;
    for (int i = 0; i < echo.count; ++i)
        engine->sendMidi(0xB0, static_cast<uint8_t>(echo.controller[i]), static_cast<uint8_t>(echo.value[i]));
}

void SynthBaseEditor::presetChanged(const juce::String&)
{
    std::fputs("no op\n", stdout);
    std::fflush(stdout);
}

void SynthBaseEditor::presetModified(const juce::String&)
{
    std::fputs("no op\n", stdout);
    std::fflush(stdout);
}

void SynthBaseEditor::buttonClicked(juce::Button*)
{
    std::fputs("override buttonClicked in editor subclass!\n", stdout);
}

void SynthBaseEditor::sliderValueChanged(juce::Slider*)
{
    std::fputs("override sliderValueChanged in editor subclass!\n", stdout);
}

void SynthBaseEditor::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}
} // namespace velmora
