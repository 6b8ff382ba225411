#include "lookandfeel/reading_order.h"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace velmora
{
namespace
{
// The one FriBidi call we make, declared here so that the build needs no development package.
// It reorders a line and, in the same pass, joins Arabic letters and mirrors brackets.
using FriBidiChar = std::uint32_t;
using FriBidiStrIndex = int;
using FriBidiParType = std::uint32_t;
using FriBidiLevel = signed char;
using LogicalToVisual = FriBidiLevel (*)(const FriBidiChar* text, FriBidiStrIndex length, FriBidiParType* direction,
                                         FriBidiChar* visual, FriBidiStrIndex* logicalToVisual,
                                         FriBidiStrIndex* visualToLogical, FriBidiLevel* levels);
constexpr FriBidiParType kDirectionOfFirstStrongLetter = 0x40; // FRIBIDI_PAR_ON
constexpr FriBidiParType kRightToLeft = 0x1;                   // FRIBIDI_MASK_RTL, in the direction found
constexpr FriBidiParType kParagraphLeftToRight = 0x110;        // FRIBIDI_PAR_LTR
constexpr FriBidiParType kParagraphRightToLeft = 0x111;        // FRIBIDI_PAR_RTL

std::mutex friBidiLock;
bool friBidiTried = false;
LogicalToVisual logicalToVisual = nullptr;

LogicalToVisual openFriBidi(const std::string& file)
{
    // Never closed: other code in the process (a host's toolkit) may share the library.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    return reinterpret_cast<LogicalToVisual>(dlsym(library, "fribidi_log2vis"));
}

LogicalToVisual friBidi()
{
    const std::lock_guard<std::mutex> hold(friBidiLock);
    if (!friBidiTried)
    {
        friBidiTried = true;
        logicalToVisual = openFriBidi(kFriBidiLibrary);
    }
    return logicalToVisual;
}

// Letters of the right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko and their
// presentation forms; those beyond the first plane) and the controls that set a direction.
bool ordersText(juce::juce_wchar c) noexcept
{
    return (c >= 0x0590 && c <= 0x08ff) || c == 0x200f || (c >= 0x202a && c <= 0x202e)
           || (c >= 0x2066 && c <= 0x2069) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfefe)
           || (c >= 0x10800 && c <= 0x10fff) || (c >= 0x1e800 && c <= 0x1efff);
}

// The line in drawing order, and whether it reads from right to left. Its direction is that of
// its first strong letter unless `paragraph` sets it (a line of a paragraph broken into lines
// reads as the paragraph does, whatever letter it starts with).
juce::String orderLine(const juce::String& line, bool& rightToLeft,
                       FriBidiParType paragraph = kDirectionOfFirstStrongLetter)
{
    rightToLeft = paragraph == kParagraphRightToLeft;
    if (!rightToLeft && !needsReadingOrder(line))
        return line;
    const LogicalToVisual order = friBidi();
    if (order == nullptr)
        return line;

    std::vector<FriBidiChar> logical;
    for (auto t = line.getCharPointer(); !t.isEmpty();)
        logical.push_back(static_cast<FriBidiChar>(t.getAndAdvance()));
    std::vector<FriBidiChar> visual(logical.size() + 1, 0);
    FriBidiParType direction = paragraph;
    if (order(logical.data(), static_cast<FriBidiStrIndex>(logical.size()), &direction, visual.data(), nullptr,
              nullptr, nullptr)
        == 0)
        return line; // the library could not allocate: the line as it stands still reads
    rightToLeft = (direction & kRightToLeft) != 0;
    const auto* drawn = reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(visual.data());
    return juce::String(juce::CharPointer_UTF32(drawn));
}

bool hasLineBreak(const juce::String& text) { return text.containsAnyOf("\r\n"); }

// Each line in drawing order, the line breaks where they were.
juce::String linesInDrawingOrder(const juce::String& text)
{
    juce::String result;
    auto start = text.getCharPointer();
    for (auto t = start;;)
    {
        const auto end = t;
        const auto c = t.getAndAdvance();
        if (c == 0 || c == '\n' || c == '\r')
        {
            result << toDrawingOrder(juce::String(start, end));
            if (c == 0)
                break;
            result << juce::String::charToString(c);
            start = t;
        }
    }
    return result;
}

juce::String inDrawingOrder(const juce::String& text)
{
    return hasLineBreak(text) ? linesInDrawingOrder(text) : toDrawingOrder(text);
}

// The longest beginning of the line that, followed by an ellipsis, is narrower than `room`, in
// drawing order: a long name keeps its first words, whichever way it reads.
juce::String shortenedToFit(const juce::String& line, const juce::Font& font, float room,
                            FriBidiParType paragraph = kDirectionOfFirstStrongLetter)
{
    const auto beginning = [&line, paragraph](int characters) {
        bool rightToLeft = false;
        return orderLine(line.substring(0, characters).trimEnd() + juce::String::charToString(0x2026), rightToLeft,
                         paragraph);
    };
    int fits = 0, tooLong = line.length();
    while (tooLong - fits > 1)
    {
        const int middle = fits + (tooLong - fits) / 2;
        if (font.getStringWidthFloat(beginning(middle)) < room)
            fits = middle;
        else
            tooLong = middle;
    }
    return beginning(fits);
}

// Text that draws as it stands: nothing in it is ordered, or nothing can order it.
bool drawsAsItStands(const juce::String& text) { return !needsReadingOrder(text) || friBidi() == nullptr; }

// A paragraph broken into lines narrower than `room` where it has spaces, in reading order: each
// line takes the words that follow the line before's (JUCE breaks the drawn order, which puts the
// end of a right-to-left name on the first line and its beginning on the next). A word wider
// than the room has a line of its own. The lines are ordered one by one, in the paragraph's
// direction.
struct BrokenParagraph
{
    juce::StringArray lines; // as stored, not yet ordered
    FriBidiParType direction = kParagraphLeftToRight;

    juce::String drawn(int line) const
    {
        bool rightToLeft = false;
        return orderLine(lines[line], rightToLeft, direction);
    }
};

BrokenParagraph breakIntoLines(const juce::String& paragraph, const juce::Font& font, float room)
{
    BrokenParagraph broken;
    bool rightToLeft = false;
    const juce::String whole = orderLine(paragraph.trim(), rightToLeft);
    broken.direction = rightToLeft ? kParagraphRightToLeft : kParagraphLeftToRight;
    // JUCE breaks a line whose glyphs reach the room's edge: the lines stay clear of it.
    const float usable = room - 0.01f;
    if (font.getStringWidthFloat(whole) < usable)
    {
        broken.lines.add(paragraph.trim());
        return broken;
    }
    juce::StringArray words;
    words.addTokens(paragraph, " ", {});
    words.removeEmptyStrings();
    juce::String line;
    for (const auto& word : words)
    {
        const juce::String longer = line.isEmpty() ? word : line + " " + word;
        bool ignored = false;
        if (line.isNotEmpty() && font.getStringWidthFloat(orderLine(longer, ignored, broken.direction)) >= usable)
        {
            broken.lines.add(line);
            line = word;
        }
        else
            line = longer;
    }
    if (line.isNotEmpty() || broken.lines.isEmpty())
        broken.lines.add(line);
    return broken;
}

// Each paragraph of the text broken into lines and put in drawing order, the lines joined by
// line breaks, which JUCE keeps.
juce::String brokenInDrawingOrder(const juce::String& text, const juce::Font& font, float room)
{
    juce::StringArray paragraphs;
    paragraphs.addLines(text);
    juce::StringArray drawn;
    for (const auto& paragraph : paragraphs)
    {
        const BrokenParagraph broken = breakIntoLines(paragraph, font, room);
        for (int i = 0; i < broken.lines.size(); ++i)
            drawn.add(broken.drawn(i));
    }
    return drawn.joinIntoString("\n");
}
} // namespace

