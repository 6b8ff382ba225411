#pragma once
// Naming and writing preset files. A preset name never decides where a file goes: it only
// becomes the leaf name of a file inside the folder the caller chose.

#include <juce_core/juce_core.h>

#include <string_view>

namespace velmora
{
// The file for a preset name inside `folder`: the name with path separators and control
// characters replaced by "_", shortened to fit the file system's name limit, then "." and the
// extension. A variant above 1 adds " (2)", " (3)" ... after the name (shortened so that it
// still fits): the file of a name whose own file name another preset already has. File() when
// the folder is unknown or the name is empty, or when the result would not be a direct child of
// the folder.
juce::File presetFileIn(const juce::File& folder, const juce::String& name, const juce::String& extension,
                        int variant = 1);

// Whether a file of this name (a leaf, no folder) is a preset file: a name before "." and the
// extension, whose letters may be in either case (a file copied from a system that ignores case
// keeps whatever case it had there). The library's scan and every lookup of a user preset by name
// decide by this alone.
bool isPresetFileName(std::string_view fileName, std::string_view extension);
bool isPresetFileName(const juce::String& fileName, const juce::String& extension);
// The name before "." and the extension, for a file isPresetFileName takes.
juce::String presetFileStem(const juce::String& fileName, const juce::String& extension);

// True for an existing regular file. Whatever else sits under a file's name (a named pipe, a
// device) is never opened: opening a pipe with no writer blocks for good.
bool isRegularFile(const juce::File& file);

// True when both denote one file: the same path, or one existing file reached by two names
// (a name differing only in case on a file system that ignores case, a hard link).
bool denoteSameFile(const juce::File& a, const juce::File& b);

// A preset document from outside (a user file's text, a pack entry, a text handed in) through
// the XML gate: null, with the reason printed, for anything the gate refuses or that is not XML;
// the root's notes cut to their limit.
std::unique_ptr<juce::XmlElement> parseXmlWithinLimits(const juce::String& text);
std::unique_ptr<juce::XmlElement> parseXmlWithinLimits(const void* bytes, size_t size);

// A document as the text of a preset file: the framework's XML with characters beyond ASCII
// written as themselves (not as references) and CR LF line ends.
juce::String presetFileText(const juce::String& xml);

// Every line feed that does not follow a carriage return gets one.
juce::String withCrLfLineEnds(const juce::String& text);

} // namespace velmora
