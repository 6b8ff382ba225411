#pragma once
// The user's preferences file, shared by every instance and process of the product. Values are
// kept in memory and written 3 s after the last change and on destruction. A write re-reads the
// file under an inter-process lock and applies only this object's own changes to it, so that
// instances never overwrite each other's newer values with stale ones; a value edited from what
// it was (a list, a default written only when absent) is edited there too, under the lock, from
// what the file holds then (update). The lock is a file beside the settings file, so processes
// that share a configuration folder take turns and those that do not never wait for each other.
// The file is read and written through settings_file (the XML gate, one-step replacement);
// temporary files left by interrupted saves are removed when the object is made.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora
{
// Holds a shared file's lock while it lives: an exclusive flock on a lock file beside it, which
// the system lets go when the descriptor closes, also when the process dies. Two instances in one
// process exclude each other as two processes do (each opens the file itself).
class SettingsFileLock
{
public:
    enum class State
    {
        locked,
        busy,       // another instance held it for the whole wait
        unavailable // the lock file cannot be made or opened (a folder that cannot be written)
    };

    SettingsFileLock(const juce::File& lockFile, int waitMs);
    ~SettingsFileLock();
    SettingsFileLock(const SettingsFileLock&) = delete;
    SettingsFileLock& operator=(const SettingsFileLock&) = delete;

    State getState() const { return state; }
    // Why it is not held.
    const juce::String& getProblem() const { return problem; }

private:
    void release();

    int fd = -1;
    State state = State::unavailable;
    juce::String problem;
};

class UserSettings : private juce::Timer
{
public:
    static constexpr int kSaveDelayMs = 3000;
    // How long a read or a write waits for another instance to finish with the file; a write
    // that waited in vain keeps its changes for the next save.
    static constexpr int kLockWaitMs = 2000;

    UserSettings(const juce::String& applicationName, const juce::String& fileSuffix,
                      const juce::String& folderName);
    ~UserSettings() override;

    UserSettings(const UserSettings&) = delete;
    UserSettings& operator=(const UserSettings&) = delete;

    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    static juce::File configurationFolder();
    // configurationFolder()/folderName/applicationName + fileSuffix.
    static juce::File fileFor(const juce::String& applicationName, const juce::String& fileSuffix,
                              const juce::String& folderName);
    // The inter-process lock of a settings file: a hidden file beside it.
    static juce::File lockFileFor(const juce::File& settingsFile);
    // The one way a properties file that several instances share is changed: under its lock,
    // reads what it holds now, lets `change` edit that and writes it whole in one step. A file
    // found damaged is kept aside (`what` names it for people) and `standIn` edited in its place.
    // The keys written, or nothing with `problem` saying why (another instance kept the lock for
    // kLockWaitMs, a damaged file that could not be kept aside, a failed write).
    static std::optional<juce::StringPairArray> changeSharedFile(const juce::File& file, const juce::String& what,
                                                                 bool ignoreCaseOfKeys, const juce::StringPairArray& standIn,
                                                                 const std::function<void(juce::StringPairArray&)>& change,
                                                                 juce::String& problem);

    juce::File getFile() const { return path; }
    // True when the file was found damaged at construction and set aside (or, when it could not
    // be, left alone and unused): the values are the defaults.
    bool startedFromDamagedFile() const { return damaged; }

    // Keys are compared ignoring case.
    bool containsKey(const juce::String& key) const;
    juce::String getValue(const juce::String& key) const;
    // The number the file holds for `key`, in the product's plain decimal form (what setValue
    // writes for a number). Empty when the key is absent or empty, and when its text is anything
    // else ("5abc", " 5", "0x10", "1,5"), which is reported with the key: the caller's default holds.
    std::optional<double> getNumber(const juce::String& key) const;
    // getNumber as an integer (truncated, limited to the int range), `fallback` when it is empty.
    int getInteger(const juce::String& key, int fallback) const;
    void setValue(const juce::String& key, const juce::var& value);
    void removeValue(const juce::String& key);
    // Sets the value unless the key is known here or the file holds it when the change is
    // written.
    void setValueIfAbsent(const juce::String& key, const juce::String& value);

    // The file's keys as a change sees them, compared ignoring ASCII case.
    class Keys
    {
    public:
        explicit Keys(juce::StringPairArray& values) : values(values) {}
        bool contains(const juce::String& key) const;
        std::optional<juce::String> get(const juce::String& key) const;
        void set(const juce::String& key, const juce::String& value);
        void remove(const juce::String& key);

    private:
        juce::StringPairArray& values;
    };
    using Change = std::function<void(Keys&)>;
    using ValueChange = std::function<std::optional<juce::String>(const std::optional<juce::String>& current)>;

    // Applies the change to this object's values at once (getValue shows its result) and again,
    // at the next write and under the lock, to what the file holds then: what other instances
    // and processes wrote meanwhile stays, and the change edits it. Every value edited from what
    // it was goes through here, never through getValue followed by setValue. A change may run
    // again at a later write when one fails, so it holds copies of what it needs; it must not
    // call this object.
    void update(Change change);
    // One key's value: `change` gets its text (empty when the key is absent) and gives the new
    // one (empty removes the key).
    void update(const juce::String& key, ValueChange change);

    // Writes the pending changes now. False (with a line on standard output) when the file
    // cannot be locked or written; the changes stay pending and the next save retries.
    bool flush();
    bool hasPendingChanges() const { return !pending.empty(); }
    bool lastWriteFailed() const { return writeFailed; }
    // Why the last write failed, as a phrase for the user ("the disk is full"); empty after a
    // write that worked.
    const juce::String& getLastWriteProblem() const { return writeProblem; }

    class WriteFailureListener
    {
    public:
        virtual ~WriteFailureListener() = default;
        // A write failed that held a change not yet told as failed: each change the user makes
        // while the file cannot be written is told once (a retry of changes already told is not).
        virtual void settingsWriteFailed(const juce::String& problem) = 0;
    };
    void addWriteFailureListener(WriteFailureListener* listener) { failureListeners.add(listener); }
    void removeWriteFailureListener(WriteFailureListener* listener) { failureListeners.remove(listener); }

private:
    // One change not yet written. `onlyKey` names the one key a change of a single value
    // touches; `replaces` marks a change that does not depend on the value it replaces (a set or
    // a removal), which makes earlier changes of that key unneeded.
    struct Pending
    {
        juce::String onlyKey;
        bool replaces = false;
        Change change;
    };

    void timerCallback() override;
    void remember(Pending entry);
    bool failWrite(const juce::String& problem);
    // The key as the file writes it, compared ignoring ASCII case (the framework's own
    // ignore-case lookup follows the user's locale), or `key` when the file has none.
    juce::String keyInFile(const juce::String& key) const;

    juce::File path;
    bool damaged = false;
    bool untouchable = false;
    // What this object knows: the file as last read or written, with its own changes.
    // Mutable: the framework gives its key list only through a non-const call.
    mutable juce::PropertySet values { true };
    // The file as last read or written, without this object's changes.
    juce::StringPairArray fileValues { true };
    // This object's changes since its last successful write, in the order they were made.
    std::vector<Pending> pending;
    bool writeFailed = false;
    // A change was made since the last failure was told.
    bool changedSinceTold = false;
    juce::String writeProblem;
    juce::ListenerList<WriteFailureListener> failureListeners;
};
} // namespace velmora
