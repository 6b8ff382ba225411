#include "presets/plugin_preset_manager.h"

#include "presets/preset_files.h"
#include "presets/user_preset_scan.h"
#include "common/string_fold.h"
#include "common/user_settings.h"
#include "common/xml_gate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace velmora
{
namespace
{
juce::File absoluteFolderFromEnvironment(const char* variable, const juce::File& fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && juce::File::isAbsolutePath(juce::String::fromUTF8(value)))
        return juce::File(juce::String::fromUTF8(value));
    return fallback;
}

// Tags and authors that read the same are one, whichever way their accents are spelt.
bool hasTag(const PresetRecord& record, const juce::StringArray& tags)
{
    for (const auto& tag : tags)
        if (fold::indexOfSameText(record.tags, tag) >= 0)
            return true;
    return false;
}

// Records with equal keys (one author, the same tags) sort by name, always ascending, and those
// with equal names too keep their order in `positions`: the list never changes from one sort to
// the next. Returns `positions` (indices into `records`) in sorted order.
template <typename KeyOf>
std::vector<int> sortedNatural(const juce::Array<PresetRecord>& records, const std::vector<int>& positions,
                               bool descending, KeyOf keyOf)
{
    // Each key made once (a tag key is a joined text), in its one spelling.
    std::vector<std::pair<juce::String, int>> order;
    order.reserve(positions.size());
    for (const int i : positions)
        order.emplace_back(fold::composed(keyOf(records.getReference(i))), i);
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        const int c = fold::compareNatural(a.first, b.first, false);
        if (c != 0)
            return descending ? c > 0 : c < 0;
        return fold::compareNatural(records.getReference(a.second).name, records.getReference(b.second).name, false) < 0;
    });
    std::vector<int> sorted;
    sorted.reserve(order.size());
    for (const auto& entry : order)
        sorted.push_back(entry.second);
    return sorted;
}

template <typename KeyOf>
void sortNatural(juce::Array<PresetRecord>& records, bool descending, KeyOf keyOf)
{
    std::vector<int> positions(static_cast<size_t>(records.size()));
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<int>(i);
    juce::Array<PresetRecord> sorted;
    sorted.ensureStorageAllocated(records.size());
    for (const int i : sortedNatural(records, positions, descending, keyOf))
        sorted.add(std::move(records.getReference(i)));
    records.swapWith(sorted);
}

const auto nameKey = [](const PresetRecord& r) { return r.name; };
const auto tagsKey = [](const PresetRecord& r) { return r.tags.joinIntoString(" "); };
const auto authorKey = [](const PresetRecord& r) { return r.author; };
} // namespace

juce::File defaultUserPresetFolder()
{
    return UserSettings::configurationFolder()
        .getChildFile("Zarn")
        .getChildFile("User Presets")
        .getChildFile("Velmora");
}

juce::File defaultTempFolder()
{
    return absoluteFolderFromEnvironment("TMPDIR", juce::File("/tmp"));
}

std::shared_ptr<const std::vector<PresetRecord>> PresetLibraryHost::getFactoryPresetRecords()
{
    std::vector<PresetRecord> records;
    const int numPrograms = getNumPrograms();
    for (int n = 0; n < numPrograms; ++n)
    {
        if (auto document = getFactoryPresetOuterXml(n))
        {
            PresetRecord record = PresetRecord::fromXml(*document);
            record.filePath = {};
            record.sourceIndex = n;
            record.updateKey();
            records.push_back(std::move(record));
        }
    }
    return std::make_shared<const std::vector<PresetRecord>>(std::move(records));
}

// ------------------------------------------------------------------ construction

PluginPresetManager::PluginPresetManager(PresetLibraryHost& processor, const juce::String& extension,
                                         std::unique_ptr<PresetFileDialogs> fileDialogs)
    : host(processor),
      fileExtension(extension),
      dialogs(fileDialogs != nullptr ? std::move(fileDialogs) : std::make_unique<NativePresetDialogs>()),
      clock([] { return juce::Time::currentTimeMillis(); }),
      lifetime(std::make_shared<PluginPresetManager*>(this))
{
    reloadFavourites();
    tempFolder = defaultTempFolder();
    userPresetFolder = defaultUserPresetFolder();
    // A folder that cannot be created only means no user presets and failing saves.
    tempFolder.createDirectory();
    userPresetFolder.createDirectory();
}

