#pragma once
// Naming and writing preset files. A preset name never decides where a file goes: it only
// becomes the leaf name of a file inside the folder the caller chose.

#include <juce_core/juce_core.h>

namespace velmora
{
// The file for a preset name inside `folder`: the name with path separators and control
// characters replaced by "_", shortened to fit the file system's name limit, then "." and the
// extension. File() when the folder is unknown or the name is empty, or when the result would
// not be a direct child of the folder.
juce::File presetFileIn(const juce::File& folder, const juce::String& name, const juce::String& extension);

// True when both denote one file: the same path, or one existing file reached by two names
// (a name differing only in case on a file system that ignores case, a hard link).
bool denoteSameFile(const juce::File& a, const juce::File& b);

// False when the text's elements nest deeper than any of our documents plausibly could,
// judged by a scan without recursion. The XML parser recurses once per level (so do the element
// tree's copy and destructor) and must never see such text.
bool xmlNestingWithin(const juce::String& text);

// juce::parseXML for outside input: null for text that is not XML or nests too deeply.
std::unique_ptr<juce::XmlElement> parseXmlWithinLimits(const juce::String& text);

// Every line feed that does not follow a carriage return gets one.
juce::String withCrLfLineEnds(const juce::String& text);

// Writes the bytes to a new temporary file beside `target` and renames it over the target, so
// the target holds either its old or its complete new content. False (temporary file removed)
// when anything fails; a folder at the target's path is never replaced.
bool replaceFileContent(const juce::File& target, const void* data, size_t numBytes);
bool replaceFileContent(const juce::File& target, const juce::String& utf8Text);
} // namespace velmora
