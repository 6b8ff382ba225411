#pragma once
// The records of the user's preset files, for the library's scan. Each file is read only as far
// as its root element's start tag, whose attributes are all a record holds; and the records are
// kept for the whole process, shared by every library in it, so that a second instance (a host's
// scan instance and then the real one, or several tracks) reads no file again. A file is read
// again only when it changed: a different size, inode, modification or status-change time.

#include "presets/preset_record.h"

#include <optional>
#include <vector>

namespace velmora
{
// A file with a preset's name that the scan leaves out of the library, and why, as a phrase
// ("permission denied", "a named pipe", "it is empty").
struct UnlistedPresetFile
{
    juce::String filePath;
    juce::String problem;
};

// One record per preset file directly inside `folder` (not in sub-folders; a file name as
// isPresetFileName takes it), in the order the folder lists them. A document without a name (or
// with one of blanks only) is listed under its file name without the extension. A file that
// cannot be read as a preset (not a regular file, a link that leads nowhere, no permission,
// empty, refused by the reader, larger than any preset) gives no record: it goes into `unlisted`
// when given, and a line on standard output names it and says why, once until the reason
// changes. Folders are skipped. `filePath` is set; `key` is left empty. `filesRead`, when given,
// receives how many files had to be read (not known from before).
std::vector<PresetRecord> scanUserPresetFolder(const juce::File& folder, const juce::String& extension,
                                               size_t* filesRead = nullptr,
                                               std::vector<UnlistedPresetFile>* unlisted = nullptr);

// The record of one preset file as the scan makes it (read now, never from the shared records),
// or nothing, with `problem` (when given) saying why, for a file the scan leaves out.
std::optional<PresetRecord> readUserPresetRecord(const juce::File& file, const juce::String& extension,
                                                 juce::String* problem = nullptr);
} // namespace velmora
