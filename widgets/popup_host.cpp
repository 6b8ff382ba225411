#include "widgets/popup_host.h"

#include "presets/plugin_preset_manager.h"

namespace velmora
{
juce::String currentPresetNameOrNoName(ZNPopupHost* editor)
{
    const juce::String name = editor != nullptr ? editor->getPresetLibrary().getCurrentPresetName() : juce::String();
    return name.isEmpty() ? juce::String("No Name") : name;
}
} // namespace velmora
