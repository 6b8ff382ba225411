/*
 * Lays out and drives a bar of three icon buttons, a name and a star, plus a menu that is not its
 * child but sits on the owner's canvas. Button clicks arrive in one listener method, which hands
 * them to the preset library or to the owner. After a step or a favourite change nothing here
 * updates the name or the star directly; refresh reads both from the library again. The timer
 * doubles as the notice's flag: while it runs, refresh leaves the name text alone. The cached
 * filter flag links updateFilterMark, which sets it, with paint, which draws from it.
 */
#include "editor/preset_selector.h"

#include "editor/panel_host.h"
#include "lookandfeel/velmora_art.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "presets/plugin_preset_manager.h"
#include "widgets/popup_host.h"

namespace velmora
{
namespace
{
constexpr int kSlot = 47;           // width of each arrow and menu slot
constexpr int kSeparator = 3;
// Ten pixels wider than a slot, so resized centres the star in its slot with a negative offset:
// (47 - 57) / 2 = -5.
constexpr int kStarWidth = 57;
constexpr int kStarHeight = 50;
constexpr int kImageHeight = 40;
} // namespace

PresetSelector::PresetSelector(PanelHost& host)
    : owner(host),
      presetLibrary(&host.getPopupHost().getPresetLibrary()),
      actionMenu(&host.getPopupHost()),
      menuButton(art::getImage("presetMenu"), this),
      previousButton(art::getImage("presetPrevious"), this),
      nextButton(art::getImage("presetNext"), this),
      favouriteButton(art::getImage("presetFavourite"), this, nullptr, 0),
      nameButton("Init", this)
{
    nameButton.setName({});
    // A click on the name must not take the keyboard focus away from whatever holds it.
    nameButton.setWantsKeyboardFocus(false);
    nameButton.setLookAndFeel(&nameLookAndFeel);
    // The buttons have different classes, so the casts give the list one element type.
    for (juce::Component* c : { (juce::Component*) &previousButton, (juce::Component*) &nextButton,
                                (juce::Component*) &menuButton, (juce::Component*) &favouriteButton,
                                (juce::Component*) &nameButton })
        addAndMakeVisible(c);

    // The menu drops below the top bar over the pages, so it lives on the canvas; the pages added
    // later cover it until it is shown again, which brings it to the front.
    actionMenu.setVisible(true);
    owner.addToCanvas(&actionMenu);
    actionMenu.setToggleComponent(&menuButton);
    actionMenu.setVisible(false);
    // Comes last because it writes to the buttons set up above; it replaces the placeholder name
    // with the library's current one.
    refresh();
}

PresetSelector::~PresetSelector()
{
    // Members are destroyed in reverse order of declaration, so the look-and-feel goes before the
    // button that points to it. The button has to let go of it first.
    nameButton.setLookAndFeel(nullptr);
    // The menu was added to the canvas, not to this component, so it is taken out of whatever
    // parent it has now.
    if (auto* parent = actionMenu.getParentComponent())
        parent->removeChildComponent(&actionMenu);
}

void PresetSelector::refresh()
{
    const auto& current = presetLibrary->getCurrentPreset();
    // Set without a notification: a click message would come back through buttonClicked and toggle
    // the favourite again.
    favouriteButton.setToggleState(presetLibrary->isFavourite(current.key), juce::dontSendNotification);
    // A running timer means the name button is showing the notice, which must stay until its time
    // is up. The star and the filter mark are still updated meanwhile.
    if (!isTimerRunning())
        nameButton.setButtonText(presetLibrary->getCurrentPresetName());
    updateFilterMark();
}

void PresetSelector::updateFilterMark()
{
    const bool active = presetLibrary->isFilterActive();
    // This is called again and again from a timer, so an unchanged filter state must cost no
    // tooltip change and no repaint.
    if (active == filterMarked)
        return;
    filterMarked = active;
    for (auto* arrow : { &previousButton, &nextButton })
        arrow->setTooltip(active ? kFilteredTooltip : "");
    // The green bars are drawn by this component's paint, not by the arrows, so the whole bar has
    // to be redrawn.
    repaint();
}

void PresetSelector::step(bool forward)
{
    if (presetLibrary->getNumFilteredPresets() == 0)
    {
        // The arrows would do nothing: say why, in place of the name, for a moment.
        nameButton.setButtonText(kNothingMatchesText);
        // Starting a running timer restarts its count, so a second press after 2000 ms keeps the
        // notice up until 4500 ms after the first.
        startTimer(kNoticeMs);
        return;
    }
    if (forward)
        presetLibrary->selectNextPreset();
    else
        presetLibrary->selectPreviousPreset();
}

void PresetSelector::timerCallback()
{
    // Must come before refresh, which skips the name while the timer runs; the notice would
    // otherwise stay. It also makes the repeating timer fire just once per notice.
    stopTimer();
    refresh();
}

void PresetSelector::placeMenu()
{
    // The bounds are in the canvas's coordinates, so the bar's own position is added to the
    // button's. With the menu button at x = 100 in a bar at x = 300, the menu starts at x = 400,
    // directly below the bar's lower edge.
    actionMenu.setBounds(getX() + menuButton.getX(), getY() + getHeight(), kMenuWidth, kMenuHeight);
}

void PresetSelector::buttonClicked(juce::Button* button)
{
    // Read before the menu is hidden on the next line. Every click closes the menu, and this value
    // is what lets the menu button tell a click that should open it from one that should leave it
    // closed.
    const bool menuWasVisible = actionMenu.isVisible();
    actionMenu.setVisible(false);

    if (button == &menuButton)
    {
        // Placed again here because resized does not run when the bar is only moved.
        placeMenu();
        if (!menuWasVisible)
        {
            actionMenu.setVisible(true);
            // Brings the menu above pages added to the canvas since it was last shown; false
            // leaves the keyboard focus where it is.
            actionMenu.toFront(false);
        }
        owner.endMidiLearnAsync();
    }
    else if (button == &previousButton)
        step(false);
    else if (button == &nextButton)
        step(true);
    else if (button == &favouriteButton)
    {
        // The library toggles the favourite by the preset's key, and the notification after it
        // announces the change. The star's state is read back in refresh, so the library stays the
        // one source of it.
        presetLibrary->toggleFavourite(presetLibrary->getCurrentPreset().key);
        presetLibrary->notifyPresetChanged();
    }
    else if (button == &nameButton)
        owner.togglePresetPanel();
}

void PresetSelector::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Relative to each button, not to the bar. In a bar 64 high the image starts at (64 - 40) / 2
    // = 12, which matches the fixed top edge of 12 used in paint.
    const juce::Rectangle<int> imageArea { 0, (h - kImageHeight) / 2, kSlot, kImageHeight };
    int x = 0;
    for (auto* b : { &previousButton, &nextButton, &menuButton })
    {
        // Gives a button only the width that is left, and never a negative one. In a bar 120 wide
        // the buttons at x = 0 and 50 get the full 47, the one at 100 gets 20.
        const int slot = juce::jmax(0, juce::jmin(kSlot, w - x));
        b->setImageArea(imageArea);
        b->setBounds(x + (slot < kSlot ? (slot - juce::jmin(slot, kSlot)) / 2 : 0), 0, slot, h);
        x += kSlot + kSeparator;
    }
    // The star's slot is at the right edge but never slides over the three buttons, which end at x
    // = 150 including the last gap. With a width of 600 the slot starts at 553 and the star at
    // 548.
    const int starSlotX = juce::jmax(x, w - kSlot);
    favouriteButton.setBounds(starSlotX + (kSlot - kStarWidth) / 2, (h - kStarHeight) / 2, kStarWidth, kStarHeight);
    // The name takes what lies between the buttons and the star's slot: 600 - 47 - 150 = 403
    // pixels in a bar 600 wide, and zero once the bar is too narrow.
    nameButton.setBounds(x, 0, juce::jmax(0, w - kSlot - x), h);
    placeMenu();
}

void PresetSelector::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.fillRoundedRectangle(0.0f, 12.0f, static_cast<float>(getWidth()), 40.0f, 10.0f);
    g.setColour(juce::Colour(ZNColours::background));
    // The two separators fill the gaps that resized leaves after the first and second button, at x
    // = 47 and x = 97. A change to the slot order or width there has to fit these positions.
    g.fillRect(kSlot, 12, kSeparator, 40);
    g.fillRect(2 * kSlot + kSeparator, 12, kSeparator, 40);
    if (filterMarked)
    {
        // The filter's green under both arrows: they step through the filtered list only.
        g.setColour(juce::Colour(ZNColours::green));
        // Each bar is inset by 10 pixels on both sides, so a full slot of 47 gets one 27 wide: x =
        // 10 to 37 and 60 to 87. An arrow narrower than 20 pixels gets a width of zero instead of
        // a negative one.
        for (const auto* arrow : { &previousButton, &nextButton })
            g.fillRoundedRectangle(static_cast<float>(arrow->getX() + 10), 45.0f,
                                   static_cast<float>(juce::jmax(0, arrow->getWidth() - 20)), 4.0f, 2.0f);
    }
}
} // namespace velmora