bool needsReadingOrder(const juce::String& text) noexcept
{
    // Every character from U+0590 on is written with a first byte from 0xd6 on (continuation
    // bytes are below it): text without such a byte has nothing to order.
    const char* bytes = text.getCharPointer().getAddress();
    while (*bytes != 0 && static_cast<unsigned char>(*bytes) < 0xd6)
        ++bytes;
    for (juce::CharPointer_UTF8 t(bytes); !t.isEmpty();)
        if (ordersText(t.getAndAdvance()))
            return true;
    return false;
}

juce::String toDrawingOrder(const juce::String& line)
{
    bool rightToLeft = false;
    return orderLine(line, rightToLeft);
}

void drawTextInReadingOrder(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                            juce::Justification justification, bool useEllipsis)
{
    if (drawsAsItStands(text))
    {
        g.drawText(text, area, justification, useEllipsis);
        return;
    }
    auto drawn = inDrawingOrder(text);
    const auto font = g.getCurrentFont();
    // JUCE would cut the drawn order at its right end, the beginning of a right-to-left name.
    if (useEllipsis && !hasLineBreak(text) && font.getStringWidthFloat(drawn) > static_cast<float>(area.getWidth()))
        drawn = shortenedToFit(text, font, static_cast<float>(area.getWidth()));
    g.drawText(drawn, area, justification, useEllipsis);
}

