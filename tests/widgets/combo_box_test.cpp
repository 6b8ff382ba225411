// The combo box with its own option popup: popup sizes and placement inside the host, one open
// popup per process, choosing an option, and a box destroyed while listed.

#include "widget_fixture.h"
#include "widgets/zn_juce_combo_box.h"

namespace velmora::test
{
namespace
{
struct ChangeCounter : juce::ComboBox::Listener
{
    void comboBoxChanged(juce::ComboBox*) override { ++changes; }
    int changes = 0;
};

void fill(ZNJuceComboBox& box, int items)
{
    for (int i = 1; i <= items; ++i)
        box.addItem("Item " + juce::String(i), i);
}

// A host page with a box placed in it; the box's parent is the host itself (offset 0, 0).
struct Page
{
    explicit Page(int items, juce::Rectangle<int> boxBounds = { 100, 50, 200, 40 }, int hostHeight = 1000)
    {
        host.setBounds(0, 0, 800, hostHeight);
        host.addAndMakeVisible(box);
        box.setBounds(boxBounds);
        fill(box, items);
        box.attachPopupTo(&host, 0, 0);
    }
    juce::Component host;
    ZNJuceComboBox box;
};

TEST(ComboBoxPopup, HeightFollowsTheRowsUpTo500)
{
    struct Case
    {
        int items;
        int height;
    };
    for (const Case c : { Case { 3, 96 }, { 15, 480 }, { 16, 500 }, { 20, 500 } })
    {
        Page page(c.items);
        page.box.showPopup();
        auto& popup = page.box.getPopupWindow();
        EXPECT_TRUE(popup.isVisible());
        EXPECT_EQ(popup.getHeight(), c.height) << c.items << " items";
        EXPECT_EQ(popup.getContent().getHeight(), 32 * c.items);
        EXPECT_EQ(page.box.getOption(c.items - 1)->getBounds(), juce::Rectangle<int>(0, 32 * (c.items - 1), 200, 32));
        // Below the box: its y + display button height (36) + 10, as wide as the box.
        EXPECT_EQ(popup.getBounds(), juce::Rectangle<int>(100, 50 + 36 + 10, 200, c.height));
        EXPECT_EQ(popup.getParentComponent(), &page.host);
        ZNJuceComboBox::closeAllPopups();
    }
}

TEST(ComboBoxPopup, OpensAboveWhenTheHostHasNoRoomBelow)
{
    // Box at y 400 in a host 600 high: 600 - 446 = 154 < 320 for ten rows.
    Page page(10, { 100, 400, 200, 40 }, 600);
    page.box.showPopup();
    EXPECT_EQ(page.box.getPopupWindow().getBounds(), juce::Rectangle<int>(100, 400 - 320 - 10, 200, 320));
    ZNJuceComboBox::closeAllPopups();

    // Exactly enough room opens below.
    Page exact(10, { 100, 400, 200, 40 }, 446 + 320);
    exact.box.showPopup();
    EXPECT_EQ(exact.box.getPopupWindow().getY(), 446);
    ZNJuceComboBox::closeAllPopups();

    // Offsets move the popup into the host's coordinates.
    juce::Component host;
    host.setBounds(0, 0, 800, 1000);
    juce::Component section;
    section.setBounds(30, 20, 400, 400);
    ZNJuceComboBox box;
    section.addAndMakeVisible(box);
    box.setBounds(10, 10, 150, 40);
    fill(box, 2);
    box.attachPopupTo(&host, 30, 20);
    box.showPopup();
    EXPECT_EQ(box.getPopupWindow().getBounds(), juce::Rectangle<int>(40, 30 + 36 + 10, 150, 64));
    ZNJuceComboBox::closeAllPopups();
}

TEST(ComboBoxPopup, OneOpenPopupPerProcess)
{
    Page a(3), b(4);
    const int listed = ZNJuceComboBox::getNumListedPopups();
    b.box.showPopup();
    EXPECT_TRUE(b.box.getPopupWindow().isVisible());
    a.box.showPopup();
    EXPECT_TRUE(a.box.getPopupWindow().isVisible());
    EXPECT_FALSE(b.box.getPopupWindow().isVisible()) << "opening A closes B";
    EXPECT_FALSE(b.box.isPopupShown());

    for (int i = 0; i < 20; ++i)
    {
        a.box.showPopup();
        EXPECT_TRUE(ZNJuceComboBox::closeAllPopups());
    }
    EXPECT_EQ(ZNJuceComboBox::getNumListedPopups(), listed + 2) << "each box listed once";
    EXPECT_FALSE(a.box.getPopupWindow().isVisible());

    {
        Page gone(2);
        gone.box.showPopup();
        EXPECT_EQ(ZNJuceComboBox::getNumListedPopups(), listed + 3);
    }
    EXPECT_EQ(ZNJuceComboBox::getNumListedPopups(), listed + 2) << "a destroyed box leaves the list";
    ZNJuceComboBox::closeAllPopups(); // touches only live boxes
    b.box.showPopup();
    EXPECT_TRUE(b.box.getPopupWindow().isVisible());
    ZNJuceComboBox::closeAllPopups();
}

TEST(ComboBoxPopup, ChoosingAnOptionSelectsAndCloses)
{
    Page page(5);
    ChangeCounter counter;
    page.box.addListener(&counter);
    EXPECT_EQ(page.box.getDisplayButton().getButtonText(), "") << "nothing selected, no placeholder text";

    page.box.buttonClicked(&page.box.getDisplayButton());
    EXPECT_TRUE(page.box.isPopupShown());
    page.box.getOption(2)->triggerClick();
    runMessages();
    EXPECT_EQ(page.box.getSelectedId(), 3);
    EXPECT_FALSE(page.box.isPopupShown());
    EXPECT_FALSE(page.box.getPopupWindow().isVisible());
    EXPECT_EQ(page.box.getDisplayButton().getButtonText(), "Item 3");
    EXPECT_EQ(counter.changes, 1);

    // Reopened, the selected row is the only one toggled on.
    page.box.mouseUp(mouseEvent(page.box, { 5.0f, 5.0f }, { 5.0f, 5.0f }));
    EXPECT_TRUE(page.box.isPopupShown());
    for (int i = 0; i < page.box.getNumOptions(); ++i)
        EXPECT_EQ(page.box.getOption(i)->getToggleState(), i == 2) << i;

    // Clicking the selected option again closes the popup and sends no change.
    page.box.getOption(2)->triggerClick();
    runMessages();
    EXPECT_FALSE(page.box.isPopupShown());
    EXPECT_EQ(counter.changes, 1);

    page.box.setTextWhenNothingSelected("Choose");
    page.box.setSelectedId(0, juce::dontSendNotification);
    page.box.updatePopup();
    EXPECT_EQ(page.box.getDisplayButton().getButtonText(), "Choose");
    page.box.removeListener(&counter);
}

TEST(ComboBoxPopup, ItemsWithIdZeroAndPopupWithoutHost)
{
    ZNJuceComboBox box;
    box.setBounds(100, 200, 120, 40);
    box.addItem("One", 1);
    box.addSeparator();
    box.addItem("Two", 2);
    box.attachPopupTo(nullptr, 0, 0);
    EXPECT_EQ(box.getNumOptions(), 2);
    box.showPopup();
    // No host: no room, so it is placed above the box, and never seen.
    EXPECT_EQ(box.getPopupWindow().getBounds(), juce::Rectangle<int>(100, 200 - 64 - 10, 120, 64));
    EXPECT_EQ(box.getPopupWindow().getParentComponent(), nullptr);
    // An option whose id does not parse changes nothing and leaves the popup open.
    box.getOption(0)->setComponentID("x");
    box.buttonClicked(box.getOption(0));
    EXPECT_TRUE(box.isPopupShown());
    EXPECT_EQ(box.getSelectedId(), 0);
    ZNJuceComboBox::closeAllPopups();
}

TEST(ComboBoxPopup, AHostDestroyedFirstLeavesTheBoxSafe)
{
    ZNJuceComboBox box;
    box.setBounds(10, 10, 120, 40);
    fill(box, 3);
    {
        juce::Component host;
        host.setBounds(0, 0, 400, 400);
        box.attachPopupTo(&host, 0, 0);
        box.showPopup();
        EXPECT_EQ(box.getPopupWindow().getParentComponent(), &host);
    }
    EXPECT_EQ(box.getPopupWindow().getParentComponent(), nullptr);
    ZNJuceComboBox::closeAllPopups();
    box.showPopup();
    EXPECT_EQ(box.getPopupWindow().getY(), 10 - 96 - 10) << "no host, no room below";
    ZNJuceComboBox::closeAllPopups();
}

TEST(ComboBoxPopup, OpenBoxShowsALightRim)
{
    Page page(3);
    page.box.setSelectedId(1, juce::dontSendNotification);
    auto image = snapshot(page.box);
    EXPECT_TRUE(near(image.getPixelAt(100, 1), juce::Colour(0xff2d2a26)));
    page.box.showPopup();
    image = snapshot(page.box);
    EXPECT_TRUE(near(image.getPixelAt(100, 0), juce::Colour(0xffd9d8d6)));
    EXPECT_TRUE(near(image.getPixelAt(100, 1), juce::Colour(0xffd9d8d6)));
    ZNJuceComboBox::closeAllPopups();
}
} // namespace
} // namespace velmora::test
