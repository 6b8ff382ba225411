#pragma once
// MIDI-learn mode: the overlay darkens the editor and shows a round badge over every learnable
// control with its controller number ("-" for none) and "14-bit" for a pair. Clicking a badge
// makes its parameter the engine's learn target; clicking empty space clears the target; a
// double click opens the controller-number popup; the X leaves the mode (command 1046).
// Message thread only; the learn fields it writes are the MIDI input's atomics.

#include "lookandfeel/zn_look_and_feel.h"
#include "widgets/bound_widgets.h"
#include "widgets/popup_host.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velmora
{
class Sugar;

class ZNJuceMidiLearnWidget : public juce::Component
{
public:
    ZNJuceMidiLearnWidget(juce::Component* target, float dx, float dy);

    void placeBadge();
    void setAssignment(int controller, bool is14Bit, bool selected);
    void setBadgeColour(juce::Colour colour);
    void paint(juce::Graphics& g) override;

    // "-" unless 1..119 (a badge shows no controller 0 and none of the mode controllers).
    static juce::String controllerText(int controller);

    juce::Component* getTarget() const { return target; }
    const juce::String& getControllerText() const { return text; }
    bool isSelected() const { return selected; }
    bool isFourteenBit() const { return is14Bit; }

private:
    friend class ZNJuceMidiLearnOverlay;
    void followTargetVisibility();

    juce::Component* target;
    bool selected = false;
    bool is14Bit = false;
    juce::String text { "-" };
    float dx, dy;
    float size = 55.0f;
    juce::Colour colour { 0xffffff00 };
};

class ZNJuceMidiLearnOverlay : public juce::Component, public juce::Button::Listener, public juce::Timer
{
public:
    static constexpr int commandLeaveMidiLearn = 1046;

    ZNJuceMidiLearnOverlay(ZNPopupHost* editor, Sugar* engine, juce::uint32 colour);
    ~ZNJuceMidiLearnOverlay() override;

    void addMidiLearnWidget(const juce::String& parameterName, juce::Component* target, float dx, float dy);
    void show();
    void hide();
    void refreshWidgets();

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override { refreshWidgets(); }
    void buttonClicked(juce::Button* button) override;

    // A press on a badge (its component) or on empty space (null).
    void selectBadge(juce::Component* clicked);
    void openControllerPopup(juce::Component* clicked);

    int getNumBadges() const { return static_cast<int>(badges.size()); }
    // The parameter names of the badges, in registration order.
    const juce::StringArray& getRegisteredParameters() const { return registeredParameters; }
    ZNJuceMidiLearnWidget* getBadge(int i) const { return badges[static_cast<size_t>(i)].get(); }
    ZNJuceButtonText& getCloseButton() { return closeButton; }

private:
    ZNPopupHost* editor;
    Sugar* engine;
    juce::Colour colour;
    ZNJuceButtonText closeButton;
    std::vector<std::unique_ptr<ZNJuceMidiLearnWidget>> badges;
    ZNJuceMidiLearnWidget* selectedBadge = nullptr;
    juce::StringArray registeredParameters;
};
} // namespace velmora
