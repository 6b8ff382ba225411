// The scale catalogue: every scale's mask at C, its intervals, recognition order and selection.

#include "widgets/keyboard_scale_library.h"

#include <gtest/gtest.h>

namespace velmora
{
namespace
{
// The intervals are the semitone steps from each note to the next, starting at the root; the
// closing step back to the octave is left out. Bit n of the mask stands for the note n semitones
// above C. DORIAN's steps 2, 1, 2, 2, 2, 1 give notes 0, 2, 3, 5, 7, 9, 10, which is 0x6ad.
struct ScaleCase
{
    const char* name;
    std::vector<int> intervals;
    int maskAtC;
};

// Transcribed from the scale table, not computed.
const ScaleCase scaleCases[] = {
    { "CHROMATIC", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 0xfff },
    { "IONIAN", { 2, 2, 1, 2, 2, 2 }, 0xab5 },
    { "DORIAN", { 2, 1, 2, 2, 2, 1 }, 0x6ad },
    { "PHRYGIAN", { 1, 2, 2, 2, 1, 2 }, 0x5ab },
    { "LYDIAN", { 2, 2, 2, 1, 2, 2 }, 0xad5 },
    { "MIXOLYDIAN", { 2, 2, 1, 2, 2, 1 }, 0x6b5 },
    { "AEOLIAN", { 2, 1, 2, 2, 1, 2 }, 0x5ad },
    { "LOCRIAN", { 1, 2, 2, 1, 2, 2 }, 0x56b },
    { "MAJ BLUES", { 2, 1, 1, 3, 2 }, 0x29d },
    { "MIN BLUES", { 3, 2, 1, 1, 3 }, 0x4e9 },
    { "DIMINISH", { 2, 1, 2, 1, 2, 1, 2 }, 0xb6d },
    { "MAJ PENTA", { 2, 2, 3, 2 }, 0x295 },
    { "MIN PENTA", { 3, 2, 2, 3 }, 0x4a9 },
    { "SPANISH", { 1, 3, 1, 2, 1, 2 }, 0x5b3 },
    { "ROMANI", { 2, 1, 3, 1, 1, 3 }, 0x9cd },
    { "ARABIAN", { 2, 2, 1, 1, 2, 2 }, 0x575 },
    { "EGYPTIAN", { 2, 3, 2, 3 }, 0x4a5 },
    { "RYUKYU", { 4, 1, 2, 4 }, 0x8b1 },
    { "WHOLETONE", { 2, 2, 2, 2, 2 }, 0x555 },
    { "MAJ 3RD", { 4, 4 }, 0x111 },
    { "MIN 3RD", { 3, 3, 3 }, 0x249 },
    { "5TH", { 7 }, 0x81 },
};

TEST(KeyboardScales, EveryScaleHasItsNameIntervalsAndMaskAtC)
{
    KeyboardScaleLibrary library;
    // Stops the test on a wrong count, because the loop pairs library entries with scaleCases by
    // index. A scale inserted or moved in the library needs the same change in that table.
    ASSERT_EQ(library.scaleCount(), 22);
    for (int i = 0; i < 22; ++i)
    {
        SCOPED_TRACE(scaleCases[i].name);
        EXPECT_EQ(library.scaleName(i), juce::String(scaleCases[i].name));
        library.setRoot(0);
        library.selectScale(i);
        EXPECT_EQ(library.getCurrent().mask, scaleCases[i].maskAtC);
        EXPECT_EQ(library.getCurrent().name, juce::String(scaleCases[i].name));
    }
    // One past the end and a negative index both give an empty name.
    EXPECT_EQ(library.scaleName(22), juce::String());
    EXPECT_EQ(library.scaleName(-1), juce::String());
}

TEST(KeyboardScales, IntervalsFollowFromTheNoteNames)
{
    // A scale built from the same note names as the table must reproduce the table's steps.
    KeyboardScaleLibrary library;
    for (const ScaleCase& c : scaleCases)
    {
        // Builds the scale from the intervals alone, so this checks the step-to-mask arithmetic
        // independently of the library's own entries.
        KeyboardScale scale { c.name, c.intervals };
        EXPECT_EQ(scale.atRoot(0).mask, c.maskAtC) << c.name;
    }
    // Names are accepted in lower case, and a sharp and its enharmonic flat share an index; an
    // unknown name gives -1.
    EXPECT_EQ(library.noteIndex("f#"), 6);
    EXPECT_EQ(library.noteIndex("gb"), 6);
    EXPECT_EQ(library.noteIndex("h"), -1);
}

TEST(KeyboardScales, StartsChromaticAtC)
{
    KeyboardScaleLibrary library;
    EXPECT_EQ(library.getCurrent().name, juce::String("CHROMATIC"));
    EXPECT_EQ(library.getCurrent().root, 0);
    EXPECT_EQ(library.getCurrent().mask, 0xfff);
}

// Several scale and root pairs can share one mask, and the earlier table entry wins. 0xad5 is
// LYDIAN at C, but the same seven notes are IONIAN at 7, which is listed first. Within one scale
// the lowest root wins: 0x249 fits MIN 3RD at 0, 3, 6 and 9 and is reported at 0.
TEST(KeyboardScales, RecognitionFollowsTableOrderThenRoot)
{
    KeyboardScaleLibrary library;
    struct Case
    {
        int mask;
        const char* name;
        int root;
    };
    const Case cases[] = {
        { 0xab5, "IONIAN", 0 },   { 0xad5, "IONIAN", 7 },    { 0x4a9, "MAJ PENTA", 3 },
        { 0xfff, "CHROMATIC", 0 }, { 0x555, "WHOLETONE", 0 }, { 0xaaa, "WHOLETONE", 1 },
        { 0x249, "MIN 3RD", 0 },   { 0x492, "MIN 3RD", 1 },   { 0x840, "5TH", 11 },
    };
    for (const Case& c : cases)
    {
        const auto found = library.findByMask(c.mask);
        // Must be an ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE(found.has_value()) << std::hex << c.mask;
        EXPECT_EQ(found->name, juce::String(c.name)) << std::hex << c.mask;
        EXPECT_EQ(found->root, c.root) << std::hex << c.mask;
        EXPECT_EQ(found->mask, c.mask);
    }
    // An empty mask, two notes a semitone apart, and a five-note set that fits no table entry at
    // any root.
    for (int mask : { 0, 0x003, 0x531 })
        EXPECT_FALSE(library.findByMask(mask).has_value()) << std::hex << mask;
}

// Notes above the octave wrap round: 11 + 7 = 18, and 18 - 12 = 6, so the mask is 0x800 + 0x040.
TEST(KeyboardScales, FifthAtRootBIsBitsElevenAndSix)
{
    KeyboardScaleLibrary library;
    library.selectScale(21);
    library.setRoot(11);
    EXPECT_EQ(library.getCurrent().mask, 0x840);
}

TEST(KeyboardScales, SelectionByMaskAndIndex)
{
    KeyboardScaleLibrary library;
    library.selectByMask(0x249);
    EXPECT_EQ(library.getCurrentScale(), 20);
    EXPECT_EQ(library.getCurrentRoot(), 0);
    // The same scale one semitone up: the index stays at 20 and only the root moves.
    library.selectByMask(0x492);
    EXPECT_EQ(library.getCurrentScale(), 20);
    EXPECT_EQ(library.getCurrentRoot(), 1);

    // Unknown masks leave the selection alone.
    library.selectByMask(0x531);
    library.selectByMask(0);
    EXPECT_EQ(library.getCurrentScale(), 20);
    EXPECT_EQ(library.getCurrentRoot(), 1);

    // The current mask does nothing, even though another pair would be reported for it.
    library.selectScale(4); // LYDIAN at C#
    // Selecting by index keeps the root, still 1 from 0x492. These notes are also IONIAN at 8,
    // which a search by mask would find first, so selecting the mask already in force must leave
    // the pair untouched.
    const int lydian = library.getCurrent().mask;
    library.selectByMask(lydian);
    EXPECT_EQ(library.getCurrentScale(), 4);
    EXPECT_EQ(library.getCurrentRoot(), 1);

    // Indices outside 0 to 21 are ignored, not clamped to the nearest scale.
    library.selectScale(22);
    library.selectScale(-3);
    EXPECT_EQ(library.getCurrentScale(), 4);
}

TEST(KeyboardScales, NaturalNotes)
{
    const bool natural[12] = { true, false, true, false, true, true, false, true, false, true, false, true };
    // Runs through eleven full octaves, to show that the answer depends only on the note modulo
    // 12.
    for (int n = 0; n < 132; ++n)
        EXPECT_EQ(KeyboardScaleLibrary::isNaturalNote(n), natural[n % 12]) << n;
}
} // namespace
} // namespace velmora
