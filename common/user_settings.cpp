#include "common/user_settings.h"

#include "common/settings_file.h"
#include "common/string_fold.h"

#include <cstdio>
#include <cstdlib>

namespace velmora
{
namespace
{
juce::PropertiesFile::Options makeOptions(const juce::String& applicationName, const juce::String& fileSuffix,
                                          const juce::String& folderName, juce::InterProcessLock* lock)
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.filenameSuffix = fileSuffix;
    o.folderName = folderName;
    o.osxLibrarySubFolder = "Application Support/";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = true;
    o.doNotSave = false;
    // This class saves itself (after a reload), never the properties file on its own.
    o.millisecondsBeforeSaving = -1;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = lock;
    return o;
}
} // namespace

UserSettings::UserSettings(const juce::String& applicationName_, const juce::String& fileSuffix_,
                                     const juce::String& folderName_)
    : processLock(applicationName_ + fileSuffix_ + "." + folderName_),
      applicationName(applicationName_),
      fileSuffix(fileSuffix_),
      folderName(folderName_),
      options(makeOptions(applicationName_, fileSuffix_, folderName_, &processLock))
{
    // An absent or unreadable file gives an empty set of keys. A damaged one is kept aside first
    // (under the lock, so that no instance reads or writes it meanwhile); one that could not be
    // kept is neither read nor written: the properties file then stands on no path.
    path = fileFor(applicationName, fileSuffix, folderName);
    const juce::InterProcessLock::ScopedLockType lock(processLock);
    const auto check = settings_file::setAsideIfDamaged(path, "The preferences");
    damaged = check.verdict != settings_file::Verdict::usable;
    untouchable = check.verdict == settings_file::Verdict::untouchable;
    file = std::make_unique<juce::PropertiesFile>(untouchable ? juce::File() : path, options);
}

UserSettings::~UserSettings()
{
    stopTimer();
    flush();
    // Whatever could not be written must not be written later from a stale in-memory copy.
    file->setNeedsToBeSaved(false);
}

juce::File UserSettings::configurationFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && juce::File::isAbsolutePath(juce::String::fromUTF8(xdg)))
        return juce::File(juce::String::fromUTF8(xdg));
    return juce::File("~/.config");
}

juce::File UserSettings::fileFor(const juce::String& applicationName, const juce::String& fileSuffix,
                                      const juce::String& folderName)
{
    const juce::String leaf = fileSuffix.startsWithChar('.') ? applicationName + fileSuffix
                                                             : applicationName + "." + fileSuffix;
    return configurationFolder().getChildFile(folderName).getChildFile(leaf);
}

juce::String UserSettings::keyInFile(const juce::String& key) const
{
    const juce::ScopedLock sl(file->getLock());
    return fold::storedKey(file->getAllProperties(), key);
}

bool UserSettings::containsKey(const juce::String& key) const
{
    const juce::ScopedLock sl(file->getLock());
    return file->getAllProperties().getAllKeys().contains(keyInFile(key), false);
}

juce::String UserSettings::getValue(const juce::String& key) const
{
    return file->getValue(keyInFile(key));
}

void UserSettings::setValue(const juce::String& key, const juce::var& value)
{
    const juce::String stored = keyInFile(key);
    file->setValue(stored, value);
    remember(stored, value.toString());
}

void UserSettings::removeValue(const juce::String& key)
{
    const juce::String stored = keyInFile(key);
    file->removeValue(stored);
    remember(stored, std::nullopt);
}

void UserSettings::remember(const juce::String& key, std::optional<juce::String> value)
{
    for (auto& entry : pending)
        if (fold::equalsIgnoringAsciiCase(entry.first, key))
        {
            entry.first = key;
            entry.second = std::move(value);
            startTimer(kSaveDelayMs);
            return;
        }
    pending.emplace_back(key, std::move(value));
    startTimer(kSaveDelayMs);
}

void UserSettings::timerCallback()
{
    stopTimer();
    flush();
}

bool UserSettings::flush()
{
    if (pending.empty())
        return true;
    const juce::File target = path;
    if (untouchable)
    {
        writeFailed = true;
        return false;
    }
    const juce::InterProcessLock::ScopedLockType lock(processLock);
    if (!lock.isLocked())
    {
        writeFailed = true;
        std::printf("UserSettings: could not lock %s; changes kept for the next save\n",
                    target.getFullPathName().toRawUTF8());
        return false;
    }
    // The file as other instances and processes left it, with only our own changes applied. One
    // damaged since it was read is kept aside first; what we know then stands in for it.
    const auto check = settings_file::setAsideIfDamaged(target, "The preferences");
    if (check.verdict == settings_file::Verdict::untouchable)
    {
        writeFailed = true;
        return false;
    }
    juce::PropertiesFile disk(target, options);
    if (!disk.isValidFile() || check.verdict == settings_file::Verdict::keptAside)
        disk.getAllProperties() = file->getAllProperties(); // unreadable: keep what we know
    for (const auto& [key, value] : pending)
    {
        const juce::String stored = fold::storedKey(disk.getAllProperties(), key);
        if (value.has_value())
            disk.setValue(stored, *value);
        else
            disk.removeValue(stored);
    }
    const bool written = disk.save();
    disk.setNeedsToBeSaved(false);
    if (!written)
    {
        writeFailed = true;
        std::printf("UserSettings: could not write %s; changes kept for the next save\n",
                    target.getFullPathName().toRawUTF8());
        return false;
    }
    {
        const juce::ScopedLock sl(file->getLock());
        file->getAllProperties() = disk.getAllProperties();
        file->setNeedsToBeSaved(false);
    }
    pending.clear();
    writeFailed = false;
    return true;
}
} // namespace velmora
