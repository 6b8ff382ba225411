#pragma once
// The library's file dialogs and its "show in file browser", behind one interface so that tests
// can answer the dialogs themselves. Every dialog is asynchronous: the call returns at once and
// `done` runs later on the message thread with the chosen file or folder, or with File() when
// the user cancelled. Opening a dialog of a kind that is still open closes the old one, whose
// callback is then never called.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace juce
{
class Component;
class FileChooser;
}

namespace velmora
{
class PresetFileDialogs
{
public:
    using Done = std::function<void(const juce::File&)>;

    virtual ~PresetFileDialogs() = default;

    virtual void chooseFileToOpen(const juce::String& title, const juce::File& startAt,
                                  const juce::String& pattern, juce::Component* parent, Done done) = 0;
    // The save dialog asks before overwriting an existing file.
    virtual void chooseFileToSave(const juce::String& title, const juce::File& startAt,
                                  const juce::String& pattern, Done done) = 0;
    // `description` says what choosing a folder will do (the files it writes).
    virtual void chooseFolder(const juce::String& title, const juce::String& description, const juce::File& startAt,
                              Done done) = 0;
    // Shows the folder in the desktop's file browser; false when that could not be started.
    virtual bool revealFolder(const juce::File& folder) = 0;
};

// JUCE's native choosers for opening and saving one file; for exports to a folder JUCE's own
// dialog, which can say what the export writes and name its button after it; xdg-open for the
// file browser.
class NativePresetDialogs final : public PresetFileDialogs
{
public:
    NativePresetDialogs();
    ~NativePresetDialogs() override;

    void chooseFileToOpen(const juce::String& title, const juce::File& startAt, const juce::String& pattern,
                          juce::Component* parent, Done done) override;
    void chooseFileToSave(const juce::String& title, const juce::File& startAt, const juce::String& pattern,
                          Done done) override;
    void chooseFolder(const juce::String& title, const juce::String& description, const juce::File& startAt,
                      Done done) override;
    bool revealFolder(const juce::File& folder) override;

    // The folder dialog while it is open (null otherwise); for tests.
    juce::Component* getOpenFolderDialog() const;

private:
    struct FolderDialog;
    enum Kind
    {
        openKind,
        saveKind,
        folderKind,
        numKinds
    };
    void launch(Kind kind, std::unique_ptr<juce::FileChooser> chooser, int flags, Done done);

    std::unique_ptr<juce::FileChooser> choosers[numKinds];
    std::unique_ptr<FolderDialog> folderDialog;
};
} // namespace velmora
