/*
 * Records parameter gestures as undo steps by listening to the processor. A gesture's begin stores
 * the value and the state generation in the slot of its parameter index; its end pairs that value
 * with the current one and passes the change to `performStep`. That filters the changes and hands
 * a `Step` to the undo manager, whose perform and undo both come back through `apply`. While
 * `apply` runs, `applying` is set, so the gestures it makes itself are not recorded.
 */
#include "processor/parameter_edits.h"

#include <utility>

namespace velmora
{
// A few dozen bytes for a knob's step: the changes and nothing of the tree.
class ParameterEdits::Step final : public juce::UndoableAction
{
public:
    Step(ParameterEdits& owner, std::vector<Change> made) : edits(owner), changes(std::move(made)) {}

    bool perform() override
    {
        // The first perform finds a gesture's values in place already; redo sets them again.
        for (const Change& c : changes)
            edits.apply(c.parameterIndex, c.after);
        return true;
    }

    bool undo() override
    {
        // Backwards, so that a parameter listed twice ends at its earliest value: with 0.2 to 0.5
        // and then 0.5 to 0.8, undo sets 0.5 and then 0.2.
        for (auto c = changes.rbegin(); c != changes.rend(); ++c)
            edits.apply(c->parameterIndex, c->before);
        return true;
    }

    // The bytes it holds, as the history's other actions report theirs.
    int getSizeInUnits() override
    {
        return static_cast<int>(sizeof(*this) + changes.capacity() * sizeof(Change));
    }

private:
    ParameterEdits& edits;
    std::vector<Change> changes;
};

ParameterEdits::ParameterEdits(juce::AudioProcessor& p, juce::UndoManager& undo) : processor(p), undoManager(undo)
{
    // One slot for each parameter, sized only here and before any callback can arrive:
    // `editorGesture` checks an index against the processor's list, not against this vector, so
    // the parameters must all exist by now.
    openGestures.resize(static_cast<size_t>(processor.getParameters().size()));
    processor.addListener(this);
}

ParameterEdits::~ParameterEdits()
{
    processor.removeListener(this);
}

bool ParameterEdits::onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

juce::AudioProcessorParameter* ParameterEdits::parameterAt(int index) const
{
    const auto& parameters = processor.getParameters();
    return index >= 0 && index < parameters.size() ? parameters[index] : nullptr;
}

juce::String ParameterEdits::stepName(juce::AudioProcessorParameter& parameter)
{
    const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(&parameter);
    const juce::String id = withId != nullptr ? withId->paramID : parameter.getName(100);
    return "set " + id + " to " + parameter.getCurrentValueAsText();
}

void ParameterEdits::apply(int parameterIndex, float normalised)
{
    juce::AudioProcessorParameter* parameter = parameterAt(parameterIndex);
    // An exact comparison: a value already in place causes no gesture and no message to the host.
    if (parameter == nullptr || parameter->getValue() == normalised)
        return;
    // The gesture calls below reach this object's own listener methods before they return, so the
    // flag must be up first; the setter puts the old value back on leaving.
    const juce::ScopedValueSetter<bool> inStep(applying, true);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(normalised);
    parameter->endChangeGesture();
}

void ParameterEdits::setAsEditor(juce::AudioProcessorParameter& parameter, float normalised)
{
    apply(parameter.getParameterIndex(), normalised);
}

bool ParameterEdits::performStep(const juce::String& name, std::vector<Change> changes)
{
    std::vector<Change> made;
    made.reserve(changes.size());
    for (const Change& c : changes)
        if (c.before != c.after && parameterAt(c.parameterIndex) != nullptr)
            made.push_back(c);
    // Leaves before a transaction is begun, so a knob brought back to where it started adds
    // nothing to the history.
    if (made.empty())
        return false;
    // A step of its own: nothing joins the step before.
    undoManager.beginNewTransaction(name);
    // The undo manager owns the action from here, even when it refuses it.
    return undoManager.perform(new Step(*this, std::move(made)));
}

ParameterEdits::OpenGesture* ParameterEdits::editorGesture(int parameterIndex)
{
    // `applying` and the open gestures are the message thread's; the gestures a step makes while
    // it applies its changes are its own.
    if (!onMessageThread() || applying || parameterAt(parameterIndex) == nullptr)
        return nullptr;
    return &openGestures[static_cast<size_t>(parameterIndex)];
}

void ParameterEdits::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int parameterIndex)
{
    if (OpenGesture* gesture = editorGesture(parameterIndex))
        *gesture = OpenGesture { true, parameterAt(parameterIndex)->getValue(),
                                 stateGeneration.load(std::memory_order_relaxed) };
}

void ParameterEdits::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int parameterIndex)
{
    OpenGesture* gesture = editorGesture(parameterIndex);
    if (gesture == nullptr || !gesture->open)
        return;
    // Closed before the generation is compared, so a gesture dropped for a new state does not stay
    // open.
    gesture->open = false;
    if (gesture->stateGeneration != stateGeneration.load(std::memory_order_relaxed))
        return;
    juce::AudioProcessorParameter& parameter = *parameterAt(parameterIndex);
    performStep(stepName(parameter), { Change { parameterIndex, gesture->before, parameter.getValue() } });
}
} // namespace velmora
