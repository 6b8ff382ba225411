/*
 * Builds the scale catalogue from rows of note names and keeps one scale and root selected. The
 * constructor turns a row into semitone steps through addScale and noteIndex, and atRoot walks
 * those steps to make a 12-bit mask. Selecting by index, root or mask ends the same way: index and
 * root are stored and the current selection is rebuilt from them, so they stay in step.
 */
#include "widgets/keyboard_scale_library.h"

namespace velmora
{
namespace
{
struct ScaleRow
{
    const char* name;
    const char* notes; // from "c", space separated
};

// Each scale by its note names from C; intervals and masks follow from them.
constexpr ScaleRow scaleTable[KeyboardScaleLibrary::numScales] = {
    { "CHROMATIC", "c db d eb e f gb g ab a bb b" },
    { "IONIAN", "c d e f g a b" },
    { "DORIAN", "c d eb f g a bb" },
    { "PHRYGIAN", "c db eb f g ab bb" },
    { "LYDIAN", "c d e f# g a b" },
    { "MIXOLYDIAN", "c d e f g a bb" },
    { "AEOLIAN", "c d eb f g ab bb" },
    { "LOCRIAN", "c db eb f gb ab bb" },
    { "MAJ BLUES", "c d eb e g a" },
    { "MIN BLUES", "c eb f f# g bb" },
    { "DIMINISH", "c d eb f f# ab a b" },
    { "MAJ PENTA", "c d e g a" },
    { "MIN PENTA", "c eb f g bb" },
    { "SPANISH", "c db e f g ab bb" },
    { "ROMANI", "c d eb f# g ab b" },
    { "ARABIAN", "c d e f f# g# bb" },
    { "EGYPTIAN", "c d f g bb" },
    { "RYUKYU", "c e f g b" },
    { "WHOLETONE", "c d e f# g# a#" },
    { "MAJ 3RD", "c e g#" },
    { "MIN 3RD", "c eb gb a" },
    { "5TH", "c g" },
};

int wrapPitchClass(int p)
{
    // % keeps the sign of a negative number, hence the second wrap: -1 % 12 is -1, plus 12 is 11.
    return ((p % 12) + 12) % 12;
}
} // namespace

KeyboardScaleSelection KeyboardScale::atRoot(int root) const
{
    const int r = wrapPitchClass(root);
    int mask = 1 << r;
    int p = r;
    for (int step : intervals)
    {
        // MAJ PENTA has steps 2, 2, 3, 2, so root 9 visits 9, 11, 1, 4 and 6.
        p = wrapPitchClass(p + step);
        mask |= 1 << p;
    }
    // The root goes out as given, only the mask is wrapped: root 14 stays 14 but sets the bits of
    // root 2.
    return { name, root, mask };
}

KeyboardScaleLibrary::KeyboardScaleLibrary()
{
    // addScale looks notes up in these tables, so they must be filled before the loop.
    sharpNames = juce::StringArray { "c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b" };
    flatNames = juce::StringArray { "c", "db", "d", "eb", "e", "f", "gb", "g", "ab", "a", "bb", "b" };
    for (const ScaleRow& row : scaleTable)
        addScale(row.name, juce::StringArray::fromTokens(row.notes, " ", ""));
    current = scales[0].atRoot(0);
}

int KeyboardScaleLibrary::noteIndex(const juce::String& name) const
{
    const int sharp = sharpNames.indexOf(name);
    return sharp >= 0 ? sharp : flatNames.indexOf(name);
}

void KeyboardScaleLibrary::addScale(const juce::String& name, const juce::StringArray& notes)
{
    KeyboardScale scale;
    scale.name = name;
    // A row of n notes gives n - 1 steps: "c eb gb a" is 0, 3, 6, 9 and becomes 3, 3, 3.
    for (int i = 1; i < notes.size(); ++i)
        scale.intervals.push_back(noteIndex(notes[i]) - noteIndex(notes[i - 1]));
    scales.push_back(std::move(scale));
}

void KeyboardScaleLibrary::selectScale(int index)
{
    if (index < 0 || index >= scaleCount())
        return;
    currentScale = index;
    current = scales[static_cast<size_t>(index)].atRoot(currentRoot);
}

void KeyboardScaleLibrary::setRoot(int root)
{
    currentRoot = root;
    current = scales[static_cast<size_t>(currentScale)].atRoot(root);
}

juce::String KeyboardScaleLibrary::scaleName(int index) const
{
    if (index < 0 || index >= scaleCount())
        return {};
    return scales[static_cast<size_t>(index)].name;
}

std::optional<KeyboardScaleSelection> KeyboardScaleLibrary::findByMask(int mask) const
{
    for (const KeyboardScale& scale : scales)
        for (int root = 0; root < 12; ++root)
        {
            KeyboardScaleSelection s = scale.atRoot(root);
            if (s.mask == mask)
                return s;
        }
    return std::nullopt;
}

void KeyboardScaleLibrary::selectByMask(int mask)
{
    // Several selections can share a mask. AEOLIAN on 9 has the notes of IONIAN on 0, and a search
    // would replace it with IONIAN, so a mask that already matches leaves the selection alone.
    if (mask == current.mask)
        return;
    const std::optional<KeyboardScaleSelection> found = findByMask(mask);
    if (!found)
        return;
    for (size_t i = 0; i < scales.size(); ++i)
        if (scales[i].name == found->name)
        {
            currentScale = static_cast<int>(i);
            break;
        }
    currentRoot = found->root;
    current = scales[static_cast<size_t>(currentScale)].atRoot(currentRoot);
}

bool KeyboardScaleLibrary::isNaturalNote(int note)
{
    switch (wrapPitchClass(note))
    {
    case 1: case 3: case 6: case 8: case 10: return false;
    default: return true;
    }
}
} // namespace velmora
