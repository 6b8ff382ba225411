#pragma once
// Shared set-up of the widget tests: JUCE's message manager on the test thread, strips whose
// frames carry their own index in their colour, offscreen snapshots, and synthetic mouse events
// handed straight to a control's handlers (no window, no display).

#include "headless.h"
#include "support/message_loop.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace velmora::test
{
class JuceEnvironment : public ::testing::Environment
{
public:
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI>& instance()
    {
        static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
        return juce;
    }
    void SetUp() override { instance() = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    // JUCE shuts down inside the test program, not among the static destructors.
    void TearDown() override { instance().reset(); }
};

inline const bool juceEnvironmentAdded = [] {
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
    return true;
}();

// Frame k of the strip is filled with red k, green 0x80, blue 255 - k, so a probe reads back
// which frame was drawn.
inline juce::Image indexedStrip(int frames, int frameWidth = 8, int frameHeight = 8)
{
    juce::Image strip(juce::Image::ARGB, frameWidth, frames * frameHeight, true);
    juce::Graphics g(strip);
    for (int k = 0; k < frames; ++k)
    {
        g.setColour(juce::Colour(static_cast<juce::uint8>(k), 0x80, static_cast<juce::uint8>(255 - k)));
        g.fillRect(0, k * frameHeight, frameWidth, frameHeight);
    }
    return strip;
}

// Frame index encoded in a pixel by indexedStrip, or -1 when the pixel is not such a colour.
inline int frameAt(const juce::Image& image, int x, int y)
{
    const juce::Colour c = image.getPixelAt(x, y);
    if (c.getAlpha() != 255 || c.getGreen() != 0x80 || c.getRed() + c.getBlue() != 255)
        return -1;
    return c.getRed();
}

inline juce::Image solidImage(int w, int h, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), colour);
    return image;
}

// A two-frame strip: frame 0 in `off`, frame 1 in `on`.
inline juce::Image twoFrameStrip(juce::Colour off, juce::Colour on, int w = 20, int frameHeight = 20)
{
    juce::Image strip(juce::Image::ARGB, w, 2 * frameHeight, true);
    strip.clear({ 0, 0, w, frameHeight }, off);
    strip.clear({ 0, frameHeight, w, frameHeight }, on);
    return strip;
}

inline juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

inline bool near(juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

// A left-button mouse event at `position`, pressed at `down`, in c's coordinates.
inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> position, juce::Point<float> down,
                                   bool dragged = false,
                                   juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier))
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods, 1.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, now, down, now, 1, dragged);
}

inline void press(juce::Component& c, juce::Point<float> at) { c.mouseDown(mouseEvent(c, at, at)); }
inline void dragTo(juce::Component& c, juce::Point<float> from, juce::Point<float> to)
{
    c.mouseDrag(mouseEvent(c, to, from, true));
}
inline void release(juce::Component& c, juce::Point<float> from, juce::Point<float> at, bool dragged = false)
{
    c.mouseUp(mouseEvent(c, at, from, dragged, juce::ModifierKeys()));
}

// Where PNGs for people to look at go: the build's test output folder.
inline juce::File galleryFolder()
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("widget-gallery");
    folder.createDirectory();
    return folder;
}

inline void writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace velmora::test
