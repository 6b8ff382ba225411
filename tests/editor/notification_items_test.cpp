// The notifications list's items: wrapped body text, unread dot, and the link that opens its
// page and removes exactly its own entry.

#include "editor/section_panel_notifications.h"
#include "processor/processor_fixture.h"

namespace velmora::test
{
using Panel = SectionPanelNotifications;

// The body item works out its own height from its text and the width it is given; the test
// compares heights rather than naming pixels, which would tie it to one font.
TEST(NotificationItems, BodyHeightFollowsTheText)
{
    initialiseJuce();
    Panel panel;
    // Empty text takes no height but keeps the width of 300, so an entry without a body leaves no
    // gap.
    Panel::NotificationBody empty(&panel, 300, {});
    EXPECT_EQ(empty.getHeight(), 0);
    EXPECT_EQ(empty.getWidth(), 300);
    Panel::NotificationBody oneLine(&panel, 300, "Short");
    Panel::NotificationBody wrapped(&panel, 300, juce::String::repeatedString("A body text that is far longer than the list is wide ", 6));
    EXPECT_GT(oneLine.getHeight(), 0);
    EXPECT_GE(wrapped.getHeight(), 4 * oneLine.getHeight());
}

TEST(NotificationItems, LinkOpensItsPageAndRemovesOnlyItsEntry)
{
    initialiseJuce();
    Panel panel;
    juce::StringArray opened;
    // Starts at -1, a count no list can have, so the final 1 can only come from the callback.
    int badge = -1;
    panel.openLink = [&](const juce::String& url) { opened.add(url); };
    panel.onUnreadCountChanged = [&](int count) { badge = count; };
    panel.setBounds(0, 0, 388, 1145);
    // The last field is the unread flag: "a" and "b" set it, giving two dots and a count of 2.
    panel.setEntries({ { "a", "First", "Read", "https://example.org/a", true },
                       { "b", "Second", "Open", "https://example.org/b", true },
                       { "c", "Third", "", "", false } });
    EXPECT_EQ(panel.getUnreadCount(), 2);

    Panel::NotificationButtonLink* linkB = nullptr;
    int dots = 0;
    for (auto* child : panel.getListContainer().getChildren())
    {
        if (auto* link = dynamic_cast<Panel::NotificationButtonLink*>(child); link != nullptr && link->getButtonText() == "Open")
            linkB = link;
        dots += dynamic_cast<Panel::NotificationUnread*>(child) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(dots, 2);
    ASSERT_NE(linkB, nullptr);
    linkB->triggerClick();
    // triggerClick only posts the click, so messages must run before its effects can be checked.
    runMessages(50);
    EXPECT_EQ(opened, juce::StringArray("https://example.org/b"));
    ASSERT_EQ(panel.getEntries().size(), 2u);
    EXPECT_EQ(panel.getEntries()[0].id, "a");
    EXPECT_EQ(panel.getEntries()[1].id, "c");
    // Removing the unread "b" takes the count from 2 to 1; "c" was read already.
    EXPECT_EQ(badge, 1);
}
} // namespace velmora::test
