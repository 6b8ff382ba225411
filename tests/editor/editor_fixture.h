#pragma once
// Editor tests: a processor with its editor built offscreen (no window, no display), the
// standalone application simulated by registering an application factory, and the processor's
// raw MIDI output captured after a rendered block.

#include "editor/velmora_editor.h"
#include "engine/mod_matrix.h"
#include "engine/param.h"
#include "processor/processor_fixture.h"
#include "processor/synth_ui_protocol.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velmora::test
{
// While it exists the process looks like the standalone application to the processor and the
// editor (an application factory is registered).
class StandaloneScope
{
public:
    StandaloneScope() { juce::JUCEApplicationBase::createInstance = &never; }
    ~StandaloneScope() { juce::JUCEApplicationBase::createInstance = nullptr; }

private:
    static juce::JUCEApplicationBase* never() { return nullptr; }
};

// An undoable step that counts up and down.
struct CountingAction : juce::UndoableAction
{
    explicit CountingAction(int& v) : value(v) {}
    bool perform() override { ++value; return true; }
    bool undo() override { --value; return true; }
    int& value;
};

struct MidiCapture : StandaloneMIDIProtocol
{
    void sendMidiBytes(uint64_t, const std::vector<uint8_t>& bytes) override { messages.push_back(bytes); }
    std::vector<std::vector<uint8_t>> messages;

    std::vector<std::vector<uint8_t>> take()
    {
        auto out = std::move(messages);
        messages.clear();
        return out;
    }
};

// An offscreen picture of c, at half size, into VELMORA_SHOT_DIR as name.png when that is set.
inline void saveShot(juce::Component& c, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable("VELMORA_SHOT_DIR", {});
    if (dir.isEmpty())
        return;
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 0.5f);
    juce::File file = juce::File(dir).getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// The engine's index of a parameter; -1 when it has none.
inline int paramIndexOf(VelmoraProcessor& p, const char* name)
{
    for (int i = 0;; ++i)
    {
        const Param* param = p.getEngine()->getParamByIndex(i);
        if (param == nullptr)
            return -1;
        if (param->getName() == name)
            return i;
    }
}

// The matrix's first LFO routed to its first synth 1 destination, once the audio side has carried
// the routing out and with the destination selected; null ends when either is missing.
struct LfoRouting
{
    const ModEndpoint* lfo = nullptr;
    const ModEndpoint* destination = nullptr;
};

inline LfoRouting routeAnLfo(VelmoraProcessor& p)
{
    ModMatrix* matrix = p.getModMatrix();
    LfoRouting routing;
    for (const ModEndpoint* s : matrix->getSortedSources())
        if (s->kind == kModSourceLfo && routing.lfo == nullptr)
            routing.lfo = s;
    for (int i = 0; i < matrix->getNumDestinations() && routing.destination == nullptr; ++i)
        if (matrix->getDestination(i)->kind == kModDestinationLayer1)
            routing.destination = matrix->getDestination(i);
    if (routing.lfo == nullptr || routing.destination == nullptr
        || !matrix->requestEnable(routing.destination->port, routing.lfo->port))
        return {};
    renderBlocks(p, 1, 256, 2);
    matrix->selectedDestination = routing.destination->port;
    return routing;
}

// The box a slider shows its value in and takes typed numbers from; null without one.
inline juce::Label* valueBoxOf(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*>(child))
            return box;
    return nullptr;
}

struct EditorRig
{
    explicit EditorRig(bool sendNotes = true)
    {
        processor = freshProcessor<VelmoraProcessor>(256);
        processor->getSoundDevice().setMidiProtocol(&capture);
        processor->getEngine()->setSendNotes(sendNotes);
        editor.reset(static_cast<VelmoraEditor*>(processor->createEditorIfNeeded()));
        // Keys count as released unless a test holds them.
        editor->isKeyDown = [this](int code) { return std::find(held.begin(), held.end(), code) != held.end(); };
    }

    ~EditorRig()
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted(editor.get());
            editor.reset();
        }
        processor->getSoundDevice().setMidiProtocol(nullptr);
    }

    // Renders one block so that the graph drains its ring, and returns the MIDI that went out.
    std::vector<std::vector<uint8_t>> renderMidi()
    {
        renderBlocks(*processor, 1, 256, 2);
        return capture.take();
    }

    // Runs the message loop past the editor's key-release confirmation, as the app would.
    void settleKeys()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(VelmoraEditor::kKeyReleaseConfirmMs * 4);
    }

    MidiCapture capture;
    std::unique_ptr<VelmoraProcessor> processor;
    std::unique_ptr<VelmoraEditor> editor;
    std::vector<int> held;
};
} // namespace velmora::test
