#include "presets/user_preset_scan.h"

#include "common/safe_file.h"
#include "common/string_fold.h"
#include "common/xml_gate.h"
#include "common/xml_start_tag.h"
#include "presets/preset_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora
{
namespace
{
// Our files' start tags end within the first few kilobytes; a longer one is read on to its end.
constexpr size_t kHeadBytes = 4 * 1024;
// A first scan of many files reads them on a few threads, one more per this many files.
constexpr size_t kFilesPerHelper = 512;
constexpr size_t kMaxHelpers = 3;

struct Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    Stamp() = default;
    explicit Stamp(const struct stat& s)
        : device(s.st_dev), inode(s.st_ino), size(s.st_size), modified(s.st_mtim), changed(s.st_ctim)
    {
    }

    bool operator==(const Stamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
               && modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec
               && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// What reading one file gave: its record, or why it has none.
struct Reading
{
    std::shared_ptr<const PresetRecord> record;
    juce::String problem;
};

struct Known
{
    Stamp stamp;
    bool regular = false; // only a regular file's reading is kept for the next scan
    Reading reading;
    juce::String reported; // the problem last written to the log for this name
    unsigned lastSeen = 0; // the scan that last found the file
};

// Every library of the process reads through these, by folder and then by file name; the mutex is
// held for a whole scan, so two instances scanning at once read each file once between them.
std::mutex& knownMutex()
{
    static std::mutex m;
    return m;
}

unsigned& scansMade()
{
    static unsigned scans = 0;
    return scans;
}

std::unordered_map<std::string, std::unordered_map<std::string, Known>>& knownFolders()
{
    static std::unordered_map<std::string, std::unordered_map<std::string, Known>> known;
    return known;
}

Reading unreadable(const juce::String& problem)
{
    return { nullptr, problem };
}

// Why a file could not be reached or opened, as the user would say it.
juce::String openProblem(int error)
{
    switch (error)
    {
        case EACCES:
        case EPERM: return "permission denied";
        case ELOOP: return "its symbolic links lead round in a loop";
        case ENOENT:
        case ENOTDIR: return "it is a link to nothing";
        default: return fold::asciiLower(juce::String(std::strerror(error)));
    }
}

// The notes cut at a character boundary to the bound a full read keeps.
juce::String limitedNotes(const juce::String& notes)
{
    if (notes.getNumBytesAsUTF8() <= static_cast<size_t>(xml::kMaxNotesBytes))
        return notes;
    auto cut = notes.getCharPointer();
    size_t kept = 0;
    while (!cut.isEmpty())
    {
        const size_t next = juce::CharPointer_UTF8::getBytesRequiredFor(*cut);
        if (kept + next > static_cast<size_t>(xml::kMaxNotesBytes))
            break;
        kept += next;
        ++cut;
    }
    return juce::String(notes.getCharPointer(), cut);
}

// Up to `limit` bytes from the start of the open file, into `bytes` (its storage reused).
bool readHead(int fd, size_t limit, std::string& bytes)
{
    bytes.resize(limit);
    size_t have = 0;
    while (have < limit)
    {
        const ssize_t n = ::pread(fd, bytes.data() + have, limit - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    bytes.resize(have);
    return true;
}

// The root's start tag, read by the gate's own tokenizer: a head cut short gives needMore, with
// the point where it ran out as the reason, and the caller reads on.
xml::StartTag readStartTag(const std::string& bytes)
{
    return xml::readRootStartTag(bytes.data(), bytes.size(), { "name", "notes", "date", "author", "tags" });
}

Reading recordFromStartTag(xml::StartTag tag, bool whole, const juce::String& stem)
{
    // The whole file ends where the gate ran out of bytes: its reason says where.
    if (tag.outcome == xml::StartTag::Outcome::needMore && whole)
        tag.outcome = xml::StartTag::Outcome::refused;
    if (tag.outcome == xml::StartTag::Outcome::refused)
        return unreadable(tag.problem);
    if (!tag.wasRead())
        return unreadable("it is not a preset");
    // A row with no name could be neither told from the others nor chosen: the file's name stands in.
    const juce::String name = fold::showsSomething(tag.values[0]) ? tag.values[0] : stem;
    return { std::make_shared<const PresetRecord>(PresetRecord::fromAttributes(
                 name, limitedNotes(tag.values[1]), tag.values[2], tag.values[3], tag.values[4])),
             {} };
}

juce::String readProblem(int error)
{
    return "it cannot be read (" + fold::asciiLower(juce::String(std::strerror(error))) + ")";
}

// The reading of an open regular file of 1 byte up to the preset bound.
Reading readOpenFile(int fd, size_t size, std::string& bytes, const juce::String& stem)
{
    if (!readHead(fd, std::min(size, kHeadBytes), bytes))
        return unreadable(readProblem(errno));
    bool whole = bytes.size() >= size;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff)))
    {
        // UTF-16 text, rare enough to be read whole and by the gate itself: it converts and
        // checks the text as a full read does, the declared encoding included.
        if (!whole && !readHead(fd, size, bytes))
            return unreadable(readProblem(errno));
        const xml::Document document = xml::parse(bytes, {}, xml::Extent::rootStartTag);
        xml::StartTag tag;
        tag.outcome = document ? xml::StartTag::Outcome::read : xml::StartTag::Outcome::refused;
        tag.problem = document.problem;
        if (document)
            for (const char* name : { "name", "notes", "date", "author", "tags" })
                tag.values.push_back(document.root->getStringAttribute(name));
        return recordFromStartTag(std::move(tag), true, stem);
    }
    xml::StartTag tag = readStartTag(bytes);
    if (tag.outcome == xml::StartTag::Outcome::needMore && !whole)
    {
        // A start tag longer than the head: read on to the end of the file, still bounded.
        if (!readHead(fd, size, bytes))
            return unreadable(readProblem(errno));
        whole = true;
        tag = readStartTag(bytes);
    }
    return recordFromStartTag(std::move(tag), whole, stem);
}

// `name` relative to the open folder `folderFd` (or a full path with AT_FDCWD).
Reading readRecord(int folderFd, const char* name, const juce::String& stem, std::string& buffer)
{
    // Non-blocking: whatever took the file's place since it was listed never holds the scan.
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return unreadable(openProblem(errno));
    struct stat info {};
    Reading reading;
    if (::fstat(fd, &info) != 0)
        reading = unreadable(readProblem(errno));
    else if (!S_ISREG(info.st_mode))
        reading = unreadable(safe_file::kindOf(info.st_mode));
    else if (info.st_size == 0)
        reading = unreadable("it is empty");
    else if (info.st_size > kMaxPresetDocumentBytes)
        reading = unreadable("it is larger than any preset ("
                             + juce::String(static_cast<juce::int64>(info.st_size)) + " bytes)");
    else
        reading = readOpenFile(fd, static_cast<size_t>(info.st_size), buffer, stem);
    ::close(fd);
    return reading;
}

void logUnlisted(const juce::String& path, const juce::String& problem)
{
    std::printf("Preset file \"%s\" is not listed in the library: %s\n", path.toRawUTF8(), problem.toRawUTF8());
}
} // namespace

std::optional<PresetRecord> readUserPresetRecord(const juce::File& file, const juce::String& extension,
                                                 juce::String* problem)
{
    std::string buffer;
    const juce::String path = file.getFullPathName();
    const juce::String stem = presetFileStem(file.getFileName(), extension);
    Reading reading = readRecord(AT_FDCWD, path.toRawUTF8(), stem, buffer);
    if (reading.record == nullptr)
    {
        if (problem != nullptr)
            *problem = reading.problem;
        return std::nullopt;
    }
    PresetRecord record = *reading.record;
    record.filePath = path;
    return record;
}

std::vector<PresetRecord> scanUserPresetFolder(const juce::File& folder, const juce::String& extension,
                                               size_t* filesRead, std::vector<UnlistedPresetFile>* unlisted)
{
    std::vector<PresetRecord> records;
    if (filesRead != nullptr)
        *filesRead = 0;
    const std::string folderPath = folder.getFullPathName().toStdString();
    DIR* dir = folderPath.empty() ? nullptr : ::opendir(folderPath.c_str());
    if (dir == nullptr)
        return records;

    const std::string suffix = extension.toStdString();
    const juce::String folderPrefix = folder.getFullPathName() + "/";
    const std::lock_guard<std::mutex> lock(knownMutex());
    auto& known = knownFolders()[folderPath];
    const unsigned scan = ++scansMade();

    // The listing first: each entry found, known, to be read, or not readable at all.
    struct Entry
    {
        std::string name;
        bool regular = false;
        Known* known = nullptr;
        Stamp stamp;
        Reading read;
    };
    std::vector<Entry> entries;
    entries.reserve(known.size() + 16);
    std::vector<size_t> toRead;
    while (const dirent* entry = ::readdir(dir))
    {
        std::string name = entry->d_name;
        if (!isPresetFileName(std::string_view(name), std::string_view(suffix)))
            continue;
        // Relative to the open folder: no walk along the whole path for each of many files.
        struct stat info {};
        const bool statted = ::fstatat(::dirfd(dir), name.c_str(), &info, 0) == 0;
        const int statError = errno;
        if (statted && S_ISDIR(info.st_mode))
            continue;
        Entry e { std::move(name), statted && S_ISREG(info.st_mode), nullptr, Stamp(info), {} };
        if (e.regular)
        {
            const auto found = known.find(e.name);
            if (found != known.end() && found->second.regular && found->second.stamp == e.stamp)
                e.known = &found->second;
            else
                toRead.push_back(entries.size());
        }
        else
        {
            // A named pipe, a device, a link that leads nowhere: never opened.
            e.read = unreadable(statted ? safe_file::kindOf(info.st_mode) : openProblem(statError));
        }
        entries.push_back(std::move(e));
    }

    // The files not read before in this process: by a few threads when there are many, as the
    // first instance with a large folder finds them (the disk serves several reads at once).
    const auto readSome = [&](std::atomic<size_t>& next) {
        std::string buffer;
        for (size_t i = next++; i < toRead.size(); i = next++)
        {
            Entry& e = entries[toRead[i]];
            const juce::String stem = presetFileStem(juce::String::fromUTF8(e.name.c_str()), extension);
            e.read = readRecord(::dirfd(dir), e.name.c_str(), stem, buffer);
            if (e.read.record != nullptr)
            {
                auto record = std::make_shared<PresetRecord>(*e.read.record);
                record->filePath = folderPrefix + juce::String::fromUTF8(e.name.c_str());
                e.read.record = std::move(record);
            }
        }
    };
    std::atomic<size_t> next { 0 };
    const size_t helpers = toRead.size() < kFilesPerHelper
                               ? 0
                               : std::min<size_t>(kMaxHelpers, toRead.size() / kFilesPerHelper);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t)
        threads.emplace_back([&] { readSome(next); });
    readSome(next);
    for (auto& t : threads)
        t.join();
    ::closedir(dir);
    if (filesRead != nullptr)
        *filesRead = toRead.size();

    records.reserve(entries.size());
    for (auto& e : entries)
    {
        if (e.known == nullptr)
        {
            Known& k = known[e.name];
            k.stamp = e.stamp;
            k.regular = e.regular;
            k.reading = std::move(e.read);
            e.known = &k;
        }
        Known& k = *e.known;
        k.lastSeen = scan;
        if (k.reading.record != nullptr)
        {
            k.reported.clear();
            records.push_back(*k.reading.record);
            continue;
        }
        const juce::String path = folderPrefix + juce::String::fromUTF8(e.name.c_str());
        if (k.reported != k.reading.problem)
        {
            logUnlisted(path, k.reading.problem);
            k.reported = k.reading.problem;
        }
        if (unlisted != nullptr)
            unlisted->push_back({ path, k.reading.problem });
    }
    // Only the files there now: the entries of files gone are dropped.
    for (auto it = known.begin(); it != known.end();)
        it = it->second.lastSeen != scan ? known.erase(it) : std::next(it);
    return records;
}
} // namespace velmora
