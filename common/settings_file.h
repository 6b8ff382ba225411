#pragma once
// A properties file (the preferences, the standalone settings) in the framework's XML properties
// format, read and written by us: read once, through the XML gate, from the bytes of a regular
// file; written whole through safe_file::replaceContent. The framework's own properties reader
// must never see the file: it opens whatever is under the name (a named pipe blocks it for
// good), reads any size, resolves entities against the file's folder and opens the files they
// name. A file that is not a sane properties document is kept beside itself under
// "<name>.damaged-<time>" and the program starts from defaults, saying so once.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace velmora::settings_file
{
// Far above any file the program writes (a few kilobytes) and small enough to read at once.
inline constexpr size_t kMaxBytes = 1024 * 1024;
// Keys of one file; our own hold a few dozen.
inline constexpr int kMaxKeys = 4096;
// A temporary file this much older than now belongs to no save in progress.
inline constexpr double kStaleTemporarySeconds = 10.0;

enum class Outcome
{
    missing, // nothing under the name: no keys
    read,    // a sane properties document: its keys
    damaged  // anything else: `problem` says why
};

struct Contents
{
    Outcome outcome = Outcome::missing;
    juce::StringPairArray values;
    juce::String problem;
};

// The file's keys, each value as the framework's properties file gives it (an XML value as its
// single-line text, written by us: the framework's writer can fail on it). Sane: a regular file of at most kMaxBytes that the XML gate takes, with a
// PROPERTIES root and at most kMaxKeys keys.
Contents read(const juce::File& file, bool ignoreCaseOfKeys);

// Why the file must not be read, or empty when it is absent or sane.
juce::String problemWith(const juce::File& file);

// The document text of the keys, byte for byte as the framework writes a properties file: a
// value that is itself an XML document (one the gate takes) is stored as an element, any other
// as the "val" attribute. Characters no XML document can hold (control characters other than
// tab and line breaks, U+FFFE, U+FFFF) are left out of keys and values, so that what is written
// reads back.
std::string documentText(const juce::StringPairArray& values);

// Writes the keys as one step (the file holds its old or its whole new content). False with
// the reason when it could not.
bool write(const juce::File& file, const juce::StringPairArray& values, juce::String& problem);

enum class Verdict
{
    usable,   // absent, or sane: `values` holds its keys
    keptAside, // damaged, moved to keptAs; the name is free for a fresh file
    untouchable // damaged and could not be moved: neither read it nor write over it
};

struct Result
{
    Verdict verdict = Verdict::usable;
    juce::File keptAs;
    juce::String problem;
    juce::StringPairArray values; // the keys read, when usable
};

// Reads the file; when it is damaged (a folder is left where it is, as usable with no keys:
// writing it fails), renames it to "<name>.damaged-<UTC time>" beside itself and prints one
// line saying so (`what` names the file for people: "The preferences"). Nothing is copied or
// rewritten: the damaged file stays whole under its new name. The keys come from the same
// bytes that were judged.
Result setAsideIfDamaged(const juce::File& file, const juce::String& what, bool ignoreCaseOfKeys = true);
} // namespace velmora::settings_file
