// Draws the on-screen keyboard (chromatic and major, keys pressed), the popups, the action menu,
// the MIDI-learn overlay and the channel grids offscreen into keys_gallery.png in the working
// directory, for reviewers to look at. Checks only that things were drawn where they belong.

#include "engine/sugar_fixture.h"
#include "lookandfeel/keyboard_look_and_feels.h"
#include "lookandfeel/velmora_art.h"
#include "popup_fixture.h"
#include "widgets/keyboard_widget.h"
#include "widgets/midi_learn_overlay.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
// One test builds the widgets with real state and paints each of them once into a single image,
// most through place(), which moves the drawing origin to the widget's spot. What a widget should
// show has to be set before it is painted, because later changes don't reach the picture. The
// keyboards, the learn popup and the overlay share one engine host. The image is written to disk
// before the last pixel check, so a failure there still leaves a picture to look at.
class KeyboardGallery : public testing::PresetTest
{
};

// The widget paints in its own coordinates, clipped to its size so that it can't spill onto its
// neighbours. Restoring the state first puts the caption back in gallery coordinates, 30 pixels
// above the widget and outside that clip.
void place(juce::Graphics& g, juce::Component& c, int x, int y, const juce::String& caption)
{
    g.saveState();
    g.setOrigin(x, y);
    g.reduceClipRegion(0, 0, c.getWidth(), c.getHeight());
    c.paintEntireComponent(g, false);
    g.restoreState();
    g.setColour(juce::Colour(ZNColours::text));
    g.setFont(fontForStyle("Regular", 24.0f));
    g.drawText(caption, x, y - 30, 900, 28, juce::Justification::centredLeft, true);
}

