// The XML gate: any bytes give a tree or a reason, and what it takes it takes the same way by
// every entry (bytes, decoded text, the root's start tag alone); a tree it took, written by the
// framework (and as a preset file writes it), reads back the same.

#include "fuzz_support.h"

#include "common/xml_gate.h"

using namespace velmora;

namespace
{
std::string attributesOf(const juce::XmlElement& e)
{
    std::string out = e.getTagName().toStdString();
    for (int i = 0; i < e.getNumAttributes(); ++i)
        out += " " + e.getAttributeName(i).toStdString() + "=\"" + e.getAttributeValue(i).toStdString() + "\"";
    return out;
}

bool sameStartTag(const juce::XmlElement& a, const juce::XmlElement& b)
{
    return attributesOf(a) == attributesOf(b);
}

// The tree as text that a writer keeps: names, attributes in order, and the text between
// elements with adjacent pieces joined (a CDATA section and the text after it are one text to a
// reader) and the blanks at their ends left out (the writer indents). A carriage return in a text
// (from a CDATA section or a reference) is written raw, and read back as a line end: our documents
// hold no text, so text is compared with line ends as a line feed.
std::string shape(const juce::XmlElement& e)
{
    std::string out = "<" + attributesOf(e) + ">";
    std::string text;
    const auto flush = [&] {
        const juce::String trimmed = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))
                                          .replace("\r\n", "\n")
                                          .replaceCharacter('\r', '\n')
                                          .trim();
        if (trimmed.isNotEmpty())
            out += "[" + trimmed.toStdString() + "]";
        text.clear();
    };
    for (const auto* child : e.getChildIterator())
    {
        if (child->isTextElement())
        {
            text += child->getText().toStdString();
            continue;
        }
        flush();
        out += shape(*child);
    }
    flush();
    return out + "</>";
}

void readsBack(const juce::XmlElement& root, const std::string& written, const char* property)
{
    const xml::Document again = xml::parse(written);
    fuzz::check(again && shape(*again.root) == shape(root), property,
                again ? fuzz::shown(shape(root)) + "\nread back as\n" + fuzz::shown(shape(*again.root))
                      : again.problem.toStdString() + "\n" + fuzz::shown(written));
}

bool mentionsUtf16(const std::string& text)
{
    const std::string folded = juce::String::fromUTF8(text.data(), static_cast<int>(text.size())).toLowerCase().toStdString();
    return folded.find("16") != std::string::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const xml::Document whole = xml::parse(bytes);
    fuzz::check(whole ? whole.problem.isEmpty() : whole.problem.isNotEmpty(), "a refusal has a reason, a tree none");

    // Text already decoded takes the same way, but for a declared UTF-16 (which names the bytes
    // the text came from).
    if (juce::CharPointer_UTF8::isValidString(bytes.data(), static_cast<int>(bytes.size()))
        && bytes.find('\0') == std::string::npos && !mentionsUtf16(bytes))
    {
        const xml::Document decoded = xml::parse(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));
        fuzz::check(static_cast<bool>(decoded) == static_cast<bool>(whole)
                        && (!whole || shape(*decoded.root) == shape(*whole.root)),
                    "the bytes and the decoded text read the same",
                    (whole ? std::string("bytes read; text: ") + decoded.problem.toStdString()
                           : "text read; bytes: " + whole.problem.toStdString()));
    }

    if (!whole)
        return 0;
    fuzz::check(xml::checkBytes(bytes.data(), bytes.size()).isEmpty(), "the check alone passes what the gate reads");

    const xml::Document head = xml::parse(bytes, {}, xml::Extent::rootStartTag);
    fuzz::check(head && sameStartTag(*head.root, *whole.root), "the root's start tag alone reads as in the whole tree",
                head ? attributesOf(*head.root) + "\nagainst\n" + attributesOf(*whole.root) : head.problem.toStdString());

    const std::string written = whole.root->toString().toStdString();
    readsBack(*whole.root, written, "the framework's text of a tree read reads back the same");
    readsBack(*whole.root, xml::withPlainUnicode(written.data(), written.size()),
              "the text with plain characters beyond ASCII reads back the same");
    return 0;
}
