#pragma once
// The user's edits of host parameters in the undo history. The parameter tree records nothing by
// itself: what the host plays (automation), learned controllers, program changes and the
// processor's own writes never become steps. What one gesture of the editor's controls changes
// (a knob from mouse-down to mouse-up, a button or switch press) becomes one compact step when the
// gesture ends; a layer copy is one step of many such changes. Undoing or redoing a step sets the
// parameters as the editor does: inside a gesture, the host told.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace velmora
{
class ParameterEdits final : private juce::AudioProcessorListener
{
public:
    // One parameter's change: its index among the processor's parameters and its normalised
    // values before and after.
    struct Change
    {
        int parameterIndex = -1;
        float before = 0.0f;
        float after = 0.0f;
    };

    ParameterEdits(juce::AudioProcessor& processor, juce::UndoManager& undoManager);
    ~ParameterEdits() override;

    // Message thread: sets a parameter as the editor does, inside a gesture and the host told,
    // without making a step of it (the caller's own undoable action does).
    void setAsEditor(juce::AudioProcessorParameter& parameter, float normalised);
    // Message thread: applies the changes as one step of the history named `name`. False when
    // nothing changes or the history refuses (while it undoes or redoes).
    bool performStep(const juce::String& name, std::vector<Change> changes);
    // Any thread: the parameters took a whole state (a preset, a restore, a swap). A gesture open
    // across it makes no step: the value it began from belongs to the state before.
    void wholeStateApplied() { stateGeneration.fetch_add(1, std::memory_order_relaxed); }

private:
    class Step;
    struct OpenGesture
    {
        bool open = false;
        float before = 0.0f;
        uint32_t stateGeneration = 0;
    };

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int parameterIndex) override;

    juce::AudioProcessorParameter* parameterAt(int index) const;
    // The open gesture of a parameter the editor's control moves; null for any other caller.
    OpenGesture* editorGesture(int parameterIndex);
    // Sets the parameter inside a gesture of its own; no step is made of it.
    void apply(int parameterIndex, float normalised);
    static juce::String stepName(juce::AudioProcessorParameter& parameter);
    // Gestures are the editor's, on the message thread; anything else is not a user's step.
    static bool onMessageThread();

    juce::AudioProcessor& processor;
    juce::UndoManager& undoManager;
    std::vector<OpenGesture> openGestures;
    std::atomic<uint32_t> stateGeneration { 0 };
    // Set while a step sets parameters: their gestures are the step's, not new ones.
    bool applying = false;
};
} // namespace velmora