PluginPresetManager::~PluginPresetManager()
{
    // Open dialogs close without calling back; posted notifications find the library gone.
    dialogs.reset();
    lifetime.reset();
}

// ------------------------------------------------------------------ library

void PluginPresetManager::rebuildLibrary()
{
    const juce::ScopedWriteLock writeLock(libraryLock);

    allPresets.clear();
    allTags.clear();
    allAuthors.clear();
    // A record's index is the program number of its factory document, or the number of programs
    // plus its pack position: selectPreset loads by exactly that, also when a factory program has
    // no document and so no record.
    const int numPrograms = host.getNumPrograms();
    factoryRecords = host.getFactoryPresetRecords();
    for (const auto& record : *factoryRecords)
        allPresets.add(record);

    int packPosition = numPrograms;
    for (const auto& document : packPresetXml)
    {
        PresetRecord record = PresetRecord::fromXml(*document);
        record.filePath = {};
        record.sourceIndex = packPosition++;
        record.updateKey();
        allPresets.add(record);
    }

    // Only their start tags are read, and only files that changed since this process last read
    // them: a host's scan instance and the real one, or many instances, share the work.
    for (auto& record : scanUserPresetFolder(userPresetFolder, fileExtension))
    {
        record.updateKey();
        allPresets.add(std::move(record));
    }

    giveEachFileItsOwnKey();
    if (allPresets.size() > 1)
        sortPresetsForLibrary(allPresets);

    // Distinct texts in one pass each: a linear search per tag made a preset with many tags
    // stall the plug-in's load. Texts that read the same are one entry, spelt as first found.
    std::unordered_set<juce::String> seenTags, seenAuthors;
    for (const auto& record : allPresets)
    {
        for (const auto& tag : record.tags)
            if (tag.isNotEmpty() && seenTags.insert(fold::composed(tag)).second)
                allTags.add(tag);
        if (record.author.isNotEmpty() && seenAuthors.insert(fold::composed(record.author)).second)
            allAuthors.add(record.author);
    }
    fold::sortNaturalIgnoringCase(allTags);
    fold::sortNaturalIgnoringCase(allAuthors);

    applyFilter();
}

void PluginPresetManager::giveEachFileItsOwnKey()
{
    // A key is author and name, so an old file whose name held a character now dropped, or one
    // whose extension differs only in case, would share its key (and so its star, and its row in
    // the librarian's eyes) with another preset. The first factory or pack record keeps a shared
    // key, else the user file that a save under that name writes, else the first by path: stars
    // stored under the key by earlier versions stay where they most likely were. Every other user
    // file gets the key with its file name after a "|".
    ownKeysByPath.clear();
    std::unordered_map<juce::String, std::vector<int>> byKey;
    for (int i = 0; i < allPresets.size(); ++i)
        byKey[allPresets.getReference(i).key].push_back(i);
    for (const auto& [key, members] : byKey)
    {
        if (members.size() < 2)
            continue;
        int keeper = -1;
        for (const int i : members)
            if (allPresets.getReference(i).sourceIndex >= 0)
            {
                keeper = i;
                break;
            }
        if (keeper < 0)
        {
            for (const int i : members)
            {
                const PresetRecord& r = allPresets.getReference(i);
                if (r.filePath == presetFileIn(userPresetFolder, r.name, fileExtension).getFullPathName())
                {
                    keeper = i;
                    break;
                }
                if (keeper < 0 || r.filePath < allPresets.getReference(keeper).filePath)
                    keeper = i;
            }
        }
        for (const int i : members)
        {
            PresetRecord& r = allPresets.getReference(i);
            if (i == keeper || r.sourceIndex >= 0 || r.filePath.isEmpty())
                continue;
            r.key = (key + "|" + juce::File(r.filePath).getFileName()).replaceCharacter(';', '_');
            ownKeysByPath[r.filePath] = r.key;
        }
    }
}

void PluginPresetManager::addPackPreset(const juce::XmlElement& document)
{
    packPresetXml.push_back(std::make_shared<const juce::XmlElement>(document));
}

void PluginPresetManager::addPackPreset(std::shared_ptr<const juce::XmlElement> document)
{
    if (document != nullptr)
        packPresetXml.push_back(std::move(document));
}

void PluginPresetManager::clearPackPresets()
{
    packPresetXml.clear();
}

