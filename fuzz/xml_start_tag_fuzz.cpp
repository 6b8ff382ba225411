// The root's start tag as the library scan reads it, without a tree, against the tree the
// loader reads: for every document the gate takes, the start tag reads with the same root name
// and the same attributes. Text with a UTF-16 byte-order mark is left out: the scan hands that to
// the gate itself. (The preset files' target checks the scan itself, file by file.)

#include "fuzz_support.h"

#include "common/xml_gate.h"
#include "common/xml_start_tag.h"

using namespace velmora;

namespace
{
// The attributes the scan asks for, and short names the fuzzer makes often.
constexpr const char* kWanted[] = { "name", "notes", "date", "author", "tags", "a", "b", "version" };

xml::StartTag scan(const std::string& bytes)
{
    return xml::readRootStartTag(bytes.data(), bytes.size(),
                                 { kWanted[0], kWanted[1], kWanted[2], kWanted[3], kWanted[4], kWanted[5], kWanted[6],
                                   kWanted[7] });
}

std::string listed(const xml::StartTag& tag)
{
    std::string out = tag.tagName.toStdString();
    for (size_t i = 0; i < tag.values.size(); ++i)
        if (tag.present[i])
            out += std::string(" ") + kWanted[i] + "=\"" + tag.values[i].toStdString() + "\"";
    return out;
}

std::string loaded(const juce::XmlElement& root)
{
    std::string out = root.getTagName().toStdString();
    for (const char* name : kWanted)
        if (root.hasAttribute(name))
            out += std::string(" ") + name + "=\"" + root.getStringAttribute(name).toStdString() + "\"";
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const xml::StartTag tag = scan(bytes);
    fuzz::check(tag.values.size() == std::size(kWanted) || !tag.wasRead(), "a read tag has one value per name asked");
    fuzz::check(tag.outcome != xml::StartTag::Outcome::refused || tag.problem.isNotEmpty(), "a refusal has a reason");

    if (size >= 2 && ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff)))
        return 0;
    const xml::Document whole = xml::parse(bytes);
    if (!whole)
        return 0;
    fuzz::check(tag.wasRead(), "the scan reads the start tag of every document the gate takes",
                tag.problem.toStdString() + "\n" + fuzz::shown(bytes));
    fuzz::check(listed(tag) == loaded(*whole.root), "the scan lists the root and attributes the loader reads",
                "scan:   " + fuzz::shown(listed(tag)) + "\nloader: " + fuzz::shown(loaded(*whole.root)) + "\ninput:  "
                    + fuzz::shown(bytes));
    return 0;
}
