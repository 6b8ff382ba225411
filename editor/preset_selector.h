#pragma once
// The preset bar in the middle of the top menu: previous and next preset in the library's
// filtered order, the action menu's button, the current preset's name (a click opens or closes
// the preset panel) and its favourite star. While the librarian's filter narrows the list the
// arrows step through, the bar says so, and an arrow pressed when the filter leaves no preset
// says why nothing happens. It keeps no state of the library's: refresh re-reads it. Message
// thread only.

#include "lookandfeel/button_look_and_feels.h"
#include "widgets/action_menu.h"
#include "widgets/bound_widgets.h"

namespace velmora
{
class PanelHost;
class PluginPresetManager;

class PresetSelector : public juce::Component, public juce::Button::Listener, private juce::Timer
{
public:
    static constexpr int kMenuWidth = 376;
    static constexpr int kMenuHeight = 402;
    static constexpr int kNoticeMs = 2500;
    static constexpr const char* kNothingMatchesText = "No preset matches the filter";
    static constexpr const char* kFilteredTooltip = "Steps through the presets the librarian's filter shows";

    explicit PresetSelector(PanelHost& owner);
    ~PresetSelector() override;

    // The star follows the library's favourites, the name its current record.
    void refresh();
    void hideMenu() { actionMenu.setVisible(false); }
    // Follows the library's filter (the editor's refresh timer calls it): marks the arrows while
    // a filter is active.
    void updateFilterMark();
    bool isFilterMarked() const { return filterMarked; }
    bool isShowingNotice() const { return isTimerRunning(); }

    void buttonClicked(juce::Button* button) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    ActionMenu& getActionMenu() { return actionMenu; }
    ZNJuceButton& getMenuButton() { return menuButton; }
    ZNJuceButton& getPreviousButton() { return previousButton; }
    ZNJuceButton& getNextButton() { return nextButton; }
    ZNJuceButtonToggle& getFavouriteButton() { return favouriteButton; }
    ZNJuceButtonText& getNameButton() { return nameButton; }

    // The previous or next preset of the filtered list (the arrows and the editor's arrow keys).
    void step(bool forward);

private:
    void placeMenu();
    void timerCallback() override;

    PanelHost& owner;
    PluginPresetManager* presetLibrary;
    ActionMenu actionMenu;
    ZNJuceButton menuButton;
    ZNJuceButton previousButton;
    ZNJuceButton nextButton;
    ZNJuceButtonToggle favouriteButton;
    ZNJuceButtonText nameButton;
    VelmoraPresetNameButtonLookAndFeel nameLookAndFeel;
    bool filterMarked = false;
};
} // namespace velmora
