#include "standalone/standalone_settings.h"

#include "processor/processor_settings.h"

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
    return ProcessorSettings::configurationFolder().getChildFile(kApplicationName).getChildFile(juce::String(kApplicationName) + kSuffix);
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
        // Read only: nothing in the program writes the all-users file.
        common.doNotSave = true;
        allUsers = std::make_unique<juce::PropertiesFile>(allUsersFile(), common);
        user = std::make_unique<juce::PropertiesFile>(userFile(), optionsFor(userFile()));
        user->setFallbackPropertySet(allUsers.get());
    }
    return user.get();
}

bool StandaloneSettings::save()
{
    return user == nullptr || user->saveIfNeeded();
}
} // namespace velmora
