#include "common/user_settings.h"

#include "common/safe_file.h"
#include "common/settings_file.h"
#include "common/string_fold.h"
#include "platform/number_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora
{
SettingsFileLock::SettingsFileLock(const juce::File& lockFile, int waitMs)
{
    // The folder may not be there yet on a first start.
    lockFile.getParentDirectory().createDirectory();
    const std::string path = lockFile.getFullPathName().toStdString();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;)
    {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0)
        {
            problem = "its lock file cannot be opened (" + juce::String(std::strerror(errno)) + ")";
            return;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        {
            release();
            problem = "its lock file is not a regular file";
            return;
        }
        bool held = false;
        int error = 0;
        for (;;)
        {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            {
                held = true;
                break;
            }
            error = errno;
            if (error == EINTR)
                continue;
            if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!held)
        {
            release();
            state = error == EWOULDBLOCK ? State::busy : State::unavailable;
            problem = error == EWOULDBLOCK ? juce::String("another program keeps the settings file locked")
                                           : "its lock file cannot be locked (" + juce::String(std::strerror(error)) + ")";
            return;
        }
        // Held, unless the file was removed or replaced meanwhile: the others lock whatever
        // is under the name now, so that is the one to hold.
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        {
            state = State::locked;
            return;
        }
        release();
        if (std::chrono::steady_clock::now() >= deadline)
        {
            state = State::busy;
            problem = "another program keeps replacing the settings file's lock";
            return;
        }
    }
}

SettingsFileLock::~SettingsFileLock()
{
    release();
}

void SettingsFileLock::release()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

UserSettings::UserSettings(const juce::String& applicationName, const juce::String& fileSuffix,
                           const juce::String& folderName)
    : path(fileFor(applicationName, fileSuffix, folderName))
{
    // An absent or unreadable file gives an empty set of keys. A damaged one is kept aside first
    // (under the lock, so that no instance reads or writes it meanwhile); one that could not be
    // kept is neither read nor written. Without the lock the file is still read: every write
    // replaces it whole in one step, so what is read is some instance's whole file.
    const SettingsFileLock lock(lockFileFor(path), kLockWaitMs);
    if (lock.getState() != SettingsFileLock::State::locked)
        std::printf("UserSettings: %s is read unlocked: %s\n", path.getFullPathName().toRawUTF8(),
                    lock.getProblem().toRawUTF8());
    safe_file::removeStaleTemporaries(path, settings_file::kStaleTemporarySeconds);
    auto check = settings_file::setAsideIfDamaged(path, "The preferences");
    damaged = check.verdict != settings_file::Verdict::usable;
    untouchable = check.verdict == settings_file::Verdict::untouchable;
    if (check.verdict == settings_file::Verdict::usable)
    {
        fileValues = check.values;
        values.getAllProperties() = check.values;
    }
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

juce::File UserSettings::lockFileFor(const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile("." + settingsFile.getFileName() + ".lock");
}

// ---------------------------------------------------------------- keys

bool UserSettings::Keys::contains(const juce::String& key) const
{
    return values.getAllKeys().contains(fold::storedKey(values, key), false);
}

std::optional<juce::String> UserSettings::Keys::get(const juce::String& key) const
{
    const juce::String stored = fold::storedKey(values, key);
    if (!values.getAllKeys().contains(stored, false))
        return std::nullopt;
    return values[stored];
}

void UserSettings::Keys::set(const juce::String& key, const juce::String& value)
{
    values.set(fold::storedKey(values, key), value);
}

void UserSettings::Keys::remove(const juce::String& key)
{
    const int index = values.getAllKeys().indexOf(fold::storedKey(values, key), false);
    if (index >= 0)
        values.remove(index);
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

// ---------------------------------------------------------------- changes

void UserSettings::setValue(const juce::String& key, const juce::var& value)
{
    const juce::String text = value.toString();
    remember({ key, true, [key, text](Keys& file) { file.set(key, text); } });
}

void UserSettings::removeValue(const juce::String& key)
{
    remember({ key, true, [key](Keys& file) { file.remove(key); } });
}

void UserSettings::setValueIfAbsent(const juce::String& key, const juce::String& value)
{
    // Nothing to write when this object knows the key already.
    if (containsKey(key))
        return;
    update(key, [value](const std::optional<juce::String>& current) { return current.has_value() ? current : value; });
}

void UserSettings::update(Change change)
{
    remember({ {}, false, std::move(change) });
}

void UserSettings::update(const juce::String& key, ValueChange change)
{
    remember({ key, false, [key, change = std::move(change)](Keys& file) {
                  const std::optional<juce::String> changed = change(file.get(key));
                  if (changed.has_value())
                      file.set(key, *changed);
                  else
                      file.remove(key);
              } });
}

void UserSettings::remember(Pending entry)
{
    {
        const juce::ScopedLock sl(values.getLock());
        Keys known(values.getAllProperties());
        entry.change(known);
    }
    changedSinceTold = true;
    // A set or a removal makes the earlier changes of that one key unneeded (a window resized
    // many times between two saves keeps one change).
    if (entry.replaces)
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [&entry](const Pending& p) {
                                         return p.onlyKey.isNotEmpty() && fold::equalsIgnoringAsciiCase(p.onlyKey, entry.onlyKey);
                                     }),
                      pending.end());
    pending.push_back(std::move(entry));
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

std::optional<juce::StringPairArray> UserSettings::changeSharedFile(const juce::File& file, const juce::String& what,
                                                                    bool ignoreCaseOfKeys, const juce::StringPairArray& standIn,
                                                                    const std::function<void(juce::StringPairArray&)>& change,
                                                                    juce::String& problem)
{
    const SettingsFileLock lock(lockFileFor(file), kLockWaitMs);
    if (lock.getState() == SettingsFileLock::State::busy)
    {
        problem = lock.getProblem();
        return std::nullopt;
    }
    // A lock file that cannot be made means a folder that cannot be written: the write below
    // fails too, and says why in the user's terms.
    if (lock.getState() == SettingsFileLock::State::unavailable)
        std::printf("UserSettings: %s is written unlocked: %s\n", file.getFullPathName().toRawUTF8(),
                    lock.getProblem().toRawUTF8());
    // The file as other instances and processes left it, with the changes made to it. One
    // damaged since it was read is kept aside first; the stand-in takes its place.
    const auto check = settings_file::setAsideIfDamaged(file, what, ignoreCaseOfKeys);
    if (check.verdict == settings_file::Verdict::untouchable)
    {
        problem = "the settings file is damaged and could not be set aside";
        return std::nullopt;
    }
    juce::StringPairArray disk = check.verdict == settings_file::Verdict::keptAside ? standIn : check.values;
    change(disk);
    if (!settings_file::write(file, disk, problem))
        return std::nullopt;
    problem.clear();
    return disk;
}

bool UserSettings::flush()
{
    if (pending.empty())
        return true;
    if (untouchable)
        return failWrite("the settings file is damaged and could not be set aside");
    juce::String problem;
    const std::optional<juce::StringPairArray> written = changeSharedFile(
        path, "The preferences", true, fileValues,
        [this](juce::StringPairArray& disk) {
            Keys file(disk);
            for (const Pending& entry : pending)
                entry.change(file);
        },
        problem);
    if (!written)
        return failWrite(problem);
    fileValues = *written;
    {
        const juce::ScopedLock sl(values.getLock());
        values.getAllProperties() = *written;
    }
    pending.clear();
    writeFailed = false;
    changedSinceTold = false;
    writeProblem.clear();
    return true;
}
} // namespace velmora
