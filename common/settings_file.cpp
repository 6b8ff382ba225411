#include "common/settings_file.h"

#include "common/safe_file.h"
#include "common/string_fold.h"
#include "common/xml_gate.h"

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
// The framework's properties format.
const char* const kFileTag = "PROPERTIES";
const char* const kValueTag = "VALUE";
const char* const kNameAttribute = "name";
const char* const kValueAttribute = "val";

// Characters as the framework's writer escapes them: these stand as they are, the markup
// characters by name, every other by number (line breaks too, within an attribute).
bool standsAsItIs(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || (c > 0 && c < 0x80 && std::strchr(" .,;:-()_+=?!$#@[]/|*%~{}'\\", static_cast<int>(c)) != nullptr);
}

void appendEscaped(juce::MemoryOutputStream& out, const juce::String& text, bool inAttribute)
{
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        if (standsAsItIs(c))
            out << static_cast<char>(c);
        else if (c == '&')
            out << "&amp;";
        else if (c == '"')
            out << "&quot;";
        else if (c == '>')
            out << "&gt;";
        else if (c == '<')
            out << "&lt;";
        else if ((c == '\n' || c == '\r') && !inAttribute)
            out << static_cast<char>(c);
        else
            out << "&#" << static_cast<int>(c) << ';';
    }
}

// An element as one line of text, as the framework's single-line format gives it where that
// works: the framework's own writer breaks lines it was told not to write (an element after
// text, with long attributes or elements of its own, writes a null line ending), so a stored
// value is never turned back into text by it.
void appendSingleLine(juce::MemoryOutputStream& out, const juce::XmlElement& e)
{
    if (e.isTextElement())
    {
        appendEscaped(out, e.getText(), false);
        return;
    }
    out << '<' << e.getTagName();
    for (int i = 0; i < e.getNumAttributes(); ++i)
    {
        out << ' ' << e.getAttributeName(i) << "=\"";
        appendEscaped(out, e.getAttributeValue(i), true);
        out << '"';
    }
    if (e.getFirstChildElement() == nullptr)
    {
        out << "/>";
        return;
    }
    out << '>';
    for (const auto* child = e.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        appendSingleLine(out, *child);
    out << "</" << e.getTagName() << '>';
}

juce::String singleLineText(const juce::XmlElement& e)
{
    juce::MemoryOutputStream out;
    appendSingleLine(out, e);
    return out.toUTF8();
}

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

Contents read(const juce::File& file, bool ignoreCaseOfKeys)
{
    Contents c;
    c.values = juce::StringPairArray(ignoreCaseOfKeys);
    const safe_file::Contents bytes = safe_file::readRegularFile(file, kMaxBytes);
    if (bytes.outcome == safe_file::Outcome::missing)
        return c;
    c.outcome = Outcome::damaged;
    if (!bytes.wasRead())
    {
        c.problem = bytes.problem;
        return c;
    }
    if (bytes.bytes.empty())
    {
        c.problem = "empty";
        return c;
    }
    xml::Limits limits;
    limits.maxBytes = kMaxBytes;
    const xml::Document document = xml::parse(bytes.bytes, limits);
    if (!document)
    {
        c.problem = document.problem;
        return c;
    }
    if (!fold::isTagName(*document.root, kFileTag))
    {
        c.problem = "not a properties document";
        return c;
    }
    if (const int keys = document.root->getNumChildElements(); keys > kMaxKeys)
    {
        c.problem = juce::String(keys) + " keys, more than " + juce::String(kMaxKeys);
        return c;
    }
    // As the framework's properties file reads its XML form.
    for (const auto* e : document.root->getChildIterator())
    {
        if (!fold::isTagName(*e, kValueTag))
            continue;
        const juce::String name = e->getStringAttribute(kNameAttribute);
        if (name.isEmpty())
            continue;
        // A key the file names twice, in two letter cases, is one key: the framework's own
        // pairing of them would follow the locale.
        const juce::String key = ignoreCaseOfKeys ? fold::storedKey(c.values, name) : name;
        c.values.set(key, e->getFirstChildElement() != nullptr ? singleLineText(*e->getFirstChildElement())
                                                               : e->getStringAttribute(kValueAttribute));
    }
    c.outcome = Outcome::read;
    return c;
}

juce::String problemWith(const juce::File& file)
{
    return read(file, true).problem;
}

std::string documentText(const juce::StringPairArray& values)
{
    juce::XmlElement doc(kFileTag);
    const auto& keys = values.getAllKeys();
    const auto& texts = values.getAllValues();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement(kValueTag);
        e->setAttribute(kNameAttribute, xml::withXmlCharactersOnly(keys[i]));
        // A value that is an XML document is kept as an element, as the framework does; whether
        // it is one is the gate's to say, so that no value is ever parsed around it.
        const juce::String text = xml::withXmlCharactersOnly(texts[i]);
        xml::Document value = xml::parse(text);
        if (value)
            e->addChildElement(value.root.release());
        else
            e->setAttribute(kValueAttribute, text);
    }
    // As the framework writes it, less what no reader would take back.
    return xml::writtenText(doc, {}, xml::Form::asciiReferences);
}

bool write(const juce::File& file, const juce::StringPairArray& values, juce::String& problem)
{
    // A folder that cannot be made shows in the write's own reason.
    file.getParentDirectory().createDirectory();
    const std::string text = documentText(values);
    const auto written = safe_file::replaceContent(file, text.data(), text.size());
    problem = written.problem;
    return written.ok;
}

Result setAsideIfDamaged(const juce::File& file, const juce::String& what, bool ignoreCaseOfKeys)
{
    Result r;
    r.values = juce::StringPairArray(ignoreCaseOfKeys);
    // A folder under the name is no damaged file and holds nothing to keep: nothing is read from
    // it and writing it fails, which the writer reports.
    if (file.isDirectory())
        return r;
    Contents contents = read(file, ignoreCaseOfKeys);
    if (contents.outcome != Outcome::damaged)
    {
        r.values = std::move(contents.values);
        return r;
    }
    r.problem = contents.problem;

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
