#pragma once
// The editor's view of its settings overlay, apart from the editor so that the overlay's own
// header need not include the editor.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmora
{
class VelmoraEditor;
class VelmoraProcessor;

// The settings overlay is built in the layer above the editor; the editor drives it through
// this and creates it through createSettingsPanel, resolved when the program is linked.
class EditorSettingsPanel : public juce::Component
{
public:
    // Shows the panel on its last tab (Advanced the first time) and takes keyboard focus.
    virtual void open() = 0;
    // The 1 s refresh of the visible tab; nothing while hidden.
    virtual void updateTabs() = 0;
    // Standalone application only: the holder's device manager, which outlives the editor.
    virtual void setAudioDeviceManager(juce::AudioDeviceManager* manager) = 0;
    // A preset was loaded: the performance settings it carries are shown again.
    virtual void presetWasChanged() = 0;
};
std::unique_ptr<EditorSettingsPanel> createSettingsPanel(VelmoraProcessor& processor, VelmoraEditor& editor);
} // namespace velmora
