#pragma once
// What the editor's panels may ask of the editor that owns them: binding a control to its
// parameter, the controller echo and MIDI learn, page and side-panel switching, undo and redo,
// the popups, and quick help.
// The editor implements it; a panel holds this and never includes the editor, so a change to the
// editor rebuilds no panel, and a change to a panel rebuilds the editor's source and the files
// that use that panel rather than every user of the editor. Message thread only.

#include "editor/parameter_attachment.h"
#include "widgets/zn_juce_widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmora
{
class ZNPopupHost;

class PanelHost : public ZNQuickHelpListener
{
public:
    // The keyboard-scale page, which the keyboard panel's Scale button opens and closes.
    static constexpr int kScalePage = 7;

    ~PanelHost() override = default;

    // ---- controls and their parameters ----
    // A binding of the control to the parameter of the id; empty when there is no such parameter.
    virtual std::unique_ptr<SliderAttachmentHolder> makeSliderAttachment(const juce::String& parameterId,
                                                                         juce::Slider& slider) = 0;
    virtual std::unique_ptr<ButtonAttachmentHolder> makeButtonAttachment(const juce::String& parameterId,
                                                                         juce::Button& button) = 0;
    // Echoes a bound control's parameter as a MIDI controller (see SynthBaseEditor).
    virtual void sendControlAsMidiCc(const juce::String& parameterName, int& lastSentMidiValue) = 0;
    // Offers a control to MIDI learn, its badge offset by (dx, dy) from the control's corner.
    virtual void addMidiLearnWidget(const juce::String& parameterId, juce::Component* target, float dx,
                                    float dy) = 0;
    // Leaves MIDI-learn mode once the current event is handled.
    virtual void endMidiLearnAsync() = 0;

    // ---- the processor's undo history ----
    virtual void undo() = 0;
    virtual void redo() = 0;

    // ---- pages and the modulation views ----
    virtual int getCurrentPage() const = 0;
    virtual void selectPage(int page) = 0;
    // 0 while both modulation views are closed, 1 with the modulation editor, 2 with the summary.
    virtual int getModulationMode() const = 0;
    // Mode 1 opens the modulation editor, 2 the summary (showing source `index` unless -1), 0
    // closes both; asking again for the open mode with index -1 closes it.
    virtual void showModulationPanel(int mode, int index) = 0;
    // A page changed the modulation editor's selection: the source list and the summary redraw.
    virtual void markModulationViewsForRefresh() = 0;
    // The scale page changed the processor's scale: the keyboard page shows it again.
    virtual void keyboardScaleChanged() = 0;

    // ---- the preset panel and the side panels ----
    virtual bool isPresetPanelOpen() const = 0;
    virtual void togglePresetPanel() = 0;
    virtual bool isSettingsVisible() const = 0;
    virtual void toggleSettings() = 0;
    virtual bool isCvSettingsVisible() const = 0;
    virtual void toggleCvSettings() = 0;
    virtual bool isNotificationsVisible() const = 0;
    virtual void toggleNotifications() = 0;
    virtual bool isQuickHelpVisible() const = 0;
    virtual void toggleQuickHelp() = 0;

    // ---- the canvas and the popups ----
    // Places a component on the design canvas, in front of what is there; null is ignored.
    virtual void addToCanvas(juce::Component* component) = 0;
    // The popups and the preset library, as the widgets reach them.
    virtual ZNPopupHost& getPopupHost() = 0;
};
} // namespace velmora
