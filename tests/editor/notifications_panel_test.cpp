// The notifications side panel over a store fed by a local HTTP server: the list newest first
// with unread marks, following a link, "Clear Notifications", marking read on hide, the badge,
// and an offscreen picture of the panel.

#include "browser/local_http_server.h"
#include "editor/section_panel_notifications.h"
#include "processor/processor_fixture.h"

#include <chrono>

namespace velmora::test
{
namespace
{
using Panel = SectionPanelNotifications;

std::string entry(const std::string& id, const std::string& title, const std::string& body)
{
    return R"({"id": ")" + id + R"(", "title": ")" + title + R"(", "body": ")" + body
           + R"(", "button": "Read more", "link": "https://example.org/)" + id + "\"}";
}

struct PanelRig
{
    PanelRig()
    {
        initialiseJuce();
        file = folder.getFile().getChildFile("Velmora.notifications");
        server.set("/notifications/velmora",
                   R"({"notifications": {"moment": "m1", "entries": [)"
                       + entry("n3", "Sound pack out now", "Forty new basses for the club and the studio, free for every owner.") + ","
                       + entry("n2", "Tips: the sub filter", "Shape the low end of the sub oscillator without touching the main filters.") + ","
                       + entry("n1", "Welcome", "Thanks for playing.") + "]}}");
        panel = std::make_unique<Panel>(nullptr, server.baseAddress(), file);
        panel->setBounds(0, 0, 388, 1145);
        panel->openLink = [this](const juce::String& url) { opened.add(url); };
        panel->onUnreadCountChanged = [this](int n) { badge = n; };
        // The fetch runs on a thread of its own; its answer fills the panel in.
        EXPECT_TRUE(runMessagesUntil([this] { return panel->isFetchDone(); }, 6000));
    }

    juce::StringArray titles()
    {
        juce::StringArray t;
        for (auto* c : panel->getListContainer().getChildren())
            if (c->getName() == "title")
                t.add(static_cast<juce::Label*>(c)->getText());
        return t;
    }

    int unreadMarks()
    {
        int n = 0;
        for (auto* c : panel->getListContainer().getChildren())
            n += dynamic_cast<Panel::NotificationUnread*>(c) != nullptr ? 1 : 0;
        return n;
    }

    Panel::NotificationButtonLink* link(const juce::String& id)
    {
        for (auto* c : panel->getListContainer().getChildren())
            if (auto* b = dynamic_cast<Panel::NotificationButtonLink*>(c); b != nullptr && b->getEntryId() == id)
                return b;
        return nullptr;
    }

    juce::TemporaryFile folder;
    juce::File file;
    LocalHttpServer server;
    std::unique_ptr<Panel> panel;
    juce::StringArray opened;
    int badge = -1;
};
} // namespace

TEST(NotificationsPanel, ListsNewestFirstAndFollowingALinkRemovesItsEntry)
{
    PanelRig rig;
    EXPECT_EQ(rig.panel->getUnreadCount(), 3);
    rig.panel->setVisible(true);
    EXPECT_EQ(rig.titles(), juce::StringArray({ "Sound pack out now", "Tips: the sub filter", "Welcome" }));
    EXPECT_EQ(rig.unreadMarks(), 3);
    EXPECT_FALSE(rig.panel->getEmptyLabel().isVisible());
    ASSERT_NE(rig.panel->getClearButton(), nullptr);

    // Offscreen picture for a look.
    auto image = rig.panel->createComponentSnapshot(rig.panel->getLocalBounds());
    juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile("panel-shots/notifications.png");
    out.getParentDirectory().createDirectory();
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat().writeImageToStream(image, stream);

    auto* button = rig.link("n2");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getButtonText(), "Read more");
    button->triggerClick();
    runMessages();
    EXPECT_EQ(rig.opened, juce::StringArray({ "https://example.org/n2" }));
    EXPECT_EQ(rig.titles(), juce::StringArray({ "Sound pack out now", "Welcome" }));
    EXPECT_EQ(rig.badge, 2);
    EXPECT_FALSE(juce::JSON::parse(rig.file)["entries"].hasProperty("n2"));
}

TEST(NotificationsPanel, HidingAfterShowingMarksReadAndClearEmptiesTheList)
{
    PanelRig rig;
    rig.panel->setVisible(true);
    rig.panel->setVisible(false);
    EXPECT_EQ(rig.badge, 0);
    rig.panel->setVisible(true);
    EXPECT_EQ(rig.unreadMarks(), 0);
    EXPECT_EQ(rig.titles().size(), 3);

    rig.panel->getClearButton()->triggerClick();
    runMessages();
    EXPECT_TRUE(rig.titles().isEmpty());
    EXPECT_TRUE(rig.panel->getEmptyLabel().isVisible());
    EXPECT_EQ(rig.panel->getEmptyLabel().getText(), "You have no notifications.");
    EXPECT_EQ(juce::JSON::parse(rig.file)["entries"].getDynamicObject()->getProperties().size(), 0);
}

TEST(NotificationsPanel, WithoutAServiceTheStoredEntriesStayUnlistedAndUntouched)
{
    PanelRig rig;
    const auto before = rig.file.loadFileAsString();
    Panel offline(nullptr, {}, rig.file);
    offline.setBounds(0, 0, 388, 1145);
    offline.setVisible(true);
    EXPECT_TRUE(offline.getEmptyLabel().isVisible());
    EXPECT_EQ(offline.getUnreadCount(), 0);
    offline.setVisible(false);
    EXPECT_EQ(rig.file.loadFileAsString(), before); // no "entries" counted, none marked
}
// A service that drips its answer (150 bytes a second) never holds the message thread: the panel
// is built at once, the stored entries stay as they were until the answer comes, and a panel
// closed while the fetch is under way goes at once too.
TEST(NotificationsPanel, ASlowServiceNeverHoldsTheMessageThread)
{
    PanelRig rig; // the list as fetched once: three entries
    rig.server.set("/notifications/velmora/m1", R"({"notifications": {"moment": "m2", "entries": [)"
                                                    + entry("n4", "Late", std::string(20000, 'x')) + "]}}");
    rig.server.setDrip(150);
    for (const bool waitForTheEnd : { true, false })
    {
        SCOPED_TRACE(waitForTheEnd ? "left open" : "closed at once");
        const auto start = std::chrono::steady_clock::now();
        auto panel = std::make_unique<Panel>(nullptr, rig.server.baseAddress(), rig.file);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
        EXPECT_FALSE(panel->isFetchDone());
        if (waitForTheEnd)
        {
            // Given up at the budget (4 s), with the message thread free all along.
            int turns = 0;
            EXPECT_TRUE(runMessagesUntil([&] { ++turns; return panel->isFetchDone(); }, 6000));
            EXPECT_GT(turns, 100);
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.5);
            EXPECT_EQ(panel->getStore().getTotalCount(), 0);
        }
        const auto closing = std::chrono::steady_clock::now();
        panel.reset();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count(), 1.0);
        runMessages(50);
    }
    rig.server.setDrip(0);
}
} // namespace velmora::test
