#pragma once
// Internal to the art library: the painters behind velmora::art::getImage, one per kind of image.
// Every painter returns a new image of exactly the size it is given.

#include "lookandfeel/velmora_art.h"

namespace velmora::art::detail
{
enum class Kind
{
    knob,            // variant 0, 1, 2 = faces A, B, C
    indicator,
    threeStage,      // variant = value shown (0 lever up, 1 middle, 2 down)
    toggle,
    led,
    ledGlow,
    cvLamp,
    sourceButton,
    meterModeButton,
    faderCap,
    meterFace,       // variant 0 VU, 1 correlation and gain reduction
    thinMeter,
    vuMeter,
    keyBackground,   // variant 0 white, 1 black
    keyLevel,
    keyOverlay,
    iconStrip,       // variant = Icon
    icon,            // single image, variant = Icon
    logo,
    star,            // variant 0 outline, 1 filled
    badge,
    checkbox,        // variant 0 unchecked, 1 checked
    previewToggle,
    welcome,         // variant = page 0..3
    packThumbnail,   // variant = pack 0..2
    socket,          // state image: a recessed seat under a button
    syncScale,       // state image: tempo-sync marks around a rate knob
    page,            // variant = default page index
};

enum Icon
{
    bell, undo, redo, letters, gear, question, boxedM, boxedSigma, floppy, floppyPlus, cross,
    menuLines, chevronLeft, chevronRight, starIcon, fourSquares, exportBox, bin, magnifier, bag, chevronDownIcon,
};

struct Entry
{
    ImageSpec spec;
    Kind kind;
    int variant = 0;
};

const std::vector<Entry>& entries();
juce::Image paint(const Entry& entry);

// Pages known to defaultPageArt, by variant.
extern const char* const defaultPageNames[5];

// The painters by family; each returns a null image for a kind it does not draw.
juce::Image paintControl(const Entry& entry);
juce::Image paintIcon(const Entry& entry);
juce::Image paintPageArt(const Entry& entry);

// Shared drawing helpers.
juce::Image makeImage(int width, int height);
void drawKnobFrame(juce::Graphics& g, float cx, float cy, float radius, float position, int variant);
} // namespace velmora::art::detail
