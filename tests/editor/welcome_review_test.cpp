// The welcome introduction (pages, button texts, dots, "welcomeShown") and the review popups'
// chain, keys and contact page; offscreen pictures of both.

#include "editor/review_popups.h"
#include "editor/welcome_component.h"
#include "processor/processor_fixture.h"

namespace velmora::test
{
namespace
{
// Runs the welcome introduction and the three review popups on their own, with no editor behind
// them. The rig gives the welcome component a fixed size and its own settings, so tests can click
// by pixel and see when "welcomeShown" is written. Button clicks go through triggerClick() and
// need the message loop before their effect shows, while mouseUp() and keyPressed() are checked as
// soon as they return. The popups reach one another through callbacks the test supplies. Pictures
// are saved along the way, but no test compares them.
struct WelcomeRig
{
    WelcomeRig()
    {
        initialiseJuce();
        // Has to come before the settings are created: a "welcomeShown" left by an earlier run
        // would make shouldShow() false from the start.
        freshConfigFolder();
        settings = std::make_unique<UserSettings>("Velmora", ".settings", "Velmora");
        welcome = std::make_unique<WelcomeComponent>(nullptr, *settings);
        welcome->setBounds(0, 0, 2048, 1579);
    }

    void clickDot(int x, int y)
    {
        const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
        // Both component arguments are the welcome component, so the position is in its own
        // coordinates. Only the release is sent, with no press before it.
        welcome->mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {},
                                          juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, welcome.get(),
                                          welcome.get(), juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1,
                                          false));
    }

    void click(juce::Button& b)
    {
        b.triggerClick();
        runMessages();
    }

    // Declared before welcome, which is built on it: members are destroyed in reverse order, so
    // the component goes first.
    std::unique_ptr<UserSettings> settings;
    std::unique_ptr<WelcomeComponent> welcome;
};

void savePicture(juce::Component& c, const juce::String& name)
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("panel-shots");
    folder.createDirectory();
    auto file = folder.getChildFile(name);
    // A juce::FileOutputStream opens an existing file at its end, so without this a new picture
    // would be appended to the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(c.createComponentSnapshot(c.getLocalBounds()), out);
}
} // namespace

TEST(Welcome, ButtonTextsPerPageAndFinishing)
{
    WelcomeRig rig;
    auto& w = *rig.welcome;
    EXPECT_TRUE(WelcomeComponent::shouldShow(*rig.settings)); // never seen
    w.show();
    // titleStart is compared with the whole title, line break included, and not just its
    // beginning.
    struct Page { const char* left; const char* right; const char* titleStart; };
    const Page pages[] = { { "Skip intro", "Next", "Welcome to \nVelmora" }, { "Previous", "Next", "Explore \npresets" },
                           { "Previous", "Next", "Modulate \neverything" },
                           { "Previous", "Start Playing", "Learn more \nwith quick help" } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(w.getPage(), i);
        EXPECT_EQ(w.getLeftButton().getButtonText(), pages[i].left) << i;
        EXPECT_EQ(w.getRightButton().getButtonText(), pages[i].right) << i;
        EXPECT_EQ(w.getTitle(), pages[i].titleStart) << i;
        EXPECT_EQ(w.getImage().getWidth(), 720);
        EXPECT_EQ(w.getImage().getHeight(), 440);
        if (i == 2)
        {
            EXPECT_TRUE(w.getBody().contains("\"M\""));
        }
        savePicture(w, "welcome-" + juce::String(i) + ".png");
        // The last page is left showing, so the next check can prove that reading all four pages
        // writes nothing until Start Playing is clicked.
        if (i < 3)
            rig.click(w.getRightButton());
    }
    EXPECT_EQ(rig.settings->getValue("welcomeShown"), "");
    rig.click(w.getRightButton()); // Start Playing
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(rig.settings->getValue("welcomeShown"), "1");
    EXPECT_FALSE(WelcomeComponent::shouldShow(*rig.settings));

    // Reopened: page 0 with "Skip intro"; Previous from page 1 comes back to it; skip finishes.
    w.show();
    EXPECT_TRUE(w.isVisible());
    // The last run ended on page 3, so show() must go back to the start itself.
    EXPECT_EQ(w.getPage(), 0);
    rig.click(w.getRightButton());
    rig.click(w.getLeftButton());
    EXPECT_EQ(w.getLeftButton().getButtonText(), "Skip intro");
    rig.click(w.getLeftButton());
    EXPECT_FALSE(w.isVisible());

    rig.settings->setValue("welcomeShown", "yes");
    EXPECT_TRUE(WelcomeComponent::shouldShow(*rig.settings)); // not a number reads as 0
}

