// The art library: every listed image exists at its exact size and frame count, strips change
// from frame to frame the way their controls read them, and page backgrounds print their labels.

#include "lookandfeel/filmstrip.h"
#include "lookandfeel/velmora_art.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace velmora;

namespace
{
// Averages brightness times opacity over the area, so the result runs from 0 for black or fully
// transparent pixels to 1 for opaque, fully bright ones.
double meanBrightness(const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            // JUCE returns the colour with alpha divided out, so a faint white pixel would count
            // as full white without this weight; at alpha 0.5 it adds about 0.5.
            sum += c.getBrightness() * c.getFloatAlpha();
        }
    // The floor of 1 keeps an empty area from dividing by zero; it yields 0.
    return sum / std::max(1, area.getWidth() * area.getHeight());
}

// Compares two frames pixel by pixel and stops at the first difference. Needs frames of at least
// 1, and a and b below frames, or the reads run past the strip.
bool sameFrames(const juce::Image& strip, int frames, int a, int b)
{
    const int fh = strip.getHeight() / frames;
    // The whole strip is mapped once, since getPixelAt would open a new mapping for each pixel.
    juce::Image::BitmapData data(strip, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < strip.getWidth(); ++x)
            if (data.getPixelColour(x, a * fh + y) != data.getPixelColour(x, b * fh + y))
                return false;
    return true;
}

// A strip whose frame k is filled with the grey level k.
juce::Image numberedStrip(int frames, int frameHeight)
{
    juce::Image strip(juce::Image::ARGB, 4, frames * frameHeight, true, juce::SoftwareImageType());
    juce::Graphics g(strip);
    for (int k = 0; k < frames; ++k)
    {
        // The cast holds grey levels 0 to 255, so frame numbers stay distinct only for strips of
        // up to 256 frames.
        g.setColour(juce::Colour((juce::uint8) k, (juce::uint8) k, (juce::uint8) k));
        g.fillRect(0, k * frameHeight, 4, frameHeight);
    }
    return strip;
}

// Paints one frame into a small target and reads the grey back; on a strip from numberedStrip that
// value is the number of the frame shown.
int drawnFrame(const juce::Image& strip, int frames, int frame)
{
    juce::Image target(juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
    juce::Graphics g(target);
    drawFilmstripFrame(g, strip, frames, frame, {0, 0, 4, 4});
    return target.getPixelAt(2, 2).getRed();
}
} // namespace

TEST(Filmstrip, FrameKOfAStripShowsColourK)
{
    const int frames = 128;
    const auto strip = numberedStrip(frames, 6);
    struct Case
    {
        int frame;
        int shown;
    };
    // With 128 frames the valid indices are 0 to 127: 128 and 500 must show the last frame, and -3
    // the first.
    for (const auto& c : {Case{0, 0}, Case{1, 1}, Case{64, 64}, Case{127, 127}, Case{128, 127}, Case{500, 127}, Case{-3, 0}})
        EXPECT_EQ(drawnFrame(strip, frames, c.frame), c.shown) << c.frame;
}

TEST(Filmstrip, FrameArithmeticAndDegenerateStrips)
{
    // 25600 rows in 128 frames make 200 rows each, so frame 64 starts at 64 × 200 = 12800.
    EXPECT_EQ(filmstripFrame(25600, 128, 64).sourceY, 12800);
    EXPECT_EQ(filmstripFrame(25600, 128, 64).frameHeight, 200);
    EXPECT_EQ(filmstripFrame(25600, 128, 128).sourceY, 25400); // clamped to the last frame
    EXPECT_EQ(filmstripFrame(241, 2, 1).sourceY, 120);         // integer frame height, spare row ignored
    EXPECT_EQ(filmstripFrame(0, 128, 5).frameHeight, 0);       // null image
    EXPECT_EQ(filmstripFrame(100, 128, 5).frameHeight, 0);     // shorter than its frame count
    EXPECT_EQ(filmstripFrame(100, 0, 0).frameHeight, 0);

    juce::Image target(juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
    juce::Graphics g(target);
    drawFilmstripFrame(g, juce::Image(), 2, 1, {0, 0, 4, 4});
    // A 4 × 1 image said to hold two frames has less than one row per frame. The target starts
    // transparent, so alpha 0 at the end shows that neither this call nor the null image painted
    // there.
    drawFilmstripFrame(g, numberedStrip(2, 1).rescaled(4, 1), 2, 1, {0, 0, 4, 4});
    EXPECT_EQ(target.getPixelAt(2, 2).getAlpha(), 0);
}

TEST(ArtLibrary, EveryListedImageExistsAtItsSizeAndFrameCount)
{
    std::set<juce::String> names;
    for (const auto& spec : art::imageList())
    {
        SCOPED_TRACE(spec.name);
        EXPECT_TRUE(names.insert(spec.name).second) << "name listed twice";
        // Must stop the test rather than just record a failure, because the frame count is a
        // divisor further down.
        ASSERT_GE(spec.frames, 1);
        EXPECT_EQ(spec.height % spec.frames, 0) << "frames of unequal height";
        // Compares addresses, not contents: the lookup has to return the entry inside the list
        // itself, so imageList must keep handing out the same storage.
        EXPECT_EQ(art::findImage(spec.name), &spec);

        const auto image = art::renderImage(spec.name);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), spec.width);
        EXPECT_EQ(image.getHeight(), spec.height);
        // Measures the top frame only, so a strip whose first frame is blank fails even when later
        // frames have content.
        EXPECT_GT(meanBrightness(image, image.getBounds().withHeight(image.getHeight() / spec.frames)), 0.0)
            << "first frame is empty";
        if (spec.frames > 1)
        {
            EXPECT_FALSE(sameFrames(image, spec.frames, 0, spec.frames - 1)) << "first and last frames alike";
        }
    }
    EXPECT_EQ(art::findImage("noSuchImage"), nullptr);
}