const juce::XmlElement* PluginPresetManager::getPackPresetXml(int index) const
{
    return juce::isPositiveAndBelow(index, packPresetXml.size()) ? packPresetXml[static_cast<size_t>(index)].get()
                                                                 : nullptr;
}

PresetRecord PluginPresetManager::getPreset(int index) const
{
    const juce::ScopedReadLock readLock(libraryLock);
    return juce::isPositiveAndBelow(index, allPresets.size()) ? allPresets.getReference(index) : PresetRecord{};
}

PresetRecord PluginPresetManager::getFilteredPreset(int index) const
{
    const juce::ScopedReadLock readLock(libraryLock);
    const int position = filteredPosition(index);
    return position >= 0 ? allPresets.getReference(position) : PresetRecord{};
}

juce::String PluginPresetManager::getCurrentPresetName() const
{
    // A name that would show blank (marks or invisible characters alone, kept by an earlier
    // version) is shown as no name, as the list shows it.
    return shownPresetName(currentPreset.name);
}

void PluginPresetManager::setCurrentPresetFromState(const juce::ValueTree& state)
{
    // A state built in memory (not read through the gate) holds what it was given.
    const auto text = [&](const char* name) { return xml::withXmlCharactersOnly(state.getProperty(name).toString()); };
    currentPreset.name = text("name");
    currentPreset.date = presetDateFromText(state.getProperty("date").toString());
    currentPreset.notes = text("notes");
    currentPreset.author = text("author");
    currentPreset.tags = splitTags(text("tags"));
    currentPreset.filePath = {};
    currentPreset.updateKey();
}

juce::File PluginPresetManager::currentUserFile() const
{
    if (currentPreset.sourceIndex != -1 || !juce::File::isAbsolutePath(currentPreset.filePath))
        return {};
    const juce::File file(currentPreset.filePath);
    if (file.getParentDirectory() != userPresetFolder || !isRegularFile(file))
        return {};
    // Still this preset's file as the library last listed it (a save elsewhere or another
    // instance's write is seen at the next scan).
    const juce::ScopedReadLock readLock(libraryLock);
    for (const auto& record : allPresets)
        if (record.sourceIndex == -1 && record.filePath == currentPreset.filePath)
            return record.name == currentPreset.name ? file : juce::File();
    return {};
}

bool PluginPresetManager::isCurrentPresetUserFile() const
{
    return currentUserFile() != juce::File();
}

void PluginPresetManager::refreshCurrentPresetKey()
{
    currentPreset.updateKey();
    if (currentPreset.sourceIndex != -1 || currentPreset.filePath.isEmpty())
        return;
    const juce::ScopedReadLock readLock(libraryLock);
    const auto own = ownKeysByPath.find(currentPreset.filePath);
    if (own != ownKeysByPath.end() && own->second.startsWith(currentPreset.key + "|"))
        currentPreset.key = own->second;
}

void PluginPresetManager::adoptRestoredPreset()
{
    const juce::ScopedReadLock readLock(libraryLock);
    if (currentPreset.sourceIndex >= 0)
    {
        for (const auto& record : allPresets)
            if (record.key == currentPreset.key && record.sourceIndex == currentPreset.sourceIndex)
            {
                currentPreset.filePath = record.filePath;
                currentPreset.date = record.date;
                return;
            }
        return;
    }
    // A user preset becomes its file again only when the state names one file: Save replaces
    // that file without asking. A key that several files share (an earlier version's state,
    // written before files of one name had keys of their own) names none of them.
    std::vector<const PresetRecord*> named = userRecordsNamedBy(currentPreset.key);
    const juce::String restored = currentPreset.key;
    restoredKeyWithoutFile = restored;
    if (named.size() > 1)
    {
        std::printf("PluginPresetManager: the restored preset \"%s\" is held by %d files; Save asks for a name\n",
                    restored.toRawUTF8(), static_cast<int>(named.size()));
        return;
    }
    if (named.empty() || !isRegularFile(juce::File(named.front()->filePath)))
        return;
    restoredKeyWithoutFile.clear();
    currentPreset.filePath = named.front()->filePath;
    currentPreset.date = named.front()->date;
    currentPreset.key = named.front()->key;
}

