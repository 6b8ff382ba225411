#pragma once
// The product's own files as an attacker or an unlucky user leaves them: nested far beyond any
// parser's stack, huge, or a named pipe under the file's name. A reader that opens the pipe
// blocks until a writer comes; PipeRelease comes as that writer after a grace time, so that a
// faulty reader shows as slow instead of hanging the test run.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <initializer_list>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test
{
inline std::string repeatedText(const std::string& piece, int count)
{
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// A properties document nested 200,000 elements deep.
inline std::string deepPropertiesText()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + repeatedText("<a>", 200000);
}

// A properties document of `keys` keys (40,000 make about 1.3 MB).
inline std::string manyKeysPropertiesText(int keys)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    for (int i = 0; i < keys; ++i)
        out += "  <VALUE name=\"key" + std::to_string(i) + "\" val=\"value number " + std::to_string(i) + "\"/>\n";
    return out + "</PROPERTIES>\n";
}

// The notifications cache's "entries" as 300,000 nested arrays.
inline std::string deepJsonText()
{
    return "{\"entries\":" + repeatedText("[", 300000);
}

inline bool writeText(const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithData(text.data(), text.size());
}

// Replaces whatever is at the file's path with a named pipe.
inline bool makePipe(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    return ::mkfifo(file.getFullPathName().toRawUTF8(), 0600) == 0;
}

