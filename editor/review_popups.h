#pragma once
// The three review popups, a chain: the first asks whether the user enjoys the instrument; "Yes!"
// leads to the second (a request for a rating), "Not really" to the third (a request for
// feedback, which can open the contact page). No rating page is ever opened and nothing is
// stored; nothing in the editor shows the first popup on its own.

#include "lookandfeel/menu_look_and_feels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora
{
class PanelHost;

class ReviewPopupBase : public juce::Component
{
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 400;
    // The maker's contact page; opened only through the checked link opener.
    static constexpr const char* kContactPage = "https://velmora.audio/contact";

    ~ReviewPopupBase() override;

    void showPopup();
    void hidePopup();

    juce::Label& getMessage() { return message; }
    juce::TextButton& getAcceptButton() { return acceptButton; }
    juce::TextButton& getDeclineButton() { return declineButton; }

    void mouseDown(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override {}
    void paint(juce::Graphics& g) override;
    void resized() override;

protected:
    ReviewPopupBase(PanelHost* editor, const juce::String& text, const juce::String& accept,
                    const juce::String& decline, bool wideMessage);

    SaveMenuLookAndFeel lookAndFeel;
    PanelHost* editor;
    juce::Label message;
    juce::TextButton acceptButton, declineButton;

private:
    bool wideMessage;
};

class ZNReviewPopup : public ReviewPopupBase
{
public:
    explicit ZNReviewPopup(PanelHost* editor);
    bool keyPressed(const juce::KeyPress& key) override;

    // The next popups; the editor connects them.
    std::function<void()> showSecond, showThird;
};

class ZNReviewPopup2 : public ReviewPopupBase
{
public:
    explicit ZNReviewPopup2(PanelHost* editor);
    bool keyPressed(const juce::KeyPress& key) override;
};

class ZNReviewPopup3 : public ReviewPopupBase
{
public:
    explicit ZNReviewPopup3(PanelHost* editor);
    bool keyPressed(const juce::KeyPress& key) override;

    // Opens the contact page; the desktop's browser by default (tests replace it).
    std::function<void()> openContactPage;
};
} // namespace velmora
