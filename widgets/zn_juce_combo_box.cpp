/*
 * Keeps the selection in the JUCE combo box but shows the items as toggle buttons in a scrolling
 * panel parented to another component. attachPopupTo must run after the items are filled, because
 * it builds the buttons and gives the panel its parent. Clicks on the box, its display button or
 * an option change popupShown or the selection, and updatePopup then brings visibility, geometry,
 * toggle states and text into line. A list shared by all boxes lets the opening of one popup close
 * the others.
 */
#include "widgets/zn_juce_combo_box.h"

#include "lookandfeel/reading_order.h"
#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
// Every popup that has been opened and whose box still lives, in opening order. Message thread
// only.
juce::Array<ZNJuceComboBox::ZNJucePopupWindow*>& openPopups()
{
    // Holds plain pointers and owns nothing: each box's destructor has to take its popup out, or
    // closeAllPopups would call into a destroyed window.
    static juce::Array<ZNJuceComboBox::ZNJucePopupWindow*> list;
    return list;
}
} // namespace

// ---------------------------------------------------------------- popup window

ZNJuceComboBox::ZNJucePopupWindow::ZNJucePopupWindow(ZNJuceComboBox* owner) : box(owner)
{
    setAlwaysOnTop(true);
    viewport.setScrollBarsShown(true, false, false, false);
    // The false keeps ownership here: content is a member, so the viewport must not delete it.
    viewport.setViewedComponent(&content, false);
    addAndMakeVisible(viewport);
}

ZNJuceComboBox::ZNJucePopupWindow::~ZNJucePopupWindow() { viewport.setViewedComponent(nullptr, false); }

void ZNJuceComboBox::ZNJucePopupWindow::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(ZNColours::panel));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 13.0f);
}

void ZNJuceComboBox::ZNJucePopupWindow::resized() { viewport.setBounds(getLocalBounds()); }

void ZNJuceComboBox::ZNJucePopupWindow::focusLost(FocusChangeType)
{
    if (box == nullptr)
        return;
    box->popupShown = false;
    box->updatePopup();
}

// ---------------------------------------------------------------- box

ZNJuceComboBox::ZNJuceComboBox()
    : juce::ComboBox(juce::String()), popup(this), displayButton("Please Choose", nullptr),
      displayLookAndFeel(popupArrowImage())
{
    setWantsKeyboardFocus(false);
    displayLookAndFeel.textJustification = juce::Justification::centredLeft;
    displayButton.addListener(this);
    displayButton.setWantsKeyboardFocus(false);
    displayButton.setLookAndFeel(&displayLookAndFeel);
    addAndMakeVisible(displayButton);
    displayButton.setButtonText(getTextWhenNothingSelected());
}

// The look-and-feel members are declared after the buttons and so are destroyed before them. The
// buttons therefore have to let go of them here, while both still exist.
ZNJuceComboBox::~ZNJuceComboBox()
{
    for (auto* option : options)
        option->setLookAndFeel(nullptr);
    options.clear();
    setLookAndFeel(nullptr);
    displayButton.setLookAndFeel(nullptr);
    openPopups().removeAllInstancesOf(&popup);
    displayButton.removeListener(this);
}

int ZNJuceComboBox::getNumListedPopups() { return openPopups().size(); }

int ZNJuceComboBox::scrollBarThickness() const
{
    // No thickness is configured on the popup's viewport, so the content takes its full width.
    return 0;
}

void ZNJuceComboBox::attachPopupTo(juce::Component* newHost, int offsetX, int offsetY)
{
    host = newHost;
    dx = offsetX;
    dy = offsetY;
    for (auto* option : options)
        option->setLookAndFeel(nullptr);
    options.clear();
    for (int i = 0; i < getNumItems(); ++i)
    {
        const int id = getItemId(i);
        // Id 0 is JUCE's value for no selection, and buttonClicked ignores it, so such an item
        // gets no button.
        if (id == 0)
            continue;
        auto* option = options.add(new ZNJuceButtonText(getItemText(i), this));
        option->setLookAndFeel(&optionLookAndFeel);
        option->setClickingTogglesState(true);
        option->setComponentID(juce::String(id));
        option->setVisible(true);
        popup.getContent().addAndMakeVisible(option);
    }
    if (auto* h = host.getComponent())
        h->addChildComponent(popup);
    resized();
    updatePopup();
}

