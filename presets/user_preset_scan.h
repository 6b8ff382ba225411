#pragma once
// The records of the user's preset files, for the library's scan. Each file is read only as far
// as its root element's start tag, whose attributes are all a record holds; and the records are
// kept for the whole process, shared by every library in it, so that a second instance (a host's
// scan instance and then the real one, or several tracks) reads no file again. A file is read
// again only when it changed: a different size, inode, modification or status-change time.

#include "presets/preset_record.h"

#include <vector>

namespace velmora
{
// One record per entry directly inside `folder` (not in sub-folders) whose name ends in "." +
// extension and that is not a folder, in the order the folder lists them. A file that is not a
// readable preset (not a regular file, refused by the reader, larger than any preset) still gives
// a record, with empty texts, date 0 and no tags. `filePath` is set; `key` is left empty.
// `filesRead`, when given, receives how many files had to be read (not known from before).
std::vector<PresetRecord> scanUserPresetFolder(const juce::File& folder, const juce::String& extension,
                                               size_t* filesRead = nullptr);

// The record of one preset file as the scan makes it (read now, never from the shared records).
PresetRecord readUserPresetRecord(const juce::File& file);
} // namespace velmora
