/*
 * Shows the entries of a notification store as a scrolling list with unread dots, link buttons and
 * a clear button, and keeps an unread count on a badge. Entries come from the store file or from a
 * background fetch that is applied to the store. The store is changed first, then the list is
 * rebuilt from it as a whole and the badge updated; a hidden panel skips the rebuild because
 * showing it does one. Hiding the panel after it was shown marks the entries as read.
 */
#include "editor/section_panel_notifications.h"

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
constexpr int kMargin = 26;
// The title label ends at 28 + 42 = 70, which leaves a gap of 26 above the list.
constexpr int kListTop = 96;

// A JUCE component doesn't delete its children, so the list items made with new are freed here. It
// must be used just on parents whose children are all heap-allocated and owned by nobody else.
// Counting down keeps the remaining indexes valid as children are removed.
void deleteChildren(juce::Component& parent)
{
    for (int i = parent.getNumChildComponents(); --i >= 0;)
    {
        auto* child = parent.getChildComponent(i);
        parent.removeChildComponent(i);
        delete child;
    }
}

void addSeparator(juce::Component& parent, int x, int y, int w)
{
    auto* line = new juce::Label();
    line->setColour(juce::Label::backgroundColourId, juce::Colour(ZNColours::accent));
    line->setBounds(x, y, w, 1);
    parent.addAndMakeVisible(line);
}
} // namespace

// ---------------------------------------------------------------- items

SectionPanelNotifications::NotificationBody::NotificationBody(SectionPanelNotifications*, int width,
                                                              const juce::String& text)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::topLeft);
    s.setWordWrap(juce::AttributedString::byWord);
    s.append(text, fontForStyle("Book", kFontHeight), juce::Colour(kColour));
    // The text is laid out once, here, so that rebuildList() can read the finished height and
    // place what comes below. The width is at least 1 even if the panel has no size yet. The
    // height is rounded up so the last line isn't cut, and is 0 for an empty text.
    layout.createLayout(s, static_cast<float>(juce::jmax(1, width)));
    setSize(juce::jmax(1, width), static_cast<int>(std::ceil(text.isEmpty() ? 0.0f : layout.getHeight())));
}

void SectionPanelNotifications::NotificationBody::paint(juce::Graphics& g)
{
    layout.draw(g, getLocalBounds().toFloat());
}

void SectionPanelNotifications::NotificationUnread::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(ZNColours::red));
    g.fillEllipse(getLocalBounds().toFloat().reduced(5.0f));
}

SectionPanelNotifications::NotificationButtonLink::NotificationButtonLink(const juce::String& text,
                                                                          SectionPanelNotifications* p,
                                                                          const juce::String& id, const juce::String& url)
    : ZNJuceButtonText(text, nullptr), panel(p), entryId(id), link(url)
{
    addListener(this);
}

SectionPanelNotifications::NotificationButtonLink::~NotificationButtonLink() { removeListener(this); }

void SectionPanelNotifications::NotificationButtonLink::buttonClicked(juce::Button*)
{
    // Removing the entry rebuilds the list, which deletes this button: copy what is needed.
    auto* owner = panel;
    const juce::String id = entryId;
    // The link is opened before the entry is removed, because it is a member and goes with the
    // button. Nothing after the removal may touch this object.
    if (owner->openLink)
        owner->openLink(link);
    owner->removeNotification(id);
}

// ---------------------------------------------------------------- panel

SectionPanelNotifications::SectionPanelNotifications(PanelHost* e, const juce::String& serviceAddress,
                                                     const juce::File& storeFile, ServiceLimits limits)
    : SectionPanel(e)
{
    // With this off, the base class's mouse handlers never close the panel.
    closeOnOutsideClick = false;
    openLink = [this](const juce::String& url) {
        if (editor != nullptr)
            openWebLink(editor->getPopupHost(), url);
    };
    setLookAndFeel(&settingsLookAndFeel);

    titleLabel.setFont(fontForStyle("Bold", 42.0f));
    titleLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    emptyLabel.setFont(fontForStyle("Book", 28.0f));
    emptyLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    emptyLabel.setJustificationType(juce::Justification::topLeft);

    listViewport = std::make_unique<juce::Viewport>();
    listViewport->setViewedComponent(&content2, false);
    listViewport->setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::all);
    listViewport->setScrollBarsShown(true, false);
    addAndMakeVisible(*listViewport);
    addAndMakeVisible(titleLabel);
    addChildComponent(emptyLabel);

    // Must exist before the fetch thread, which gets a reference to it. Without a service address
    // no thread is made and the list shows what the store holds.
    store = std::make_unique<NotificationStore>(kProductId, serviceAddress, storeFile, limits);
    // Off the message thread: the editor opens at once and the list fills in when the answer
    // comes.
    if (store->hasServiceAddress())
        fetcher = std::make_unique<ServiceFetchThread>(*store, kProductId, [this](const ServiceAnswer& answer) {
            if (!store->apply(answer))
                return;
            updateBadge();
            if (isVisible())
                rebuildList();
        });
}

SectionPanelNotifications::~SectionPanelNotifications()
{
    // The fetcher goes first because it refers to the store and its callback uses the badge and
    // the list. The store is released last.
    fetcher.reset();
    clearButton = nullptr;
    deleteChildren(content2);
    setLookAndFeel(nullptr);
    listViewport->setViewedComponent(nullptr, false);
    listViewport.reset();
    store.reset();
}

