#pragma once
// A combo box that keeps JUCE's item list, selection and notifications but shows its items as a
// column of toggle buttons in its own scrolling panel, hosted by a component the owning panel
// names, so the list may reach beyond the box's parent. At most one such popup is open in the
// process: opening one closes the others.

#include "lookandfeel/button_look_and_feels.h"
#include "lookandfeel/menu_look_and_feels.h"
#include "widgets/bound_widgets.h"

namespace velmora
{
class ZNJuceComboBox : public juce::ComboBox, public juce::Button::Listener, public juce::ComponentListener
{
public:
    static constexpr int kRowHeight = 32;
    static constexpr int kMaxPopupHeight = 500;
    static constexpr int kPopupGap = 10;

    // The option panel: a rounded dark body with a viewport over the option buttons.
    class ZNJucePopupWindow : public juce::Component, public juce::ComponentListener
    {
    public:
        explicit ZNJucePopupWindow(ZNJuceComboBox* owner);
        ~ZNJucePopupWindow() override;

        void paint(juce::Graphics&) override;
        void resized() override;
        void focusLost(FocusChangeType) override;

        juce::Viewport& getViewport() { return viewport; }
        juce::Component& getContent() { return content; }
        ZNJuceComboBox* getBox() const { return box; }

    private:
        ZNJuceComboBox* box;
        juce::Viewport viewport;
        juce::Component content;
    };

    ZNJuceComboBox();
    ~ZNJuceComboBox() override;

    // Hosts the popup in `host`, dx and dy being the offset from the box's position in its
    // parent to the host's coordinates; rebuilds one option button per item. Call after filling
    // the items and again whenever they change.
    void attachPopupTo(juce::Component* host, int dx, int dy);

    void showPopup() override;
    // Closes every open popup; true when any was listed.
    static bool closeAllPopups();
    void updatePopup();

    void mouseDown(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override;
    void buttonClicked(juce::Button*) override;
    void resized() override;
    void paint(juce::Graphics&) override;

    bool isPopupShown() const { return popupShown; }
    ZNJucePopupWindow& getPopupWindow() { return popup; }
    ZNJuceButtonText& getDisplayButton() { return displayButton; }
    int getNumOptions() const { return options.size(); }
    ZNJuceButtonText* getOption(int index) const { return options[index]; }
    // How many popups the process-wide list holds (open or closed since they were opened).
    static int getNumListedPopups();

private:
    int scrollBarThickness() const;

    // Hosts outlive their boxes; should one go first, the box sees null instead of a dangling
    // pointer.
    juce::Component::SafePointer<juce::Component> host;
    int dx = 0, dy = 0;
    bool popupShown = false;
    juce::OwnedArray<ZNJuceButtonText> options;
    ZNJucePopupWindow popup;
    ZNJuceButtonText displayButton;
    PopupButtonLookAndFeel displayLookAndFeel;
    PopupOptionLookAndFeel optionLookAndFeel;
};
} // namespace velmora
