#pragma once
// Files the programs and the product write, with every step checked: each write, the seek back to
// a header, the flush to disk, the close and the rename. A failure is kept with a message that
// names the file and the reason ("cannot write out.wav: No space left on device") and with the
// system's error number, so that a tool exits with an error and the product can tell the user why,
// instead of reporting a file it did not write.
//
// A file is written under a temporary name beside it, which takes the file's name only once
// everything was written: a failed or interrupted write leaves what was there. A folder is never
// replaced. What else stands under the name is the caller's rule (OutputRules): programs write
// where the user points them (a symbolic link is followed and the file it names replaced, a
// device or a pipe such as /dev/null, /dev/full or a FIFO is written in place); the product's own
// files replace the name itself, whatever stands there, and are never written in place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::platform
{
struct OutputRules
{
    enum class Destination
    {
        // Links followed, devices and pipes written in place.
        wherePathLeads,
        // The name itself replaced by a regular file: a link, a pipe or a device under it
        // included. Nothing outside the folder is reached, and nothing can block.
        nameItself
    };
    enum class Temporary
    {
        // "NAME.part-PID-N" beside the file, or a short hidden one when that would be too long.
        namedAfterTarget,
        // ".velmora-" + 16 hex digits + ".tmp", whatever the target: one shape that a later start
        // can recognise and clean (isHiddenTemporaryName).
        hidden
    };

    Destination destination = Destination::wherePathLeads;
    Temporary temporary = Temporary::namedAfterTarget;
    // The data reaches the disk before the name points at it: a full disk often shows only then.
    bool syncBeforeRename = false;
    // A new file's permissions, before the umask (a replaced file keeps its own).
    unsigned newFileMode = 0666;

    // What the command-line programs write.
    static OutputRules forPrograms() { return {}; }
    // What the product keeps or the user saves: settings, presets, packs, maps.
    static OutputRules forKeptFiles() { return { Destination::nameItself, Temporary::hidden, true, 0644 }; }
};

// Whether a file name (without its folder) has the shape of OutputRules::Temporary::hidden.
bool isHiddenTemporaryName(const std::string& leaf);

class OutputFile
{
public:
    OutputFile() = default;
    explicit OutputFile(const OutputRules& rules_) : rules(rules_) {}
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
    // The system's error number behind error() (EISDIR for a folder); 0 while nothing failed.
    int errorNumber() const { return failure; }
    const std::string& path() const { return target; }

private:
    bool openInPlace(const std::string& path, int flags);
    bool openTemporary(const std::string& destination);
    bool fail(int errorNumber);
    bool fail(int errorNumber, const std::string& reason);
    bool flushBuffer();
    void closeDescriptor();
    void forgetTemporary();

    OutputRules rules;
    std::string target;
    std::string destinationPath; // the target with its links followed, while a temporary file stands for it
    std::string temporary;
    int descriptor = -1;
    int signalSlot = -1;
    bool inPlace = false;
    std::vector<char> buffer;
    uint64_t writePosition = 0;
    std::string message;
    int failure = 0;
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
