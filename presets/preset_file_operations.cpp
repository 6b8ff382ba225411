// The preset file writer and loaders, and the library's file operations.

#include "presets/plugin_preset_manager.h"

#include "presets/preset_files.h"
#include "presets/random_preset_names.h"
#include "presets/user_preset_scan.h"
#include "common/safe_file.h"
#include "common/string_fold.h"
#include "common/user_settings.h"
#include "common/xml_gate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmora
{
namespace
{
const char* const kLastImportSetting = "lastImportDirectory";
// "name (2)" ... a name's file variants tried before the name's own file is taken anyway.
constexpr int kMaxNameVariants = 100;

// The user's Documents folder, or the home folder when there is none (a chooser told to start
// at a missing folder offers its name as a file, and choosing that then writes nowhere).
juce::File documentsFolder()
{
    const juce::File documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    return documents.isDirectory() ? documents : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

// What a folder export writes, for its dialog: the file names, and what happens to files of the
// same names that are already there.
juce::String exportDescription(const juce::StringArray& fileNames, bool replacesExisting)
{
    const juce::String existing = replacesExisting ? "A file of the same name already there is replaced."
                                                   : "A file of the same name already there is kept.";
    if (fileNames.size() == 1)
        return "Exports the preset file \"" + fileNames[0] + "\" into the folder you choose. " + existing;
    juce::StringArray shown;
    for (int i = 0; i < juce::jmin(fileNames.size(), 3); ++i)
        shown.add("\"" + fileNames[i] + "\"");
    if (fileNames.size() > 3)
        shown.add("and " + juce::String(fileNames.size() - 3) + " more");
    return "Exports " + juce::String(fileNames.size()) + " preset files (" + shown.joinIntoString(", ")
           + ") into the folder you choose. " + existing;
}

// Where a dialog opens: the remembered folder, else the fallback.
juce::File rememberedOr(const juce::String& folder, const juce::File& fallback)
{
    return folder.isNotEmpty() && juce::File::isAbsolutePath(folder) ? juce::File(folder) : fallback;
}

// "\"Deep Sub\" was not saved": what an alert's title says of a preset operation that failed.
juce::String notDone(const juce::String& name, const char* what)
{
    return "\"" + (name.isEmpty() ? juce::String("No Name") : name) + "\" was not " + what;
}

// A private folder under `parent` (mkdtemp), so a shared temporary folder cannot hand us a file
// someone else planted there.
juce::File makePrivateFolder(const juce::File& parent, const char* prefix)
{
    juce::String pattern = parent.getFullPathName() + "/" + prefix + "XXXXXX";
    juce::HeapBlock<char> buffer(pattern.getNumBytesAsUTF8() + 1, true);
    pattern.copyToUTF8(buffer.get(), pattern.getNumBytesAsUTF8() + 1);
    if (::mkdtemp(buffer.get()) == nullptr)
        return {};
    return juce::File(juce::String::fromUTF8(buffer.get()));
}

// The temporary copy that sharing makes, removed (file, then its empty folder) when the last
// owner lets go.
struct SharedCopy
{
    explicit SharedCopy(juce::File f) : folder(std::move(f)) {}
    ~SharedCopy()
    {
        if (copy != juce::File())
            copy.deleteFile();
        if (folder != juce::File())
            folder.deleteFile();
    }
    SharedCopy(const SharedCopy&) = delete;
    SharedCopy& operator=(const SharedCopy&) = delete;

    const juce::File folder;
    juce::File copy;
};
} // namespace

// ------------------------------------------------------------------ writer and loaders

juce::File PluginPresetManager::getUserPresetFile(const juce::String& name) const
{
    if (name.isEmpty())
        return {};
    if (const juce::File own = currentUserFile(); own != juce::File() && fold::sameText(name, currentPreset.name))
        return own;
    return userFileFor(name, {});
}

juce::File PluginPresetManager::userFileFor(const juce::String& name, const juce::File& mayReplace) const
{
    const juce::File named = presetFileIn(userPresetFolder, name, fileExtension);
    if (named == juce::File())
        return {};
    {
        // A listed user preset of that name keeps its file: the one named after it, else the
        // first by path (an earlier version's file name, another spelling of the name).
        const juce::ScopedReadLock readLock(libraryLock);
        juce::String listed;
        for (const auto& record : allPresets)
        {
            if (record.sourceIndex != -1 || record.filePath.isEmpty() || !fold::sameText(record.name, name))
                continue;
            if (record.filePath == named.getFullPathName())
                return named;
            if (listed.isEmpty() || record.filePath < listed)
                listed = record.filePath;
        }
        if (listed.isNotEmpty() && isRegularFile(juce::File(listed)))
            return juce::File(listed);
    }
    // Otherwise a file of its own: the one named after it, unless that holds another preset.
    for (int variant = 1; variant <= kMaxNameVariants; ++variant)
    {
        const juce::File file = variant == 1 ? named : presetFileIn(userPresetFolder, name, fileExtension, variant);
        if (file != juce::File() && !holdsAnotherPreset(file, name, mayReplace))
            return file;
    }
    return named;
}

bool PluginPresetManager::holdsAnotherPreset(const juce::File& file, const juce::String& name,
                                             const juce::File& mayReplace) const
{
    if (!file.exists() || (mayReplace != juce::File() && denoteSameFile(file, mayReplace)))
        return false;
    {
        const juce::ScopedReadLock readLock(libraryLock);
        for (const auto& record : allPresets)
            if (record.sourceIndex == -1 && record.filePath == file.getFullPathName())
                return !fold::sameText(record.name, name);
    }
    // Not listed: written since the last scan (by another instance), or reached under another
    // letter case on a file system that ignores it. Something that is no preset (a folder, a
    // damaged file) is for the overwrite question to settle, as any file of that name is.
    const std::optional<PresetRecord> record = readUserPresetRecord(file, fileExtension);
    return record.has_value() && !fold::sameText(record->name, name);
}

bool PluginPresetManager::writePresetFile(const juce::File& file, PresetRecord record,
                                          const juce::ValueTree& stateTree, bool makeCurrent, juce::String* problem)
{
    juce::ValueTree tree(host.getPluginCode());

    record.date = now();
    record.author = "User";
    record.filePath = file.getFullPathName();
    // What the file will hold, and so what the library will list and a load will give.
    record.name = xml::withXmlCharactersOnly(record.name);
    record.notes = xml::withXmlCharactersOnly(record.notes);
    for (auto& tag : record.tags)
        tag = xml::withXmlCharactersOnly(tag);

    if (stateTree.isValid())
        tree.copyPropertiesAndChildrenFrom(stateTree, nullptr);

    tree.setProperty("version", formatVersion, nullptr);
    tree.setProperty("name", record.name, nullptr);
    tree.setProperty("date", record.date, nullptr);
    tree.setProperty("notes", record.notes, nullptr);
    tree.setProperty("author", record.author, nullptr);
    tree.setProperty("tags", record.tagsText(), nullptr);

    // A temporary file renamed over the target: a failed write leaves the old file whole.
    const safe_file::WriteResult result =
        file != juce::File() ? safe_file::replaceContent(file, presetFileText(tree.toXmlString()))
                             : safe_file::WriteResult { false, "the name cannot be used for a file" };
    const bool written = result.ok;
    if (problem != nullptr)
        *problem = result.problem;

    rebuildLibrary();

    // A failed write does not become the current preset.
    if (makeCurrent && written)
    {
        currentPreset = record;
        juce::ValueTree live = host.getLiveParameterState();
        if (live.isValid())
        {
            live.setProperty("version", formatVersion, nullptr);
            live.setProperty("name", record.name, nullptr);
            live.setProperty("notes", record.notes, nullptr);
            live.setProperty("author", record.author, nullptr);
            live.setProperty("tags", record.tagsText(), nullptr);
        }
    }

    notifyPresetChanged();
    return written;
}

bool PluginPresetManager::savePresetToFile(const juce::File& file, const PresetRecord& record, bool makeCurrent,
                                           juce::String* problem)
{
    if (file.isDirectory())
    {
        if (problem != nullptr)
            *problem = safe_file::describeWriteError(EISDIR);
        return false;
    }
    return writePresetFile(file, record, host.createStateTree(), makeCurrent, problem);
}

std::unique_ptr<juce::XmlElement> PluginPresetManager::readPresetDocument(const juce::File& file,
                                                                         juce::String& problem) const
{
    juce::String text;
    if (!readPresetFileText(file, text, &problem))
        return nullptr;
    if (text.isEmpty())
    {
        problem = "is empty";
        return nullptr;
    }
    auto document = parseXmlWithinLimits(text);
    if (document == nullptr)
        problem = "is not a preset";
    return document;
}

bool PluginPresetManager::loadPresetFromFile(const juce::File& file)
{
    juce::String problem;
    const auto document = readPresetDocument(file, problem);
    if (document == nullptr)
    {
        std::printf("PluginPresetManager: the preset file \"%s\" %s\n", file.getFullPathName().toRawUTF8(),
                    problem.toRawUTF8());
        return false;
    }
    return loadPresetXml(document.get());
}

bool PluginPresetManager::loadPresetFromXmlText(const juce::String& xmlText)
{
    if (xmlText.isEmpty())
        return false;
    auto document = parseXmlWithinLimits(xmlText);
    return loadPresetXml(document.get());
}

// ------------------------------------------------------------------ operations

bool PluginPresetManager::isSavablePresetName(const juce::String& name) const
{
    const juce::String tested = name.isEmpty() ? currentPreset.name : name;
    return tested.isNotEmpty() && tested != "Init";
}

bool PluginPresetManager::userPresetExists(const juce::String& name) const
{
    return getUserPresetFile(name).exists();
}

bool PluginPresetManager::userPresetFileExists(const juce::String& name) const
{
    return getUserPresetFile(name).existsAsFile();
}

bool PluginPresetManager::canSaveCurrentPreset() const
{
    const juce::File file = getUserPresetFile(currentPreset.name);
    // Only the file of the preset really loaded or saved is replaced without asking; a state
    // that merely carries the name of a user file (an undo, a document loaded as a state) must go
    // through save-as and its overwrite question.
    if (file == juce::File() || !isSavablePresetName({}))
        return false;
    if (currentPreset.sourceIndex == -1 && currentPreset.filePath.isEmpty() && restoredKeyWithoutFile.isNotEmpty()
        && currentPreset.key == restoredKeyWithoutFile)
        return false;
    if (!file.exists())
        return true;
    if (file != juce::File(currentPreset.filePath))
        return false;
    // The file may have changed since the library last read it (another instance saved over it,
    // a file manager replaced it): only a file that still holds this preset is replaced.
    const std::optional<PresetRecord> held = readUserPresetRecord(file, fileExtension);
    return held.has_value() && held->name == currentPreset.name;
}

bool PluginPresetManager::saveCurrentPreset()
{
    if (!canSaveCurrentPreset())
        return false;
    const PresetRecord before = currentPreset;
    juce::String problem;
    if (savePresetToFile(getUserPresetFile(currentPreset.name), currentPreset, true, &problem))
        return true;
    reportProblem(notDone(before.name, "saved"), safe_file::sentenceOf(problem));
    return false;
}

bool PluginPresetManager::saveCurrentPresetAs(const juce::String& newName)
{
    const CheckedName checked = checkPresetName(newName);
    juce::String name = checked.name;
    if (!checked.isKept())
    {
        // Titled without the name: quoted, it would show as quotes around nothing.
        reportProblem("The preset was not saved", checked.refusal);
        return false;
    }
    const juce::File file = getUserPresetFile(name);
    // Written over a preset of that name spelt otherwise, its spelling stays (and so its key).
    {
        const juce::ScopedReadLock readLock(libraryLock);
        for (const auto& record : allPresets)
            if (record.sourceIndex == -1 && record.filePath == file.getFullPathName() && fold::sameText(record.name, name))
                name = record.name;
    }
    const PresetRecord before = currentPreset;

    currentPreset.name = name;
    currentPreset.sourceIndex = -1;
    juce::String problem;
    if (!savePresetToFile(file, currentPreset, true, &problem))
    {
        currentPreset = before;
        reportProblem(notDone(name, "saved"), safe_file::sentenceOf(problem));
        return false;
    }

    rebuildLibrary();
    currentPreset.author = "User";
    refreshCurrentPresetKey();
    return true;
}

bool PluginPresetManager::renamePreset(const juce::String& oldName, const juce::String& typedName)
{
    const CheckedName checked = checkPresetName(typedName);
    const juce::String newName = checked.name;
    // Only the current preset's own user file may be removed; it is free for the new name too.
    const juce::File ownFile = fold::sameText(oldName, currentPreset.name) ? currentUserFile() : juce::File();
    const juce::File oldFile = ownFile;
    const juce::File newFile = newName.isEmpty() ? juce::File() : userFileFor(newName, ownFile);
    const juce::String oldKey = currentPreset.key;
    const PresetRecord before = currentPreset;
    const bool oldFileIsCurrent = oldFile != juce::File();

    bool result = false;
    juce::String problem = checked.isKept() ? juce::String("the name cannot be used for a file") : checked.refusal;
    if (newFile != juce::File())
    {
        // The name as typed: its file may be named otherwise ("A/B" in "A_B.velmoraPreset").
        currentPreset.name = newName;
        currentPreset.filePath = newFile.getFullPathName();
        currentPreset.author = "User";
        currentPreset.updateKey();

        if (savePresetToFile(newFile, currentPreset, true, &problem))
        {
            // A name differing only in case may denote the file just written.
            if (oldFileIsCurrent && !denoteSameFile(oldFile, newFile))
                if (const auto removed = safe_file::removeFile(oldFile); !removed)
                    reportProblem(notDone(oldName, "removed"),
                                  "It was saved as \"" + currentPreset.name + "\", but "
                                      + removed.problem + ".");
            result = true;
        }
        else
        {
            currentPreset = before;
        }
    }
    if (!result)
        reportProblem(notDone(oldName, "renamed"), safe_file::sentenceOf(problem));

    rebuildLibrary();
    if (result)
    {
        // The key the library gives the renamed file, which is not always its plain key.
        refreshCurrentPresetKey();
        // Against the list as the settings file holds it now: another instance may have
        // marked the preset since this one last looked.
        if (oldKey.isNotEmpty() && oldKey != currentPreset.key)
            renameFavourite(oldKey, currentPreset.key);
    }
    notifyPresetChanged();
    return result;
}

bool PluginPresetManager::deleteCurrentPreset()
{
    const juce::ScopedWriteLock writeLock(libraryLock);

    const juce::File file = currentUserFile();
    if (file == juce::File())
        return false;

    const int i = indexOfFilteredPreset(currentPreset.key);
    if (i < 0)
        return false;

    if (const auto removed = safe_file::removeFile(file); !removed)
    {
        reportProblem(notDone(currentPreset.name, "deleted"), safe_file::sentenceOf(removed.problem));
        return false;
    }
    rebuildLibrary();

    // The mark goes with the file: a later preset of that name, or a restored state still named
    // so, is not a favourite by inheritance.
    if (currentPreset.key.isNotEmpty())
        removeFavourite(currentPreset.key);

    currentPreset.sourceIndex = -1;
    currentPreset.key = {};
    currentPreset.filePath = {};

    if (getNumFilteredPresets() > 0)
        selectPreset(juce::jmin(i, getNumFilteredPresets() - 1));

    notifyPresetChanged();
    return true;
}

void PluginPresetManager::resetToInit()
{
    if (!host.resetToInitState())
        return;
    if (host.loadsMappingFromPreset())
        host.setDefaultMidiMap();

    currentPreset.date = now();
    currentPreset.key = {};
    currentPreset.sourceIndex = -1;
    notifyPresetChanged();
}

void PluginPresetManager::importPreset()
{
    lastImportFolder = host.getSettings().getValue(kLastImportSetting);

    const juce::File startAt =
        rememberedOr(lastImportFolder, juce::File::getSpecialLocation(juce::File::userHomeDirectory));

    std::weak_ptr<PluginPresetManager*> library = lifetime;
    dialogs->chooseFileToOpen("Please select the preset you want to import...", startAt, "*." + fileExtension,
                              host.getDialogParent(), [library](const juce::File& chosen) {
                                  if (auto alive = library.lock())
                                      (*alive)->importChosenPreset(chosen);
                              });
}

void PluginPresetManager::importChosenPreset(const juce::File& chosen)
{
    if (chosen.existsAsFile() && chosen.getParentDirectory().getFullPathName().isNotEmpty())
    {
        lastImportFolder = chosen.getParentDirectory().getFullPathName();
        host.getSettings().setValue(kLastImportSetting, lastImportFolder);
    }

    if (chosen == juce::File())
        return;
    const juce::String title = "The preset was not imported";
    juce::String problem;
    const auto document = readPresetDocument(chosen, problem);
    if (document == nullptr)
    {
        reportProblem(title, "\"" + chosen.getFileName() + "\" " + problem + ".");
        return;
    }
    // The metadata of the very document that is loaded; the tags it carries stay with it. Its
    // name is taken as a typed one is; a name that would show blank is the file's name, as the
    // library lists such a file.
    const PresetRecord imported = PresetRecord::fromXml(*document);
    const CheckedName name = checkPresetName(imported.name);
    if (!name.isKept() && fold::showsSomething(imported.name))
    {
        reportProblem(title, name.refusal);
        return;
    }
    if (!loadPresetXml(document.get()))
    {
        reportProblem(title, "The sound could not be changed just now. Please try again.");
        return;
    }

    currentPreset.name = name.isKept() ? name.name : presetFileStem(chosen.getFileName(), fileExtension);
    currentPreset.filePath = {};
    currentPreset.date = now();
    currentPreset.notes = imported.notes;
    currentPreset.author = "User";
    currentPreset.updateKey();
    currentPreset.sourceIndex = -1;
    currentPreset.tags = imported.tags;
    currentPreset.tags.removeEmptyStrings();
    notifyPresetChanged();
}

void PluginPresetManager::exportCurrentPreset()
{
    if (currentPreset.name.isEmpty())
    {
        juce::Random random;
        currentPreset.name = randomPresetName(random);
    }

    const juce::File startAt = rememberedOr(
        lastExportFolder, documentsFolder().getChildFile(juce::File::createLegalFileName(currentPreset.name)));

    std::weak_ptr<PluginPresetManager*> library = lifetime;
    dialogs->chooseFileToSave("Save as...", startAt, "*." + fileExtension, [library](const juce::File& chosen) {
        auto alive = library.lock();
        if (alive == nullptr || chosen == juce::File())
            return;
        PluginPresetManager& self = **alive;

        // The file always ends in the preset extension; its name is the preset's name.
        PresetRecord exported = self.currentPreset;
        exported.name = chosen.getFileNameWithoutExtension();
        if (exported.name.isEmpty())
            exported.name = chosen.getFileName();
        const juce::File target = presetFileIn(chosen.getParentDirectory(), exported.name, self.fileExtension);
        if (target == juce::File())
        {
            self.reportProblem(notDone(exported.name, "exported"), "That name cannot be used for a file.");
            return;
        }
        if (!target.isDirectory())
            self.lastExportFolder = target.getParentDirectory().getFullPathName();
        juce::String problem;
        if (!self.savePresetToFile(target, exported, false, &problem))
            self.reportProblem(notDone(exported.name, "exported"), safe_file::sentenceOf(problem));
    });
}

void PluginPresetManager::exportPresets(const juce::Array<PresetRecord>& records)
{
    const juce::File startAt = rememberedOr(lastExportFolder, documentsFolder());
    juce::StringArray names;
    for (const auto& record : records)
        if (record.sourceIndex == -1)
            names.add(record.name + "." + fileExtension);

    std::weak_ptr<PluginPresetManager*> library = lifetime;
    dialogs->chooseFolder("Save as...", exportDescription(names, true), startAt,
                          [library, records](const juce::File& folder) {
        auto alive = library.lock();
        if (alive == nullptr || folder == juce::File())
            return;
        PluginPresetManager& self = **alive;
        juce::StringArray failed;
        juce::String firstProblem;
        for (const auto& record : records)
        {
            if (record.sourceIndex != -1)
                continue;
            const juce::File target = presetFileIn(folder, record.name, self.fileExtension);
            juce::String problem = "the name cannot be used for a file";
            if (target == juce::File() || !self.copyUserPresetTo(target, record, &problem))
            {
                failed.add(record.name);
                if (firstProblem.isEmpty())
                    firstProblem = problem;
            }
        }
        self.reportExportFailures(failed, firstProblem);
    });
}

void PluginPresetManager::reportExportFailures(const juce::StringArray& failedNames, const juce::String& firstProblem)
{
    if (failedNames.isEmpty())
        return;
    if (failedNames.size() == 1)
        reportProblem(notDone(failedNames[0], "exported"), safe_file::sentenceOf(firstProblem));
    else
        reportProblem(juce::String(failedNames.size()) + " presets were not exported",
                      safe_file::sentenceOf("\"" + failedNames[0] + "\": " + firstProblem));
}

bool PluginPresetManager::copyUserPresetTo(const juce::File& destination, const PresetRecord& record,
                                           juce::String* problem)
{
    if (destination.isDirectory())
    {
        if (problem != nullptr)
            *problem = safe_file::describeWriteError(EISDIR);
        return false;
    }

    // A listed user preset is read from its own file (two may share a name).
    const juce::File source = record.sourceIndex == -1 && juce::File::isAbsolutePath(record.filePath)
                                      && juce::File(record.filePath).getParentDirectory() == userPresetFolder
                                  ? juce::File(record.filePath)
                                  : getUserPresetFile(record.name);
    juce::ValueTree tree;
    juce::String text;
    if (readPresetFileText(source, text))
        if (const xml::Document document = xml::parse(text))
            tree = juce::ValueTree::fromXml(*document.root);
    if (!tree.isValid())
    {
        // Only metadata would be written: never over a file that may be a good copy.
        const bool kept = destination.exists();
        std::printf("PluginPresetManager: the user preset \"%s\" could not be read%s\n", record.name.toRawUTF8(),
                    kept ? "; the existing copy was kept" : "; its copy holds no sound");
        if (kept)
        {
            if (problem != nullptr)
                *problem = "its file could not be read, so the copy already there was kept";
            return false;
        }
    }
    return writePresetFile(destination, record, tree, false, problem);
}

void PluginPresetManager::exportFiles(const juce::StringArray& paths, std::function<void()> finished)
{
    if (paths.isEmpty())
    {
        if (finished)
            finished();
        return;
    }

    const juce::File startAt = rememberedOr(lastExportFolder, documentsFolder());
    juce::StringArray names;
    for (const auto& path : paths)
        names.add(juce::File::isAbsolutePath(path) ? juce::File(path).getFileName() : path);

    std::weak_ptr<PluginPresetManager*> library = lifetime;
    dialogs->chooseFolder("Save as...", exportDescription(names, false), startAt,
                          [library, paths, finished](const juce::File& folder) {
        juce::StringArray failed;
        juce::String firstProblem;
        if (folder != juce::File())
        {
            for (const auto& path : paths)
            {
                if (!juce::File::isAbsolutePath(path))
                    continue;
                const juce::File source(path);
                // Not getChildFile, which would read a leading "~" of the name as a home folder.
                const juce::File target(folder.getFullPathName() + "/" + source.getFileName());
                // Files already there are kept, without asking.
                if (!source.existsAsFile() || source.getFileName().isEmpty() || target.getParentDirectory() != folder
                    || target.exists())
                    continue;
                if (const auto copied = safe_file::copyFile(source, target, static_cast<size_t>(kMaxPresetDocumentBytes));
                    !copied)
                {
                    failed.add(source.getFileNameWithoutExtension());
                    if (firstProblem.isEmpty())
                        firstProblem = copied.problem;
                }
            }
        }
        if (auto alive = library.lock())
            (*alive)->reportExportFailures(failed, firstProblem);
        if (finished)
            finished();
    });
}

void PluginPresetManager::exportFilesIfAny(const juce::StringArray& paths, std::function<void()> finished)
{
    if (!paths.isEmpty())
        exportFiles(paths, std::move(finished));
    else if (finished)
        finished();
}

juce::String PluginPresetManager::shareCurrentPreset()
{
    // Factory and pack presets are shared from their documents (a pack's presets may carry any
    // author, "User" included); user presets from their files.
    if (currentPreset.sourceIndex < 0)
    {
        // Only the preset's own file: a file that merely has its name may hold another sound.
        const juce::File file = currentUserFile();
        if (currentPreset.author == "User" && file != juce::File())
        {
            exportFilesIfAny(juce::StringArray(file.getFullPathName()));
            return {};
        }
        return "\"" + currentPreset.name + "\" is not a saved preset.\nSave it first, then share it.";
    }

    auto document = documentForRecord(currentPreset);
    if (document == nullptr)
        return "The preset \"" + currentPreset.name + "\" could not be read.";

    // The copy lives in a folder of its own, and only that copy and folder are removed again,
    // once the export is over or its dialog was dropped unanswered.
    auto shared = std::make_shared<SharedCopy>(makePrivateFolder(tempFolder, "velmora-share-"));
    const juce::File copy = presetFileIn(shared->folder, currentPreset.name, fileExtension);
    const auto written = copy != juce::File() ? safe_file::replaceContent(copy, presetFileText(document->toString()))
                                              : safe_file::WriteResult { false, "the name cannot be used for a file" };
    if (!written)
        return "The preset could not be written to the temporary folder\n" + tempFolder.getFullPathName() + ": "
               + written.problem + ".";
    shared->copy = copy;

    exportFilesIfAny(juce::StringArray(copy.getFullPathName()), [shared] {});
    return {};
}

bool PluginPresetManager::revealUserPresetFolder()
{
    return dialogs->revealFolder(userPresetFolder);
}
} // namespace velmora
