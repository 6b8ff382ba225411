#pragma once
// The controller bank of one synth layer (CNTRL 1 or CNTRL 2): three envelopes, three LFOs and
// two random generators, their activity LEDs, and one button per modulator that opens the
// modulation summary for it. The two banks differ only in the id prefix (and so in the
// modulation ports their parameters name) and the engine nodes their LEDs read.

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
class ControllersPanel : public LayerPanel
{
public:
    ControllersPanel(PanelHost& owner, VelmoraProcessor& processor, const juce::String& name, const juce::String& layer);
    ~ControllersPanel() override;

    void refresh() override;
    void refreshAfterPresetChange() override;
    void setKnobPositionHighlight(bool on) override;

    void resized() override;
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    void buttonClicked(juce::Button*) override;
    void buttonStateChanged(juce::Button*) override;

    // ---- for tests ----
    juce::Component* getControl(const juce::String& suffix) const;
    ZNJuceKnobMod* getModKnob(const juce::String& suffix) const;
    // The modulation-source buttons: LFO 1..3, filter, amp, mod envelope, Random 1, Random 2.
    ZNJuceButton* getSourceButton(int index) const { return sourceButtons[(size_t) index].get(); }
    static int sourcePortOf(int index, bool secondLayer);
    // Random generator g (0, 1): its three mode LEDs.
    std::array<ZNJuceLedGlow*, 3> getModeLeds(int generator) const;
    ZNJuceLedGlow* getLevelLed(int index) const { return levelLeds[(size_t) index].get(); }
    // Images by art name ("scaleLfo2Sync", "backdropRandom1Mode", ...).
    juce::ImageComponent* getStateImage(const juce::String& artName) const;
    bool holdsAnyImage() const;
    const std::vector<std::unique_ptr<ZNJuceKnobMod>>& getModKnobs() const { return modKnobs; }

private:
    struct StateImage
    {
        std::unique_ptr<juce::ImageComponent> image;
        const SheetRow* row;
        bool whileOn; // shown while the control is on (sync scales), else while it is off
        const SheetStateImage& art() const { return whileOn ? row->onImage : row->stateImage; }
    };

    void setModeLeds(int generator, int mode);
    void updateImages();

    ModMatrix* modMatrix;
    juce::String layer;
    bool isSecondLayer;
    std::vector<std::unique_ptr<ZNJuceKnobMod>> modKnobs;
    std::vector<std::unique_ptr<ZNJuceKnobSnap>> snaps;
    std::vector<std::unique_ptr<ZNJuceButtonToggle>> toggles;
    std::vector<std::unique_ptr<ZNJuceButtonThreeStage>> modeSwitches;
    std::array<std::unique_ptr<ZNJuceLedGlow>, 5> levelLeds; // LFO 1..3, Random 1, Random 2
    std::array<std::array<std::unique_ptr<ZNJuceLedGlow>, 3>, 2> modeLeds;
    std::array<std::unique_ptr<ZNJuceButton>, 8> sourceButtons;
    std::vector<StateImage> images;
    PageBackground background;
    std::map<juce::String, juce::Component*> controls;
};
} // namespace velmora
