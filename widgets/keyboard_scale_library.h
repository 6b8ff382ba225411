#pragma once
// The fixed catalogue of the 22 scales offered for the keyboard's scale mask (a 12-bit set of
// pitch classes, bit n = pitch class n, C = 0). Turns a scale and a root into a mask and
// recognises which scale and root give a mask. Recognition follows the catalogue order, so of
// several scale-and-root pairs with the same notes the earlier scale, then the lower root, wins.

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmora
{
// A scale placed on a root.
struct KeyboardScaleSelection
{
    juce::String name;
    int root = 0;
    int mask = 0;
};

struct KeyboardScale
{
    juce::String name;
    // Steps in semitones from each note to the next, starting at the root, not returning to
    // the octave: n - 1 steps for an n-note scale.
    std::vector<int> intervals;

    KeyboardScaleSelection atRoot(int root) const;
};

class KeyboardScaleLibrary
{
public:
    static constexpr int numScales = 22;

    KeyboardScaleLibrary();

    // note names, sharps first, then flats; -1 for a name in neither table.
    int noteIndex(const juce::String& name) const;
    void addScale(const juce::String& name, const juce::StringArray& notes);

    void selectScale(int index);
    void setRoot(int root);
    juce::String scaleName(int index) const;
    int scaleCount() const { return static_cast<int>(scales.size()); }
    const KeyboardScaleSelection& getCurrent() const { return current; }
    int getCurrentScale() const { return currentScale; }
    int getCurrentRoot() const { return currentRoot; }

    std::optional<KeyboardScaleSelection> findByMask(int mask) const;
    void selectByMask(int mask);

    static bool isNaturalNote(int note);

private:
    int currentScale = 0;
    int currentRoot = 0;
    juce::StringArray sharpNames;
    juce::StringArray flatNames;
    std::vector<KeyboardScale> scales;
    KeyboardScaleSelection current;
};
} // namespace velmora
