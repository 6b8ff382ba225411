// What drawing a name in its reading order costs: a Latin name pays one scan of its bytes before
// the same JUCE call it always made; a Hebrew or Arabic name pays FriBidi's ordering and joining,
// and a name too long for its row the search for the beginning that fits; marks are placed over
// their letters once per letter and mark. Each draws a list row's name (Book 30, 325 units wide)
// into a picture; a question naming a long name is broken into lines in reading order.

#include "lookandfeel/reading_order.h"
#include "lookandfeel/zn_look_and_feel.h"

#include <benchmark/benchmark.h>

using namespace velmora;

namespace
{
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

const juce::String kLatin = "Acid Bass 2 (Live)";
const juce::String kHebrew = utf8("\xd7\x91\xd7\xa1 \xd7\xa2\xd7\x9e\xd7\x95\xd7\xa7 2"); // בס עמוק 2
const juce::String kArabic = utf8("\xd8\xa8\xd8\xa7\xd8\xb3 \xd8\xb9\xd9\x85\xd9\x8a\xd9\x82"); // باس عميق
const juce::String kLongHebrew = utf8(
    "\xd7\x91\xd7\x90\xd7\xa1 \xd7\xa2\xd7\x9e\xd7\x95\xd7\xa7 \xd7\x9e\xd7\x90\xd7\x95\xd7\x93 \xd7\xa2\xd7\x9d "
    "\xd7\xa4\xd7\x99\xd7\x9c\xd7\x98\xd7\xa8 \xd7\xa1\xd7\x92\xd7\x95\xd7\xa8 \xd7\x95\xd7\x9e\xd7\xa2\xd7\x98"
    "\xd7\xa4\xd7\xaa \xd7\x90\xd7\xa8\xd7\x95\xd7\x9b\xd7\x94 \xd7\x9e\xd7\x90\xd7\x95\xd7\x93");

const juce::String kHebrewPointed = utf8("שִׁיר (בס)");
const juce::String kArabicMarked = utf8("مُوسِيقَى");
const juce::String kDeleteQuestion = "Are you sure you want to\ndelete the preset '" + kLongHebrew + "'?";

void scan(benchmark::State& state, const juce::String& text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(needsReadingOrder(text));
}

void drawRow(benchmark::State& state, const juce::String& text, bool ordered)
{
    juce::Image image(juce::Image::RGB, 400, 52, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setFont(fontForStyle("Book", 30.0f));
    g.setColour(juce::Colour(ZNColours::text));
    const juce::Rectangle<int> area { 66, 0, 325, 52 };
    for (auto _ : state)
    {
        if (ordered)
            drawTextInReadingOrder(g, text, area, juce::Justification::centredLeft, true);
        else
            g.drawText(text, area, juce::Justification::centredLeft, true);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}

// A question naming a long name, broken into lines in reading order in the delete popup's box.
void drawMessage(benchmark::State& state, const juce::String& text)
{
    juce::Image image(juce::Image::RGB, 620, 150, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setFont(fontForStyle("Regular", 44.0f));
    g.setColour(juce::Colour(ZNColours::text));
    for (auto _ : state)
    {
        drawFittedTextInReadingOrder(g, text, { 0, 0, 620, 150 }, juce::Justification::centred, 3, 1.0f);
        benchmark::DoNotOptimize(image.getPixelData());
    }
}
} // namespace

BENCHMARK_CAPTURE(scan, latin, kLatin);
BENCHMARK_CAPTURE(scan, hebrew, kHebrew);
BENCHMARK_CAPTURE(drawRow, latinAsJuceDraws, kLatin, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawRow, latinInReadingOrder, kLatin, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawRow, hebrewAsJuceDraws, kHebrew, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawRow, hebrewInReadingOrder, kHebrew, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawRow, arabicInReadingOrder, kArabic, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawRow, longHebrewShortened, kLongHebrew, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawRow, hebrewPointedInReadingOrder, kHebrewPointed, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawRow, arabicMarkedInReadingOrder, kArabicMarked, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(drawMessage, deleteQuestionLongHebrew, kDeleteQuestion)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
