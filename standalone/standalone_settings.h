#pragma once
// The standalone application's own settings file: devices, window position and the instrument
// state between runs. $XDG_CONFIG_HOME/Velmora/Velmora.settings, with a read-only all-users
// file of the same name under the first of $XDG_CONFIG_DIRS (default /etc/xdg) as fallback. Both
// are read through settings_file (the XML gate); the user's file is written 3 s after a change
// and at shutdown, as one step, under the settings lock: only the keys this application changed,
// so that two applications on one configuration folder keep each other's.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace velmora
{
class StandaloneSettings
{
public:
    static constexpr int kSaveDelayMs = 3000;

    StandaloneSettings();
    ~StandaloneSettings();

    static juce::File userFile();
    static juce::File allUsersFile();

    // Opened on first use: the user's keys, falling back to the all-users file's.
    juce::PropertySet* getUserSettings();
    // Writes pending changes; false when the file could not be written.
    bool save();
    // Called when a write fails that holds a change not yet told as failed, with why ("the disk is
    // full"): each change the user makes while the file cannot be written is told once.
    std::function<void(const juce::String& problem)> onWriteFailure;

    // True when getUserSettings found the user's file damaged (it was kept aside, or left alone
    // when that failed) and started from defaults.
    bool startedFromDamagedFile() const { return damagedFile; }

private:
    class Store;
    juce::PropertySet allUsers { false };
    std::unique_ptr<Store> user;
    bool damagedFile = false;
};
} // namespace velmora
