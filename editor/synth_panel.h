#pragma once
// The voice page of one synth layer (SYNTH 1 or SYNTH 2): oscillators, noise, sub oscillator,
// the three filters, glide, legato and accent. Both layers share controls, images and layout;
// only the id prefix and the modulation destinations differ.

#include "common/control_sheets.h"
#include "editor/layer_panel.h"
#include "widgets/bound_widgets.h"
#include "widgets/small_controls.h"

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace velmora
{
class SynthPanel : public LayerPanel
{
public:
    SynthPanel(PanelHost& owner, VelmoraProcessor& processor, const juce::String& name, const juce::String& prefix);
    ~SynthPanel() override;

    void refresh() override;
    void refreshAfterPresetChange() override { updateFromPreset(); }
    void updateFromPreset();
    void setKnobPositionHighlight(bool on) override;

    void resized() override;
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void sliderReleasedWithRightButton(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;
    void buttonStateChanged(juce::Button*) override;

    // ---- for tests ----
    // A control by its id suffix ("NoiseColor"): the modulation knob, snap, switch or toggle.
    juce::Component* getControl(const juce::String& suffix) const;
    ZNJuceKnobMod* getModKnob(const juce::String& suffix) const;
    ZNJuceButtonThreeStage* getSwitch(const juce::String& suffix) const;
    // The three LEDs beside a switch, top to bottom.
    std::array<ZNJuceLedGlow*, 3> getSwitchLeds(const juce::String& suffix) const;
    // The switch LED lit (0 top .. 2 bottom), -1 when none or more than one is.
    int litLed(const juce::String& suffix) const;
    const std::vector<std::unique_ptr<ZNJuceKnobMod>>& getModKnobs() const { return modKnobs; }
    juce::ImageComponent* getOverlay(int index) const;
    bool hasBackgroundImage() const { return background.isHeld(); }
    const juce::String& getPrefix() const { return prefix; }

private:
    struct SwitchGroup
    {
        const SheetRow* row;
        std::unique_ptr<ZNJuceButtonThreeStage> control;
        std::array<std::unique_ptr<ZNJuceLedGlow>, 3> leds;
    };
    struct Overlay
    {
        std::unique_ptr<juce::ImageComponent> image;
        const SheetRow* row;
    };

    void setLeds(SwitchGroup& group, int topIndex);
    void updateOverlays();
    SwitchGroup* findSwitch(const juce::String& suffix) const;
    juce::String suffixOf(const juce::Component* c) const;

    ModMatrix* modMatrix;
    juce::String prefix;
    int isLayer2;
    std::vector<std::unique_ptr<ZNJuceKnobMod>> modKnobs;
    std::vector<std::unique_ptr<SwitchGroup>> switches;
    std::vector<std::unique_ptr<ZNJuceButtonToggle>> toggles;
    std::vector<std::unique_ptr<ZNJuceKnobSnap>> snaps;
    std::vector<Overlay> overlays;
    PageBackground background;
    std::map<juce::String, juce::Component*> controls;
};
} // namespace velmora