inline bool isPipe(const juce::File& file)
{
    struct stat info {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// While it lives, opens the pipe for writing and closes it again every 100 ms once graceMs have
// passed: a reader stuck opening or reading the pipe then gets an empty file and goes on.
class PipeRelease
{
public:
    PipeRelease(const juce::File& pipe, int graceMs = 5000)
        : path(pipe.getFullPathName().toStdString()), thread([this, graceMs] { loop(graceMs); })
    {
    }
    ~PipeRelease()
    {
        stop = true;
        thread.join();
    }

private:
    void loop(int graceMs)
    {
        const auto start = std::chrono::steady_clock::now();
        while (!stop)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(graceMs))
                continue;
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }

    std::string path;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// Files beside `file` whose names start with its name and ".damaged-".
inline juce::Array<juce::File> keptDamagedCopies(const juce::File& file)
{
    juce::Array<juce::File> kept;
    for (const auto& entry : juce::RangedDirectoryIterator(file.getParentDirectory(), false, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName().startsWith(file.getFileName() + ".damaged-"))
            kept.add(entry.getFile());
    return kept;
}

// The one copy kept aside for `file`, checked to be what stood there (a pipe, or `size` bytes);
// no file when there is not exactly one.
inline juce::File expectOneKeptCopy(const juce::File& file, bool pipe, juce::int64 size)
{
    const auto kept = keptDamagedCopies(file);
    EXPECT_EQ(kept.size(), 1);
    if (kept.size() != 1)
        return {};
    EXPECT_EQ(isPipe(kept[0]), pipe);
    if (!pipe)
    {
        EXPECT_EQ(kept[0].getSize(), size);
    }
    return kept[0];
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- hostile documents: the shapes of one fault class, for every reader of XML ----

// Files the documents below name in their entities: a private file (read by nobody but its
// owner), a named pipe and a device. A reader that lets the framework resolve the entities opens
// them: it then leaks the private text, blocks on the pipe or reads /dev/zero without end.
struct EntityTargets
{
    juce::File privateFile;
    juce::File pipe;
    std::string secret; // the private file's text
};

inline EntityTargets makeEntityTargets(const juce::File& folder)
{
    EntityTargets t;
    folder.createDirectory();
    t.privateFile = folder.getChildFile("private-key.txt");
    t.secret = "SECRET-" + juce::Uuid().toString().toStdString();
    t.privateFile.replaceWithText(t.secret);
    ::chmod(t.privateFile.getFullPathName().toRawUTF8(), 0600);
    t.pipe = folder.getChildFile("entity-pipe");
    ::mkfifo(t.pipe.getFullPathName().toRawUTF8(), 0600);
    return t;
}

struct HostileDocument
{
    std::string name;
    std::string bytes;
};

// One document per shape, each built around a good one: root element `root` with the
// attributes `attributes` (text of the form ` a="1"`, placed as written) and the children
// `children`. Where a shape needs a reference to an entity, it is in the root's first
// attribute and in the text of its children.
inline std::vector<HostileDocument> hostileDocuments(const std::string& root, const std::string& attributes,
                                                     const std::string& children, const EntityTargets& targets)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string privatePath = targets.privateFile.getFullPathName().toStdString();
    const std::string pipePath = targets.pipe.getFullPathName().toStdString();
    // The document with `reference` in a root attribute and a text of its own.
    const auto referencing = [&](const std::string& doctype, const std::string& reference) {
        return head + doctype + "\n<" + root + " name=\"" + reference + "\"" + attributes + ">" + reference + children + "</"
               + root + ">\n";
    };
    std::string laughs = "<!DOCTYPE x [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
    {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    std::string deep = head + "<" + root + attributes + ">";
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    for (int i = 0; i < 40; ++i)
        deep += "</a>";
    deep += children + "</" + root + ">\n";
    const std::string good = head + "<" + root + attributes + ">" + children + "</" + root + ">\n";
    std::string zero = good;
    zero.insert(zero.find('>', head.size()) + 1, std::string("\0\0", 2));
    std::string malformed = good;
    malformed.insert(malformed.find('>', head.size()) + 1, "\xff\xc0\x80");
    return {
        { "a self-referencing entity", referencing("<!DOCTYPE x [<!ENTITY a \"&&a;\">]>", "&a;") },
        { "a billion laughs", referencing(laughs, "&l9;") },
        { "an external entity naming a private file", referencing("<!DOCTYPE x [<!ENTITY e SYSTEM \"" + privatePath + "\">]>", "&e;") },
        { "a parameter entity naming a private file",
          referencing("<!DOCTYPE x [<!ENTITY % p SYSTEM \"" + privatePath + "\"> <!ENTITY e %p; >]>", "&e;") },
        { "a parameter entity naming a named pipe",
          referencing("<!DOCTYPE x [<!ENTITY % p SYSTEM \"" + pipePath + "\"> <!ENTITY e %p; >]>", "&e;") },
        { "a parameter entity naming /dev/zero", referencing("<!DOCTYPE x [<!ENTITY % p SYSTEM \"/dev/zero\"> <!ENTITY e %p; >]>", "&e;") },
        { "an external document type naming a named pipe", referencing("<!DOCTYPE x SYSTEM \"" + pipePath + "\">", "&e;") },
        { "an external document type alone",
          head + "<!DOCTYPE " + root + " SYSTEM \"" + privatePath + "\">\n" + good.substr(head.size()) },
        { "a document type naming only its root", head + "<!DOCTYPE " + root + ">\n" + good.substr(head.size()) },
        { "a processing instruction inside the root",
          head + "<" + root + attributes + "><?velmora x?>" + children + "</" + root + ">\n" },
        { "an undeclared entity", referencing("", "&e;") },
        { "an attribute named twice", head + "<" + root + attributes + " twice=\"1\" twice=\"2\">" + children + "</" + root + ">\n" },
        { "zero bytes", zero },
        { "bytes that are not UTF-8", malformed },
        { "elements nested 40 deep", deep },
        { "5 MB of text", head + "<" + root + attributes + " pad=\"" + std::string(5 * 1024 * 1024, 'x') + "\">" + children + "</" + root + ">\n" },
    };
}

// The text as UTF-16 after its byte-order mark, in either byte order.
inline std::string utf16Text(const std::string& utf8, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    const juce::String text = juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
    for (auto* u = text.toUTF16().getAddress(); *u != 0; ++u)
    {
        const auto unit = static_cast<juce::uint16>(*u);
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xff);
        out += bigEndian ? std::string { high, low } : std::string { low, high };
    }
    return out;
}

// The good document of hostileDocuments in forms that are unusual but well-formed: every reader
// takes each as it takes the good one.
inline std::vector<HostileDocument> unusualDocuments(const std::string& root, const std::string& attributes,
                                                     const std::string& children)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string body = "<" + root + attributes + ">" + children + "</" + root + ">\n";
    const std::string utf16Document = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + body;
    return {
        { "a byte-order mark", "\xEF\xBB\xBF" + head + body },
        { "comments and processing instructions around the root",
          head + "<!-- before -->\n<?velmora x?>\n" + body + "<!-- after -->\n<?velmora y?>\n" },
        { "CDATA and character references in its text",
          head + "<" + root + attributes + "><![CDATA[<x>&e;</x>]]>&#233;&#x1F600;" + children + "</" + root + ">\n" },
        { "a 512 KB attribute", head + "<" + root + attributes + " pad=\"" + std::string(512 * 1024, 'x') + "\">" + children
                                    + "</" + root + ">\n" },
        { "UTF-16, little-endian, declared", utf16Text(utf16Document, false) },
        { "UTF-16, big-endian, declared", utf16Text(utf16Document, true) },
    };
}

inline bool isUtf16(const std::string& bytes)
{
    return bytes.size() >= 2 && (bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0);
}

// Watches files for being opened (inotify): a reader that lets the framework resolve an entity
// opens the file the entity names.
class OpenWatch
{
public:
    explicit OpenWatch(std::initializer_list<juce::File> files) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const auto& file : files)
            if (fd >= 0 && ::inotify_add_watch(fd, file.getFullPathName().toRawUTF8(), IN_OPEN | IN_ACCESS) < 0)
            {
                ::close(fd);
                fd = -1;
            }
    }
    // The files an entity of hostileDocuments names.
    explicit OpenWatch(const EntityTargets& targets) : OpenWatch({ targets.privateFile, targets.pipe }) {}
    ~OpenWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool valid() const { return fd >= 0; }
    // True when the file was opened or read since the last call.
    bool opened()
    {
        bool any = false;
        alignas(inotify_event) char buffer[4096];
        while (::read(fd, buffer, sizeof(buffer)) > 0)
            any = true;
        return any;
    }

private:
    int fd;
};

// True when a file under the folder (at any depth) holds the text.
inline bool anyFileHolds(const juce::File& folder, const std::string& text)
{
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
    {
        if (!isPipe(entry.getFile()) && entry.getFile().getSize() < 16 * 1024 * 1024
            && entry.getFile().loadFileAsString().contains(juce::String(text)))
            return true;
    }
    return false;
}
} // namespace velmora::test
