// The keyboard page: the wheels' MIDI output, hold, the Scale button and the layout.

#include "pages_fixture.h"
#include "editor/keyboard_panel.h"

namespace velmora::test
{
namespace
{
// The mask drops the low four bits, which carry the channel, so 0xe0 picks pitch bend on all
// sixteen channels: 0xe3 & 0xf0 is 0xe0. The status passed in must therefore have a zero low
// nibble, or nothing matches. Empty messages are skipped before their first byte is read, and the
// order is kept.
std::vector<std::vector<uint8_t>> withStatus(const std::vector<std::vector<uint8_t>>& messages, uint8_t status)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& m : messages)
        if (!m.empty() && (m[0] & 0xf0) == status)
            out.push_back(m);
    return out;
}
} // namespace

TEST(KeyboardPage, PitchWheelReleaseSendsTheCentreOnce)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& page = rig.editor->getKeyboardPanel();
    auto& wheel = page.getPitchWheel();
    // The result is dropped, so that MIDI already waiting is not counted with the gesture's.
    rig.renderMidi();

    // From 0, the middle of a range from -1 to 1, playGesture goes to the minimum, since 0 is not
    // below the middle. One message is for that end, the second for the return on release.
    playGesture(page, wheel, Gesture::drag); // to one end and released
    auto sent = withStatus(rig.renderMidi(), 0xe0);
    ASSERT_EQ(sent.size(), 2u);
    // 224 is 0xe0, pitch bend on the first channel. The low seven bits come first, so 0, 64 reads
    // as 64 * 128 = 8192, the centre.
    EXPECT_EQ(sent.back(), (std::vector<uint8_t> { 224, 0, 64 }));
    EXPECT_EQ(wheel.getValue(), 0.0);

    // A release at the centre sends nothing new.
    page.sliderDragStarted(&wheel);
    page.sliderDragEnded(&wheel);
    EXPECT_TRUE(withStatus(rig.renderMidi(), 0xe0).empty());

    // The full bend ends read as 0 and 16383.
    wheel.setValue(1.0, juce::sendNotificationSync);
    wheel.setValue(-1.0, juce::sendNotificationSync);
    // Both ends were set before this one render, so neither message may replace the other and they
    // must come out in order.
    sent = withStatus(rig.renderMidi(), 0xe0);
    ASSERT_EQ(sent.size(), 2u);
    // 127 + 127 * 128 = 16383.
    EXPECT_EQ(sent[0], (std::vector<uint8_t> { 224, 127, 127 }));
    EXPECT_EQ(sent[1], (std::vector<uint8_t> { 224, 0, 0 }));
}

TEST(KeyboardPage, ModWheelSweepSendsEachValueOnce)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& wheel = rig.editor->getKeyboardPanel().getModWheel();
    wheel.setValue(0.0, juce::sendNotificationSync);
    rig.renderMidi();
    std::vector<int> values;
    // 1001 steps fall on 128 values, about eight to each, so most steps must send nothing.
    for (int i = 0; i <= 1000; ++i)
    {
        wheel.setValue(i / 1000.0, juce::sendNotificationSync);
        // Collects at 0, 50 and so on up to 1000, so the last steps are included.
        if (i % 50 == 0)
            for (const auto& m : withStatus(rig.renderMidi(), 0xb0))
                if (m.size() == 3 && m[1] == 1)
                    values.push_back(m[2]);
    }
    ASSERT_EQ(values.size(), 127u); // 0 went out before the sweep
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], static_cast<int>(i) + 1);
}

TEST(KeyboardPage, ScaleButtonOpensTheScalePageAndReturns)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& page = rig.editor->getKeyboardPanel();
    rig.editor->selectPage(2);
    auto& scale = page.getScaleButton();
    // The state is set silently and the handler called by hand, so it runs once and sees the new
    // state.
    scale.setToggleState(true, juce::dontSendNotification);
    page.buttonClicked(&scale);
    EXPECT_EQ(rig.editor->getCurrentPage(), VelmoraEditor::kScalePage);
    scale.setToggleState(false, juce::dontSendNotification);
    page.buttonClicked(&scale);
    EXPECT_EQ(rig.editor->getCurrentPage(), 2);
}

TEST(KeyboardPage, LayoutAtTheStandardSizeAndWhenNarrow)
{
    StandaloneScope standalone;
    EditorRig rig;
    auto& page = rig.editor->getKeyboardPanel();
    // Children are placed relative to the page, so its y of 1209 appears in none of the bounds
    // below.
    page.setBounds(0, 1209, 2048, 370);
    EXPECT_EQ(page.getPitchWheel().getBounds(), juce::Rectangle<int>(32, 55, 62, 277));
    EXPECT_EQ(page.getModWheel().getBounds(), juce::Rectangle<int>(116, 55, 62, 277));
    EXPECT_EQ(page.getScaleButton().getBounds(), juce::Rectangle<int>(1886, 290, 112, 55));
    EXPECT_EQ(page.getHoldButton().getBounds(), juce::Rectangle<int>(1886, 205, 112, 55));
    EXPECT_EQ(page.getCorrectionKnob().getBounds(), juce::Rectangle<int>(1886, 40, 112, 160));
    EXPECT_EQ(page.getKeyboard().getBounds(), juce::Rectangle<int>(215, 0, 1618, 370));
    // At this width the right-hand column gives way: its three controls get no width.
    page.setBounds(0, 0, 971, 370);
    EXPECT_EQ(page.getScaleButton().getWidth(), 0);
    EXPECT_EQ(page.getHoldButton().getWidth(), 0);
    EXPECT_EQ(page.getCorrectionKnob().getWidth(), 0);
}
} // namespace velmora::test
