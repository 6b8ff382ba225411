#pragma once
// The preset library: every factory, pack and user preset as a record, the current preset, the
// librarian's filter and sort order, favourites and tags, undoable preset loads and auditions,
// and the preset file operations. Runs on the message thread, except that a host thread may
// load presets (loadPresetXml) and the constructing thread scans once.

#include "presets/preset_dialogs.h"
#include "presets/preset_library_host.h"
#include "presets/preset_record.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmora
{
class PresetChangeListener
{
public:
    virtual ~PresetChangeListener() = default;
    // Another preset became current; always called on the message thread.
    virtual void presetChanged(const juce::String& presetName) = 0;
};

class PresetModifyListener
{
public:
    virtual ~PresetModifyListener() = default;
    // The current preset's metadata changed; called on the thread that changed it.
    virtual void presetModified(const juce::String& presetName) = 0;
};

class PresetProblemListener
{
public:
    virtual ~PresetProblemListener() = default;
    // A file operation the user asked for failed: `title` says what did not happen ("\"Deep\" was
    // not saved"), `message` why ("The disk is full."). Called on the message thread.
    virtual void presetOperationFailed(const juce::String& title, const juce::String& message) = 0;
};

// A whole state as the undo history keeps it: the tree's own binary form, compressed. The
// history keeps dozens of states, and a value tree of the 173 parameters spreads some 50 KiB over
// small blocks where its packed form takes under 2 KiB. Unpacking gives the exact tree packed.
class PackedState
{
public:
    PackedState() = default;
    explicit PackedState(const juce::ValueTree& tree);

    juce::ValueTree unpack() const;
    bool isValid() const { return !bytes.isEmpty(); }
    size_t getSize() const { return bytes.getSize(); }

private:
    juce::MemoryBlock bytes;
};

class PluginPresetManager
{
public:
    // `dialogs` null: JUCE's native choosers and xdg-open.
    PluginPresetManager(PresetLibraryHost& processor, const juce::String& fileExtension,
                        std::unique_ptr<PresetFileDialogs> dialogs = nullptr);
    ~PluginPresetManager();

    PluginPresetManager(const PluginPresetManager&) = delete;
    PluginPresetManager& operator=(const PluginPresetManager&) = delete;

    // ---- library ----
    void rebuildLibrary();
    void addPackPreset(const juce::XmlElement& document);
    // A document shared read-only with other instances (never changed while anyone holds it).
    void addPackPreset(std::shared_ptr<const juce::XmlElement> document);
    void clearPackPresets();
    int getNumPackPresets() const { return static_cast<int>(packPresetXml.size()); }
    // Pack document n as the library holds it (shared between instances for the built-in packs);
    // null outside 0..count-1.
    const juce::XmlElement* getPackPresetXml(int index) const;

    int getNumPresets() const { return allPresets.size(); }
    int getNumFilteredPresets() const { return static_cast<int>(filteredPositions.size()); }
    // Copies; an index out of range gives the default record.
    PresetRecord getPreset(int index) const;
    PresetRecord getFilteredPreset(int index) const;

    PresetRecord& getCurrentPreset() { return currentPreset; }
    const PresetRecord& getCurrentPreset() const { return currentPreset; }
    juce::String getCurrentPresetName() const;
    // The metadata step of applying a state: name, date, notes, author and tags from the tree,
    // file path cleared, key renewed, source index unchanged. Called by the processor.
    void setCurrentPresetFromState(const juce::ValueTree& state);
    // True when the current preset is the user file it was loaded from or saved to (not merely
    // a state whose name matches a user file), and the library lists that file under its name.
    bool isCurrentPresetUserFile() const;
    // Renews the current record's key from its author and name, as the library keys that preset:
    // a user file that shares author and name with another listed preset keeps its own key.
    void refreshCurrentPresetKey();
    // After a host's saved state was applied: the state names the preset it was made from (its
    // key and source), and the current record takes that preset's file and date from the library,
    // so that a restored user preset is its file again (Save replaces it, Export shares it) and
    // every restored preset shows its own date rather than the moment the host saved. Nothing
    // changes when no listed preset has that key and source (or its file is gone).
    // A user preset takes its file only when the state's key names one file: a key that several
    // files share (an earlier version's state) leaves the file path empty, so that Save asks.
    void adoptRestoredPreset();
    // The current key as a saved state records it: the key, and for a user file that shares its
    // author and name with other files, the key with its file name after a "|" as theirs have.
    juce::String currentPresetKeyForState() const;

    int indexOfPreset(const juce::String& key) const;
    int indexOfFilteredPreset(const juce::String& key) const;
    int indexOfPresetNamed(const juce::String& name, bool factoryOrPackOnly) const;

    // ---- notifications ----
    void addPresetChangeListener(PresetChangeListener* listener);
    void removePresetChangeListener(PresetChangeListener* listener);
    void addPresetModifyListener(PresetModifyListener* listener);
    void removePresetModifyListener(PresetModifyListener* listener);
    void notifyPresetChanged();
    void notifyPresetModified();
    // Every failed save, rename, delete, import and export is told to these listeners (the editor
    // shows it); the operations still report failure by their results as well.
    void addPresetProblemListener(PresetProblemListener* listener);
    void removePresetProblemListener(PresetProblemListener* listener);

    // ---- preset files ----
    // `problem`, when given, receives why the write failed ("the disk is full").
    bool writePresetFile(const juce::File& file, PresetRecord record, const juce::ValueTree& stateTree,
                         bool makeCurrent, juce::String* problem = nullptr);
    bool savePresetToFile(const juce::File& file, const PresetRecord& record, bool makeCurrent,
                          juce::String* problem = nullptr);
    // The user file of the preset of that name, which a save under that name writes: the current
    // preset's own file when the name reads the same as the current one's; else the file of a
    // listed user preset of that name (in any spelling, or in a file an earlier version named
    // otherwise); else the file named after it, or, when that file holds another preset (a name
    // with "/" beside one with "_", names differing in case on a file system that ignores case),
    // the first free variant "name (2)", "name (3)" ... File() for an empty name.
    juce::File getUserPresetFile(const juce::String& name) const;
    bool loadPresetFromFile(const juce::File& file);
    bool loadPresetFromXmlText(const juce::String& xmlText);

    // ---- loading, selection and audition ----
    // An undoable preset change; false for no document, when the undo manager refused it, or when
    // a change that arrived later was applied first (PresetLibraryHost::arriveWholeState; 0: the
    // load arrives now).
    bool loadPresetXml(const juce::XmlElement* document, uint32_t arrival = 0);
    // Files a load that a host thread applied already (the history is the message thread's) as
    // one undo step back to `previousState`; without `previousRecord` its undo leaves the current
    // record as applying that state makes it. Message thread.
    void fileAppliedLoad(PackedState previousState, std::optional<PresetRecord> previousRecord,
                         const juce::String& previousName, const juce::String& newName);
    // The processor's state as it is now, with the attributes the user edits outside the undo
    // history (routings, scale, tuning): what an undo or redo returns to. Any thread.
    juce::ValueTree captureCurrentState() const;
    // Loads entry `index` of the filtered list and makes it current; false (nothing changed)
    // when the index is out of range, the entry has no name or its document could not be loaded,
    // or a change that arrived after `arrival` (0: now) was applied first.
    bool selectPreset(int index, uint32_t arrival = 0);
    void selectPreviousPreset();
    void selectNextPreset();
    void previewPreset(int index);
    void previewPresetByKey(const juce::String& key);
    void previewPresetXml(const juce::XmlElement* document);

    // ---- filter and sort ----
    void applyFilter();
    juce::Array<PresetRecord> setFilter(const juce::String& searchText, bool userPresetsOnly, bool favouritesOnly,
                                        const juce::StringArray& selectedTags,
                                        const juce::StringArray& selectedAuthors);
    juce::Array<PresetRecord> getFilteredPresets();
    // True while the search text or a selection narrows the filtered list.
    bool isFilterActive() const
    {
        return searchText.isNotEmpty() || userPresetsOnly || favouritesOnly || !selectedTags.isEmpty()
               || !selectedAuthors.isEmpty();
    }
    void setSortMode(int mode) { sortMode = mode; }
    int getSortMode() const { return sortMode; }

    static void sortPresetsForLibrary(juce::Array<PresetRecord>& records);
    static void sortPresetsByName(juce::Array<PresetRecord>& records, bool descending);
    static void sortPresetsByTags(juce::Array<PresetRecord>& records, bool descending);
    static void sortPresetsByAuthor(juce::Array<PresetRecord>& records, bool descending);

    // ---- favourites and tags ----
    // The setting that holds the favourites: keys joined with ";".
    static constexpr const char* kFavouritesSetting = "favorites";
    // The setting's text as keys: every ";" separates, a double quote is an ordinary character.
    static juce::StringArray favouritesFromText(const juce::String& text);
    // The keys as the setting's text: a ";" in a key is written as "_".
    static juce::String favouritesText(const juce::StringArray& keys);

    void reloadFavourites();
    // Writes the list into the settings file at once.
    void saveFavourites();
    bool isFavourite(const juce::String& key) const;
    // Each change below edits the list the settings file holds when it is written, under the
    // file's lock, and is written at once: instances and processes sharing the file keep each
    // other's favourites however their changes meet.
    void toggleFavourite(const juce::String& key);
    void renameFavourite(const juce::String& oldKey, const juce::String& newKey);
    void removeFavourite(const juce::String& key);
    // Replaces the whole list.
    void setFavourites(const juce::StringArray& keys);
    const juce::StringArray& getFavourites() const { return favourites; }

    juce::StringArray getAllTags() const { return allTags; }
    juce::StringArray getAllAuthors() const { return allAuthors; }
    void addTagToCurrentPreset(const juce::String& tag);

    // ---- file operations ----
    // Why a name is refused when it shows nothing (names are checked by checkPresetName).
    static constexpr const char* kNameShowsNothing = ::velmora::kNameShowsNothing;
    bool isSavablePresetName(const juce::String& name) const;
    bool userPresetExists(const juce::String& name) const;
    bool userPresetFileExists(const juce::String& name) const;
    // True when saveCurrentPreset would write: the name is savable and its user file is absent
    // or is the file the current preset was loaded from or saved to and still holds it. A
    // restored state that named no one file gives false: the user is asked for a name.
    bool canSaveCurrentPreset() const;
    bool saveCurrentPreset();
    bool saveCurrentPresetAs(const juce::String& name);
    bool renamePreset(const juce::String& oldName, const juce::String& newName);
    bool deleteCurrentPreset();
    void resetToInit();
    void importPreset();
    void importChosenPreset(const juce::File& chosen);
    void exportCurrentPreset();
    void exportPresets(const juce::Array<PresetRecord>& records);
    // `finished` runs once the dialog has closed and the files were copied (or not).
    void exportFiles(const juce::StringArray& paths, std::function<void()> finished = {});
    void exportFilesIfAny(const juce::StringArray& paths, std::function<void()> finished = {});
    bool copyUserPresetTo(const juce::File& destination, const PresetRecord& record, juce::String* problem = nullptr);
    // Opens the export dialog for the current preset's file or document; otherwise returns why
    // it cannot be shared (the caller tells the user), else an empty text.
    juce::String shareCurrentPreset();
    bool revealUserPresetFolder();

    const juce::File& getUserPresetFolder() const { return userPresetFolder; }
    const juce::File& getTempFolder() const { return tempFolder; }
    const juce::String& getFileExtension() const { return fileExtension; }
    int getFormatVersion() const { return formatVersion; }
    const juce::String& getLastExportFolder() const { return lastExportFolder; }
    const juce::String& getLastImportFolder() const { return lastImportFolder; }

    // Tests fix the time that preset files and records carry (milliseconds since 1970).
    void setClock(std::function<juce::int64()> newClock) { clock = std::move(newClock); }

    class PresetChangeAction;

private:
    juce::int64 now() const { return clock(); }
    // Prints the failure and tells the problem listeners.
    void reportProblem(const juce::String& title, const juce::String& message);
    // Edits the shared list as the settings file holds it when written, writes it at once and
    // takes the result as this instance's list.
    void changeFavourites(std::function<void(juce::StringArray&)> edit);
    int indexOfCurrentFilteredPreset() const;
    // Position in allPresets of filtered entry `index`; -1 outside the list.
    int filteredPosition(int index) const;
    juce::Array<PresetRecord> filteredRecords() const;
    // The current record's user file: its file path, while that is a regular file in the user
    // folder that the library lists under the current name; File() otherwise.
    juce::File currentUserFile() const;
    // The file a save under `name` writes (see getUserPresetFile), but without the current
    // preset's claim; `mayReplace` (the file a rename gives up) counts as free.
    juce::File userFileFor(const juce::String& name, const juce::File& mayReplace) const;
    // Whether `file` exists and holds a preset that is not `name` (and is not `mayReplace`).
    bool holdsAnotherPreset(const juce::File& file, const juce::String& name, const juce::File& mayReplace) const;
    // Gives every user file that shares its key with another record a key of its own.
    void giveEachFileItsOwnKey();
    juce::ValueTree stateForProcessor(const juce::XmlElement& document) const;
    std::unique_ptr<juce::XmlElement> documentForRecord(const PresetRecord& record) const;
    // One problem report for an export of several presets (none when the list is empty).
    void reportExportFailures(const juce::StringArray& failedNames, const juce::String& firstProblem);
    // A preset file parsed within the document bounds; null with why ("is not a preset").
    std::unique_ptr<juce::XmlElement> readPresetDocument(const juce::File& file, juce::String& problem) const;

    PresetLibraryHost& host;
    juce::StringArray favourites;
    int formatVersion = 6;
    juce::ListenerList<PresetChangeListener> changeListeners;
    juce::ListenerList<PresetModifyListener> modifyListeners;
    juce::ListenerList<PresetProblemListener> problemListeners;
    juce::File userPresetFolder;
    juce::File tempFolder;
    PresetRecord currentPreset;
    juce::StringArray allTags;
    juce::StringArray allAuthors;
    juce::String fileExtension;
    juce::String searchText;
    bool userPresetsOnly = false;
    bool favouritesOnly = false;
    juce::StringArray selectedTags;
    juce::StringArray selectedAuthors;
    int sortMode = 1;
    mutable juce::ReadWriteLock libraryLock;
    // Held so that the records' texts stay shared with the other instances' libraries.
    std::shared_ptr<const std::vector<PresetRecord>> factoryRecords;
    juce::Array<PresetRecord> allPresets;
    std::vector<std::shared_ptr<const juce::XmlElement>> packPresetXml;
    // The filtered list in its sort order, as positions in allPresets (which only a rebuild
    // changes, and a rebuild filters again).
    std::vector<int> filteredPositions;
    // The keys giveEachFileItsOwnKey gave, by file path (empty unless two records shared a key).
    std::unordered_map<juce::String, juce::String> ownKeysByPath;
    // The key of a restored user preset that names no one file, while it is current without a
    // file: Save asks for a name rather than writing a file of that name.
    juce::String restoredKeyWithoutFile;
    // The listed user files a key names: the file of that key, or every file sharing it.
    std::vector<const PresetRecord*> userRecordsNamedBy(const juce::String& key) const;
    // The key every file of the record's author and name shares.
    static juce::String sharedKeyOf(const PresetRecord& record);
    static juce::String fileKeyPart(const juce::File& file);
    std::unique_ptr<PresetFileDialogs> dialogs;
    juce::String lastExportFolder;
    juce::String lastImportFolder;

    std::function<juce::int64()> clock;
    // Posted notifications hold a weak reference, so a library destroyed before the message
    // thread delivers them is never touched.
    std::shared_ptr<PluginPresetManager*> lifetime;
};

// One preset load in the undo history. It holds the state before the load, packed, and after
// an undo the state it returns to on redo; the loaded document itself is applied once and not
// kept. It reports the bytes it holds as its size, as the framework's own property actions do,
// so that the undo manager's unit limit bounds the history by memory while its minimum number
// of transactions keeps the last loads undoable.
class PluginPresetManager::PresetChangeAction final : public juce::UndoableAction
{
public:
    // `newState` invalid: the load took place already (on a host thread) and the first perform
    // only files it.
    PresetChangeAction(PresetLibraryHost* processor, PluginPresetManager* presetManager, juce::ValueTree newState,
                       PackedState previousState, std::optional<PresetRecord> previousRecord, uint32_t arrival = 0);

    // The first perform applies the load in the place it arrived, and fails (nothing is filed)
    // when a later change was applied first. An undo or a redo arrives when it is called; one that
    // a later change overtook is taken without changing anything: the later change stands.
    bool perform() override;
    bool undo() override;
    // Fixed when the action is made, as the undo manager's running total needs: the state and
    // record an undo captures for redo are of the kind of those before the load.
    int getSizeInUnits() override { return units; }

private:
    PresetLibraryHost* processor;
    PluginPresetManager* presetManager;
    // Applied by the first perform, then released.
    juce::ValueTree newState;
    uint32_t arrival = 0;
    PackedState previousState;
    // The current record before the load; undo makes it current again (its file, source and
    // unsaved tags are not in the documents).
    std::optional<PresetRecord> previousRecord;
    // What the user had when the load was undone, edits outside the history (routings, tags)
    // included: redo brings back exactly this rather than the bare preset.
    PackedState stateWhenUndone;
    PresetRecord recordWhenUndone;
    int units = 0;
};

// The folder holding the user's presets: the configuration folder ($XDG_CONFIG_HOME, else
// ~/.config), "Zarn", "User Presets", "Velmora".
juce::File defaultUserPresetFolder();
// $TMPDIR when it is an absolute path, else /tmp.
juce::File defaultTempFolder();
} // namespace velmora