void drawFittedTextInReadingOrder(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                                  juce::Justification justification, int maximumLines, float minimumHorizontalScale)
{
    if (drawsAsItStands(text))
    {
        g.drawFittedText(text, area, justification, maximumLines, minimumHorizontalScale);
        return;
    }
    const auto font = g.getCurrentFont();
    if (hasLineBreak(text))
    {
        // Lines the text breaks itself, each broken further where it is too wide (JUCE lays text
        // with line breaks out at its width, unsqueezed), in reading order.
        g.drawFittedText(brokenInDrawingOrder(text, font, static_cast<float>(area.getWidth())), area, justification,
                         maximumLines, minimumHorizontalScale);
        return;
    }
    const auto line = text.trim();
    bool rightToLeft = false;
    auto drawn = orderLine(line, rightToLeft);
    const float scale = minimumHorizontalScale > 0.0f ? minimumHorizontalScale
                                                       : juce::Font::getDefaultMinimumHorizontalScaleFactor();
    const float room = static_cast<float>(area.getWidth()) / scale;
    if (font.getStringWidthFloat(drawn) < room)
    {
        g.drawFittedText(drawn, area, justification, 1, minimumHorizontalScale); // fits, squeezed if need be
        return;
    }
    // Too long for one line. A left-to-right sentence (a message naming a Hebrew preset) breaks
    // into lines in reading order, the last one shortened when they are more than the lines
    // there is room for; anything else (a name) stays on one line, shortened at its end in
    // reading order, since JUCE would cut or break the drawn order from its left end.
    if (maximumLines > 1 && !rightToLeft)
    {
        const BrokenParagraph broken = breakIntoLines(line, font, static_cast<float>(area.getWidth()));
        const int kept = broken.lines.size() <= maximumLines ? broken.lines.size() : maximumLines - 1;
        juce::StringArray shown;
        for (int i = 0; i < kept; ++i)
            shown.add(broken.drawn(i));
        if (kept < broken.lines.size())
        {
            juce::StringArray rest(broken.lines);
            rest.removeRange(0, kept);
            shown.add(shortenedToFit(rest.joinIntoString(" "), font, static_cast<float>(area.getWidth()),
                                     broken.direction));
        }
        g.drawFittedText(shown.joinIntoString("\n"), area, justification, maximumLines, minimumHorizontalScale);
    }
    else
        g.drawFittedText(shortenedToFit(line, font, room), area, justification, 1, minimumHorizontalScale);
}

juce::StringArray linesInReadingOrder(const juce::String& text, const juce::Font& font, float width)
{
    juce::StringArray paragraphs, lines;
    paragraphs.addLines(text);
    for (const auto& paragraph : paragraphs)
        lines.addArray(breakIntoLines(paragraph, font, width).lines);
    return lines;
}

float stringWidthInReadingOrder(const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat(drawsAsItStands(text) ? text : inDrawingOrder(text));
}

bool useReadingOrderLibrary(const std::string& file)
{
    const std::lock_guard<std::mutex> hold(friBidiLock);
    friBidiTried = true;
    logicalToVisual = openFriBidi(file);
    return logicalToVisual != nullptr;
}
} // namespace velmora