std::vector<const PresetRecord*> PluginPresetManager::userRecordsNamedBy(const juce::String& key) const
{
    // The library lock is held by the caller. Every file of one author and name shares the key
    // those make (one of them holds it, the others add "|" and their file names). A name and a
    // file name may hold "|" themselves, so each "|" of the key is tried as the one that comes
    // before the file name: every file the key can be read as is found, and a key that reads as
    // several files names none of them alone.
    std::vector<const PresetRecord*> found;
    const auto add = [&found](const PresetRecord& r) {
        if (std::find(found.begin(), found.end(), &r) == found.end())
            found.push_back(&r);
    };
    for (const auto& record : allPresets)
        if (record.sourceIndex == -1 && record.filePath.isNotEmpty()
            && (record.key == key || sharedKeyOf(record) == key))
            add(record);
    for (int bar = key.indexOfChar('|'); bar >= 0; bar = key.indexOfChar(bar + 1, '|'))
    {
        const juce::String shared = key.substring(0, bar);
        const juce::String fileName = key.substring(bar + 1);
        for (const auto& record : allPresets)
            if (record.sourceIndex == -1 && record.filePath.isNotEmpty() && sharedKeyOf(record) == shared
                && fileKeyPart(juce::File(record.filePath)) == fileName)
                add(record);
    }
    return found;
}

juce::String PluginPresetManager::sharedKeyOf(const PresetRecord& record)
{
    PresetRecord keyed = record;
    keyed.updateKey();
    return keyed.key;
}

juce::String PluginPresetManager::fileKeyPart(const juce::File& file)
{
    // As giveEachFileItsOwnKey writes it into a key.
    return file.getFileName().replaceCharacter(';', '_');
}

juce::String PluginPresetManager::currentPresetKeyForState() const
{
    // A key of its own already says its file; the one file that holds the shared key says its
    // file name too, as the others' keys do, so that a restore tells it from them. What the key
    // holds ("|" in a name included) does not matter: the reader tries every reading.
    if (currentPreset.sourceIndex != -1 || currentPreset.filePath.isEmpty())
        return currentPreset.key;
    const juce::String shared = sharedKeyOf(currentPreset);
    if (currentPreset.key != shared)
        return currentPreset.key;
    const juce::ScopedReadLock readLock(libraryLock);
    if (userRecordsNamedBy(shared).size() < 2)
        return currentPreset.key;
    return (shared + "|" + fileKeyPart(juce::File(currentPreset.filePath))).replaceCharacter(';', '_');
}

int PluginPresetManager::indexOfPreset(const juce::String& key) const
{
    const juce::ScopedReadLock readLock(libraryLock);
    for (int i = 0; i < allPresets.size(); ++i)
        if (allPresets.getReference(i).key == key)
            return i;
    return -1;
}

int PluginPresetManager::indexOfFilteredPreset(const juce::String& key) const
{
    const juce::ScopedReadLock readLock(libraryLock);
    for (int i = 0; i < getNumFilteredPresets(); ++i)
        if (const int position = filteredPosition(i); position >= 0 && allPresets.getReference(position).key == key)
            return i;
    return -1;
}

int PluginPresetManager::indexOfPresetNamed(const juce::String& name, bool factoryOrPackOnly) const
{
    if (name.isEmpty())
        return -1;
    const juce::ScopedReadLock readLock(libraryLock);
    for (int i = 0; i < allPresets.size(); ++i)
    {
        const auto& record = allPresets.getReference(i);
        if (fold::sameText(record.name, name) && (!factoryOrPackOnly || record.sourceIndex >= 0))
            return i;
    }
    return -1;
}

// ------------------------------------------------------------------ notifications

void PluginPresetManager::addPresetChangeListener(PresetChangeListener* listener)
{
    if (listener != nullptr)
        changeListeners.add(listener);
}

void PluginPresetManager::removePresetChangeListener(PresetChangeListener* listener)
{
    changeListeners.remove(listener);
}

void PluginPresetManager::addPresetModifyListener(PresetModifyListener* listener)
{
    if (listener != nullptr)
        modifyListeners.add(listener);
}

void PluginPresetManager::removePresetModifyListener(PresetModifyListener* listener)
{
    modifyListeners.remove(listener);
}

void PluginPresetManager::addPresetProblemListener(PresetProblemListener* listener)
{
    if (listener != nullptr)
        problemListeners.add(listener);
}

void PluginPresetManager::removePresetProblemListener(PresetProblemListener* listener)
{
    problemListeners.remove(listener);
}

