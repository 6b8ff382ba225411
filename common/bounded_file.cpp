/*
 * Hands the reading to safe_file and turns its outcome into either a filled block or a phrase for
 * the user.
 */
#include "common/bounded_file.h"

#include "common/safe_file.h"

namespace velmora
{
bool readBoundedRegularFile(const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes, juce::String& reason)
{
    // Cleared before the first return, so a failed call leaves no bytes from an earlier one. The
    // append below also relies on it.
    bytes.reset();
    if (file.getFullPathName().isEmpty())
    {
        reason = "no file was named";
        return false;
    }
    const safe_file::Contents contents = safe_file::readRegularFile(file, maxBytes);
    switch (contents.outcome)
    {
    case safe_file::Outcome::read:
        bytes.append(contents.bytes.data(), contents.bytes.size());
        return true;
    case safe_file::Outcome::missing:
        reason = "it cannot be opened (there is no such file)";
        return false;
    case safe_file::Outcome::notRegular:
        reason = "it is not a regular file (" + contents.problem + ")";
        return false;
    case safe_file::Outcome::tooLarge:
        reason = "it is larger than " + juce::String(static_cast<juce::int64>(maxBytes)) + " bytes";
        return false;
    // Leaves the switch for the reason below, where contents.problem completes the sentence.
    case safe_file::Outcome::unreadable:
        break;
    }
    reason = "it " + contents.problem;
    return false;
}
} // namespace velmora
