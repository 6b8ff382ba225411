#pragma once
// The OUTPUT page: saturation, delay (Synth 1) and chorus (Synth 2), the mixer, the compressor,
// the master volume fader, four thin level meters and a pair of large meters showing either the
// output's VU levels or its phase correlation and the compressor's gain reduction. It echoes none
// of its controls as MIDI controllers.

#include "common/control_sheets.h"
#include "editor/layer_panel.h"
#include "lookandfeel/filmstrip_look_and_feels.h"
#include "lookandfeel/slider_look_and_feels.h"
#include "widgets/bound_widgets.h"
#include "widgets/small_controls.h"

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace velmora
{
class OutputPanel : public LayerPanel
{
public:
    OutputPanel(PanelHost& owner, VelmoraProcessor& processor, const juce::String& name = "Output Panel");
    ~OutputPanel() override;

    void refresh() override;
    void refreshAfterPresetChange() override;
    void applyMeterMode();
    void setKnobPositionHighlight(bool on) override;

    void resized() override;
    void mouseDown(const juce::MouseEvent&) override {}
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;
    void buttonStateChanged(juce::Button*) override;

    // ---- for tests ----
    juce::Component* getControl(const juce::String& parameterId) const;
    ZNJuceKnobMod* getModKnob(const juce::String& parameterId) const;
    // 0..3 thin meters, 4 large left, 5 large right.
    juce::Slider& getMeter(int index) { return meters[(size_t) index]; }
    ZNJuceButtonToggle& getMeterModeArea() { return *meterModeArea; }
    ZNJuceButtonToggle& getMeterModeButton() { return *meterModeButton; }
    juce::ImageComponent& getMeterFace() { return meterFace; }
    juce::ImageComponent* getStateImage(const juce::String& artName) const;
    const std::vector<std::unique_ptr<ZNJuceKnobMod>>& getModKnobs() const { return modKnobs; }
    static float toDecibels(float level) { return std::log(level) * 8.685889f; }

private:
    void showPageImages(bool shown) override;
    void keepPageImages(std::vector<juce::Image>& keep) override;
    struct StateImage
    {
        std::unique_ptr<juce::ImageComponent> image;
        const SheetRow* row;
        bool whileOn; // shown while the control is on (sync scales), else while it is off
        const SheetStateImage& art() const { return whileOn ? row->onImage : row->stateImage; }
    };

    void updateImages();
    void applyVolumeSettings();

    PageBackground background;
    juce::ImageComponent meterFace;
    KnobLookAndFeel thinMeterLook { juce::Image(), 160 };
    KnobLookAndFeel vuLook { juce::Image(), 128 };
    ModMatrix* modMatrix;
    std::array<juce::Slider, 6> meters;
    std::vector<std::unique_ptr<ZNJuceKnobMod>> modKnobs;
    std::vector<std::unique_ptr<ZNJuceKnobSnap>> snaps;
    std::vector<std::unique_ptr<ZNJuceButtonToggle>> toggles;
    std::unique_ptr<ZNJuceButtonToggle> meterModeArea;
    std::unique_ptr<ZNJuceButtonToggle> meterModeButton;
    std::array<std::unique_ptr<ZNJuceLedGlow>, 4> leds; // saturation 1, saturation 2, delay, chorus
    std::vector<StateImage> images;
    SliderVerticalLookAndFeel faderLook;
    std::map<juce::String, juce::Component*> controls;
};
} // namespace velmora