void PluginPresetManager::reportProblem(const juce::String& title, const juce::String& message)
{
    std::printf("PluginPresetManager: %s: %s\n", title.toRawUTF8(), message.toRawUTF8());
    problemListeners.call([&](PresetProblemListener& l) { l.presetOperationFailed(title, message); });
}

void PluginPresetManager::notifyPresetChanged()
{
    const juce::String name = getCurrentPresetName();
    std::weak_ptr<PluginPresetManager*> library = lifetime;
    juce::MessageManager::callAsync([library, name] {
        if (auto alive = library.lock())
            (*alive)->changeListeners.call([&name](PresetChangeListener& l) { l.presetChanged(name); });
    });
}

void PluginPresetManager::notifyPresetModified()
{
    const juce::String name = getCurrentPresetName();
    modifyListeners.call([&name](PresetModifyListener& l) { l.presetModified(name); });
}

// ------------------------------------------------------------------ loading

PackedState::PackedState(const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;
    juce::MemoryOutputStream out(bytes, false);
    juce::GZIPCompressorOutputStream packed(out);
    tree.writeToStream(packed);
}

juce::ValueTree PackedState::unpack() const
{
    if (bytes.isEmpty())
        return {};
    juce::MemoryInputStream in(bytes, false);
    juce::GZIPDecompressorInputStream unpacked(in);
    return juce::ValueTree::readFromStream(unpacked);
}

namespace
{
constexpr size_t kMaxActionUnits = size_t(1) << 24;

size_t bytesOf(const juce::String& text)
{
    return text.getNumBytesAsUTF8() + 1;
}

juce::String loadStepName(const juce::String& previousName, const juce::String& newName)
{
    return "loadPrest " + previousName + " -> " + newName;
}

// What a record's texts hold, about.
size_t bytesOf(const PresetRecord& record)
{
    size_t total = sizeof(PresetRecord) + bytesOf(record.name) + bytesOf(record.key) + bytesOf(record.filePath)
                   + bytesOf(record.author) + bytesOf(record.notes);
    for (const juce::String& tag : record.tags)
        total += sizeof(juce::String) + bytesOf(tag);
    return total;
}
} // namespace

PluginPresetManager::PresetChangeAction::PresetChangeAction(PresetLibraryHost* processor_,
                                                            PluginPresetManager* presetManager_,
                                                            juce::ValueTree newState_, PackedState previousState_,
                                                            std::optional<PresetRecord> previousRecord_,
                                                            uint32_t arrival_)
    : processor(processor_),
      presetManager(presetManager_),
      newState(std::move(newState_)),
      arrival(arrival_),
      previousState(std::move(previousState_)),
      previousRecord(std::move(previousRecord_))
{
    const size_t recordBytes = previousRecord.has_value() ? bytesOf(*previousRecord) : sizeof(PresetRecord);
    const size_t held = sizeof(*this) + 2 * (previousState.getSize() + recordBytes);
    // The undo manager sums the sizes in an int.
    units = static_cast<int>(std::min<size_t>(held, kMaxActionUnits));
}

bool PluginPresetManager::PresetChangeAction::perform()
{
    if (newState.isValid())
    {
        if (!processor->applyStateTree(newState, arrival))
            return false;
        newState = {};
    }
    else if (stateWhenUndone.isValid())
    {
        if (!processor->applyStateTree(stateWhenUndone.unpack(), 0))
            return true;
        presetManager->getCurrentPreset() = recordWhenUndone;
    }
    else
    {
        // Filed after a host thread applied it: nothing to do.
        return true;
    }
    presetManager->notifyPresetChanged();
    return true;
}

bool PluginPresetManager::PresetChangeAction::undo()
{
    const uint32_t undoArrival = processor->arriveWholeState();
    stateWhenUndone = PackedState(presetManager->captureCurrentState());
    recordWhenUndone = presetManager->getCurrentPreset();
    if (!processor->applyStateTree(previousState.unpack(), undoArrival))
        return true;
    if (previousRecord.has_value())
        presetManager->getCurrentPreset() = *previousRecord;
    presetManager->notifyPresetChanged();
    return true;
}

juce::ValueTree PluginPresetManager::captureCurrentState() const
{
    juce::ValueTree state;
    if (auto copy = host.copyParameterState().createXml())
        state = juce::ValueTree::fromXml(*copy);
    // The parameter state's attributes are those of the last applied document; the instrument's
    // own are taken fresh from it (routings, scale, tuning edited since).
    const juce::ValueTree attributes = host.createStateTree();
    if (state.isValid())
        for (int i = 0; i < attributes.getNumProperties(); ++i)
            state.setProperty(attributes.getPropertyName(i), attributes.getProperty(attributes.getPropertyName(i)),
                              nullptr);
    return state;
}

