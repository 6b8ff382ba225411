#include "common/settings_file.h"

#include "common/safe_file.h"
#include "common/xml_limits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace velmora::settings_file
{
namespace
{
juce::String timeStamp()
{
    // UTC, so that the names sort by time wherever the user is.
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &utc);
    return text;
}
} // namespace

juce::String problemWith(const juce::File& file)
{
    const auto contents = safe_file::readRegularFile(file, kMaxBytes);
    if (contents.outcome == safe_file::Outcome::missing)
        return {};
    if (!contents.wasRead())
        return contents.problem;
    if (contents.bytes.empty())
        return "empty";
    const juce::String text = safe_file::textOf(contents.bytes);
    if (const auto shape = xml::documentShapeProblem(text); shape.isNotEmpty())
        return shape;
    const auto document = juce::parseXML(text);
    if (document == nullptr)
        return "not XML";
    if (!document->hasTagName("PROPERTIES"))
        return "not a properties document";
    if (const int keys = document->getNumChildElements(); keys > kMaxKeys)
        return juce::String(keys) + " keys, more than " + juce::String(kMaxKeys);
    return {};
}

Result setAsideIfDamaged(const juce::File& file, const juce::String& what)
{
    Result r;
    // A folder under the name is no damaged file and holds nothing to keep: the framework reads
    // nothing from it and fails to write it, which the writer reports.
    if (file.isDirectory())
        return r;
    r.problem = problemWith(file);
    if (r.problem.isEmpty())
        return r;

    const juce::String base = file.getFullPathName() + ".damaged-" + timeStamp();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const juce::File candidate(attempt == 0 ? base : base + "-" + juce::String(attempt));
        // No-replace: an earlier kept copy is never overwritten.
        const char* from = file.getFullPathName().toRawUTF8();
        const char* to = candidate.getFullPathName().toRawUTF8();
        int renamed = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL)
        {
            // A file system without the no-replace flag: the same, checked by hand.
            struct stat existing {};
            if (::lstat(to, &existing) == 0)
                errno = EEXIST;
            else
                renamed = ::rename(from, to);
        }
        if (renamed == 0)
        {
            r.verdict = Verdict::keptAside;
            r.keptAs = candidate;
            std::printf("%s file %s was damaged (%s): kept as %s; starting with defaults\n", what.toRawUTF8(),
                        file.getFullPathName().toRawUTF8(), r.problem.toRawUTF8(), candidate.getFileName().toRawUTF8());
            std::fflush(stdout);
            return r;
        }
        if (errno == ENOENT)
        {
            // Another instance set it aside meanwhile (or it went): nothing left to read.
            r.verdict = Verdict::usable;
            r.problem = {};
            return r;
        }
        if (errno != EEXIST)
            break;
    }
    r.verdict = Verdict::untouchable;
    std::printf("%s file %s is damaged (%s) and could not be kept aside (%s): it is neither read nor written; "
                "starting with defaults\n",
                what.toRawUTF8(), file.getFullPathName().toRawUTF8(), r.problem.toRawUTF8(), std::strerror(errno));
    std::fflush(stdout);
    return r;
}
} // namespace velmora::settings_file
