#pragma once
// The base of the editor's parameter pages: binds controls to the processor's parameters by id,
// keeps the bound sliders for their double-click reset values, and is the one listener through
// which a page hears its sliders and buttons. It also holds what the pages share: the gesture
// flags, the modulation-assignment gesture on a modulation knob, the placement of modulation
// knobs, the controller echo, MIDI-learn registration and the knob-position highlight.

#include "editor/page_background.h"
#include "editor/panel_host.h"
#include "engine/mod_matrix.h"
#include "widgets/zn_juce_knob_mod.h"
#include "widgets/zn_juce_widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

namespace velmora
{
class SynthBaseProcessor;
class VelmoraProcessor;
class ZNJuceButtonToggle;
class ZNJuceKnobSnap;
struct ControlSheet;
struct DescriptorRow;
struct SheetRow;

class LayerPanel : public juce::Component, public ZNJuceSliderListener, public juce::Button::Listener
{
public:
    LayerPanel(const juce::String& name, PanelHost& owner, VelmoraProcessor& processor);
    ~LayerPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override {}
    // Makes the page's pictures when it shows and releases them when it hides.
    void visibilityChanged() override;

    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override {}
    void sliderDragEnded(juce::Slider*) override {}
    void sliderReleasedWithRightButton(juce::Slider*) override {}
    void buttonClicked(juce::Button*) override {}
    void buttonStateChanged(juce::Button*) override {}

    // Binds a slider (a modulation knob's inner knob) or a button to the parameter of the id; an
    // unknown id leaves the control unbound but still named by it.
    void addSlider(const juce::String& parameterId, juce::Slider* slider);
    void addButton(const juce::String& parameterId, juce::Button* button);
    // Double-click and Alt-click go back to the last applied preset's value, or to the default.
    void setDoubleClickReturnValues(bool usePresetValues);
    // Drops every binding; the editor calls it on every page before any page goes.
    void releaseAttachments();

    // The editor's 33 ms tick, its preset-change hook and the knob-position highlight setting.
    virtual void refresh() {}
    virtual void refreshAfterPresetChange() {}
    virtual void setKnobPositionHighlight(bool) {}

    const juce::String& getPanelName() const { return panelName; }
    const std::vector<juce::Slider*>& getBoundSliders() const { return boundSliders; }
    // Ids of the controls that really are bound to a parameter, sliders then buttons.
    juce::StringArray getBoundParameterIds() const;
    juce::StringArray getUnboundParameterIds() const;
    // True while the page holds its background or any of its state images.
    bool holdsPageImages() const;
    // The background as drawn for the page's on-screen size; null while hidden.
    juce::Image getPageBackgroundImage() const;
    // For a hidden page: draws the pictures its first showing needs (its background for the
    // current size, state images, the frames its controls stand at) and adds them to `keep`,
    // so that showing it finds them drawn; the page itself still holds none afterwards. The
    // page on show adds the pictures it holds.
    void prepareFirstShow(std::vector<juce::Image>& keep);

protected:
    SynthBaseProcessor* getProcessor() const;
    VelmoraProcessor* getVelmoraProcessor() const;
    ModMatrix* getModMatrix() const;
    ZNQuickHelpListener* quickHelp() const;

    // Gesture flags at the start of a slider drag.
    void startGesture();
    // The modulation-assignment gesture at the end of a slider drag. With onlyWhenSelectable an
    // armed source is connected only to a knob that may take it.
    void finishModulationGesture(juce::Slider* slider, bool onlyWhenSelectable);
    // Echoes a control as a MIDI controller (sends nothing unless it was registered for MIDI learn).
    void echoControl(juce::Component* control);
    // Registers a control with the editor's MIDI-learn overlay and names it for the echo.
    void registerLearnWidget(const juce::String& parameterId, juce::Component* target, float dx = 0.0f, float dy = 0.0f);
    // Where a page keeps the controls it makes from its control sheet's rows.
    struct SheetControlLists
    {
        std::vector<std::unique_ptr<ZNJuceKnobMod>>& knobs;
        std::vector<std::unique_ptr<ZNJuceKnobSnap>>& snaps;
        std::vector<std::unique_ptr<ZNJuceButtonToggle>>& toggles;
    };
    // Makes the knob, fader, stepped knob or toggle a sheet row asks for, with the range and
    // steps of the parameter it will be bound to; null for a face the page makes itself.
    juce::Component* makeSheetControl(const SheetRow& row, const DescriptorRow* descriptor,
                                      const juce::Image& toggleStrip, SheetControlLists lists);
    // Places a row's control at its sheet position, at the size of its face.
    static void placeSheetControl(const SheetRow& row, juce::Component& control);
    // Binds each row's control to the parameter `prefix` + id, in the sheet's bind order.
    void bindSheetControls(const ControlSheet& sheet, const juce::String& prefix,
                           const std::map<juce::String, juce::Component*>& controls);
    // Places a modulation knob by the top-left corner of its face.
    static void placeModKnob(ZNJuceKnobMod& knob, int x, int y, int faceWidth = 100, int faceHeight = 100);
    // The knob-position highlight on every modulation and stepped knob of the page.
    void applyKnobPositionHighlight(bool on);
    // Takes page-owned look-and-feels off widgets before either goes (call from the page's destructor).
    static void detachLookAndFeels(std::initializer_list<juce::Component*> components);
    // A page image by its art name, or a null image.
    static juce::Image pageImage(const juce::String& artName);
    // Pictures held only while the page is visible: the background, drawn from the page art of
    // that name ("synth1", "output", ...), and state images by art name, added as stretched,
    // click-through children in the order given.
    void setPageBackground(PageBackground& background, const juce::String& pageArtName);
    void addShownImage(juce::ImageComponent& image, const juce::String& artName);
    // Pages with further pictures (meter strips) make or release them here, after the others.
    virtual void showPageImages(bool shown) { juce::ignoreUnused(shown); }
    // Adds those further pictures, drawn, for prepareFirstShow.
    virtual void keepPageImages(std::vector<juce::Image>& keep) { juce::ignoreUnused(keep); }

    PanelHost& owner;
    juce::String panelName;
    bool valueChangedDuringGesture = false;
    bool rightButtonGesture = false;
    std::vector<std::unique_ptr<SliderAttachmentHolder>> sliderAttachments;
    std::vector<std::unique_ptr<ButtonAttachmentHolder>> buttonAttachments;
    std::vector<juce::Slider*> boundSliders;
    std::vector<juce::Button*> boundButtons;

private:
    void selectDestination(int port);
    void setPageImages(bool shown);

    VelmoraProcessor& velmoraProcessor;
    PageBackground* pageBackground = nullptr;
    juce::String pageArt;
    std::vector<std::pair<juce::ImageComponent*, juce::String>> shownImages;
};
} // namespace velmora
