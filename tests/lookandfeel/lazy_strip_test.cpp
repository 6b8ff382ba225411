// Lazily drawn strips: a frame read on its own, in any order and by any route (a frame drawn by a
// widget, BitmapData, getPixelAt, a copy), has exactly the pixels of the strip drawn whole, and
// reading a frame draws only the frames it covers.

#include "lookandfeel/filmstrip.h"
#include "lookandfeel/lazy_strip.h"
#include "lookandfeel/velmora_art.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora;

namespace
{
// An antialiased shape that moves with the frame, so a wrong frame or a wrong row shows.
void drawTestFrame(juce::Graphics& g, int k)
{
    g.setColour(juce::Colour::fromHSV((float) k / 40.0f, 0.8f, 0.9f, 1.0f));
    g.fillEllipse(3.3f + (float) k * 0.7f, 2.1f, 17.5f, 11.25f);
    g.setColour(juce::Colours::white.withAlpha(0.5f));
    g.drawLine(0.0f, (float) (k % 16), 30.0f, 16.0f - (float) (k % 16), 1.3f);
}

// Reference: every frame drawn into its own buffer and copied, in order.
juce::Image eagerStrip(int width, int frameHeight, int frames, const art::FramePainter& paint)
{
    juce::Image strip(juce::Image::ARGB, width, frameHeight * frames, true, juce::SoftwareImageType());
    for (int k = 0; k < frames; ++k)
    {
        juce::Image frame(juce::Image::ARGB, width, frameHeight, true, juce::SoftwareImageType());
        {
            juce::Graphics g(frame);
            paint(g, k);
        }
        juce::Graphics g(strip);
        g.drawImageAt(frame, 0, k * frameHeight);
    }
    return strip;
}

bool sameRows(const juce::Image& a, int aRow, const juce::Image& b, int bRow, int rows)
{
    const juce::Image::BitmapData da(a, 0, aRow, a.getWidth(), rows);
    const juce::Image::BitmapData db(b, 0, bRow, b.getWidth(), rows);
    for (int y = 0; y < rows; ++y)
        if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y), (size_t) a.getWidth() * 4) != 0)
            return false;
    return true;
}

juce::Image frameAsWidgetDrawsIt(const juce::Image& strip, int frames, int frame, juce::Rectangle<int> size)
{
    juce::Image target(juce::Image::ARGB, size.getWidth(), size.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(target);
    drawFilmstripFrame(g, strip, frames, frame, size);
    return target;
}
} // namespace

TEST(LazyStrip, EveryRouteReadsTheFramesOfTheWholeStrip)
{
    constexpr int width = 32, fh = 16, frames = 40;
    const auto reference = eagerStrip(width, fh, frames, drawTestFrame);
    const auto lazy = art::makeLazyStrip(width, fh * frames, frames, drawTestFrame);
    ASSERT_TRUE(lazy.isValid());
    EXPECT_EQ(lazy.getWidth(), width);
    EXPECT_EQ(lazy.getHeight(), fh * frames);
    EXPECT_EQ(art::lazyStripFramesDrawn(lazy), 0);

    // Out of order, one frame at a time, as knobs and meters ask.
    for (int k : { 17, 3, 39, 0, 18 })
    {
        EXPECT_TRUE(sameRows(lazy, k * fh, reference, k * fh, fh)) << k;
        const auto shown = frameAsWidgetDrawsIt(lazy, frames, k, { 0, 0, 24, 12 });
        const auto expected = frameAsWidgetDrawsIt(reference, frames, k, { 0, 0, 24, 12 });
        EXPECT_TRUE(sameRows(shown, 0, expected, 0, 12)) << k;
        EXPECT_EQ(lazy.getPixelAt(7, k * fh + 5), reference.getPixelAt(7, k * fh + 5)) << k;
    }
    EXPECT_EQ(art::lazyStripFramesDrawn(lazy), 5);

    // A read across a frame boundary draws both frames; the whole strip and a copy read the rest.
    EXPECT_TRUE(sameRows(lazy, 25 * fh + 10, reference, 25 * fh + 10, 12));
    EXPECT_EQ(art::lazyStripFramesDrawn(lazy), 7);
    EXPECT_TRUE(sameRows(lazy.createCopy(), 0, reference, 0, fh * frames));
    EXPECT_TRUE(sameRows(lazy, 0, reference, 0, fh * frames));
    EXPECT_EQ(art::lazyStripFramesDrawn(lazy), frames);
    EXPECT_EQ(art::lazyStripFramesDrawn(reference), -1);
}

