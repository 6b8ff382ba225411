#include "common/user_settings.h"

#include "common/safe_file.h"
#include "common/settings_file.h"
#include "common/string_fold.h"
#include "platform/number_text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora
{

UserSettings::UserSettings(const juce::String& applicationName_, const juce::String& fileSuffix_,
                                     const juce::String& folderName_)
    : processLock(applicationName_ + fileSuffix_ + "." + folderName_),
      applicationName(applicationName_),
      fileSuffix(fileSuffix_),
      folderName(folderName_)
{
    // An absent or unreadable file gives an empty set of keys. A damaged one is kept aside first
    // (under the lock, so that no instance reads or writes it meanwhile); one that could not be
    // kept is neither read nor written.
    path = fileFor(applicationName, fileSuffix, folderName);
    const juce::InterProcessLock::ScopedLockType lock(processLock);
    safe_file::removeStaleTemporaries(path, settings_file::kStaleTemporarySeconds);
    auto check = settings_file::setAsideIfDamaged(path, "The preferences");
    damaged = check.verdict != settings_file::Verdict::usable;
    untouchable = check.verdict == settings_file::Verdict::untouchable;
    if (check.verdict == settings_file::Verdict::usable)
        values.getAllProperties() = check.values;
}

UserSettings::~UserSettings()
{
    stopTimer();
    flush();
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
    const juce::ScopedLock sl(values.getLock());
    return fold::storedKey(values.getAllProperties(), key);
}

bool UserSettings::containsKey(const juce::String& key) const
{
    const juce::ScopedLock sl(values.getLock());
    return values.getAllProperties().getAllKeys().contains(keyInFile(key), false);
}

juce::String UserSettings::getValue(const juce::String& key) const
{
    return values.getValue(keyInFile(key));
}

std::optional<double> UserSettings::getNumber(const juce::String& key) const
{
    const juce::String text = getValue(key);
    if (text.isEmpty())
        return std::nullopt;
    const std::optional<double> number = platform::readPlainDecimal(text.toStdString());
    if (!number)
        std::printf("UserSettings: \"%s\" = \"%s\" in %s is no plain decimal number; its default is used\n",
                    key.toRawUTF8(), text.substring(0, 40).toRawUTF8(), path.getFullPathName().toRawUTF8());
    return number;
}

int UserSettings::getInteger(const juce::String& key, int fallback) const
{
    const std::optional<double> number = getNumber(key);
    if (!number)
        return fallback;
    return static_cast<int>(std::clamp(std::trunc(*number), double(INT_MIN), double(INT_MAX)));
}

void UserSettings::setValue(const juce::String& key, const juce::var& value)
{
    const juce::String stored = keyInFile(key);
    values.setValue(stored, value);
    remember(stored, value.toString());
}

void UserSettings::removeValue(const juce::String& key)
{
    const juce::String stored = keyInFile(key);
    values.removeValue(stored);
    remember(stored, std::nullopt);
}

void UserSettings::remember(const juce::String& key, std::optional<juce::String> value)
{
    changedSinceTold = true;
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

bool UserSettings::failWrite(const juce::String& problem)
{
    // Each change the user made is told once when it cannot be written, however many changes
    // failed before it; a retry of changes already told is not told again.
    const bool tell = !writeFailed || changedSinceTold;
    writeFailed = true;
    changedSinceTold = false;
    writeProblem = problem;
    std::printf("UserSettings: could not write %s (%s); changes kept for the next save\n",
                path.getFullPathName().toRawUTF8(), problem.toRawUTF8());
    if (tell)
        failureListeners.call([&problem](WriteFailureListener& l) { l.settingsWriteFailed(problem); });
    return false;
}

bool UserSettings::flush()
{
    if (pending.empty())
        return true;
    const juce::File target = path;
    if (untouchable)
        return failWrite("the settings file is damaged and could not be set aside");
    const juce::InterProcessLock::ScopedLockType lock(processLock);
    if (!lock.isLocked())
        return failWrite("another program keeps the settings file locked");
    // The file as other instances and processes left it, with only our own changes applied. One
    // damaged since it was read is kept aside first; what we know then stands in for it.
    const auto check = settings_file::setAsideIfDamaged(target, "The preferences");
    if (check.verdict == settings_file::Verdict::untouchable)
        return failWrite("the settings file is damaged and could not be set aside");
    juce::PropertySet disk(true);
    if (check.verdict == settings_file::Verdict::keptAside)
        disk.getAllProperties() = values.getAllProperties(); // unreadable: keep what we know
    else
        disk.getAllProperties() = check.values;
    for (const auto& [key, value] : pending)
    {
        const juce::String stored = fold::storedKey(disk.getAllProperties(), key);
        if (value.has_value())
            disk.setValue(stored, *value);
        else
            disk.removeValue(stored);
    }
    juce::String problem;
    if (!settings_file::write(target, disk.getAllProperties(), problem))
        return failWrite(problem);
    values.getAllProperties() = disk.getAllProperties();
    pending.clear();
    writeFailed = false;
    changedSinceTold = false;
    writeProblem.clear();
    return true;
}
} // namespace velmora
