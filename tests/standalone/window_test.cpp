// The standalone window on a display (ctest runs it under its own xvfb-run; without a display
// the tests skip): the editor inside it, the window following the editor, the constrainer that
// keeps the edges not being dragged, keys reaching the editor, the position kept.

#include "../editor/editor_fixture.h"
#include "standalone/standalone_settings.h"
#include "standalone/standalone_velmora_window.h"

namespace velmora::test
{
// Gives each test its own settings and a window built only on request. The settings outlive the
// window, so a test can fill them before opening and read what was stored after destroying it.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == 0)
            GTEST_SKIP() << "no display";
        initialiseJuce();
        config = freshConfigFolder();
        // One static value for the whole process, so TearDown puts it back for the tests that
        // follow.
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
        settings = std::make_unique<juce::PropertySet>(false);
    }
    void TearDown() override
    {
        // The window goes while the wrapper type still says standalone. The reset does nothing
        // when SetUp skipped or the test has already destroyed the window.
        window.reset();
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    }

    // Separate from SetUp, so a test can put values in the settings before the window is built.
    void open()
    {
        window = std::make_unique<juce::StandaloneVelmoraWindow>("Velmora", juce::Colours::black, settings.get(),
                                                                 juce::String(), juce::Array<juce::StandaloneVelmoraHolder::ChannelConfiguration>());
        window->setVisible(true);
        runMessages(100);
    }

    // Call it only between open() and the window's reset, since it goes through the live window.
    VelmoraEditor& editor() { return *dynamic_cast<VelmoraEditor*>(window->getMainContent()->getEditor()); }

    StandaloneScope standalone;
    juce::File config;
    std::unique_ptr<juce::PropertySet> settings;
    std::unique_ptr<juce::StandaloneVelmoraWindow> window;
};

TEST_F(WindowTest, HostsTheEditorAndFollowsItsSize)
{
    open();
    auto& e = editor();
    EXPECT_EQ(e.getWidth(), 1024);
    EXPECT_EQ(e.getHeight(), 790);
    EXPECT_EQ(findStandaloneHolder(), window->getPluginHolder());
    EXPECT_EQ(e.getStandaloneDeviceManager(), &window->getPluginHolder()->getDeviceManager());
    EXPECT_EQ(window->getMainContent()->getBounds().getWidth(), 1024);

    // Both sides grow by 1.5 (1024 to 1536, 790 to 1185). The resize starts at the editor, so the
    // content and the window have to follow it.
    e.setSize(1536, 1185);
    runMessages(50);
    EXPECT_EQ(window->getMainContent()->getWidth(), 1536);
    EXPECT_EQ(window->getMainContent()->getHeight(), 1185);
    const auto border = window->getContentComponentBorder();
    EXPECT_EQ(window->getWidth(), 1536 + border.getLeftAndRight());
}

TEST_F(WindowTest, DraggingAnEdgeKeepsTheOppositeOne)
{
    open();
    auto* constrainer = window->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    const auto previous = window->getBounds();
    const juce::Rectangle<int> screen(0, 0, 4000, 4000);

    auto left = previous.withLeft(previous.getX() - 300);
    // The flags run top, left, bottom, right, and the call corrects the rectangle in place.
    constrainer->checkBounds(left, previous, screen, false, true, false, false);
    EXPECT_EQ(left.getRight(), previous.getRight());
    EXPECT_GT(left.getWidth(), previous.getWidth());

    auto top = previous.withTop(previous.getY() + 100);
    constrainer->checkBounds(top, previous, screen, true, false, false, false);
    EXPECT_EQ(top.getBottom(), previous.getBottom());
    EXPECT_LT(top.getHeight(), previous.getHeight());

    // The editor's limits hold for the content: never narrower than 768.
    auto narrow = previous.withWidth(200);
    // The 200 covers the whole window, so the border comes off before the comparison with the
    // content's limit.
    constrainer->checkBounds(narrow, previous, screen, false, false, false, true);
    EXPECT_GE(narrow.getWidth() - window->getContentComponentBorder().getLeftAndRight(), 768);
}

TEST_F(WindowTest, KeysReachTheEditorAndThePositionIsKept)
{
    settings->setValue("windowX", 150);
    settings->setValue("windowY", 60);
    open();
    EXPECT_EQ(window->getX(), 150);
    EXPECT_EQ(window->getY(), 60);
    EXPECT_TRUE(window->keyPressed(juce::KeyPress('3')));
    // Pages count from zero, so key 3 gives 2.
    EXPECT_EQ(editor().getCurrentPage(), 2);
    // A toggle: handled exactly once, or it would close again.
    EXPECT_TRUE(window->keyPressed(juce::KeyPress('7')));
    EXPECT_TRUE(editor().isSettingsVisible());
    // This position differs from the stored 150 and 60, so settings left unchanged would fail the
    // checks below.
    window->setTopLeftPosition(210, 90);
    window.reset();
    EXPECT_EQ(settings->getIntValue("windowX"), 210);
    EXPECT_EQ(settings->getIntValue("windowY"), 90);
}
} // namespace velmora::test
