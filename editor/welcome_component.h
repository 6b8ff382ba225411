#pragma once
// The four-page introduction drawn over the whole editor the first time it opens: a dimmed
// backdrop, a card with a title, a short text and an illustration per page, page dots and two
// buttons. Finishing or skipping it records "welcomeShown" = "1" in the processor's settings, so
// later editors open without it; show() brings it back at page 0.

#include "lookandfeel/button_look_and_feels.h"
#include "common/user_settings.h"
#include "widgets/bound_widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora
{
class PanelHost;

class WelcomeComponent : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int kNumPages = 4;

    WelcomeComponent(PanelHost* editor, UserSettings& settings);
    ~WelcomeComponent() override;

    // True when the settings say the introduction is still to be seen (absent or not a number
    // counts as not seen).
    static bool shouldShow(const UserSettings& settings);

    void showPage();
    void setPage(int newPage);
    void show();
    void finish();
    int getPage() const { return page; }
    const juce::String& getTitle() const { return title; }
    const juce::String& getBody() const { return body; }
    const juce::Image& getImage() const { return image; }
    juce::TextButton& getLeftButton() { return leftButton; }
    juce::TextButton& getRightButton() { return rightButton; }
    juce::Rectangle<int> getDotsBounds() const { return dotsBounds; }
    juce::Rectangle<int> getCardBounds() const { return cardBounds; }

    void buttonClicked(juce::Button* button) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    PanelHost* editor;
    UserSettings& settings;
    ZNJuceButtonText leftButton { "Skip intro", this };
    ZNJuceButtonText rightButton { "Next", this };
    juce::Image image;
    juce::String title, body;
    juce::Rectangle<int> cardBounds, titleBounds, bodyBounds, imageBounds, dotsBounds, buttonRowBounds;
    ZNLookAndFeel plainLookAndFeel;
    TagButtonLookAndFeel buttonLookAndFeel;
    int page = 0;
};
} // namespace velmora