TEST(Welcome, DotsJumpToTheirPageAndOtherClicksDoNothing)
{
    WelcomeRig rig;
    auto& w = *rig.welcome;
    w.show();
    // Right and bottom edges are exclusive, so the strip covers x 975 to 1074 and y 940 to 959. A
    // click at 1030 is 55 pixels in, within the third quarter of the 100; 1074 and 975 are its
    // outermost columns.
    EXPECT_EQ(w.getDotsBounds(), juce::Rectangle<int>(975, 940, 100, 20));
    rig.clickDot(1030, 950); // third dot
    EXPECT_EQ(w.getPage(), 2);
    EXPECT_EQ(w.getLeftButton().getButtonText(), "Previous");
    EXPECT_EQ(w.getRightButton().getButtonText(), "Next");
    rig.clickDot(1074, 959);
    EXPECT_EQ(w.getPage(), 3);
    rig.clickDot(975, 940);
    EXPECT_EQ(w.getPage(), 0);
    // 1075 is the first column past the strip, 970 lies left of it and 962 below it; the last two
    // are far away.
    for (auto [x, y] : { std::pair { 1075, 950 }, { 970, 950 }, { 1000, 962 }, { 100, 100 }, { 700, 700 } })
    {
        // Page 2 is set again before each miss, so a wrong jump cannot carry over into the next
        // point.
        rig.clickDot(1030, 950);
        rig.clickDot(x, y);
        EXPECT_EQ(w.getPage(), 2) << x << "," << y;
    }
    EXPECT_TRUE(w.isVisible());
}

TEST(ReviewPopups, ChainKeysAndContactPage)
{
    initialiseJuce();
    ZNReviewPopup first(nullptr);
    ZNReviewPopup2 second(nullptr);
    ZNReviewPopup3 third(nullptr);
    first.showSecond = [&] { second.showPopup(); };
    first.showThird = [&] { third.showPopup(); };
    int contacts = 0;
    third.openContactPage = [&] { ++contacts; };
    EXPECT_EQ(first.getMessage().getText(), "Enjoying Velmora?");
    EXPECT_EQ(first.getMessage().getBounds(), juce::Rectangle<int>(40, 120, 720, 50));
    // Both messages are centred in a width of 800: 40 + 720 + 40 and 5 + 790 + 5. The buttons
    // mirror each other about 400.
    EXPECT_EQ(third.getMessage().getBounds(), juce::Rectangle<int>(5, 120, 790, 100));
    EXPECT_EQ(first.getDeclineButton().getBounds(), juce::Rectangle<int>(220, 280, 160, 40));
    EXPECT_EQ(first.getAcceptButton().getBounds(), juce::Rectangle<int>(420, 280, 160, 40));

    // Hidden popups pass keys on.
    EXPECT_FALSE(first.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(third.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));

    first.showPopup();
    savePicture(first, "review-1.png");
    first.getAcceptButton().triggerClick();
    runMessages();
    EXPECT_FALSE(first.isVisible());
    EXPECT_TRUE(second.isVisible());
    savePicture(second, "review-2.png");
    second.getDeclineButton().triggerClick();
    runMessages();
    EXPECT_FALSE(second.isVisible());

    first.showPopup();
    // A key the popup has no use for is passed on and leaves it open, as the Escape that follows
    // needs.
    EXPECT_FALSE(first.keyPressed(juce::KeyPress('a')));
    EXPECT_TRUE(first.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
    EXPECT_TRUE(third.isVisible());
    savePicture(third, "review-3.png");
    // Return closes the third popup without counting as acceptance, so contacts stays 0; only the
    // accept button below raises it to 1.
    EXPECT_TRUE(third.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(third.isVisible());
    EXPECT_EQ(contacts, 0);

    third.showPopup();
    third.getAcceptButton().triggerClick();
    runMessages();
    EXPECT_EQ(contacts, 1);
    EXPECT_FALSE(third.isVisible());
}
} // namespace velmora::test
