#pragma once
// Files the programs write, with every step checked: each write, the seek back to a header, the
// close and the rename. A failure is kept with a message that names the file and the reason
// ("cannot write out.wav: No space left on device"), so that a tool exits with an error instead
// of reporting a file it did not write.
//
// A regular file (or a new name) is written under a temporary name beside it, which takes the
// file's name only once everything was written: a failed or interrupted write leaves what was
// there. A symbolic link is followed: the file it names is replaced and the link stays. A device
// or a pipe (/dev/null, /dev/full, a FIFO) is written in place. A folder is never replaced.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::platform
{
class OutputFile
{
public:
    OutputFile() = default;
    // An open file that was not committed is discarded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with error() set when the file cannot be written (no such folder, a folder by that
    // name, no permission, too many links).
    bool open(const std::string& path);
    // False with error() set; after a failure every later call fails too.
    bool write(const void* data, size_t size);
    // Moves the write position (to go back to a header). False where the file cannot go back (a
    // pipe), which is no error: error() stays empty then.
    bool seek(uint64_t position);
    uint64_t position() const { return writePosition; }
    // Writes what is buffered, closes, and gives a temporary file the target's name. False with
    // error() set; the temporary file is then removed.
    bool commit();
    // Closes without keeping anything written under a temporary name.
    void discard();

    bool isOpen() const { return descriptor >= 0; }
    bool failed() const { return !message.empty(); }
    bool writesInPlace() const { return inPlace; }
    // "cannot write PATH: reason", with PATH as it was given.
    const std::string& error() const { return message; }
    const std::string& path() const { return target; }

private:
    bool openInPlace(const std::string& path, int flags);
    bool fail(int errorNumber);
    bool fail(const std::string& reason);
    bool flushBuffer();
    void closeDescriptor();
    void forgetTemporary();

    std::string target;
    std::string destinationPath; // the target with its links followed, while a temporary file stands for it
    std::string temporary;
    int descriptor = -1;
    int signalSlot = -1;
    bool inPlace = false;
    std::vector<char> buffer;
    uint64_t writePosition = 0;
    std::string message;
};

// The bytes as the whole content of the file at `path`, through OutputFile. False with `error`.
bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string& error);

// From here on, SIGINT, SIGTERM and SIGHUP first remove the temporary files of the OutputFiles
// still open (and what removeOnSignal names), then end the process as the signal would have.
// Installs process-wide handlers: for programs, never for a plug-in. A signal the process
// ignores, or handles itself, is left as it is.
void removePartialFilesOnSignal();

// While registered, `path` (a file, or a folder with all it holds) is removed by those handlers.
// Returns the handle for forgetOnSignal; -1 when no more can be registered.
int removeOnSignal(const std::string& path);
void forgetOnSignal(int handle);
} // namespace velmora::platform
