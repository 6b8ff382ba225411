// The properties files (preferences, the standalone's settings): any file is read as keys or set
// aside whole under another name; the keys read, written again, read back the same; and any keys
// written (the parts after the first zero byte, in pairs) read back the same.

#include "fuzz_support.h"

#include "common/settings_file.h"
#include "common/xml_gate.h"

#include <cstring>

using namespace velmora;

namespace
{
// A key or value as the program would store it, in the characters an XML document can hold (the
// format has no way to keep the others; the writer leaves them out).
juce::String textOf(const std::string& bytes)
{
    const std::string utf8 = xml::sanitiseUtf8(bytes.data(), bytes.size());
    return xml::withXmlCharactersOnly(juce::String(juce::CharPointer_UTF8(utf8.c_str())));
}

std::string listed(const juce::StringPairArray& values)
{
    std::string out;
    for (int i = 0; i < values.size(); ++i)
        out += fuzz::shown(values.getAllKeys()[i].toStdString(), 80) + " = "
               + fuzz::shown(values.getAllValues()[i].toStdString(), 200) + "\n";
    return out;
}

// A value that is itself an XML document is kept as an element, as the framework's properties
// files keep one, and reads back as the same document in the framework's spelling (without the
// blanks around it, its comments, the line ends inside its tags): the same when both parse to
// equivalent trees. Any other value reads back as it was, byte for byte.
bool sameValue(const juce::String& written, const juce::String& read)
{
    if (written == read)
        return true;
    const xml::Document a = xml::parse(written);
    const xml::Document b = xml::parse(read);
    return a && b && a.root->isEquivalentTo(b.root.get(), false);
}

bool same(const juce::StringPairArray& a, const juce::StringPairArray& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!b.containsKey(a.getAllKeys()[i]) || !sameValue(a.getAllValues()[i], b[a.getAllKeys()[i]]))
            return false;
    return true;
}

void writtenReadsBack(const juce::StringPairArray& values, const juce::File& file, const char* property)
{
    juce::String problem;
    fuzz::check(settings_file::write(file, values, problem), "the keys can be written", problem.toStdString());
    const settings_file::Contents back = settings_file::read(file, true);
    fuzz::check(back.outcome == settings_file::Outcome::read && same(values, back.values), property,
                "written:\n" + listed(values) + "read (" + back.problem.toStdString() + "):\n" + listed(back.values)
                    + "file:\n" + fuzz::shown(settings_file::documentText(values), 2000));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::FolderCleanup cleanup;
    const juce::File folder(fuzz::privateFolder());
    const juce::File file = folder.getChildFile("Velmora.settings");
    const juce::File copy = folder.getChildFile("Written.settings");
    const std::vector<std::string> parts = fuzz::splitAtZeros(data, size, 64);

    fuzz::check(file.replaceWithData(parts[0].data(), parts[0].size()), "the input can be written");
    const settings_file::Result result = settings_file::setAsideIfDamaged(file, "The fuzzed settings");
    if (result.verdict == settings_file::Verdict::usable)
        writtenReadsBack(result.values, copy, "keys read from a file, written again, read back the same");
    else
    {
        fuzz::check(result.verdict == settings_file::Verdict::keptAside && !file.exists(),
                    "a damaged file is moved out of the way", result.problem.toStdString());
        juce::MemoryBlock kept;
        fuzz::check(result.keptAs.loadFileAsData(kept) && kept.getSize() == parts[0].size()
                        && std::memcmp(kept.getData(), parts[0].data(), parts[0].size()) == 0,
                    "a damaged file is kept whole");
        result.keptAs.deleteFile();
    }

    juce::StringPairArray values(true);
    for (size_t i = 1; i + 1 < parts.size(); i += 2)
        if (const juce::String key = textOf(parts[i]); key.isNotEmpty())
            values.set(key, textOf(parts[i + 1]));
    if (values.size() > 0)
        writtenReadsBack(values, copy, "keys written read back the same");
    return 0;
}
