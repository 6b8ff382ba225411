#pragma once
// Text in right-to-left scripts (a preset name in Hebrew or Arabic) drawn in its reading order,
// with Arabic letters joined.
//
// JUCE lays a line out one character after another from left to right, so "עמוק" would show
// as "קומע" and Arabic letters would stand apart in their isolated forms. Before such a line is
// drawn it is put in the order it is seen in (the Unicode bidirectional algorithm, each line a
// paragraph of its own, its direction set by its first strong letter), and Arabic letters take
// their joined forms (presentation forms, which the fallback fonts draw). FriBidi does both; it is
// opened when first needed, not linked, as fontconfig is (system_fonts.h): a plug-in needs no
// library a host might lack. Text without a right-to-left letter or a direction control never
// reaches it: one pass over its bytes answers. Without the library text is drawn as it stands.
//
// A line too long for its box keeps its beginning in reading order: the ellipsis stands where
// the line would go on (on the left of a right-to-left name), not in the middle of its start. A
// right-to-left line stays on one line where JUCE would break it into two. Text that is broken
// into lines (a message naming a Hebrew preset) is broken in reading order, each line then
// ordered in the direction of its paragraph: a long name begins on the first line and goes on
// on the next, as it is read.
//
// Combining marks (Hebrew points, Arabic vowel signs) stay after their letter in drawing order;
// the typeface draws each over its own letter (embedded_typeface.h).
//
// Not covered: scripts whose letters change shape or place beyond this need a full shaping
// engine (Devanagari vowel signs, Thai marks stacking) and are drawn letter by letter as before;
// JUCE's text fields (search, the name being typed) lay their text out themselves and keep the
// order it was typed in.
//
//   drawTextInReadingOrder(g, record.name, area, juce::Justification::centredLeft, true);
//   drawFittedTextInReadingOrder(g, button.getButtonText(), area, juce::Justification::centred, 1, 1.0f);
//
// Message thread (or one thread at a time); the library's calls are reentrant.

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace velmora
{
// True when the text holds a letter written right to left or a direction control, which may draw
// in another order than it is stored in. Latin, Greek, Cyrillic and most other text answers from
// its bytes alone.
bool needsReadingOrder(const juce::String& text) noexcept;

// One line (no line breaks) in drawing order, Arabic letters in their joined forms, as many
// characters as the line: two letters that join into one form (lam-alef) leave an invisible
// U+FEFF in the second's place. The line itself when nothing in it needs ordering or the library
// is missing.
juce::String toDrawingOrder(const juce::String& line);

// Graphics::drawText and Graphics::drawFittedText for text that may hold a right-to-left name:
// exactly those calls for text that needs no ordering.
void drawTextInReadingOrder(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                            juce::Justification justification, bool useEllipsis);
void drawFittedTextInReadingOrder(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                                  juce::Justification justification, int maximumLines,
                                  float minimumHorizontalScale = 0.0f);

// The lines text with line breaks is drawn in within `width`: its own lines, each broken at
// spaces where it is too wide, as stored (before ordering), the first words first.
juce::StringArray linesInReadingOrder(const juce::String& text, const juce::Font& font, float width);

// The width the text takes when drawn in the font, joined forms included.
float stringWidthInReadingOrder(const juce::Font& font, const juce::String& text);

// Opens the ordering library from `file` in place of FriBidi's (a test names one that does not
// exist to draw as a machine without it does); true when it opened. Message thread.
bool useReadingOrderLibrary(const std::string& file);
inline constexpr const char* kFriBidiLibrary = "libfribidi.so.0";
} // namespace velmora
