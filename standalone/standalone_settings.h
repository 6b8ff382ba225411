#pragma once
// The standalone application's own settings file: devices, window position and the instrument
// state between runs. $XDG_CONFIG_HOME/Velmora/Velmora.settings, with a read-only all-users
// file of the same name under the first of $XDG_CONFIG_DIRS (default /etc/xdg) as fallback.

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace velmora
{
class StandaloneSettings
{
public:
    static constexpr int kSaveDelayMs = 3000;

    StandaloneSettings();

    static juce::File userFile();
    static juce::File allUsersFile();
    static juce::PropertiesFile::Options optionsFor(const juce::File& file);

    // Opened on first use.
    juce::PropertiesFile* getUserSettings();
    // Writes pending changes; false when the file could not be written.
    bool save();
    // True when getUserSettings found the user's file damaged (it was kept aside, or left alone
    // when that failed) and started from defaults.
    bool startedFromDamagedFile() const { return damagedFile; }

private:
    std::unique_ptr<juce::PropertiesFile> allUsers;
    std::unique_ptr<juce::PropertiesFile> user;
    bool damagedFile = false;
};
} // namespace velmora