TEST(ArtLibrary, TheListHoldsTheSizesThePagesUse)
{
    struct Case
    {
        const char* name;
        int width, height, frames;
    };
    const Case cases[] = {
        {"knobFaceA", 200, 25600, 128}, {"knobFaceB", 200, 25600, 128}, {"knobFaceC", 200, 25600, 128},
        {"knobPositionIndicator", 17, 102, 1}, {"toggle", 120, 240, 2}, {"switchThreeStage1", 120, 240, 2},
        {"ledStrip", 24, 48, 2}, {"ledGlow", 60, 60, 1}, {"modulatorLedStrip", 50, 3200, 64},
        {"modulatorLedGlow", 100, 100, 1}, {"cvLamp", 146, 8384, 32}, {"thinMeter", 20, 160 * 274, 160},
        {"vuMeter", 542, 128 * 270, 128}, {"meterFaceVu", 1440, 358, 1}, {"faderCap", 184, 186, 1},
        {"sourceButton", 80, 160, 2}, {"meterModeButton", 114, 140, 2}, {"previewToggle", 236, 212, 2},
        {"presetFavourite", 94, 160, 2}, {"menuModEditor", 204, 256, 2}, {"menuUndo", 114, 256, 2},
        {"chevronDown", 44, 30, 1}, {"checkboxChecked", 36, 40, 1}, {"starFilled", 66, 62, 1}, {"badgeF", 22, 22, 1},
        {"welcomeModulation", 720, 440, 1}, {"keyWhiteBackground", 110, 295, 1}, {"keyOverlay", 110, 279, 1},
        {"overlayLegatoMode", 282, 316, 1}, {"scaleLfo1Sync", 356, 324, 1}, {"backdropCompOn", 294, 394, 1},
        {"pageOutput", 4096, 2290, 1},
    };
    for (const auto& c : cases)
    {
        const auto* spec = art::findImage(c.name);
        // Ends the test on a missing name before the pointer is dereferenced.
        ASSERT_NE(spec, nullptr) << c.name;
        EXPECT_EQ(spec->width, c.width) << c.name;
        EXPECT_EQ(spec->height, c.height) << c.name;
        EXPECT_EQ(spec->frames, c.frames) << c.name;
    }
}

TEST(ArtLibrary, ImagesAreSharedThroughTheCache)
{
    const auto first = art::getImage("toggle");
    const auto second = art::getImage("toggle");
    ASSERT_TRUE(first.isValid());
    // Images are handles to reference-counted pixels, so equal pointers mean one shared picture.
    // Holding the first handle keeps those pixels alive during the second request.
    EXPECT_EQ(first.getPixelData(), second.getPixelData());
}

TEST(ArtLibrary, KnobPointerFollowsTheIndicatorAngle)
{
    // The indicator for index k points at k/128 × 5.2883477 − 2.6354473 radians clockwise from
    // 12 o'clock; the strip's pointer must stand there in frame k and not at the opposite side.
    const auto strip = art::renderImage("knobFaceA");
    for (int k : {0, 32, 64, 100, 127})
    {
        // Frame 0 gives -2.635 radians, about 151 degrees anticlockwise from the top; frame 64
        // gives 2.6442 - 2.6354 = 0.009, almost straight up.
        const float a = (float) k / 128.0f * 5.2883477f - 2.6354473f;
        // Samples at radius r from the centre (100, 100) of a 200-row frame. Sine goes to x and
        // minus cosine to y because angle 0 points up while rows count downwards. Frame 64 at
        // radius 45 reads x 100, y 55 + 12800.
        const auto at = [&](float r, float angle) {
            const int x = juce::roundToInt(100.0f + r * std::sin(angle));
            const int y = juce::roundToInt(100.0f - r * std::cos(angle)) + k * 200;
            return strip.getPixelAt(x, y).getBrightness();
        };
        EXPECT_GT(at(45.0f, a), 0.8f) << k;
        // Half a turn away must be darker, which catches a pointer drawn backwards or a face that
        // is bright all round.
        EXPECT_LT(at(45.0f, a + juce::MathConstants<float>::pi), 0.5f) << k;
    }
}

