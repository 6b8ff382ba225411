#include "standalone/standalone_settings.h"

#include "common/safe_file.h"
#include "common/settings_file.h"
#include "common/user_settings.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <optional>

namespace velmora
{
namespace
{
const char* const kApplicationName = "Velmora";
const char* const kSuffix = ".settings";
} // namespace

// The user's keys, written kSaveDelayMs after the last change and when destroyed. An empty file
// (a damaged one that could not be kept aside) is never written. Several applications may share
// the file: a save writes only the keys this one changed since it last read or wrote the file,
// under the settings lock, into what the file holds then; the others' keys stay as they wrote them.
class StandaloneSettings::Store final : public juce::PropertySet, private juce::Timer
{
public:
    Store(const juce::File& file_, StandaloneSettings& owner_, const juce::StringPairArray& read)
        : juce::PropertySet(false), file(file_), owner(owner_), fileValues(read)
    {
        getAllProperties() = read;
    }
    ~Store() override
    {
        stopTimer();
        saveIfNeeded();
    }

    bool saveIfNeeded()
    {
        juce::StringPairArray mine(false);
        {
            const juce::ScopedLock sl(getLock());
            if (!needsWriting)
                return true;
            mine = getAllProperties();
        }
        juce::String problem;
        std::optional<juce::StringPairArray> written;
        if (file == juce::File())
            problem = "the settings file is damaged and could not be set aside";
        else
            written = UserSettings::changeSharedFile(file, "The standalone settings", false, fileValues,
                                                    [&](juce::StringPairArray& disk) {
                                                        applyChanges(fileValues, mine, disk);
                                                    },
                                                    problem);
        if (!written)
        {
            std::printf("The standalone settings could not be written to %s (%s)\n", file.getFullPathName().toRawUTF8(),
                        problem.toRawUTF8());
            std::fflush(stdout);
            // Each change that cannot be kept is told once; a retry of changes already told is not.
            if (changedSinceTold.exchange(false) && owner.onWriteFailure)
                owner.onWriteFailure(problem);
            return false;
        }
        const juce::ScopedLock sl(getLock());
        // What the file holds now, with the changes made here while it was written, which the
        // next save writes.
        juce::StringPairArray now = getAllProperties();
        needsWriting = !(now == mine);
        juce::StringPairArray known = *written;
        applyChanges(mine, now, known);
        getAllProperties() = known;
        fileValues = *written;
        if (!needsWriting)
            changedSinceTold = false;
        return true;
    }

    // Makes in `target` the changes that lead from `before` to `after`: keys set or changed, and
    // keys removed.
    static void applyChanges(const juce::StringPairArray& before, const juce::StringPairArray& after,
                             juce::StringPairArray& target)
    {
        const auto& keys = after.getAllKeys();
        const auto& texts = after.getAllValues();
        for (int i = 0; i < keys.size(); ++i)
            if (!before.containsKey(keys[i]) || before[keys[i]] != texts[i])
                target.set(keys[i], texts[i]);
        for (const juce::String& key : before.getAllKeys())
            if (!after.containsKey(key))
                target.remove(juce::StringRef(key));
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
    // The file as last read or written.
    juce::StringPairArray fileValues;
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
        user = std::make_unique<Store>(check.verdict == settings_file::Verdict::untouchable ? juce::File() : file, *this,
                                       check.verdict == settings_file::Verdict::usable ? check.values
                                                                                       : juce::StringPairArray(false));
        user->setFallbackPropertySet(&allUsers);
    }
    return user.get();
}

bool StandaloneSettings::save()
{
    return user == nullptr || user->saveIfNeeded();
}
} // namespace velmora
