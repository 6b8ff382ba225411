// The keyboard panel's drawing: pixel probes on a key at values 0 and 1, the wheel's track and
// thumb, the base-frequency bar on each side of the centre, and the scale-note button.

#include "lookandfeel/keyboard_look_and_feels.h"

#include <gtest/gtest.h>

namespace velmora
{
namespace
{
// Starts from a cleared ARGB image and fills it with one colour, so a test can tell an image that
// was drawn (opaque colour) from one that was not (alpha 0).
juce::Image solid(int w, int h, juce::Colour c)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics(image).fillAll(c);
    return image;
}

// Paints the component and its children straight into an image of its own size, so no window is
// needed and one component unit is one pixel. The image starts cleared, so alpha 0 in a probe
// means that nothing was painted there.
juce::Image draw(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
    return image;
}

class KeyboardLookAndFeels : public ::testing::Test
{
protected:
    // JUCE components need the GUI subsystem running. As a fixture member it starts before each
    // test body and outlives the sliders and buttons created inside it.
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(KeyboardLookAndFeels, LevelImageRisesWithTheValue)
{
    // The top edge follows 35 - 295 * value: 35 at 0, 35 - 147.5 = -112.5 at 0.5 and -260 at 1.
    // The size stays the same, so the image slides upwards instead of stretching.
    EXPECT_EQ(VelmoraKeyLookAndFeel::levelArea(110, 295, 110, 295, 0.0), juce::Rectangle<float>(0, 35, 110, 295));
    EXPECT_EQ(VelmoraKeyLookAndFeel::levelArea(110, 295, 110, 295, 1.0), juce::Rectangle<float>(0, -260, 110, 295));
    EXPECT_EQ(VelmoraKeyLookAndFeel::levelArea(110, 295, 110, 295, 0.5), juce::Rectangle<float>(0, -112.5f, 110, 295));

    // Transparent background and overlay, a red level image.
    VelmoraKeyLookAndFeel look(juce::Image(), juce::Image(), solid(110, 295, juce::Colours::red));
    juce::Slider key(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    key.setRange(0.0, 1.0);
    key.setLookAndFeel(&look);
    // Key and level image are both 110 by 295, so the probes below can use the coordinates from
    // levelArea unscaled.
    key.setBounds(0, 0, 110, 295);
    key.setComponentID("C2");

    // No value has been set yet, so this draws the key at 0.
    juce::Image image = draw(key);
    EXPECT_EQ(image.getPixelAt(8, 30).getAlpha(), 0);          // above the level image, beside the name
    EXPECT_EQ(image.getPixelAt(55, 40), juce::Colours::red);    // the level image from y 35

    key.setValue(1.0, juce::dontSendNotification);
    image = draw(key);
    EXPECT_EQ(image.getPixelAt(55, 100).getAlpha(), 0);         // only the lowest 35 units remain
    // Detaches the look before the locals are destroyed, so that no component still refers to it
    // when its destructor runs.
    key.setLookAndFeel(nullptr);
}

TEST_F(KeyboardLookAndFeels, WheelTrackAndThumb)
{
    VelmoraKeyboardWheelLookAndFeel look;
    juce::Slider wheel(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    wheel.setLookAndFeel(&look);
    wheel.setBounds(0, 0, 40, 300);
    const juce::Image image = draw(wheel);
    // The track is 20 wide from x 10 (the outline covers its edges), nothing outside it.
    EXPECT_EQ(image.getPixelAt(5, 150).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(35, 150).getAlpha(), 0);
    // Comparing alpha only proves that the track is painted at its middle, whatever its colour.
    EXPECT_NE(image.getPixelAt(20, 150).getAlpha(), 0);
    wheel.setLookAndFeel(nullptr);
}

TEST_F(KeyboardLookAndFeels, BaseFrequencyBarGrowsFromTheCentre)
{
    VelmoraBaseFreqSliderLookAndFeel look;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&look);
    slider.setRange(-1.0, 1.0);
    slider.setBounds(0, 0, 400, 40);
    const juce::Colour yellow(0xfff1d154);

    slider.setValue(0.0, juce::dontSendNotification);
    juce::Image image = draw(slider);
    for (int x : { 100, 300 })
        EXPECT_NE(image.getPixelAt(x, 20), yellow) << x;

    // The centre of the 400-wide slider is x 200. The probes lie 50 to each side of it, so a bar
    // for 0.8 must cover 250 and leave 150 alone; -0.8 mirrors this.
    slider.setValue(0.8, juce::dontSendNotification);
    image = draw(slider);
    EXPECT_EQ(image.getPixelAt(250, 20), yellow);
    EXPECT_NE(image.getPixelAt(150, 20), yellow);

    slider.setValue(-0.8, juce::dontSendNotification);
    image = draw(slider);
    EXPECT_EQ(image.getPixelAt(150, 20), yellow);
    EXPECT_NE(image.getPixelAt(250, 20), yellow);
    slider.setLookAndFeel(nullptr);
}

TEST_F(KeyboardLookAndFeels, ScaleNoteButtonOnIsYellowOffIsARing)
{
    VelmoraScaleKeyLookAndFeel look;
    juce::TextButton note("C");
    note.setLookAndFeel(&look);
    note.setBounds(0, 0, 100, 100);
    note.setToggleState(true, juce::dontSendNotification);
    juce::Image image = draw(note);
    EXPECT_EQ(image.getPixelAt(50, 50), juce::Colour(0xfff1d154));
    note.setToggleState(false, juce::dontSendNotification);
    image = draw(note);
    // Off, the centre shows the dark fill, and the grey ring is met only near the rim, 2 pixels
    // below the top edge.
    EXPECT_EQ(image.getPixelAt(50, 50), juce::Colour(0xff2d2a26));
    EXPECT_EQ(image.getPixelAt(50, 2), juce::Colour(0xff999999));
    note.setLookAndFeel(nullptr);
}
} // namespace
} // namespace velmora
