#include "editor/section_panel_notifications.h"

#include "lookandfeel/zn_look_and_feel.h"
#include "platform/desktop_open.h"

namespace velmora
{
namespace
{
constexpr int kListMargin = 30;
constexpr int kRowGap = 24;
constexpr int kDotSize = 30;
constexpr int kButtonHeight = 56;
} // namespace

// ---------------------------------------------------------------- items

SectionPanelNotifications::NotificationBody::NotificationBody(SectionPanelNotifications* o, int width,
                                                              const juce::String& text)
    : owner(o)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::topLeft);
    s.setWordWrap(juce::AttributedString::byWord);
    s.append(text, fontForStyle("Book", kFontHeight), juce::Colour(kColour));
    layout.createLayout(s, static_cast<float>(width), 10000000.0f);
    layout.recalculateSize();
    setSize(width, static_cast<int>(layout.getHeight()));
}

SectionPanelNotifications::NotificationBody::~NotificationBody()
{
    layout = juce::TextLayout();
}

void SectionPanelNotifications::NotificationBody::paint(juce::Graphics& g)
{
    layout.draw(g, getLocalBounds().toFloat());
}

void SectionPanelNotifications::NotificationUnread::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xffe03a1b));
    g.fillEllipse(5.0f, 5.0f, static_cast<float>(getWidth() - 10), static_cast<float>(getHeight() - 10));
}

SectionPanelNotifications::NotificationButtonLink::NotificationButtonLink(const juce::String& text,
                                                                          SectionPanelNotifications* p,
                                                                          const juce::String& id, const juce::String& url)
    : juce::TextButton(text), panel(p), entryId(id), link(url)
{
    setWantsKeyboardFocus(false);
    addListener(this);
}

SectionPanelNotifications::NotificationButtonLink::~NotificationButtonLink()
{
    removeListener(this);
}

void SectionPanelNotifications::NotificationButtonLink::buttonClicked(juce::Button*)
{
    // The rebuild below deletes this button: keep what is needed after it.
    auto* owner = panel;
    const juce::String id = entryId;
    if (owner->openLink)
        owner->openLink(link);
    owner->removeEntry(id);
    owner->rebuildList();
    if (owner->onUnreadCountChanged)
        owner->onUnreadCountChanged(owner->getUnreadCount());
}

// ---------------------------------------------------------------- panel

SectionPanelNotifications::SectionPanelNotifications() : PlaceholderPanel("Notifications", juce::Colour(0xff1a1a1a))
{
    openLink = [](const juce::String& url) { platform::openWithDesktop(url.toStdString()); };
    viewport.setViewedComponent(&listContainer, false);
    viewport.setScrollBarsShown(true, false);
    addAndMakeVisible(viewport);
}

SectionPanelNotifications::~SectionPanelNotifications()
{
    for (int i = listContainer.getNumChildComponents(); --i >= 0;)
        delete listContainer.getChildComponent(i);
    listContainer.removeAllChildren();
}

void SectionPanelNotifications::setEntries(std::vector<Entry> newEntries)
{
    entries = std::move(newEntries);
    rebuildList();
}

void SectionPanelNotifications::removeEntry(const juce::String& id)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; }), entries.end());
}

int SectionPanelNotifications::getUnreadCount() const
{
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.unread; }));
}

void SectionPanelNotifications::rebuildList()
{
    for (int i = listContainer.getNumChildComponents(); --i >= 0;)
    {
        auto* child = listContainer.getChildComponent(i);
        listContainer.removeChildComponent(i);
        // Also the link button whose click asked for this rebuild: JUCE's click notification
        // checks for a deleted button before it touches it again.
        delete child;
    }
    const int width = juce::jmax(1, getWidth() - 2 * kListMargin - viewport.getScrollBarThickness());
    int y = kListMargin;
    for (const auto& e : entries)
    {
        if (e.unread)
        {
            auto* dot = new NotificationUnread();
            dot->setBounds(0, y, kDotSize, kDotSize);
            listContainer.addAndMakeVisible(dot);
        }
        auto* body = new NotificationBody(this, width, e.body);
        body->setTopLeftPosition(kListMargin, y);
        listContainer.addAndMakeVisible(body);
        y = body->getBottom() + kRowGap / 2;
        if (e.link.isNotEmpty())
        {
            auto* button = new NotificationButtonLink(e.buttonText, this, e.id, e.link);
            button->setBounds(kListMargin, y, juce::jmin(width, 300), kButtonHeight);
            listContainer.addAndMakeVisible(button);
            y = button->getBottom();
        }
        y += kRowGap;
    }
    listContainer.setSize(juce::jmax(1, getWidth() - viewport.getScrollBarThickness()), y);
}

void SectionPanelNotifications::resized()
{
    viewport.setBounds(getLocalBounds().withTrimmedTop(80));
    rebuildList();
}
} // namespace velmora