void ZNJuceComboBox::showPopup()
{
    // Has to come before popupShown is set: this box may already be listed from an earlier
    // opening, and closeAllPopups would clear its flag again.
    closeAllPopups();
    popupShown = true;
    openPopups().addIfNotAlreadyThere(&popup);
    updatePopup();
}

// Closing only hides a popup. The entry stays listed until its box is destroyed, so the result
// says whether any was listed, not whether one was visible.
bool ZNJuceComboBox::closeAllPopups()
{
    auto& list = openPopups();
    for (int i = list.size(); --i >= 0;)
    {
        auto* box = list.getUnchecked(i)->getBox();
        box->popupShown = false;
        box->updatePopup();
    }
    return !list.isEmpty();
}

void ZNJuceComboBox::updatePopup()
{
    popup.setVisible(popupShown);
    if (popupShown)
    {
        const int w = getWidth();
        const int t = scrollBarThickness();
        int total = 0;
        for (auto* option : options)
            total += option->getHeight();
        // Only the panel is capped, not the content: 20 rows of 32 make 640 of content in a
        // 500-high panel, and the viewport scrolls the rest.
        const int h = juce::jmin(total, kMaxPopupHeight);
        popup.getContent().setBounds(t, 0, w - 2 * t, total);

        const int below = getY() + dy + displayButton.getHeight() + kPopupGap;
        const auto* hostComponent = host.getComponent();
        const int room = hostComponent == nullptr
                             ? 0
                             : juce::jmax(0, hostComponent->getY() + hostComponent->getHeight() - below);
        // The upper position puts the panel's bottom edge kPopupGap above the box: with getY() +
        // dy = 600 and h = 500, y is 90. Without a host, room is 0 and any non-empty list goes
        // there.
        const int y = room >= h ? below : getY() + dy - h - kPopupGap;
        popup.setBounds(getX() + dx, y, w, h);

        const int selected = getSelectedId();
        // A click flips an option's own state, so all states are set again from the selection. No
        // notification is sent, as one would come back as a click.
        for (auto* option : options)
            option->setToggleState(option->getComponentID().getIntValue() == selected, juce::dontSendNotification);
    }
    displayButton.setButtonText(getSelectedId() != 0 ? getText() : getTextWhenNothingSelected());
    repaint();
}

void ZNJuceComboBox::mouseUp(const juce::MouseEvent&)
{
    if (!popupShown)
    {
        showPopup();
        return;
    }
    popupShown = false;
    updatePopup();
}

void ZNJuceComboBox::buttonClicked(juce::Button* button)
{
    if (button == &displayButton)
    {
        if (!popupShown)
        {
            showPopup();
            return;
        }
        popupShown = false;
        updatePopup();
        return;
    }
    const int id = button->getComponentID().getIntValue();
    if (id == 0)
        return;
    setSelectedId(id, juce::sendNotificationAsync);
    // Toggle states are rewritten only while popupShown is true, so this call marks the new choice
    // before the second one hides the panel.
    updatePopup();
    popupShown = false;
    updatePopup();
}

void ZNJuceComboBox::resized()
{
    const int w = getWidth(), h = getHeight();
    // Below 5 units the size becomes 0 rather than negative.
    if (w < 5 || h < 5)
        displayButton.setBounds(2, 2, w < 5 ? 0 : w - 4, h < 5 ? 0 : h - 4);
    else
        displayButton.setBounds(2, 2, w - 4, h - 4);
    const int t = scrollBarThickness();
    for (int i = 0; i < options.size(); ++i)
        options[i]->setBounds(0, kRowHeight * i, w - t, kRowHeight);
    popup.getContent().setBounds(t, 0, w - 2 * t, kRowHeight * options.size());
    // Comes last because updatePopup sums the row heights set above.
    updatePopup();
}

void ZNJuceComboBox::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (popupShown)
    {
        // The open state is a two-unit border, made by filling the whole box and then a smaller
        // shape inside it.
        g.setColour(juce::Colour(ZNColours::text));
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
        g.setColour(juce::Colour(ZNColours::panel));
        g.fillRoundedRectangle(2.0f, 2.0f, juce::jmax(0.0f, w - 4.0f), juce::jmax(0.0f, h - 4.0f), 6.0f);
    }
    else
    {
        g.setColour(juce::Colour(ZNColours::panel));
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 10.0f);
    }
    g.setColour(juce::Colour(ZNColours::text));
    g.setFont(fontForStyle("Book", 28.0f));
    drawTextInReadingOrder(g, getText(), getLocalBounds(), juce::Justification::centred, true);
}
} // namespace velmora