TEST_F(KeyboardGallery, KeyboardAndPopups)
{
    ZNLookAndFeel base;
    juce::LookAndFeel::setDefaultLookAndFeel(&base);
    VelmoraKeyLookAndFeel naturalKeys(art::getImage("keyOverlay"), art::getImage("keyWhiteBackground"),
                                      art::getImage("keyWhiteLevel"));
    VelmoraKeyLookAndFeel sharpKeys(art::getImage("keyOverlay"), art::getImage("keyBlackBackground"),
                                    art::getImage("keyBlackLevel"));
    HostFixture engine;

    // The right column starts at 1100 and its 1000-wide popup ends at 2100; the lowest panel
    // starts at 2040 and ends at 2440. A new panel has to fit these limits or the image must grow.
    juce::Image gallery(juce::Image::ARGB, 2200, 2500, true);
    juce::Graphics g(gallery);
    g.fillAll(juce::Colour(0xff696969));

    // Chromatic keyboard with three keys pressed at different depths, one of them slid.
    ZNKeyboardWidget chromatic(engine.sugar.get(), &naturalKeys, &sharpKeys);
    chromatic.setBounds(0, 0, 2048, 345);
    chromatic.getScroller().setPosition(0.3f);
    chromatic.setScaleMask(0xfff);
    chromatic.refresh();
    // Turns a velocity into a height: 0 lies 15 % above the key's bottom edge and 1 at 85 %. On a
    // key 300 high, 0.5 gives 45 + 105 = 150, the middle. The touch is never ended, so the key is
    // still down when painted.
    auto press = [&](ZNKeyboardWidget& k, int source, int note, float velocity) {
        const juce::Rectangle<int> b = k.getKey(note)->getBounds();
        KeyboardTouch t;
        t.sourceIndex = source;
        t.kind = KeyboardTouch::Kind::finger;
        t.position = { static_cast<float>(b.getCentreX()),
                       static_cast<float>(b.getBottom()) - 0.15f * b.getHeight() - velocity * 0.7f * b.getHeight() };
        k.getRecognizer()->beginTouch(t);
    };
    press(chromatic, 0, 55, 0.9f);
    press(chromatic, 1, 58, 0.5f);
    press(chromatic, 2, 62, 0.2f);
    // Keys take up their touch values in a refresh; without this one they would be painted
    // unpressed.
    chromatic.refresh();
    place(g, chromatic, 50, 60, "Chromatic keyboard, position 0.3, keys 55, 58, 62 pressed");

    ZNKeyboardWidget major(engine.sugar.get(), &naturalKeys, &sharpKeys);
    major.setBounds(0, 0, 2048, 345);
    major.getScroller().setHandleWidth(220.0f);
    major.getScroller().setPosition(0.0f);
    // Bit n stands for pitch class n from C: 0xab5 sets bits 0, 2, 4, 5, 7, 9 and 11. Key 43 below
    // is 36 + 7, so its bit is set and it is laid out.
    major.setScaleMask(0xab5);
    major.refresh();
    press(major, 0, 43, 1.0f);
    major.refresh();
    place(g, major, 50, 470, "C major (0xab5), handle 220: wider spacing; G pressed");

    // Popups at the sizes of a 2048-unit canvas.
    FakeEditor editor;
    editor.host.library->getCurrentPreset().name = "Deep Sub Bass";
    editor.saveAs.setBounds(0, 0, 1000, 420);
    editor.saveAs.show();
    place(g, editor.saveAs, 50, 880, "Save As");

    editor.overwrite.setBounds(0, 0, 1000, 420);
    editor.overwrite.showForSaveAs("Deep Sub Bass");
    place(g, editor.overwrite, 1100, 880, "Overwrite");

    ZNJucePopupMidiLearn learn(&editor, engine.sugar.get());
    learn.setBounds(0, 0, 1000, 420);
    learn.show(engine.cutoff->getParamIndex(), 74, false);
    // Closes the text editor and discards its contents, so the label itself is painted; the text
    // is then set without notifying listeners.
    learn.getCcLabel().hideEditor(true);
    learn.getCcLabel().setText("74", juce::dontSendNotification);
    place(g, learn, 50, 1360, "Controller number, controller 74");

    ActionMenu menu(&editor);
    menu.setBounds(0, 0, 376, 600);
    place(g, menu, 1100, 1360, "Action menu (factory preset: Save and Delete disabled)");

    // Learn overlay over a few stand-in controls.
    juce::Component page;
    page.setBounds(0, 0, 900, 400);
    page.setVisible(true);
    juce::Slider knobs[3];
    for (int i = 0; i < 3; ++i)
    {
        knobs[i].setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knobs[i].setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        knobs[i].setBounds(60 + 260 * i, 120, 140, 140);
        page.addAndMakeVisible(knobs[i]);
    }
    ZNJuceMidiLearnOverlay overlay(&editor, engine.sugar.get(), ZNColours::text);
    overlay.setBounds(0, 0, 900, 400);
    // The third knob gets no controller, so the picture shows the unassigned state too.
    engine.midi().assignLearnedController(74, false, engine.cutoff);
    engine.midi().assignLearnedController(20, true, engine.volume);
    overlay.addMidiLearnWidget("synth1LowPassCutoff", &knobs[0], 0, 0);
    overlay.addMidiLearnWidget("synthVolumeParam", &knobs[1], 0, 0);
    overlay.addMidiLearnWidget("synth1Lfo1Rate", &knobs[2], 0, 0);
    overlay.show();
    overlay.selectBadge(overlay.getBadge(0));
    juce::Image learnImage(juce::Image::ARGB, 900, 400, true);
    {
        juce::Graphics lg(learnImage);
        lg.fillAll(juce::Colour(0xff2d2a26));
        // Page and overlay are not parent and child, so the order of these calls is what puts the
        // badges above the knobs.
        page.paintEntireComponent(lg, false);
        overlay.paintEntireComponent(lg, false);
    }
    g.drawImageAt(learnImage, 50, 2040);
    g.setColour(juce::Colour(ZNColours::text));
    g.drawText("MIDI learn: 74 selected, 14-bit pair 20, unassigned", 50, 2010, 900, 28,
               juce::Justification::centredLeft);
    overlay.hide();
    ASSERT_EQ(overlay.getBadge(0)->getControllerText(), juce::String("74"));

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile("keys_gallery.png");
    // FileOutputStream appends to an existing file, so an old picture left in place would stay in
    // front of the new one.
    out.deleteFile();
    juce::FileOutputStream stream(out);
    ASSERT_TRUE(stream.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(gallery, stream));

    // The pressed key shows its level image; the scroller's track is drawn above the keys.
    const juce::Rectangle<int> pressed = chromatic.getKey(55)->getBounds();
    // 50 and 60 are the offsets given to place() for this keyboard; they turn key coordinates into
    // gallery ones. Any colour but the background passes.
    EXPECT_NE(gallery.getPixelAt(50 + pressed.getCentreX(), 60 + pressed.getBottom() - 20), juce::Colour(0xff696969));
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace
} // namespace velmora::test
