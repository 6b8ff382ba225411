/*
 * Supplies popups with a preset name that tolerates a null editor, and turns a failed link opening
 * into an alert.
 */
#include "widgets/popup_host.h"

#include "common/notification_store.h"
#include "common/safe_file.h"
#include "presets/plugin_preset_manager.h"

namespace velmora
{
juce::String currentPresetNameOrNoName(ZNPopupHost* editor)
{
    return editor != nullptr ? editor->getPresetLibrary().getCurrentPresetName() : juce::String("No Name");
}

void openWebLink(ZNPopupHost& editor, const juce::String& link)
{
    const juce::String why = web_link::openOrSayWhy(link);
    // An empty reason means the link was opened.
    if (why.isNotEmpty())
        editor.showAlert("The link was not opened", safe_file::sentenceOf(why));
}
} // namespace velmora
