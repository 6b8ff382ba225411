#pragma once
// Finds an installed font that draws a character the embedded faces lack (a preset name in
// Hebrew, Arabic or Japanese), in the order the user's font configuration prefers.
//
// The font configuration library is opened when first asked, not linked: a plug-in needs no
// library a host might lack, and text the embedded faces cover never pays for it. Without the
// library, or without a font for the character, the answer is "none".
//
//   if (auto font = findSystemFontFor(0x05d1, false)) open(font->file, font->faceIndex);
//
// Any thread; lookups are serialised.

#include <optional>
#include <string>

namespace velmora
{
struct SystemFontFace
{
    std::string file;
    int faceIndex = 0; // within a collection file (.ttc)

    bool operator==(const SystemFontFace& other) const { return file == other.file && faceIndex == other.faceIndex; }
};

std::optional<SystemFontFace> findSystemFontFor(char32_t character, bool bold);
} // namespace velmora