bool PluginPresetManager::loadPresetXml(const juce::XmlElement* document, uint32_t arrival)
{
    if (document == nullptr)
        return false;
    if (arrival == 0)
        arrival = host.arriveWholeState();

    // Undo must bring back what the user has now.
    const juce::ValueTree previousState = captureCurrentState();
    juce::ValueTree newState = juce::ValueTree::fromXml(*document);

    const juce::String actionName =
        loadStepName(previousState.getProperty("name").toString(), newState.getProperty("name").toString());

    auto* undoManager = host.getUndoManager();
    if (undoManager == nullptr)
        return false;
    undoManager->beginNewTransaction();
    // The undo manager refuses while it is undoing or redoing; that load did not happen.
    return undoManager->perform(
        new PresetChangeAction(&host, this, std::move(newState), PackedState(previousState), currentPreset, arrival),
        actionName);
}

void PluginPresetManager::fileAppliedLoad(PackedState previousState, std::optional<PresetRecord> previousRecord,
                                          const juce::String& previousName, const juce::String& newName)
{
    auto* undoManager = host.getUndoManager();
    if (undoManager == nullptr || !previousState.isValid())
        return;
    undoManager->beginNewTransaction();
    undoManager->perform(new PresetChangeAction(&host, this, {}, std::move(previousState), std::move(previousRecord)),
                         loadStepName(previousName, newName));
}

std::unique_ptr<juce::XmlElement> PluginPresetManager::documentForRecord(const PresetRecord& record) const
{
    const int numPrograms = host.getNumPrograms();
    if (record.sourceIndex >= 0 && record.sourceIndex < numPrograms)
        return host.getFactoryPresetXml(record.sourceIndex);

    if (record.sourceIndex >= numPrograms)
    {
        const int pack = record.sourceIndex - numPrograms;
        if (const juce::XmlElement* document = getPackPresetXml(pack))
            return std::make_unique<juce::XmlElement>(*document);
        return nullptr;
    }

    juce::String text;
    if (record.filePath.isNotEmpty() && readPresetFileText(juce::File(record.filePath), text))
        return parseXmlWithinLimits(text);
    return nullptr;
}

bool PluginPresetManager::selectPreset(int index, uint32_t arrival)
{
    if (arrival == 0)
        arrival = host.arriveWholeState();
    const juce::ScopedReadLock readLock(libraryLock);
    const int position = filteredPosition(index);
    if (position < 0)
        return false;

    const PresetRecord record = allPresets.getReference(position);
    if (record.name.isEmpty())
        return false;

    // A record whose document is gone or unreadable does not become current.
    auto document = documentForRecord(record);
    if (document == nullptr)
    {
        std::printf("PluginPresetManager: the preset \"%s\" could not be read\n", record.name.toRawUTF8());
        return false;
    }
    if (!loadPresetXml(document.get(), arrival))
        return false;

    currentPreset = record;
    notifyPresetChanged();
    return true;
}

int PluginPresetManager::indexOfCurrentFilteredPreset() const
{
    // Among records sharing one key (two presets of one name) the one with the current record's
    // source and file, so that stepping never sticks on a duplicate.
    const juce::ScopedReadLock readLock(libraryLock);
    int byKey = -1;
    for (int i = 0; i < getNumFilteredPresets(); ++i)
    {
        const int position = filteredPosition(i);
        if (position < 0)
            continue;
        const PresetRecord& record = allPresets.getReference(position);
        if (record.key != currentPreset.key)
            continue;
        if (record.sourceIndex == currentPreset.sourceIndex && record.filePath == currentPreset.filePath)
            return i;
        if (byKey < 0)
            byKey = i;
    }
    return byKey;
}

void PluginPresetManager::selectPreviousPreset()
{
    int i = indexOfCurrentFilteredPreset() - 1;
    if (i < 0)
        i = getNumFilteredPresets() - 1;
    selectPreset(i);

    if (host.isPreviewActive())
        previewPresetByKey(currentPreset.key);
}

