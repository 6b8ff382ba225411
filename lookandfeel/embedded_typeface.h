#pragma once
// A typeface read from font data in memory with FreeType, glyph by glyph as text needs them.
//
// JUCE's loader for in-memory fonts builds its list of every font installed on the machine
// before it reads a single byte of ours (a tenth of a second and more on a desktop with many
// fonts, the first time an editor opens). Our faces are compiled in and never look anything up,
// so they skip that. Glyph outlines, advances, kerning and the ascent are taken in the font's
// own units, scaled so that ascent plus descent is 1, as JUCE's own typefaces do, so text lays
// out and draws the same either way.
//
// Names come from anywhere (a friend's preset, a host's state), in scripts our faces lack. A
// character the face lacks is drawn from an installed font that has it (found on first use, at
// our em size; letters only: right-to-left lines are ordered and Arabic letters joined before
// they reach the face, by reading_order.h), and as an open box where none has it, never as
// nothing. A combining mark composes with the letter before it where a precomposed letter
// exists, else is drawn over that letter without taking room (centred on its ink, clear of it
// above or below, stacked on the letter's other marks); controls and joiners draw nothing.
//
//   juce::Typeface::Ptr face = createEmbeddedTypeface(data, size); // null if FreeType refuses it
//
// The face keeps its own copy of the data. Message thread (or one thread at a time).

#include "lookandfeel/system_fonts.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace velmora
{
// Where the face looks for characters it lacks; the system's fonts unless a test says otherwise.
using FallbackFontFinder = std::function<std::optional<SystemFontFace>(char32_t character, bool bold)>;

juce::Typeface::Ptr createEmbeddedTypeface(const void* data, size_t size);
juce::Typeface::Ptr createEmbeddedTypeface(const void* data, size_t size, FallbackFontFinder findFallback);
} // namespace velmora
