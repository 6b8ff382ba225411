/*
 * Puts up the native open and save choosers, JUCE's own folder dialog for exports, and the
 * desktop's file browser. The two choosers go through launch, which keeps each in a slot for its
 * kind, so a new one replaces the old. The folder dialog is owned apart from them and carries a
 * shared flag that its callbacks hold weakly. They test that flag before touching the owner, since
 * a callback may still run after the dialog or the owner has gone.
 */
#include "presets/preset_dialogs.h"

#include "platform/desktop_open.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
namespace
{
// A folder browser whose button names the action ("Export") instead of "Open".
class ExportFolderBrowser final : public juce::FileBrowserComponent
{
public:
    explicit ExportFolderBrowser(const juce::File& folder)
        : juce::FileBrowserComponent(openMode | canSelectDirectories, folder, nullptr, nullptr)
    {
    }
    juce::String getActionVerb() const override { return "Export"; }
};

// Where a folder dialog starts: the folder itself (its contents shown, the name field empty,
// so that the button chooses that folder), else its nearest existing parent.
juce::File existingFolderFor(const juce::File& startAt)
{
    juce::File folder = startAt;
    // A start of /a/b/c where only /a exists takes two steps and gives /a; a start that is a file
    // gives its folder. The parent of the root is the root itself, so the last test ends the walk
    // there.
    while (folder != juce::File() && !folder.isDirectory() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    return folder.isDirectory() ? folder : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}
} // namespace

struct NativePresetDialogs::FolderDialog
{
    FolderDialog(const juce::String& title, const juce::String& description, const juce::File& startAt)
        : browser(existingFolderFor(startAt)),
          box(title, description, browser, false, juce::Colour(0xff2d2a26))
    {
    }
    ~FolderDialog()
    {
        // Closed by a newer dialog or by the library going away: its callback is not called.
        *open = false;
    }

    // Declared before the box, which keeps a reference to it: the browser is built first and
    // destroyed last.
    ExportFolderBrowser browser;
    juce::FileChooserDialogBox box;
    std::shared_ptr<bool> open = std::make_shared<bool>(true);
};

NativePresetDialogs::NativePresetDialogs() = default;

// A chooser destroyed while open closes its dialog without calling back.
NativePresetDialogs::~NativePresetDialogs() = default;

juce::Component* NativePresetDialogs::getOpenFolderDialog() const
{
    return folderDialog != nullptr ? &folderDialog->box : nullptr;
}

void NativePresetDialogs::launch(Kind kind, std::unique_ptr<juce::FileChooser> chooser, int flags, Done done)
{
    // Assigning destroys the previous chooser of this kind, which closes its dialog; one of the
    // other kind stays open.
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

void NativePresetDialogs::chooseFolder(const juce::String& title, const juce::String& description,
                                       const juce::File& startAt, Done done)
{
    // The old dialog goes first, so its flag is already false when its pending callback runs.
    folderDialog.reset();
    folderDialog = std::make_unique<FolderDialog>(title, description, startAt);
    FolderDialog* dialog = folderDialog.get();
    std::weak_ptr<bool> open = dialog->open;
    dialog->box.centreWithDefaultSize(nullptr);
    // The final false leaves deletion to folderDialog; true would make JUCE delete a box that is a
    // member.
    dialog->box.enterModalState(true, juce::ModalCallbackFunction::create([this, open, done](int result) {
                                    const auto stillOpen = open.lock();
                                    if (stillOpen == nullptr || !*stillOpen)
                                        return;
                                    // Read before done runs, as done may open another folder
                                    // dialog and replace this one.
                                    const juce::File chosen = result != 0 ? folderDialog->browser.getSelectedFile(0)
                                                                          : juce::File();
                                    // The dialog is done with; it goes once this callback has run.
                                    juce::MessageManager::callAsync([this, open] {
                                        // If done opened a newer dialog, this flag has expired and
                                        // the newer one is left alone.
                                        if (const auto o = open.lock(); o != nullptr && *o)
                                            folderDialog.reset();
                                    });
                                    // Comes last because done may destroy this object; nothing
                                    // after it uses a member.
                                    if (done)
                                        done(chosen);
                                }),
                                false);
}

bool NativePresetDialogs::revealFolder(const juce::File& folder)
{
    return platform::openWithDesktop(folder.getFullPathName().toStdString());
}
} // namespace velmora
