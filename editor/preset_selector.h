#pragma once
// The preset bar in the middle of the top menu: previous and next preset in the library's
// filtered order, the action menu's button, the current preset's name (a click opens or closes
// the preset panel) and its favourite star. It keeps no state: refresh re-reads the library.
// Message thread only.

#include "lookandfeel/button_look_and_feels.h"
#include "widgets/action_menu.h"
#include "widgets/bound_widgets.h"

namespace velmora
{
class PanelHost;
class PluginPresetManager;

class PresetSelector : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int kMenuWidth = 376;
    static constexpr int kMenuHeight = 402;

    explicit PresetSelector(PanelHost& owner);
    ~PresetSelector() override;

    // The star follows the library's favourites, the name its current record.
    void refresh();
    void hideMenu() { actionMenu.setVisible(false); }

    void buttonClicked(juce::Button* button) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    ActionMenu& getActionMenu() { return actionMenu; }
    ZNJuceButton& getMenuButton() { return menuButton; }
    ZNJuceButton& getPreviousButton() { return previousButton; }
    ZNJuceButton& getNextButton() { return nextButton; }
    ZNJuceButtonToggle& getFavouriteButton() { return favouriteButton; }
    ZNJuceButtonText& getNameButton() { return nameButton; }

private:
    void placeMenu();

    PanelHost& owner;
    PluginPresetManager* presetLibrary;
    ActionMenu actionMenu;
    ZNJuceButton menuButton;
    ZNJuceButton previousButton;
    ZNJuceButton nextButton;
    ZNJuceButtonToggle favouriteButton;
    ZNJuceButtonText nameButton;
    VelmoraPresetNameButtonLookAndFeel nameLookAndFeel;
};
} // namespace velmora
