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
//   juce::Typeface::Ptr face = createEmbeddedTypeface(data, size); // null if FreeType refuses it
//
// The face keeps its own copy of the data. Message thread (or one thread at a time).

#include <juce_graphics/juce_graphics.h>

namespace velmora
{
juce::Typeface::Ptr createEmbeddedTypeface(const void* data, size_t size);
} // namespace velmora
