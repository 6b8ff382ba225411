#pragma once
// Reading the product's own files (settings, preferences, the notifications cache) as input that
// may be anything: a named pipe or a device under the expected name must never block or be read,
// and a file of any size is read only up to a bound. Every reader of those files goes through
// readRegularFile instead of opening the path itself.
//
// Writing every file the product keeps or the user asks for (presets, settings, packs, maps, the
// notifications cache): replaceContent writes beside the target and renames over it, so a
// failure leaves the old file whole, and says why it failed in words the user can act on ("the
// disk is full", "the folder is read-only"), for the editor to show.

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace velmora::safe_file
{
enum class Outcome
{
    read,       // bytes holds the whole file
    missing,    // nothing under the name
    notRegular, // a folder, a named pipe, a device, a socket
    tooLarge,   // larger than the bound
    unreadable  // no permission, or an error while reading
};

struct Contents
{
    Outcome outcome = Outcome::missing;
    std::string bytes;
    // Why it was not read, for a diagnostic ("a named pipe", "2000000 bytes, more than 1048576").
    juce::String problem;

    bool wasRead() const { return outcome == Outcome::read; }
};

// What a file that is not a regular file is, for a diagnostic ("a named pipe", "a device").
juce::String kindOf(mode_t mode);

// The whole content of a regular file (a symbolic link to one counts) of at most maxBytes. The
// kind of the file is checked before it is opened and again on the opened descriptor, which is
// opened non-blocking, so that nothing but a regular file is ever read and nothing blocks.
Contents readRegularFile(const juce::File& file, size_t maxBytes);

// The bytes as text: UTF-16 with a byte-order mark, else UTF-8 with every malformed byte read
// as '?'.
juce::String textOf(const std::string& bytes);

struct WriteResult
{
    bool ok = false;
    // Why it failed, as a phrase for the user ("the disk is full"); empty when it worked.
    juce::String problem;

    explicit operator bool() const { return ok; }
};

// Replaces the target's content as one step: the bytes go to a new hidden file beside it
// (".velmora-" + random hex + ".tmp"), every write, the flush to disk and the close
// are checked, and only then is it renamed over the target, which therefore holds either its
// old or its whole new content. A folder under the name is never replaced; a link, a pipe or a
// device under it is replaced, never written through or into. On failure the temporary file is
// removed and the result says why.
WriteResult replaceContent(const juce::File& target, const void* data, size_t numBytes);
// The text as UTF-8, without a byte-order mark.
WriteResult replaceContent(const juce::File& target, const juce::String& text);

// Removes a file (not a folder); one already gone counts as removed.
WriteResult removeFile(const juce::File& file);

// A copy of a regular file of at most maxBytes, written as replaceContent writes.
WriteResult copyFile(const juce::File& source, const juce::File& target, size_t maxBytes);

// The reason for a failed write or removal, from the system's error number.
juce::String describeWriteError(int error);

// A reason phrase as a sentence for an alert: its first letter capitalised and a full stop.
juce::String sentenceOf(const juce::String& phrase);

// Removes the temporary files that interrupted saves of the target left beside it: this
// program's own ("." name "-" hex ".tmp", and ".velmora-" hex ".tmp" of checked writes that do
// not name their target) and the framework's ("<stem>_temp" hex "<ext>"), all
// only when they are regular files older than minAgeSeconds (younger ones may belong to a save
// in progress in another process). Returns how many were removed.
int removeStaleTemporaries(const juce::File& target, double minAgeSeconds);
} // namespace velmora::safe_file
