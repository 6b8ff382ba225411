#pragma once
// The editor's art, drawn by our own code on first use instead of shipped as picture files.
//
// Every image the editor uses has a name, an exact pixel size and a frame count (strips stack
// equal frames vertically, frame 0 on top). Use:
//
//   juce::Image strip = velmora::art::getImage("knobFaceA");     // 200 × 25600, 128 frames
//   const velmora::art::ImageSpec* spec = velmora::art::findImage("toggle");  // size, frames
//   for (const auto& s : velmora::art::imageList()) ...               // every image, in order
//
// getImage draws the image the first time its pixels are read (usually its first paint, so a
// panel that is never shown draws nothing) and keeps it in juce::ImageCache under a hash of its
// name, so every panel shares one copy and the cache drops it once nobody holds it.
// An unknown name gives a null image (and asserts in debug builds). Call from the message thread.
// First-draw times are printed by build/bench_art_processor.
//
// Page backgrounds (4096 × 2290 pixels for a 2048 × 1145-unit page) carry the page's printed
// labels. A page passes its own layout, in design units, and keeps the result only while shown:
//
//   velmora::art::PageArt page = velmora::art::defaultPageArt("synth1");   // or build your own
//   page.labels.push_back({"Cutoff", {1213, 335, 100, 30}, velmora::art::LabelStyle::control});
//   juce::Image background = velmora::art::renderPageBackground(page);
//
// defaultPageArt knows the pages "synth1", "synth2", "controllers1", "controllers2" and "output";
// getImage("pageSynth1") and the like give those defaults, cached like any other image.
//
// Names by role (sizes in pixels, frames in brackets where more than one):
//   knobs            knobFaceA, knobFaceB, knobFaceC 200×25600 [128]; knobPositionIndicator 17×102
//   switches         switchThreeStage1 (value 2, lever down), switchThreeStage2 (value 1),
//                    switchThreeStage3 (value 0, lever up), toggle 120×240 [2]; sourceButton 80×160 [2];
//                    meterModeButton 114×140 [2]
//   LEDs             ledStrip 24×48 [2], ledGlow 60×60; modulatorLedStrip 50×3200 [64],
//                    modulatorLedGlow 100×100; cvLamp 146×8384 [32]
//   output page      faderCap 184×186; meterFaceVu, meterFaceCorrelation 1440×358;
//                    thinMeter 20×43840 [160]; vuMeter 542×34560 [128]
//   keyboard         keyWhiteBackground, keyWhiteLevel 110×295; keyBlackBackground, keyBlackLevel,
//                    keyOverlay 110×279
//   top menu         menuNotification, menuCv, menuSettings, menuQuickHelp 144×256 [2]; menuUndo, menuRedo
//                    114×256 [2]; menuModEditor, menuModSummary 204×256 [2]; menuSave, menuSaveAs,
//                    menuClose 128×256 [2]; logo 128×128
//   preset bar       presetMenu, presetPrevious, presetNext, presetFavourite 94×160 [2];
//                    previewToggle 236×212 [2]; iconLibrary (magnifier) 40×40; iconStore 35×40
//   librarian        starFilled, starOutline 66×62; badgeF 22×22; librarianInit, librarianExport,
//                    librarianDelete 128×256 [2]; chevronDown 44×30 (also the combo-box arrow and
//                    the CV routing icon); checkboxUnchecked, checkboxChecked 36×40
//   welcome          welcomeInstrument, welcomePresets, welcomeModulation, welcomeQuickHelp 720×440
//   store            packThumbnail1..3 512×512
//   state images     synth page: overlayLegatoMode, overlayAccent, overlayOsc2Octave, overlayOscHardSync,
//                    overlayOscKeyReset, overlaySubOctave, overlayFilterOrder, overlayOscCrossoverEnabled,
//                    overlaySubFilterMode; controller page: scaleLfo1Sync.., scaleRandom1Sync..,
//                    backdropLfo1Sync, backdropLfo1KeyReset.., backdropRandom1Slew, backdropRandom1Mode..;
//                    output page: scaleDelaySync, scaleChorusSync, backdropDelayStereo, backdropDelaySync,
//                    backdropMute1, backdropMute2, backdropCompType, backdropCompOn, backdropChorusExpand,
//                    backdropChorusSync (each twice its bounds; see imageList for exact sizes). An overlay or
//                    backdrop shows a switch's place unlit; hiding it reveals the halo the default page
//                    background prints there. A sync scale replaces a rate knob's printed ticks.
//   pages            pageSynth1, pageSynth2, pageControllers1, pageControllers2, pageOutput 4096×2290

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velmora::art
{
struct ImageSpec
{
    const char* name;
    int width;
    int height;
    int frames; // 1 for a still image
};

// Every named image, grouped by role.
const std::vector<ImageSpec>& imageList();
const ImageSpec* findImage(const juce::String& name);

// The image at its listed size, drawn when first read and shared through juce::ImageCache.
juce::Image getImage(const juce::String& name);
// Draws the image afresh, bypassing the cache (tools and tests).
juce::Image renderImage(const juce::String& name);

// The application's icon (the logo) at size × size pixels: the app's window and the installed
// desktop icons.
juce::Image renderAppIcon(int size);

// --------------------------------------------------------------------------------- pages
enum class LabelStyle
{
    section, // a section title, bold, printed at the top left of its area
    control, // a control's name, centred in its area
    caption, // small secondary text (scale ends, units), centred
};

struct PageLabel
{
    juce::String text;
    juce::Rectangle<float> area; // design units
    LabelStyle style = LabelStyle::control;
};

// Printed scale marks around a knob: positions 0..1 of the knob's sweep (the strips' frame k
// stands at position k / 128).
struct DialMarks
{
    juce::Point<float> centre; // design units
    std::vector<float> positions;
    bool steps = false; // dots for a stepped knob's positions, else ticks
};

struct PageArt
{
    juce::String name;                           // identifies the page (for caching and variation)
    std::vector<juce::Rectangle<float>> panels;  // recessed section panels, design units
    std::vector<juce::Rectangle<float>> sockets; // seats drawn under knobs and switches, design units
    std::vector<juce::Rectangle<float>> glows;   // lit halos, seen where a state image is hidden
    std::vector<DialMarks> dials;
    std::vector<PageLabel> labels;
    float designWidth = 2048.0f;
    float designHeight = 1145.0f;
};

// Label area for a control's name centred under (or above) a control's bounds.
juce::Rectangle<float> labelBelow(juce::Rectangle<float> control, float gap = 8.0f, float height = 30.0f);
juce::Rectangle<float> labelAbove(juce::Rectangle<float> control, float gap = 6.0f, float height = 30.0f);

// The default layout of a known page (see above); an unknown name gives an empty layout.
PageArt defaultPageArt(const juce::String& page);

// Draws a page background at width × height pixels (the design size scaled to it).
juce::Image renderPageBackground(const PageArt& page, int width = 4096, int height = 2290);
} // namespace velmora::art