void PluginPresetManager::selectNextPreset()
{
    const int i = indexOfCurrentFilteredPreset();
    selectPreset(i + 1 < getNumFilteredPresets() ? i + 1 : 0);

    if (host.isPreviewActive())
        previewPresetByKey(currentPreset.key);
}

void PluginPresetManager::previewPreset(int index)
{
    if (index < 0)
    {
        host.previewPreset(nullptr);
        return;
    }

    const juce::ScopedReadLock readLock(libraryLock);
    const PresetRecord record =
        juce::isPositiveAndBelow(index, allPresets.size()) ? allPresets.getReference(index) : PresetRecord{};
    auto document = documentForRecord(record);
    host.previewPreset(document.get());
}

void PluginPresetManager::previewPresetByKey(const juce::String& key)
{
    if (key.isEmpty())
        host.previewPreset(nullptr);
    else
        previewPreset(indexOfPreset(key));
}

void PluginPresetManager::previewPresetXml(const juce::XmlElement* document)
{
    host.previewPreset(document);
}

// ------------------------------------------------------------------ filter and sort

void PluginPresetManager::applyFilter()
{
    std::vector<int> positions;
    for (int i = 0; i < allPresets.size(); ++i)
    {
        const PresetRecord& record = allPresets.getReference(i);
        if (searchText.isNotEmpty() && !fold::containsIgnoringCase(record.name, searchText))
            continue;
        if (userPresetsOnly && record.sourceIndex != -1)
            continue;
        if (favouritesOnly && (record.key.isEmpty() || !favourites.contains(record.key)))
            continue;
        if (!selectedTags.isEmpty() && !hasTag(record, selectedTags))
            continue;
        if (!selectedAuthors.isEmpty() && fold::indexOfSameText(selectedAuthors, record.author) < 0)
            continue;
        positions.push_back(i);
    }

    if (positions.size() >= 2)
    {
        switch (sortMode)
        {
            case 1: positions = sortedNatural(allPresets, positions, false, nameKey); break;
            case 2: positions = sortedNatural(allPresets, positions, true, nameKey); break;
            case 3: positions = sortedNatural(allPresets, positions, false, tagsKey); break;
            case 4: positions = sortedNatural(allPresets, positions, true, tagsKey); break;
            case 5: positions = sortedNatural(allPresets, positions, false, authorKey); break;
            case 6: positions = sortedNatural(allPresets, positions, true, authorKey); break;
            default: break;
        }
    }
    positions.shrink_to_fit();
    filteredPositions.swap(positions);
}

int PluginPresetManager::filteredPosition(int index) const
{
    if (!juce::isPositiveAndBelow(index, filteredPositions.size()))
        return -1;
    const int position = filteredPositions[static_cast<size_t>(index)];
    return juce::isPositiveAndBelow(position, allPresets.size()) ? position : -1;
}

juce::Array<PresetRecord> PluginPresetManager::filteredRecords() const
{
    juce::Array<PresetRecord> records;
    records.ensureStorageAllocated(static_cast<int>(filteredPositions.size()));
    for (int i = 0; i < getNumFilteredPresets(); ++i)
        if (const int position = filteredPosition(i); position >= 0)
            records.add(allPresets.getReference(position));
    return records;
}

juce::Array<PresetRecord> PluginPresetManager::setFilter(const juce::String& newSearchText, bool newUserPresetsOnly,
                                                         bool newFavouritesOnly, const juce::StringArray& newTags,
                                                         const juce::StringArray& newAuthors)
{
    searchText = newSearchText;
    userPresetsOnly = newUserPresetsOnly;
    favouritesOnly = newFavouritesOnly;
    selectedTags = newTags;
    selectedAuthors = newAuthors;
    applyFilter();
    return filteredRecords();
}

juce::Array<PresetRecord> PluginPresetManager::getFilteredPresets()
{
    applyFilter();
    return filteredRecords();
}

void PluginPresetManager::sortPresetsForLibrary(juce::Array<PresetRecord>& records)
{
    std::sort(records.begin(), records.end(),
              [](const PresetRecord& a, const PresetRecord& b) { return a.name.compare(b.name) < 0; });
}

void PluginPresetManager::sortPresetsByName(juce::Array<PresetRecord>& records, bool descending)
{
    sortNatural(records, descending, nameKey);
}

void PluginPresetManager::sortPresetsByTags(juce::Array<PresetRecord>& records, bool descending)
{
    sortNatural(records, descending, tagsKey);
}