TEST(ArtLibrary, LedStripsBrightenFrameByFrame)
{
    for (const char* name : {"ledStrip", "modulatorLedStrip", "cvLamp"})
    {
        const auto* spec = art::findImage(name);
        const auto strip = art::renderImage(name);
        const int fh = spec->height / spec->frames;
        // Starts below any possible level, so frame 0 passes and sets the mark for the next.
        double previous = -1.0;
        for (int k = 0; k < spec->frames; ++k)
        {
            const double level = meanBrightness(strip, {0, k * fh, spec->width, fh});
            // Equal neighbours are accepted and the tolerance absorbs rounding; only a real drop
            // in brightness fails.
            EXPECT_GE(level, previous - 1e-6) << name << " frame " << k;
            previous = level;
        }
    }
}

TEST(ArtLibrary, PageBackgroundPrintsItsLabels)
{
    art::PageArt page;
    page.name = "test";
    const juce::Rectangle<float> area(100, 100, 300, 40);
    // Rendered before the labels are added, so any difference from the second render comes from
    // the labels alone.
    const auto blank = art::renderPageBackground(page, 1024, 573);
    page.labels.push_back({"CUTOFF", area, art::LabelStyle::section});
    page.labels.push_back({"Resonance", area.translated(0, 200), art::LabelStyle::control});
    const auto labelled = art::renderPageBackground(page, 1024, 573);
    EXPECT_EQ(labelled.getWidth(), 1024);
    EXPECT_EQ(labelled.getHeight(), 573);
    // design units are scaled by 1024 / 2048: the labels land at half their coordinates
    const juce::Rectangle<int> first(50, 50, 150, 20), second(50, 150, 150, 20), elsewhere(600, 300, 150, 20);
    EXPECT_GT(meanBrightness(labelled, first), meanBrightness(blank, first) + 0.02);
    EXPECT_GT(meanBrightness(labelled, second), meanBrightness(blank, second) + 0.02);
    // No label covers this area, so it must match the blank page almost exactly; text spilling
    // this far would show.
    EXPECT_NEAR(meanBrightness(labelled, elsewhere), meanBrightness(blank, elsewhere), 1e-9);
}

TEST(ArtLibrary, DefaultPagesNameEveryControl)
{
    struct Case
    {
        const char* page;
        int minimumLabels;
    };
    for (const auto& c : {Case{"synth1", 33 + 8}, Case{"controllers2", 33 + 8}, Case{"output", 29 + 6}})
    {
        const auto page = art::defaultPageArt(c.page);
        EXPECT_GE((int) page.labels.size(), c.minimumLabels) << c.page;
        // A label with no text or no area would count towards the minimum yet print nothing.
        for (const auto& label : page.labels)
            EXPECT_TRUE(label.text.isNotEmpty() && !label.area.isEmpty()) << c.page;
    }
    // An unknown page name gives a page without labels.
    EXPECT_TRUE(art::defaultPageArt("nothing").labels.empty());
}

TEST(ArtLibrary, DefaultPagePanelsStayApartAndOnThePage)
{
    const juce::Rectangle<float> pageArea(0, 0, 2048, 1145);
    for (const char* name : {"synth1", "controllers1", "output"})
    {
        const auto page = art::defaultPageArt(name);
        for (size_t i = 0; i < page.panels.size(); ++i)
        {
            // Edges count as inside, so a panel may touch the page border but not cross it.
            EXPECT_TRUE(pageArea.contains(page.panels[i])) << name << " panel " << i;
            // Starting after i checks each pair once and never a panel against itself.
            for (size_t j = i + 1; j < page.panels.size(); ++j)
            {
                const auto overlap = page.panels[i].getIntersection(page.panels[j]);
                // Panels that don't meet give an empty intersection and pass. Up to one unit of
                // overlap on either axis is allowed, so panels ending at 500 and starting at 499.5
                // still count as apart.
                EXPECT_TRUE(overlap.getWidth() <= 1.0f || overlap.getHeight() <= 1.0f)
                    << name << " panels " << i << " and " << j << " overlap";
            }
        }
        for (const auto& label : page.labels)
            EXPECT_TRUE(pageArea.contains(label.area)) << name << " " << label.text;
    }
}