TEST(LazyStrip, DrawingIntoTheStripKeepsWhatWasDrawn)
{
    auto lazy = art::makeLazyStrip(8, 8 * 4, 4, [](juce::Graphics& g, int k) { g.fillAll(juce::Colour(0xff000000u + (juce::uint32) k)); });
    {
        juce::Graphics g(lazy);
        g.setColour(juce::Colours::red);
        g.fillRect(0, 9, 8, 2);
    }
    EXPECT_EQ(lazy.getPixelAt(3, 10), juce::Colour(juce::Colours::red));
    EXPECT_EQ(lazy.getPixelAt(3, 12), juce::Colour(0xff000001u));
    EXPECT_EQ(lazy.getPixelAt(3, 30), juce::Colour(0xff000003u));
}

TEST(LazyStrip, TheLargeArtStripsAreLazyAndReadAsDrawnWhole)
{
    // Each strip read frame by frame against the same strip read whole (every frame drawn in order).
    for (const char* name : { "knobFaceA", "knobFaceC", "vuMeter", "thinMeter", "cvLamp" })
    {
        const auto* spec = art::findImage(name);
        ASSERT_NE(spec, nullptr) << name;
        const int fh = spec->height / spec->frames;
        const auto framed = art::renderImage(name);
        const auto whole = art::renderImage(name);
        ASSERT_EQ(art::lazyStripFramesDrawn(framed), 0) << name;
        const juce::Image::BitmapData all(whole, juce::Image::BitmapData::readOnly);
        for (int k : { spec->frames - 1, spec->frames / 2, 1 })
            EXPECT_TRUE(sameRows(framed, k * fh, whole, k * fh, fh)) << name << " frame " << k;
        EXPECT_EQ(art::lazyStripFramesDrawn(framed), 3) << name;
    }
}

TEST(DeferredImage, DrawsOnceOnFirstReadWithTheDrawersPixels)
{
    int calls = 0;
    const auto source = eagerStrip(32, 16, 1, drawTestFrame);
    auto deferred = art::makeDeferredImage(32, 16, [&] {
        ++calls;
        return source.createCopy();
    });
    ASSERT_TRUE(deferred.isValid());
    EXPECT_EQ(deferred.getBounds(), source.getBounds());
    EXPECT_EQ(deferred.getFormat(), juce::Image::ARGB);
    EXPECT_FALSE(art::isImageDrawn(deferred));
    EXPECT_EQ(calls, 0);

    // Each route a widget takes: drawn onto a component, a clipped part, pixels, a copy.
    EXPECT_TRUE(sameRows(frameAsWidgetDrawsIt(deferred, 1, 0, { 0, 0, 24, 12 }), 0,
                         frameAsWidgetDrawsIt(source, 1, 0, { 0, 0, 24, 12 }), 0, 12));
    EXPECT_TRUE(art::isImageDrawn(deferred));
    EXPECT_TRUE(sameRows(deferred.getClippedImage({ 0, 4, 32, 8 }), 0, source, 4, 8));
    EXPECT_EQ(deferred.getPixelAt(9, 7), source.getPixelAt(9, 7));
    EXPECT_TRUE(sameRows(deferred.createCopy(), 0, source, 0, 16));
    EXPECT_EQ(calls, 1);

    // Drawing into it keeps what was drawn.
    {
        juce::Graphics g(deferred);
        g.setColour(juce::Colours::red);
        g.fillRect(0, 0, 4, 4);
    }
    EXPECT_EQ(deferred.getPixelAt(2, 2), juce::Colour(juce::Colours::red));
    EXPECT_EQ(calls, 1);
}

TEST(DeferredImage, ArtIsDrawnWhenReadAndMatchesItsDirectDrawing)
{
    // Still images and a lazy strip behind a deferred one read exactly as drawn directly.
    for (const char* name : { "menuSettings", "welcomeQuickHelp", "overlayAccent", "knobFaceB" })
    {
        juce::ImageCache::releaseUnusedImages();
        const auto image = art::getImage(name);
        const auto direct = art::renderImage(name);
        ASSERT_TRUE(image.isValid()) << name;
        EXPECT_EQ(image.getBounds(), direct.getBounds()) << name;
        const int rows = juce::jmin(direct.getHeight(), 300);
        EXPECT_TRUE(sameRows(image, 0, direct, 0, rows)) << name;
        EXPECT_TRUE(art::isImageDrawn(image)) << name;
    }
    EXPECT_EQ(art::lazyStripFramesDrawn(art::getImage("knobFaceB")), 2); // rows 0..299 of 200-row frames

    // A drawer that returns the wrong picture gives a blank image of the promised size.
    const auto broken = art::makeDeferredImage(10, 6, [] { return juce::Image(juce::Image::RGB, 3, 3, true); });
#if !JUCE_DEBUG
    EXPECT_EQ(broken.createCopy().getBounds(), juce::Rectangle<int>(0, 0, 10, 6));
    EXPECT_EQ(broken.getPixelAt(5, 5), juce::Colour(0x00000000u));
#endif
    EXPECT_FALSE(art::makeDeferredImage(0, 6, [] { return juce::Image(); }).isValid());
}