void PluginPresetManager::sortPresetsByAuthor(juce::Array<PresetRecord>& records, bool descending)
{
    sortNatural(records, descending, authorKey);
}

// ------------------------------------------------------------------ favourites and tags

juce::StringArray PluginPresetManager::favouritesFromText(const juce::String& text)
{
    // Keys never hold ";", so every ";" separates; a double quote in a key is an ordinary
    // character (reading it as a quoting mark would merge the keys after it).
    juce::StringArray keys;
    if (text.isNotEmpty())
        keys.addTokens(text, ";", "");
    return keys;
}

juce::String PluginPresetManager::favouritesText(const juce::StringArray& keys)
{
    juce::StringArray written;
    for (const auto& key : keys)
        written.add(key.replaceCharacter(';', '_'));
    return written.joinIntoString(";");
}

void PluginPresetManager::reloadFavourites()
{
    favourites = favouritesFromText(host.getSettings().getValue(kFavouritesSetting));
}

void PluginPresetManager::saveFavourites()
{
    host.getSettings().setValue(kFavouritesSetting, favouritesText(favourites));
    // Written at once, so that the next change in another instance starts from this list.
    host.getSettings().flush();
}

void PluginPresetManager::changeFavourites(std::function<void(juce::StringArray&)> edit)
{
    UserSettings& settings = host.getSettings();
    settings.update(kFavouritesSetting, [edit = std::move(edit)](const std::optional<juce::String>& current) {
        juce::StringArray keys = favouritesFromText(current.value_or(juce::String()));
        edit(keys);
        return std::optional<juce::String>(favouritesText(keys));
    });
    // The list the file holds after the write: other instances' changes included. A write that
    // failed keeps the change for the next save, and the list shows it already.
    settings.flush();
    reloadFavourites();
}

bool PluginPresetManager::isFavourite(const juce::String& key) const
{
    return key.isNotEmpty() && favourites.contains(key);
}

void PluginPresetManager::toggleFavourite(const juce::String& key)
{
    // Toggled in the list as the file holds it when written: what other instances marked or
    // unmarked meanwhile decides, not this instance's older copy.
    changeFavourites([key](juce::StringArray& keys) {
        if (key.isNotEmpty() && keys.contains(key))
            keys.removeString(key);
        else if (key.isNotEmpty())
            keys.add(key);
    });
}

void PluginPresetManager::renameFavourite(const juce::String& oldKey, const juce::String& newKey)
{
    changeFavourites([oldKey, newKey](juce::StringArray& keys) {
        if (oldKey.isEmpty() || !keys.contains(oldKey))
            return;
        keys.removeString(oldKey);
        if (newKey.isNotEmpty() && !keys.contains(newKey))
            keys.add(newKey);
    });
}

void PluginPresetManager::removeFavourite(const juce::String& key)
{
    changeFavourites([key](juce::StringArray& keys) { keys.removeString(key); });
}

void PluginPresetManager::setFavourites(const juce::StringArray& keys)
{
    favourites = keys;
    saveFavourites();
    reloadFavourites();
}

void PluginPresetManager::addTagToCurrentPreset(const juce::String& typed)
{
    // A tag that would show as an empty button is refused as a blank one is; one holding a
    // character no name may hold is refused saying which.
    const CheckedName checked = checkPresetName(typed);
    const juce::String tag = checked.name;
    if (!checked.isKept())
    {
        if (fold::showsSomething(typed))
            reportProblem("The tag was not added", checked.refusal);
        return;
    }

    // A preset's tags are a set, compared as the librarian's tag buttons compare them: one that
    // reads the same is the tag it already has.
    juce::StringArray tags = currentPreset.tags;
    tags.removeEmptyStrings();
    if (fold::indexOfSameText(tags, tag) >= 0)
        return;
    // Refused here rather than left for the next load to drop.
    if (tags.size() >= kMaxTagsPerPreset)
    {
        reportProblem("The tag was not added",
                      "A preset holds at most " + juce::String(kMaxTagsPerPreset) + " tags. Remove one to add another.");
        return;
    }

    if (fold::indexOfSameText(allTags, tag) < 0)
        allTags.add(tag);
    fold::sortNaturalIgnoringCase(allTags);

    currentPreset.tags.add(tag);
    fold::sortNaturalIgnoringCase(currentPreset.tags);
    notifyPresetModified();
}
} // namespace velmora
