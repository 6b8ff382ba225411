#pragma once
// A properties file (the preferences, the standalone settings) checked before the framework's
// reader sees it. That reader opens whatever is under the name (a named pipe blocks it for good),
// reads any size, recurses once per level of XML nesting and adds keys one linear search at a
// time. A file that is not a sane properties document is kept beside itself under
// "<name>.damaged-<time>" and the program starts from defaults, saying so once.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace velmora::settings_file
{
// Far above any file the program writes (a few kilobytes) and small enough to read at once.
inline constexpr size_t kMaxBytes = 1024 * 1024;
// Keys of one file; our own hold a few dozen.
inline constexpr int kMaxKeys = 4096;

// Why the file must not be read, or empty when it is absent or a sane properties document: a
// regular file of at most kMaxBytes, within the XML bounds, parsed with a PROPERTIES root and at
// most kMaxKeys keys.
juce::String problemWith(const juce::File& file);

enum class Verdict
{
    usable,   // absent, or sane: the framework may read it
    keptAside, // damaged, moved to keptAs; the name is free for a fresh file
    untouchable // damaged and could not be moved: neither read it nor write over it
};

struct Result
{
    Verdict verdict = Verdict::usable;
    juce::File keptAs;
    juce::String problem;
};

// Checks the file; when it is damaged (a folder is left where it is, as usable: nothing is
// read from it and writing it fails), renames it to "<name>.damaged-<UTC time>" beside itself
// and prints one line saying so (`what` names the file for people: "The preferences"). Nothing is
// copied or rewritten: the damaged file stays whole under its new name.
Result setAsideIfDamaged(const juce::File& file, const juce::String& what);
} // namespace velmora::settings_file
