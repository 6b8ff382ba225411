/*
 * Serves the art by name from one table that gives each image its size, frame count and way of
 * drawing. getImage tries the shared cache first; on a miss it looks up the size, makes a deferred
 * image and caches that at once. When the pixels are first needed, the deferred image calls
 * renderImage, which finds the table row again and passes it to paint, where the painters are
 * tried in turn. The table and the list of specs made from it are built once and not changed
 * afterwards, so pointers into them stay valid.
 */
#include "lookandfeel/velmora_art.h"

#include "lookandfeel/art_painters.h"
#include "lookandfeel/lazy_strip.h"

namespace velmora::art
{
namespace detail
{
// The order matches the numbers in the Kind::page rows below: 0 is synth1 for pageSynth1, 4 is
// output for pageOutput.
const char* const defaultPageNames[5] = {"synth1", "synth2", "controllers1", "controllers2", "output"};

// One row per image: name, pixel size, frames, then how it is drawn. State images are twice the
// design-unit bounds their page gives them.
const std::vector<Entry>& entries()
{
    // The height is that of the whole strip, so it must be a multiple of the frame count:
    // knobFaceA has 25600 / 128 = 200 pixels per frame, thinMeter 43840 / 160 = 274. The value
    // after the kind picks a variant within it, such as the knob face or the icon. Names must be
    // unique, as a search stops at the first match.
    static const std::vector<Entry> table = {
        // knobs
        {{"knobFaceA", 200, 25600, 128}, Kind::knob, 0},
        {{"knobFaceB", 200, 25600, 128}, Kind::knob, 1},
        {{"knobFaceC", 200, 25600, 128}, Kind::knob, 2},
        {{"knobPositionIndicator", 17, 102, 1}, Kind::indicator},
        // switches
        {{"switchThreeStage1", 120, 240, 2}, Kind::threeStage, 2},
        {{"switchThreeStage2", 120, 240, 2}, Kind::threeStage, 1},
        {{"switchThreeStage3", 120, 240, 2}, Kind::threeStage, 0},
        {{"toggle", 120, 240, 2}, Kind::toggle},
        {{"sourceButton", 80, 160, 2}, Kind::sourceButton},
        {{"meterModeButton", 114, 140, 2}, Kind::meterModeButton},
        // LEDs
        {{"ledStrip", 24, 48, 2}, Kind::led},
        {{"ledGlow", 60, 60, 1}, Kind::ledGlow},
        {{"modulatorLedStrip", 50, 3200, 64}, Kind::led},
        {{"modulatorLedGlow", 100, 100, 1}, Kind::ledGlow},
        {{"cvLamp", 146, 8384, 32}, Kind::cvLamp},
        // output page
        {{"faderCap", 184, 186, 1}, Kind::faderCap},
        {{"meterFaceVu", 1440, 358, 1}, Kind::meterFace, 0},
        {{"meterFaceCorrelation", 1440, 358, 1}, Kind::meterFace, 1},
        {{"thinMeter", 20, 43840, 160}, Kind::thinMeter},
        {{"vuMeter", 542, 34560, 128}, Kind::vuMeter},
        // keyboard
        {{"keyWhiteBackground", 110, 295, 1}, Kind::keyBackground, 0},
        {{"keyWhiteLevel", 110, 295, 1}, Kind::keyLevel, 0},
        {{"keyBlackBackground", 110, 279, 1}, Kind::keyBackground, 1},
        {{"keyBlackLevel", 110, 279, 1}, Kind::keyLevel, 1},
        {{"keyOverlay", 110, 279, 1}, Kind::keyOverlay},
        // top menu
        {{"menuNotification", 144, 256, 2}, Kind::iconStrip, Icon::bell},
        {{"menuUndo", 114, 256, 2}, Kind::iconStrip, Icon::undo},
        {{"menuRedo", 114, 256, 2}, Kind::iconStrip, Icon::redo},
        {{"menuCv", 144, 256, 2}, Kind::iconStrip, Icon::letters},
        {{"menuSettings", 144, 256, 2}, Kind::iconStrip, Icon::gear},
        {{"menuQuickHelp", 144, 256, 2}, Kind::iconStrip, Icon::question},
        {{"menuModEditor", 204, 256, 2}, Kind::iconStrip, Icon::boxedM},
        {{"menuModSummary", 204, 256, 2}, Kind::iconStrip, Icon::boxedSigma},
        {{"logo", 128, 128, 1}, Kind::logo},
        {{"menuSave", 128, 256, 2}, Kind::iconStrip, Icon::floppy},
        {{"menuSaveAs", 128, 256, 2}, Kind::iconStrip, Icon::floppyPlus},
        {{"menuClose", 128, 256, 2}, Kind::iconStrip, Icon::cross},
        // preset bar and panel
        {{"presetMenu", 94, 160, 2}, Kind::iconStrip, Icon::menuLines},
        {{"presetPrevious", 94, 160, 2}, Kind::iconStrip, Icon::chevronLeft},
        {{"presetNext", 94, 160, 2}, Kind::iconStrip, Icon::chevronRight},
        {{"presetFavourite", 94, 160, 2}, Kind::iconStrip, Icon::starIcon},
        {{"previewToggle", 236, 212, 2}, Kind::previewToggle},
        {{"iconLibrary", 40, 40, 1}, Kind::icon, Icon::magnifier},
        {{"iconStore", 35, 40, 1}, Kind::icon, Icon::bag},
        // librarian
        {{"starFilled", 66, 62, 1}, Kind::star, 1},
        {{"starOutline", 66, 62, 1}, Kind::star, 0},
        {{"badgeF", 22, 22, 1}, Kind::badge},
        {{"librarianInit", 128, 256, 2}, Kind::iconStrip, Icon::fourSquares},
        {{"librarianExport", 128, 256, 2}, Kind::iconStrip, Icon::exportBox},
        {{"librarianDelete", 128, 256, 2}, Kind::iconStrip, Icon::bin},
        {{"chevronDown", 44, 30, 1}, Kind::icon, Icon::chevronDownIcon},
        {{"checkboxUnchecked", 36, 40, 1}, Kind::checkbox, 0},
        {{"checkboxChecked", 36, 40, 1}, Kind::checkbox, 1},
        // welcome pages and store
        {{"welcomeInstrument", 720, 440, 1}, Kind::welcome, 0},
        {{"welcomePresets", 720, 440, 1}, Kind::welcome, 1},
        {{"welcomeModulation", 720, 440, 1}, Kind::welcome, 2},
        {{"welcomeQuickHelp", 720, 440, 1}, Kind::welcome, 3},
        {{"packThumbnail1", 512, 512, 1}, Kind::packThumbnail, 0},
        {{"packThumbnail2", 512, 512, 1}, Kind::packThumbnail, 1},
        {{"packThumbnail3", 512, 512, 1}, Kind::packThumbnail, 2},
        // synth page: seats under the switches, shown while released or off
        {{"overlayLegatoMode", 282, 316, 1}, Kind::socket},
        {{"overlayAccent", 234, 332, 1}, Kind::socket},
        {{"overlayOsc2Octave", 224, 304, 1}, Kind::socket},
        {{"overlayOscHardSync", 244, 342, 1}, Kind::socket},
        {{"overlayOscKeyReset", 234, 338, 1}, Kind::socket},
        {{"overlaySubOctave", 260, 316, 1}, Kind::socket},
        {{"overlayFilterOrder", 208, 284, 1}, Kind::socket},
        {{"overlayOscCrossoverEnabled", 244, 314, 1}, Kind::socket},
        {{"overlaySubFilterMode", 262, 326, 1}, Kind::socket},
        // controller page
        {{"scaleLfo1Sync", 356, 324, 1}, Kind::syncScale},
        {{"scaleLfo2Sync", 370, 324, 1}, Kind::syncScale},
        {{"scaleLfo3Sync", 368, 326, 1}, Kind::syncScale},
        {{"scaleRandom1Sync", 362, 318, 1}, Kind::syncScale},
        {{"scaleRandom2Sync", 376, 342, 1}, Kind::syncScale},
        {{"backdropLfo1Sync", 162, 160, 1}, Kind::socket},
        {{"backdropLfo1KeyReset", 166, 164, 1}, Kind::socket},
        {{"backdropLfo2Sync", 162, 164, 1}, Kind::socket},
        {{"backdropLfo2KeyReset", 170, 174, 1}, Kind::socket},
        {{"backdropLfo3Sync", 168, 166, 1}, Kind::socket},
        {{"backdropLfo3KeyReset", 172, 166, 1}, Kind::socket},
        {{"backdropRandom1Sync", 162, 156, 1}, Kind::socket},
        {{"backdropRandom1Slew", 178, 164, 1}, Kind::socket},
        {{"backdropRandom1Mode", 168, 160, 1}, Kind::socket},
        {{"backdropRandom2Sync", 160, 160, 1}, Kind::socket},
        {{"backdropRandom2Slew", 188, 170, 1}, Kind::socket},
        {{"backdropRandom2Mode", 172, 162, 1}, Kind::socket},
        // output page
        {{"scaleDelaySync", 384, 314, 1}, Kind::syncScale},
        {{"scaleChorusSync", 386, 314, 1}, Kind::syncScale},
        {{"backdropDelayStereo", 296, 348, 1}, Kind::socket},
        {{"backdropDelaySync", 294, 362, 1}, Kind::socket},
        {{"backdropMute1", 276, 370, 1}, Kind::socket},
        {{"backdropMute2", 282, 378, 1}, Kind::socket},
        {{"backdropCompType", 266, 372, 1}, Kind::socket},
        {{"backdropCompOn", 294, 394, 1}, Kind::socket},
        {{"backdropChorusExpand", 282, 378, 1}, Kind::socket},
        {{"backdropChorusSync", 282, 378, 1}, Kind::socket},
        // page backgrounds with their default layouts
        {{"pageSynth1", 4096, 2290, 1}, Kind::page, 0},
        {{"pageSynth2", 4096, 2290, 1}, Kind::page, 1},
        {{"pageControllers1", 4096, 2290, 1}, Kind::page, 2},
        {{"pageControllers2", 4096, 2290, 1}, Kind::page, 3},
        {{"pageOutput", 4096, 2290, 1}, Kind::page, 4},
    };
    return table;
}

// Each painter gets the entry in turn and answers with a null image for a kind it doesn't draw.
// The first valid image wins, so a kind should belong to one painter only.
juce::Image paint(const Entry& entry)
{
    for (auto painter : {paintControl, paintIcon, paintPageArt})
    {
        auto image = painter(entry);
        if (image.isValid())
        {
            // Callers rely on the listed size: getImage creates its deferred image from it before
            // anything is drawn. The check runs in debug builds only.
            jassert(image.getWidth() == entry.spec.width && image.getHeight() == entry.spec.height);
            return image;
        }
    }
    jassertfalse; // a kind no painter draws
    return {};
}

// The "true" clears the image, so pixels a painter leaves alone are transparent. At four bytes a
// pixel, a 4096 by 2290 page takes about 37.5 million bytes.
juce::Image makeImage(int width, int height)
{
    // A software image: the painters write every pixel on the CPU and the result is cached.
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}
} // namespace detail

namespace
{
// A linear search with an exact, case-sensitive match. The pointer leads into the static table, so
// it outlives the call.
const detail::Entry* findEntry(const juce::String& name)
{
    for (const auto& e : detail::entries())
        if (name == e.spec.name)
            return &e;
    return nullptr;
}

// The XOR with a constant can be undone, so names with different hashes still get different keys.
juce::int64 cacheKey(const juce::String& name)
{
    // Salted so that our keys never meet the cache's keys for embedded data.
    return name.hashCode64() ^ (juce::int64) 0x5e1a0a7f00d5ca1eLL;
}
} // namespace

const std::vector<ImageSpec>& imageList()
{
    // Copies the specs in table order on the first call. The name pointers lead to string
    // literals, so the copies remain valid on their own.
    static const std::vector<ImageSpec> list = [] {
        std::vector<ImageSpec> specs;
        for (const auto& e : detail::entries())
            specs.push_back(e.spec);
        return specs;
    }();
    return list;
}

// Returns a pointer into the static list, or null for an unknown name. Callers can keep it, but
// must test it first.
const ImageSpec* findImage(const juce::String& name)
{
    for (const auto& spec : imageList())
        if (name == spec.name)
            return &spec;
    return nullptr;
}

// Draws at once, on the calling thread, and a second call does the whole work again. An unknown
// name gives a null image in release builds, where the assertion is gone.
juce::Image renderImage(const juce::String& name)
{
    const auto* e = findEntry(name);
    jassert(e != nullptr); // a name missing from the table
    if (e == nullptr)
        return {};
    return detail::paint(*e);
}

// Lookup and insertion are two separate steps with no lock around them, so two threads asking for
// the same name could each make an image. Keeping to the message thread rules that out.
juce::Image getImage(const juce::String& name)
{
    const auto key = cacheKey(name);
    // A null image here means that the name was never asked for, or that the cache has since
    // dropped its image.
    auto image = juce::ImageCache::getFromHashCode(key);
    if (image.isValid())
        return image;
    // Only the size is needed now. The drawing step finds the full row by itself from the name,
    // which the lambda holds by value because it runs after this call has returned.
    const auto* spec = findImage(name);
    jassert(spec != nullptr); // a name missing from the table
    if (spec == nullptr)
        return {};
    // Drawn when first painted: panels take their pictures when built, and most stay hidden.
    image = makeDeferredImage(spec->width, spec->height, [name] { return renderImage(name); });
    // Cached before it is drawn, so a second panel asking in the meantime shares this image, and
    // the drawing is not repeated for it.
    juce::ImageCache::addImageToCache(image, key);
    return image;
}

// For a control at (100, 200) of 80 by 80 with the default gap and height, the result is at (60,
// 288) and 160 by 30: centred on x = 140 and 8 below the bottom edge.
juce::Rectangle<float> labelBelow(juce::Rectangle<float> control, float gap, float height)
{
    // Leaves 30 units spare on each side for names longer than the control is wide, with a floor
    // of 160. The floor applies to controls up to 100 wide: 80 gives 160, while 150 gives 210.
    const float width = std::max(control.getWidth() + 60.0f, 160.0f);
    return {control.getCentreX() - width * 0.5f, control.getBottom() + gap, width, height};
}

// The same width rule as labelBelow, so labels above and below one control line up. The gap is
// measured from the label's bottom edge: a control with its top at 200 gets a label from 164 to
// 194 with the defaults.
juce::Rectangle<float> labelAbove(juce::Rectangle<float> control, float gap, float height)
{
    const float width = std::max(control.getWidth() + 60.0f, 160.0f);
    return {control.getCentreX() - width * 0.5f, control.getY() - gap - height, width, height};
}
} // namespace velmora::art
