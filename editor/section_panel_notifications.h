#pragma once
// The notifications side panel's list items: a body text wrapped to the list's width, a red dot
// for an unread entry, and a link button that opens the entry's page and removes the entry.
// The panel around them is a stand-in until the notifications feed exists: it keeps the
// entries it is given and rebuilds its list from them.

#include "editor/editor_placeholders.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace velmora
{
class SectionPanelNotifications : public PlaceholderPanel
{
public:
    struct Entry
    {
        juce::String id, body, buttonText, link;
        bool unread = false;
    };

    class NotificationBody : public juce::Component
    {
    public:
        static constexpr float kFontHeight = 26.0f;
        static constexpr juce::uint32 kColour = 0xffd9d8d6;

        NotificationBody(SectionPanelNotifications* owner, int width, const juce::String& text);
        ~NotificationBody() override;
        void paint(juce::Graphics& g) override;

    private:
        SectionPanelNotifications* owner;
        juce::TextLayout layout;
    };

    class NotificationUnread : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override;
    };

    class NotificationButtonLink : public juce::TextButton, private juce::Button::Listener
    {
    public:
        NotificationButtonLink(const juce::String& text, SectionPanelNotifications* panel, const juce::String& entryId,
                               const juce::String& link);
        ~NotificationButtonLink() override;

    private:
        void buttonClicked(juce::Button*) override;

        SectionPanelNotifications* panel;
        juce::String entryId;
        juce::String link;
    };

    SectionPanelNotifications();
    ~SectionPanelNotifications() override;

    void setEntries(std::vector<Entry> entries);
    const std::vector<Entry>& getEntries() const { return entries; }
    void removeEntry(const juce::String& id);
    void rebuildList();
    int getUnreadCount() const;
    juce::Component& getListContainer() { return listContainer; }
    void resized() override;

    // The top menu's badge button: given the unread count after a change.
    std::function<void(int unreadCount)> onUnreadCountChanged;
    // Opens a link; the desktop's browser by default (tests replace it).
    std::function<void(const juce::String&)> openLink;

private:
    std::vector<Entry> entries;
    juce::Component listContainer;
    juce::Viewport viewport;
};
} // namespace velmora
