#pragma once
// The product's own files as an attacker or an unlucky user leaves them: nested far beyond any
// parser's stack, huge, or a named pipe under the file's name. A reader that opens the pipe
// blocks until a writer comes; PipeRelease comes as that writer after a grace time, so that a
// faulty reader shows as slow instead of hanging the test run.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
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
} // namespace velmora::test
