/*
 * Implements three small question windows on a common base that owns the message, the two buttons,
 * the layout and the showing and hiding. The derived classes supply the wording, what the buttons
 * do and how Return and Escape are handled. The first popup does not know the other two: it calls
 * two function members that its owner fills in, then hides itself. A popup is only hidden when it
 * is answered, not destroyed, so it can be shown again.
 */
#include "editor/review_popups.h"

#include "common/notification_store.h"
#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
ReviewPopupBase::ReviewPopupBase(PanelHost* e, const juce::String& text, const juce::String& accept,
                                 const juce::String& decline, bool wide)
    : editor(e), wideMessage(wide)
{
    // The look-and-feel is a member of this class, so the destructor has to detach it before it is
    // destroyed.
    setLookAndFeel(&lookAndFeel);
    message.setText(text, juce::dontSendNotification);
    message.setJustificationType(juce::Justification::centredTop);
    message.setFont(lookAndFeel.getAlertWindowTitleFont());
    acceptButton.setButtonText(accept);
    declineButton.setButtonText(decline);
    for (auto* c : std::initializer_list<juce::Component*> { &message, &acceptButton, &declineButton })
        addAndMakeVisible(*c);
    // Comes last because the size change runs resized, which places the label and the buttons
    // using the texts' width mode set above.
    setSize(kWidth, kHeight);
}

ReviewPopupBase::~ReviewPopupBase() { setLookAndFeel(nullptr); }

void ReviewPopupBase::showPopup()
{
    setWantsKeyboardFocus(true);
    // Called directly because showing the popup does not change its size, and without a size
    // change no layout would run.
    resized();
    toFront(false);
    setVisible(true);
}

void ReviewPopupBase::hidePopup()
{
    // Undoes what showPopup set, so a hidden popup is no candidate for the keyboard focus.
    setWantsKeyboardFocus(false);
    setVisible(false);
}

void ReviewPopupBase::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::brightText));
    g.drawRect(getLocalBounds(), 1);
}

void ReviewPopupBase::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int bh = lookAndFeel.getAlertWindowButtonHeight();
    // At the default width of 800 the wide message spans x = 5 to 795 and is 100 high, with room
    // for a two-line question; the narrow one spans 40 to 760 and is 50 high.
    if (wideMessage)
        message.setBounds(w / 2 - (w - 10) / 2, 120, w - 10, 100);
    else
        message.setBounds(w / 2 - (w - 80) / 2, 120, w - 80, 50);
    // The buttons lie on both sides of the centre with a gap of 40: at a width of 800, decline
    // covers x = 220 to 380 and accept 420 to 580. Their lower edges stay 80 above the bottom
    // whatever the button height.
    declineButton.setBounds(w / 2 - 180, h - bh - 80, 160, bh);
    acceptButton.setBounds(w / 2 + 20, h - bh - 80, 160, bh);
}

ZNReviewPopup::ZNReviewPopup(PanelHost* e) : ReviewPopupBase(e, "Enjoying Velmora?", "Yes!", "Not really", false)
{
    // The next popup is called up before this one hides. Calling an empty std::function throws, so
    // an unconnected one is skipped and the popup just closes.
    acceptButton.onClick = [this] {
        if (showSecond)
            showSecond();
        hidePopup();
    };
    declineButton.onClick = [this] {
        if (showThird)
            showThird();
        hidePopup();
    };
}

bool ZNReviewPopup::keyPressed(const juce::KeyPress& key)
{
    // A key that reaches a hidden popup must not start the chain; returning false leaves it for
    // other components.
    if (!isVisible())
        return false;
    if (key == juce::KeyPress::returnKey)
    {
        // Runs the button's own handler, so the key and the click take the same path. The
        // constructor sets both handlers, and they must stay set because they are called unchecked
        // here.
        acceptButton.onClick();
        return true;
    }
    if (key == juce::KeyPress::escapeKey)
    {
        declineButton.onClick();
        return true;
    }
    return false;
}

ZNReviewPopup2::ZNReviewPopup2(PanelHost* e)
    : ReviewPopupBase(e, "Would you rate Velmora\nin the store you got it from?", "OK, sure!", "No, thanks", true)
{
    // Both answers do the same here: they close the popup and end the chain.
    acceptButton.onClick = [this] { hidePopup(); };
    declineButton.onClick = [this] { hidePopup(); };
}

bool ZNReviewPopup2::keyPressed(const juce::KeyPress& key)
{
    // Return and Escape share one branch because both buttons only hide this popup; other keys are
    // passed on.
    if (!isVisible() || (key != juce::KeyPress::returnKey && key != juce::KeyPress::escapeKey))
        return false;
    hidePopup();
    return true;
}

ZNReviewPopup3::ZNReviewPopup3(PanelHost* e)
    : ReviewPopupBase(e, "Would you mind giving us some feedback?", "OK, sure!", "No, thanks", true)
{
    // The default action, kept in a public member so that it can be replaced. Without an editor
    // there is no popup host to open the link through, so it does nothing.
    openContactPage = [this] {
        if (editor != nullptr)
            openWebLink(editor->getPopupHost(), kContactPage);
    };
    // Looks up openContactPage at the time of the click, so a replacement assigned after
    // construction is the one that runs. An emptied function is skipped, and the popup hides
    // either way.
    acceptButton.onClick = [this] {
        if (openContactPage)
            openContactPage();
        hidePopup();
    };
    declineButton.onClick = [this] { hidePopup(); };
}

bool ZNReviewPopup3::keyPressed(const juce::KeyPress& key)
{
    if (!isVisible() || (key != juce::KeyPress::returnKey && key != juce::KeyPress::escapeKey))
        return false;
    hidePopup();
    return true;
}
} // namespace velmora
