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

// The line in drawing order, and whether it reads from right to left.
juce::String orderLine(const juce::String& line, bool& rightToLeft)
{
    rightToLeft = false;
    if (!needsReadingOrder(line))
        return line;
    const LogicalToVisual order = friBidi();
    if (order == nullptr)
        return line;

    std::vector<FriBidiChar> logical;
    for (auto t = line.getCharPointer(); !t.isEmpty();)
        logical.push_back(static_cast<FriBidiChar>(t.getAndAdvance()));
    std::vector<FriBidiChar> visual(logical.size() + 1, 0);
    FriBidiParType direction = kDirectionOfFirstStrongLetter;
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
juce::String shortenedToFit(const juce::String& line, const juce::Font& font, float room)
{
    const auto beginning = [&line](int characters) {
        return toDrawingOrder(line.substring(0, characters).trimEnd() + juce::String::charToString(0x2026));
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
    if (hasLineBreak(text))
    {
        // Lines the text breaks itself: each is ordered, and laid out as JUCE lays them out.
        g.drawFittedText(linesInDrawingOrder(text), area, justification, maximumLines, minimumHorizontalScale);
        return;
    }
    const auto line = text.trim();
    bool rightToLeft = false;
    auto drawn = orderLine(line, rightToLeft);
    const float scale = minimumHorizontalScale > 0.0f ? minimumHorizontalScale
                                                       : juce::Font::getDefaultMinimumHorizontalScaleFactor();
    const float room = static_cast<float>(area.getWidth()) / scale;
    const auto font = g.getCurrentFont();
    if (font.getStringWidthFloat(drawn) < room)
    {
        g.drawFittedText(drawn, area, justification, 1, minimumHorizontalScale); // fits, squeezed if need be
        return;
    }
    // Too long for one line. A left-to-right sentence (a message naming a Hebrew preset) breaks
    // into lines as JUCE breaks it; anything else stays on one line, shortened at its end in
    // reading order, since JUCE would cut or break the drawn order from its left end.
    if (maximumLines > 1 && !rightToLeft)
        g.drawFittedText(drawn, area, justification, maximumLines, minimumHorizontalScale);
    else
        g.drawFittedText(shortenedToFit(line, font, room), area, justification, 1, minimumHorizontalScale);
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
