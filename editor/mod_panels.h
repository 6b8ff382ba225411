#pragma once
// The modulation editor's side panels and their floating slot editor:
//
//   SectionOptionMod        a source (or destination) row with a depth ring beside its text
//   SectionModSummary       a section of the summary: one destination's sources or one source's
//                           destinations
//   SectionModSelect        a section of the source selector: one group of sources
//   SectionPanelModSummary  every routing of the instrument, grouped by destination or by source
//   SectionPanelModSelect   every source, checked when it modulates the selected destination
//   SectionDetailsMod       amount, controller and function of one slot
//
// Everything here runs on the message thread. Connecting and disconnecting travel to the audio
// thread as commands through the matrix's ring; the slot fields edited in place are 16-bit
// atomics of the matrix's slot table; the change flags the audio thread raises are taken with a
// compare-and-exchange.

#include "editor/section_panel.h"
#include "engine/mod_matrix.h"
#include "lookandfeel/button_look_and_feels.h"
#include "lookandfeel/menu_look_and_feels.h"
#include "lookandfeel/slider_look_and_feels.h"
#include "widgets/small_controls.h"
#include "widgets/zn_juce_combo_box.h"

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace velmora
{
class PanelHost;

class SectionOptionMod : public SectionOption
{
public:
    SectionOptionMod(const juce::String& id, int type);

    // The check box without notification, then the ring's direction and depth (clamped to -1..1).
    void setModulation(bool connected, bool isBipolar, float newAmount);
    bool isBipolar() const { return bipolar; }
    float getAmount() const { return amount; }

    void paint(juce::Graphics& g) override;

private:
    bool bipolar = false;
    float amount = 0.0f;
    float startAngle = 0.6283185f;
    float endAngle = 5.6548667f;
    float angleRange = 5.0265484f;
};

// Reads each row's slot (rows are sources of `id` when it is a destination, else destinations of
// it) into the rows' check boxes and rings. Rows without an id are left alone; -1 does nothing.
void refreshModOptions(ModMatrix* matrix, juce::OwnedArray<SectionOption>& options, int id, bool idIsDestination);

class SectionModSummary : public Section
{
public:
    SectionModSummary(SectionPanel* owner, ModMatrix* matrix, const juce::String& title, int endpoint);
    ~SectionModSummary() override;

    void addOption(const juce::String& text, const juce::String& identifier, int colourType) override;
    SectionOptionMod* findOption(const juce::String& text) const;
    void refreshOptions(int port, bool isDestination);
    int getEndpoint() const { return endpoint; }

private:
    ModMatrix* matrix;
    int workingId = -1;
    int endpoint;
    ZNLookAndFeel plainLookAndFeel;
};

class SectionModSelect : public Section
{
public:
    SectionModSelect(SectionPanel* owner, ModMatrix* matrix, const juce::String& title);
    ~SectionModSelect() override;

    void addOption(const juce::String& text, const juce::String& identifier, int colourType) override;
    SectionOptionMod* findOption(const juce::String& text) const;
    void refreshOptions(int id, bool idIsDestination);

private:
    ModMatrix* matrix;
    ZNLookAndFeel sectionLookAndFeel;
};

class SectionDetailsMod : public juce::Component,
                          public juce::Button::Listener,
                          public juce::Slider::Listener,
                          public juce::ComboBox::Listener
{
public:
    static constexpr int kWidth = 394;
    static constexpr int kHeight = 574;
    static constexpr int kPanelAreaHeight = 1209;
    static constexpr int kBipolarRowHeight = 58;

    // editor may be null (tests); the matrix is the processor's.
    SectionDetailsMod(PanelHost* editor, ModMatrix* matrix);
    ~SectionDetailsMod() override;

    // Shows the panel for a row (null hides it); the slot is that of the matrix's selected
    // destination and `source`. The destination argument is informational only.
    void showSource(SectionOption* row, int source, int destination);
    void reloadSlot();
    void placeBeside(juce::Point<int> reference);

    // Set by the editor: marks the source selector and the summary for a refresh.
    std::function<void()> onSidePanelsMarked;

    void setVisible(bool shouldBeVisible) override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    SectionOption* getCurrentOption() const { return currentOption; }
    int getCurrentSource() const { return currentSource; }
    int getReloadCount() const { return reloadCount; }
    bool isBipolarRowVisible() const { return bipolarToggle.isVisible(); }

    juce::Label& getTitleLabel() { return titleLabel; }
    ZNJuceButtonToggleSwipe& getEnabledToggle() { return enabledToggle; }
    ZNJuceButtonToggleSwipe& getBipolarToggle() { return bipolarToggle; }
    ZNJuceSliderFine& getDirectAmountSlider() { return directAmountSlider; }
    ZNJuceSliderFine& getControllerAmountSlider() { return controllerAmountSlider; }
    ZNJuceSliderFine& getFunctionAmountSlider() { return functionAmountSlider; }
    ZNJuceComboBox& getControllerBox() { return controllerBox; }
    ZNJuceComboBox& getFunctionBox() { return functionBox; }

    // "12.50%" for 12.5.
    static juce::String amountText(double value);

private:
    SharedModSlot* currentSlot() const;
    void markSidePanels();
    void applyFineLevel(bool fine);
    void setupLabel(juce::Label& label, const juce::String& text, bool topLeft);
    void setupSlider(ZNJuceSliderFine& slider);
    void installToggleColours(juce::Colour onColour);

    ZNLookAndFeel ownLookAndFeel;
    ModSliderLookAndFeel sliderLookAndFeel;
    ModComboBoxLookAndFeel boxLookAndFeel;
    juce::Label titleLabel;
    juce::String bipolarPrefix { juce::CharPointer_UTF8("\xc2\xb1") };
    juce::Label enabledLabel;
    ZNJuceButtonToggleSwipe enabledToggle { juce::Image(), nullptr };
    juce::Label bipolarLabel;
    ZNJuceButtonToggleSwipe bipolarToggle { juce::Image(), nullptr };
    juce::Label directAmountLabel;
    ZNJuceSliderFine directAmountSlider;
    juce::Label controllerLabel;
    ZNJuceComboBox controllerBox;
    juce::Label controllerAmountLabel;
    ZNJuceSliderFine controllerAmountSlider;
    juce::Label functionLabel;
    ZNJuceComboBox functionBox;
    juce::Label functionAmountLabel;
    ZNJuceSliderFine functionAmountSlider;
    // Replaced whole when a row of another kind is shown: the toggle drawing takes its colours
    // at construction.
    std::unique_ptr<SettingsToggleButtonLookAndFeel> toggleLookAndFeel;
    int pointerMinY = 20;
    int pointerDepth = 11;
    int pointerInset = 0;
    bool fineDrag = false;
    PanelHost* editor;
    ModMatrix* matrix;
    SectionOption* currentOption = nullptr;
    int currentSource = -1;
    juce::Point<int> optionPosition;
    int reloadCount = 0;
};

class SectionPanelModSummary : public SectionPanel, public juce::Button::Listener
{
public:
    SectionPanelModSummary(PanelHost* editor, ModMatrix* matrix, SectionDetailsMod* details);
    ~SectionPanelModSummary() override;

    // The editor's 33 ms tick: returns at once unless something changed.
    void rebuild();
    void requestRebuild() { needsRebuild = true; }
    void requestClear() { needsClear = true; }
    void setNeedsRefresh() { needsRebuild = true; }
    // Opens the "Sources" grouping with this source first and expanded.
    void focusOnSource(int sourcePort);
    void refreshDetails();
    void optionToggled(int sectionId, SectionOption* row);

    // Set by the editor: marks the source selector for a refresh; repaints the knobs.
    std::function<void()> onSelectorMarked;
    std::function<void()> onAssignArmed;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void buttonClicked(juce::Button* button) override;

    bool isByDestination() const { return byDestination; }
    juce::OwnedArray<ZNJuceButtonText>& getNewDestinationButtons() { return newDestinationButtons; }
    ZNJuceButtonText& getSourcesButton() { return sourcesButton; }
    ZNJuceButtonText& getDestinationsButton() { return destinationsButton; }
    ZNJuceButtonText& getClearDisabledButton() { return clearDisabledButton; }
    juce::Label& getHeading() { return heading; }

private:
    void clearAll();
    SectionModSummary* addSummarySection(const juce::String& title, int port, bool atFront);
    void addNewDestinationButton(int port, bool atFront);
    void addRow(SectionModSummary* section, int sectionId, const juce::String& text, int otherEnd, int kind,
                bool enabled);
    static juce::String sourceTitle(const ModEndpoint& source);

    ModMatrix* matrix;
    PanelHost* ownerEditor;
    SectionDetailsMod* details;
    juce::Label heading;
    ZNJuceButtonText sourcesButton { "Sources", this };
    ZNJuceButtonText destinationsButton { "Destinations", this };
    ZNJuceButtonText clearDisabledButton { "Clear Disabled Mods", this };
    juce::OwnedArray<ZNJuceButtonText> newDestinationButtons;
    ZNLookAndFeel plainLookAndFeel;
    ButtonGroupLookAndFeel buttonGroupLookAndFeel;
    SettingsLookAndFeel settingsLookAndFeel;
    bool needsRebuild = false;
    bool needsClear = false;
    bool byDestination = true;
    std::set<int> sectionIds;
    std::map<int, std::set<int>> optionIds;
    int lineThickness = 3;
    int focusSource = -1;
};

class SectionPanelModSelect : public SectionPanel
{
public:
    SectionPanelModSelect(PanelHost* editor, ModMatrix* matrix, SectionDetailsMod* details);
    ~SectionPanelModSelect() override;

    void refresh();
    void setNeedsRefresh() { needsRefresh = true; }
    void reloadDetailsIfShown();

    // Set by the editor: marks the summary for a rebuild.
    std::function<void()> onSummaryMarked;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent& e) override;
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;

    int getCurrentDestination() const { return currentDestination; }
    juce::Label& getTitleLabel() { return titleLabel; }
    bool isRelayoutPending() const { return relayoutPending; }

private:
    void optionToggled(SectionOption* option);

    int currentDestination = -1;
    bool titleDirty = false;
    bool needsRefresh = false;
    bool relayoutPending = false;
    ModMatrix* modMatrix;
    SectionDetailsMod* details;
    juce::Label titleLabel;
    int lineThickness = 3;
};

// True for the components whose clicks leave the modulation panels' row selection alone: fine
// sliders, text buttons (the boxes' option buttons too) and the on-screen keyboard.
bool keepsModSelection(const juce::Component* component);
} // namespace velmora
