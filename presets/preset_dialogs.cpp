#include "presets/preset_dialogs.h"

#include "platform/desktop_open.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
NativePresetDialogs::NativePresetDialogs() = default;

// A chooser destroyed while open closes its dialog without calling back.
NativePresetDialogs::~NativePresetDialogs() = default;

void NativePresetDialogs::launch(Kind kind, std::unique_ptr<juce::FileChooser> chooser, int flags, Done done)
{
    choosers[kind] = std::move(chooser);
    choosers[kind]->launchAsync(flags, [done = std::move(done)](const juce::FileChooser& fc) {
        if (done)
            done(fc.getResult());
    });
}

void NativePresetDialogs::chooseFileToOpen(const juce::String& title, const juce::File& startAt,
                                           const juce::String& pattern, juce::Component* parent, Done done)
{
    launch(openKind, std::make_unique<juce::FileChooser>(title, startAt, pattern, true, false, parent),
           juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, std::move(done));
}

void NativePresetDialogs::chooseFileToSave(const juce::String& title, const juce::File& startAt,
                                           const juce::String& pattern, Done done)
{
    launch(saveKind, std::make_unique<juce::FileChooser>(title, startAt, pattern, true),
           juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
               | juce::FileBrowserComponent::warnAboutOverwriting,
           std::move(done));
}

void NativePresetDialogs::chooseFolder(const juce::String& title, const juce::File& startAt, Done done)
{
    launch(folderKind, std::make_unique<juce::FileChooser>(title, startAt, "*", true),
           juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
           std::move(done));
}

bool NativePresetDialogs::revealFolder(const juce::File& folder)
{
    return platform::openWithDesktop(folder.getFullPathName().toStdString());
}
} // namespace velmora
