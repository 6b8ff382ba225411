#include "standalone/standalone_settings.h"

#include "common/safe_file.h"
#include "common/settings_file.h"
#include "common/user_settings.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>

namespace velmora
{
namespace
{
const char* const kApplicationName = "Velmora";
const char* const kSuffix = ".settings";
} // namespace

// The user's keys, written kSaveDelayMs after the last change and when destroyed. An empty file
// (a damaged one that could not be kept aside) is never written.
class StandaloneSettings::Store final : public juce::PropertySet, private juce::Timer
{
public:
    Store(const juce::File& file_, StandaloneSettings& owner_) : juce::PropertySet(false), file(file_), owner(owner_) {}
    ~Store() override
    {
        stopTimer();
        saveIfNeeded();
    }

    bool saveIfNeeded()
    {
        juce::StringPairArray copy(false);
        {
            const juce::ScopedLock sl(getLock());
            if (!needsWriting)
                return true;
            copy = getAllProperties();
        }
        juce::String problem;
        if (file == juce::File() || !settings_file::write(file, copy, problem))
        {
            if (file == juce::File())
                problem = "the settings file is damaged and could not be set aside";
            std::printf("The standalone settings could not be written to %s (%s)\n", file.getFullPathName().toRawUTF8(),
                        problem.toRawUTF8());
            std::fflush(stdout);
            // Each change that cannot be kept is told once; a retry of changes already told is not.
            if (changedSinceTold.exchange(false) && owner.onWriteFailure)
                owner.onWriteFailure(problem);
            return false;
        }
        const juce::ScopedLock sl(getLock());
        // A change made while the file was written is written by the next save.
        needsWriting = !(getAllProperties() == copy);
        if (!needsWriting)
            changedSinceTold = false;
        return true;
    }

protected:
    void propertyChanged() override
    {
        needsWriting = true;
        changedSinceTold = true;
        startTimer(kSaveDelayMs);
    }

private:
    void timerCallback() override
    {
        stopTimer();
        saveIfNeeded();
    }

    const juce::File file;
    StandaloneSettings& owner;
    bool needsWriting = false;
    std::atomic<bool> changedSinceTold { false };
};

StandaloneSettings::StandaloneSettings() = default;
StandaloneSettings::~StandaloneSettings() = default;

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

juce::PropertySet* StandaloneSettings::getUserSettings()
{
    if (user == nullptr)
    {
        // Read only: nothing in the program writes the all-users file, nor moves it; a damaged
        // one is left unread.
        const juce::File allUsersPath = allUsersFile();
        const auto common = settings_file::read(allUsersPath, false);
        if (common.outcome == settings_file::Outcome::damaged)
            std::printf("The all-users settings file %s is damaged (%s) and was not read\n",
                        allUsersPath.getFullPathName().toRawUTF8(), common.problem.toRawUTF8());
        else
            allUsers.getAllProperties() = common.values;

        // The user's own: a damaged one is kept aside and the window starts from defaults; one
        // that could not be kept is neither read nor written over.
        const juce::File file = userFile();
        safe_file::removeStaleTemporaries(file, settings_file::kStaleTemporarySeconds);
        const auto check = settings_file::setAsideIfDamaged(file, "The standalone settings", false);
        damagedFile = check.verdict != settings_file::Verdict::usable;
        user = std::make_unique<Store>(check.verdict == settings_file::Verdict::untouchable ? juce::File() : file, *this);
        if (check.verdict == settings_file::Verdict::usable)
            user->getAllProperties() = check.values;
        user->setFallbackPropertySet(&allUsers);
    }
    return user.get();
}

bool StandaloneSettings::save()
{
    return user == nullptr || user->saveIfNeeded();
}
} // namespace velmora