void SectionPanelNotifications::setBadgeButton(ZNJuceButtonNotification* button)
{
    badgeButton = button;
    updateBadge();
}

// The callback gets the count even when no badge button is set.
void SectionPanelNotifications::updateBadge()
{
    if (badgeButton != nullptr)
    {
        badgeButton->setCount(store->getUnreadCount());
        badgeButton->repaint();
    }
    if (onUnreadCountChanged)
        onUnreadCountChanged(store->getUnreadCount());
}

void SectionPanelNotifications::removeNotification(const juce::String& id)
{
    store->removeEntry(id);
    rebuildList();
    updateBadge();
}

void SectionPanelNotifications::buttonClicked(juce::Button* button)
{
    // clearButton is null while the list is empty, so without the null test a null argument would
    // match it.
    if (button == nullptr || button != clearButton)
        return;
    store->clearEntries();
    // This deletes the clear button whose click is being handled, so the argument must not be used
    // from here on.
    rebuildList();
    updateBadge();
}

void SectionPanelNotifications::rebuildList()
{
    const bool empty = store->getTotalCount() < 1;
    listViewport->setVisible(!empty);
    emptyLabel.setVisible(empty);

    // Reset before the deletion, since the button it points to is one of the children about to be
    // freed.
    clearButton = nullptr;
    deleteChildren(content2);
    // Item widths are taken from the viewport at this moment, so the panel needs its bounds before
    // the list is built. A viewport leaving 400 beside the scroll bar gives items of 400 - 52 =
    // 348.
    const int b = listViewport->getWidth() - listViewport->getScrollBarThickness();
    const int w = b - 2 * kMargin;
    if (empty)
    {
        content2.setSize(juce::jmax(0, b), 0);
        return;
    }

    addSeparator(content2, kMargin, 0, w);
    int y = 20;
    const auto entries = store->getData().getProperty("entries", {});
    if (auto* object = entries.getDynamicObject())
    {
        const auto& members = object->getProperties();
        // Runs backwards, so the member added last to the store's object is on top. The local
        // entries value keeps that object alive while its members are read.
        for (int i = members.size(); --i >= 0;)
        {
            const auto& entry = members.getValueAt(i);
            // Entries that are no object have nothing to show (the store keeps what the file held).
            if (entry.getDynamicObject() == nullptr)
                continue;
            int x = kMargin;
            // An entry without a read mark counts as unread.
            if (!static_cast<bool>(entry.getProperty("read", false)))
            {
                auto* dot = new NotificationUnread();
                dot->setBounds(kMargin, y, 30, 30);
                content2.addAndMakeVisible(dot);
                x = 56;
            }
            auto* title = new juce::Label("title", entry.getProperty("title", {}).toString());
            title->setFont(fontForStyle("Book", 32.0f));
            title->setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
            title->setBorderSize(juce::BorderSize<int>(0));
            title->setBounds(x, y, w, 30);
            content2.addAndMakeVisible(title);

            // The body starts 6 units right of the margin and is 6 narrower than the title, so its
            // right edge is at the margin: 32 + 342 = 26 + 348.
            auto* body = new NotificationBody(this, title->getWidth() - 6, entry.getProperty("body", {}).toString());
            body->setTopLeftPosition(32, y + 40);
            content2.addAndMakeVisible(body);
            // Moves y from the entry's top to its link. With the entry at 20 and a body 90 high,
            // the body covers 60 to 150, the link starts at 170, the separator is at 232 and the
            // next entry starts at 252.
            y += body->getHeight() + 60;

            auto* link = new NotificationButtonLink(entry.getProperty("button", {}).toString(), this,
                                                    members.getName(i).toString(),
                                                    entry.getProperty("link", {}).toString());
            link->setBounds(kMargin, y, w, 42);
            content2.addAndMakeVisible(link);
            addSeparator(content2, kMargin, y + 62, w);
            y += 82;
        }
    }
    auto* clear = new ZNJuceButtonText("Clear Notifications", this);
    clear->setBounds(kMargin, y + 20, w, 42);
    content2.addAndMakeVisible(clear);
    clearButton = clear;
    content2.setSize(b, y + 102);
}

// Marking as read waits until the panel is hidden, so the dots stay while the user looks at the
// list. The shown flag keeps a hide that follows no showing from marking anything.
void SectionPanelNotifications::visibilityChanged()
{
    if (isVisible())
    {
        shown = true;
        rebuildList();
    }
    else if (shown)
    {
        shown = false;
        // Only what the list showed counts as seen: entries kept from an earlier session that no
        // fetch has counted stay unread.
        if (store->getTotalCount() > 0)
            store->markAllRead();
        updateBadge();
    }
}

void SectionPanelNotifications::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.drawLine(0.0f, 1.5f, static_cast<float>(getWidth()), 1.5f, 3.0f);
    g.drawLine(0.0f, 0.0f, 0.0f, static_cast<float>(getHeight()), 3.0f);
}

void SectionPanelNotifications::resized()
{
    titleLabel.setBounds(kMargin, 28, 345, 42);
    // Covers the same area as the list; rebuildList() makes one of the two visible.
    emptyLabel.setBounds(kMargin, kListTop, getWidth() - 2 * kMargin, getHeight() - kListTop);
    listViewport->setBounds(0, kListTop, getWidth(), getHeight() - kListTop);
    repaint();
}
} // namespace velmora
