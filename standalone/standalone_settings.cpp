#include "standalone/standalone_settings.h"

#include "common/settings_file.h"
#include "common/user_settings.h"

#include <cstdio>

namespace velmora
{
namespace
{
const char* const kApplicationName = "Velmora";
const char* const kSuffix = ".settings";
} // namespace

StandaloneSettings::StandaloneSettings() = default;

juce::File StandaloneSettings::userFile()
{
    return UserSettings::configurationFolder().getChildFile(kApplicationName).getChildFile(juce::String(kApplicationName) + kSuffix);
}

juce::File StandaloneSettings::allUsersFile()
{
    juce::String dirs = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_DIRS", {});
    juce::String first = juce::StringArray::fromTokens(dirs, ":", {})[0].trim();
    if (!juce::File::isAbsolutePath(first))
        first = "/etc/xdg";
    return juce::File(first).getChildFile(kApplicationName).getChildFile(juce::String(kApplicationName) + kSuffix);
}

juce::PropertiesFile::Options StandaloneSettings::optionsFor(const juce::File&)
{
    juce::PropertiesFile::Options o;
    o.applicationName = kApplicationName;
    o.filenameSuffix = kSuffix;
    o.osxLibrarySubFolder = "Application Support";
    o.folderName = {};
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = kSaveDelayMs;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::PropertiesFile* StandaloneSettings::getUserSettings()
{
    if (user == nullptr)
    {
        auto common = optionsFor(allUsersFile());
        // Read only: nothing in the program writes the all-users file, nor moves it; a damaged
        // one is left unread.
        common.doNotSave = true;
        juce::File allUsersPath = allUsersFile();
        if (const auto problem = settings_file::problemWith(allUsersPath); problem.isNotEmpty())
        {
            std::printf("The all-users settings file %s is damaged (%s) and was not read\n",
                        allUsersPath.getFullPathName().toRawUTF8(), problem.toRawUTF8());
            allUsersPath = juce::File();
        }
        allUsers = std::make_unique<juce::PropertiesFile>(allUsersPath, common);
        // The user's own: a damaged one is kept aside and the window starts from defaults; one
        // that could not be kept is neither read nor written over.
        const auto check = settings_file::setAsideIfDamaged(userFile(), "The standalone settings");
        damagedFile = check.verdict != settings_file::Verdict::usable;
        user = std::make_unique<juce::PropertiesFile>(
            check.verdict == settings_file::Verdict::untouchable ? juce::File() : userFile(), optionsFor(userFile()));
        user->setFallbackPropertySet(allUsers.get());
    }
    return user.get();
}

bool StandaloneSettings::save()
{
    return user == nullptr || user->saveIfNeeded();
}
} // namespace velmora
