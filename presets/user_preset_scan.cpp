#include "presets/user_preset_scan.h"

#include "common/xml_gate.h"
#include "common/xml_start_tag.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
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

struct Known
{
    Stamp stamp;
    std::shared_ptr<const PresetRecord> record;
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

PresetRecord unreadableRecord()
{
    return PresetRecord::fromAttributes({}, {}, {}, {}, {});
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

// The gate's rules decide what is refused, checked up to the end of the root's start tag; this
// reader then only decodes the attributes. A head that the gate refuses may just be cut short:
// the caller reads the whole file and asks again.
xml::StartTag readStartTag(const std::string& bytes, bool whole)
{
    if (const juce::String refusal = xml::checkBytes(bytes.data(), bytes.size(), {}, xml::Extent::rootStartTag);
        refusal.isNotEmpty())
    {
        xml::StartTag tag;
        tag.outcome = whole ? xml::StartTag::Outcome::refused : xml::StartTag::Outcome::needMore;
        tag.problem = refusal;
        return tag;
    }
    return xml::readRootStartTag(bytes.data(), bytes.size(), { "name", "notes", "date", "author", "tags" });
}

PresetRecord recordFromStartTag(const juce::String& path, xml::StartTag tag, bool whole)
{
    if (tag.outcome == xml::StartTag::Outcome::needMore && whole)
    {
        tag.outcome = xml::StartTag::Outcome::refused;
        tag.problem = "it ends inside its first element's start tag";
    }
    if (tag.outcome == xml::StartTag::Outcome::refused)
    {
        std::printf("Preset file \"%s\" was not read: %s\n", path.toRawUTF8(), tag.problem.toRawUTF8());
        return unreadableRecord();
    }
    if (!tag.wasRead())
        return unreadableRecord();
    return PresetRecord::fromAttributes(tag.values[0], limitedNotes(tag.values[1]), tag.values[2], tag.values[3],
                                        tag.values[4]);
}

// The record of an open regular file of at most the preset bound.
PresetRecord readOpenFile(const juce::String& path, int fd, size_t size, std::string& bytes)
{
    if (!readHead(fd, std::min(size, kHeadBytes), bytes))
        return unreadableRecord();
    bool whole = bytes.size() >= size;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff)))
    {
        // UTF-16 text, rare enough to be read whole and by the gate itself: it converts and
        // checks the text as a full read does, the declared encoding included.
        if (!whole && !readHead(fd, size, bytes))
            return unreadableRecord();
        const xml::Document document = xml::parse(bytes, {}, xml::Extent::rootStartTag);
        xml::StartTag tag;
        tag.outcome = document ? xml::StartTag::Outcome::read : xml::StartTag::Outcome::refused;
        tag.problem = document.problem;
        if (document)
            for (const char* name : { "name", "notes", "date", "author", "tags" })
                tag.values.push_back(document.root->getStringAttribute(name));
        return recordFromStartTag(path, std::move(tag), true);
    }
    xml::StartTag tag = readStartTag(bytes, whole);
    if (tag.outcome == xml::StartTag::Outcome::needMore && !whole)
    {
        // A start tag longer than the head: read on to the end of the file, still bounded.
        if (!readHead(fd, size, bytes))
            return unreadableRecord();
        whole = true;
        tag = readStartTag(bytes, whole);
    }
    return recordFromStartTag(path, std::move(tag), whole);
}

// `name` relative to the open folder `folderFd` (or a full path with AT_FDCWD).
PresetRecord readRecord(int folderFd, const char* name, const juce::String& path, std::string& buffer)
{
    // Non-blocking: whatever took the file's place since it was listed never holds the scan.
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return unreadableRecord();
    struct stat info {};
    PresetRecord record = unreadableRecord();
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxPresetDocumentBytes)
        record = readOpenFile(path, fd, static_cast<size_t>(info.st_size), buffer);
    ::close(fd);
    return record;
}
} // namespace

PresetRecord readUserPresetRecord(const juce::File& file)
{
    std::string buffer;
    const juce::String path = file.getFullPathName();
    PresetRecord record = readRecord(AT_FDCWD, path.toRawUTF8(), path, buffer);
    record.filePath = path;
    return record;
}

std::vector<PresetRecord> scanUserPresetFolder(const juce::File& folder, const juce::String& extension,
                                               size_t* filesRead)
{
    std::vector<PresetRecord> records;
    if (filesRead != nullptr)
        *filesRead = 0;
    const std::string folderPath = folder.getFullPathName().toStdString();
    DIR* dir = folderPath.empty() ? nullptr : ::opendir(folderPath.c_str());
    if (dir == nullptr)
        return records;

    const std::string suffix = ("." + extension).toStdString();
    const juce::String folderPrefix = folder.getFullPathName() + "/";
    const std::lock_guard<std::mutex> lock(knownMutex());
    auto& known = knownFolders()[folderPath];
    const unsigned scan = ++scansMade();

    // The listing first: each entry found, known or to be read.
    struct Entry
    {
        std::string name;
        bool regular = false;
        Known* known = nullptr;
        Stamp stamp;
        std::unique_ptr<PresetRecord> read;
    };
    std::vector<Entry> entries;
    entries.reserve(known.size() + 16);
    std::vector<size_t> toRead;
    while (const dirent* entry = ::readdir(dir))
    {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name.size() < suffix.size()
            || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // Relative to the open folder: no walk along the whole path for each of many files.
        struct stat info {};
        const bool statted = ::fstatat(::dirfd(dir), name.c_str(), &info, 0) == 0;
        if (statted && S_ISDIR(info.st_mode))
            continue;
        Entry e { std::move(name), statted && S_ISREG(info.st_mode), nullptr, Stamp(info), nullptr };
        if (e.regular)
        {
            const auto found = known.find(e.name);
            if (found != known.end() && found->second.stamp == e.stamp)
                e.known = &found->second;
            else
                toRead.push_back(entries.size());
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
            const juce::String path = folderPrefix + juce::String::fromUTF8(e.name.c_str());
            e.read = std::make_unique<PresetRecord>(readRecord(::dirfd(dir), e.name.c_str(), path, buffer));
            e.read->filePath = path;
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
        if (!e.regular)
        {
            // A named pipe, a device, a dangling link: listed, never opened.
            PresetRecord record = unreadableRecord();
            record.filePath = folderPrefix + juce::String::fromUTF8(e.name.c_str());
            records.push_back(std::move(record));
            continue;
        }
        if (e.known == nullptr)
            e.known = &(known.insert_or_assign(e.name,
                                               Known { e.stamp, std::shared_ptr<const PresetRecord>(std::move(e.read)), 0 })
                            .first->second);
        e.known->lastSeen = scan;
        records.push_back(*e.known->record);
    }
    // Only the files there now: the entries of files gone are dropped.
    for (auto it = known.begin(); it != known.end();)
        it = it->second.lastSeen != scan ? known.erase(it) : std::next(it);
    return records;
}
} // namespace velmora
