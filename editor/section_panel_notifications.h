#pragma once
// The notifications side panel: the service's notifications newest first, each with a title, a
// wrapped body, a link button and an unread mark, and "Clear Notifications". It owns the
// notifications store, fetches once when built (on a thread of its own: see NotificationStore), marks
// everything read when it is hidden after having been shown, and keeps the unread badge of the
// top menu's notification button up to date.

#include "common/notification_store.h"
#include "editor/section_panel.h"
#include "lookandfeel/button_look_and_feels.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "widgets/bound_widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velmora
{
class SectionPanelNotifications : public SectionPanel, public juce::Button::Listener
{
public:
    static constexpr const char* kProductId = "velmora";
    // The processor settings key that holds the service's base address; empty: never fetch.
    static constexpr const char* kServiceAddressKey = "notificationsService";

    class NotificationBody : public juce::Component
    {
    public:
        static constexpr float kFontHeight = 26.0f;
        static constexpr juce::uint32 kColour = ZNColours::text;

        NotificationBody(SectionPanelNotifications* owner, int width, const juce::String& text);
        void paint(juce::Graphics& g) override;

    private:
        juce::TextLayout layout;
    };

    class NotificationUnread : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override;
    };

    // Opens its entry's link and then removes the entry.
    class NotificationButtonLink : public ZNJuceButtonText, private juce::Button::Listener
    {
    public:
        NotificationButtonLink(const juce::String& text, SectionPanelNotifications* panel, const juce::String& entryId,
                               const juce::String& link);
        ~NotificationButtonLink() override;
        const juce::String& getEntryId() const { return entryId; }

    private:
        void buttonClicked(juce::Button*) override;

        SectionPanelNotifications* panel;
        juce::String entryId;
        juce::String link;
    };

    // serviceAddress: the notifications service (empty: nothing fetched); storeFile: the cache,
    // the user's Velmora.notifications when left default.
    SectionPanelNotifications(PanelHost* editor, const juce::String& serviceAddress = {},
                              const juce::File& storeFile = {}, ServiceLimits limits = {});
    ~SectionPanelNotifications() override;

    void setBadgeButton(ZNJuceButtonNotification* button);
    void updateBadge();
    void rebuildList();
    void removeNotification(const juce::String& id);

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    NotificationStore& getStore() { return *store; }
    juce::Component& getListContainer() { return content2; }
    juce::Label& getEmptyLabel() { return emptyLabel; }
    juce::Viewport& getListViewport() { return *listViewport; }
    juce::TextButton* getClearButton() const { return clearButton; }
    int getUnreadCount() const { return store->getUnreadCount(); }
    // True once the fetch begun at construction has been answered and applied (or gave up);
    // true at once without a service.
    bool isFetchDone() const { return fetcher == nullptr || fetcher->isDone(); }

    // Told the unread count after every change (for a badge that is not a notification button).
    std::function<void(int unreadCount)> onUnreadCountChanged;
    // Opens a link; the desktop's browser, for plain web links only, by default (tests replace it).
    std::function<void(const juce::String&)> openLink;

private:
    bool shown = false;
    ZNJuceButtonNotification* badgeButton = nullptr;
    std::unique_ptr<NotificationStore> store;
    // The fetch under way; destroyed before the store, so that no answer arrives after it.
    std::unique_ptr<ServiceFetchThread> fetcher;
    std::unique_ptr<juce::Viewport> listViewport;
    juce::Label titleLabel { "notifications", "Notifications" };
    juce::Label emptyLabel { {}, "You have no notifications." };
    // Holds the entry widgets, which it owns.
    juce::Component content2;
    juce::TextButton* clearButton = nullptr;
    SettingsLookAndFeel settingsLookAndFeel;
};
} // namespace velmora
