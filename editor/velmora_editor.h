#pragma once
// The instrument's editor: every panel on one design canvas 2048 units wide (1209 high in a
// plug-in, 1579 in the standalone application, where the on-screen keyboard sits below), scaled
// to the window; page and side-panel switching; the 33 ms and 1 s refreshes; the keyboard
// shortcuts and the computer keyboard's notes; the editor commands other panels post.

#include "editor/computer_keyboard.h"
#include "editor/editor_settings_panel.h"
#include "editor/panel_host.h"
#include "editor/synth_base_editor.h"
#include "editor/zn_resizable_ui.h"
#include "processor/velmora_processor.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace juce
{
class StandaloneVelmoraHolder;
}

namespace velmora
{
// What a standalone main window offers the editor without the editor depending on it.
class StandaloneHolderAccess
{
public:
    virtual ~StandaloneHolderAccess() = default;
    virtual juce::StandaloneVelmoraHolder* getPluginHolder() = 0;
    virtual juce::AudioDeviceManager* getHolderDeviceManager() = 0;
};

// The standalone program's holder window on the desktop, or null (plug-in, or no window yet).
StandaloneHolderAccess* findStandaloneHolderAccess();
juce::StandaloneVelmoraHolder* findStandaloneHolder();

// The panels are known here by name only: their headers are included where they are used, so
// that a change to a panel rebuilds the editor's source and the panel's, not every user of the
// editor.
class ControllersPanel;
class KeyboardPanel;
class LayerPanel;
class OutputPanel;
class PresetPanel;
class ScalePanel;
class SectionDetailsMod;
class SectionPanelModSelect;
class SectionPanelModSummary;
class SectionPanelNotifications;
class SectionPanelQuickHelp;
class SettingsPanelCV;
class SynthPanel;
class TopCvPanel;
class TopMenu;
class WelcomeComponent;
class ZNJuceMidiLearnOverlay;
class ZNReviewPopup;
class ZNReviewPopup2;
class ZNReviewPopup3;


class VelmoraEditor : public SynthBaseEditor,
                      public juce::MultiTimer,
                      public ZNResizableUI,
                      public juce::KeyListener,
                      public juce::FocusChangeListener,
                      public PanelHost
{
public:
    static constexpr int kPluginCanvasHeight = 1209;
    static constexpr int kStandaloneCanvasHeight = 1579;
    static constexpr int kTopMenuHeight = 64;
    static constexpr int kPageHeight = 1145;

    enum TimerId
    {
        refreshTimer = 0, // the refresh's id, though it runs on the processor's housekeeping tick
        settingsTimer = 4, // the settings refresh's id, though it runs on the refresh
        focusTimer = 6,
        keyReleaseTimer = 7,
        prepareTimer = 8
    };
    static constexpr int kSettingsPeriodMs = 1000;
    // On screen the refresh rides the display's vertical-blank callback, which the framework runs
    // anyway, and the settings refresh rides the refresh: a tick is due once its period is within
    // this of passing.
    static constexpr int kVBlankSlackMs = 5;
    static constexpr int kFocusDelayMs = 100;
    // How long a key-up waits for the key-down of a desktop auto-repeat before it ends the note.
    // An X server repeats a held key as a key-up and a key-down sent together, so a few
    // milliseconds would do; the margin covers a busy message thread.
    static constexpr int kKeyReleaseConfirmMs = 30;
    // Once the editor has been shown a second (or has a new size), the pages' pictures are drawn
    // one page per tick in the background of the message loop, so that a page's first visit finds
    // them drawn. A host that opens and closes the editor at once (a scan, a validator) draws
    // nothing ahead.
    static constexpr int kPrepareDelayMs = 1000;
    static constexpr int kResizePrepareDelayMs = 500;
    static constexpr int kPreparePeriodMs = 40;

    enum Command
    {
        commandStartMidiLearn = 1045,
        commandEndMidiLearn = 1046,
        commandExportMidiMap = 1047,
        commandImportMidiMap = 1048,
        commandPanic = 1049
    };

    explicit VelmoraEditor(VelmoraProcessor& processor);
    ~VelmoraEditor() override;

    static int designHeight();
    // The size a stored or default (width, height) becomes: width within 768..2048, height by the
    // canvas's aspect ratio, halves rounded up.
    static juce::Point<int> sizeForWidth(int width, int canvasHeight);
    // The size the next editor opens at; every resize stores its own. The standalone window
    // stores the size it had before the window manager maximised it.
    void storeSize(int width, int height);

    // ---- pages and panels ----
    void selectPage(int page) override;
    void showModulationPanel(int mode, int index) override;
    void togglePresetPanel() override;
    void toggleSettings() override;
    void toggleCvSettings() override;
    void toggleNotifications() override;
    void toggleQuickHelp() override;
    void showQuickHelp();
    void toggleModEditor();
    void toggleModSummary();
    void showIntroduction();
    void showReviewPopup2();
    void showReviewPopup3();

    bool isSettingsVisible() const override { return settingsPanel->isVisible(); }
    bool isCvSettingsVisible() const override;
    bool isNotificationsVisible() const override;
    bool isQuickHelpVisible() const override;
    bool isPresetPanelOpen() const override { return presetPanelOpen != 0; }
    int getModulationMode() const override { return modulationMode; }
    int getCurrentPage() const override { return currentPage; }
    float getPageScale() const { return pageScale; }
    void undo() override;
    void redo() override;

    void setKnobPositionHighlight(bool on);
    void applyKnobResetSetting();
    void restoreSizeAndStartTimers();
    void saveCurrentPreset();
    void endMidiLearnAsync() override;
    void quickHelpRequested(int helpId) override;
    void markModulationViewsForRefresh() override { modulationViewsNeedRefresh = true; }
    bool takeModulationViewsRefresh() { return std::exchange(modulationViewsNeedRefresh, false); }

    // ---- the panels' host ----
    std::unique_ptr<SliderAttachmentHolder> makeSliderAttachment(const juce::String& parameterId,
                                                                 juce::Slider& slider) override;
    std::unique_ptr<ButtonAttachmentHolder> makeButtonAttachment(const juce::String& parameterId,
                                                                 juce::Button& button) override;
    void sendControlAsMidiCc(const juce::String& parameterName, int& lastSentMidiValue) override;
    void addMidiLearnWidget(const juce::String& parameterId, juce::Component* target, float dx, float dy) override;
    void keyboardScaleChanged() override;
    void addToCanvas(juce::Component* component) override { ZNResizableUI::addToCanvas(component); }
    ZNPopupHost& getPopupHost() override { return *this; }

    // ---- the processor's layer tools, for the action menu ----
    void copySynth1ToSynth2() override;
    void copySynth2ToSynth1() override;
    void swapSynthLayers() override;

    // ---- juce::Component ----
    void resized() override;
    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void handleCommandMessage(int commandId) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void globalFocusChanged(juce::Component* focusedComponent) override;

    // ---- preset listeners ----
    void presetChanged(const juce::String& presetName) override;
    void presetModified(const juce::String& presetName) override;

    // ---- timers, keys ----
    void timerCallback(int timerId) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged(bool isKeyDown, juce::Component* originatingComponent) override;
    bool pressComputerKey(int keyCode);
    bool releaseComputerKey(int slot);
    // Ends the notes of the keys whose key-up is confirmed (still up kKeyReleaseConfirmMs after
    // it); `force` ends every pending one now. Run by keyReleaseTimer.
    void confirmKeyReleases(bool force = false);
    // Ends every computer-key note still sounding: their key-ups go to whichever window has the
    // keyboard once the focus has left the editor.
    void endHeldComputerNotes();
    bool isKeyReleasePending(int slot) const
    {
        return slot >= 0 && slot < computer_keyboard::kSlotCount && releaseDueMs[(size_t) slot] != 0;
    }

    // ---- for tests and the panels ----
    int getBaseNote() const { return baseNote; }
    int getNoteVelocity() const { return noteVelocity; }
    bool isNoteKeyHeld(int slot) const { return slot >= 0 && slot < computer_keyboard::kSlotCount && noteKeyHeld[(size_t) slot]; }
    // Whether a key is down now; JUCE's query by default.
    std::function<bool(int keyCode)> isKeyDown;
    // True once every page's pictures are drawn for the current size (see prepareTimer).
    bool arePagesPrepared() const { return pagesPrepared >= kPreparedPageCount; }
    juce::Component& getPageContainer() { return pageContainer; }
    TopMenu& getTopMenu() { return *topMenu; }
    ZNJuceMidiLearnOverlay& getMidiLearnOverlay() { return *midiLearnOverlay; }
    LayerPanel* getPagePanel(int page) const;
    SynthPanel& getSynthPanel(int layer) { return layer == 0 ? *synth1Panel : *synth2Panel; }
    ControllersPanel& getControllersPanel(int layer) { return layer == 0 ? *controllers1Panel : *controllers2Panel; }
    OutputPanel& getOutputPanel() { return *outputPanel; }
    ScalePanel& getScalePanel() { return *scalePanel; }
    TopCvPanel& getTopCvPanel() { return *topCvPanel; }
    // Null until the keyboard page is built.
    KeyboardPanel* getKeyboardPage() const { return keyboardPanel.get(); }
    SectionPanelNotifications& getNotificationsPanel() { return *notificationsPanel; }
    SectionPanelQuickHelp& getQuickHelpPanel() { return *quickHelpPanel; }
    WelcomeComponent& getWelcome() { return *welcome; }
    ZNReviewPopup& getReviewPopup() { return *reviewPopup; }
    ZNReviewPopup2& getReviewPopup2() { return *reviewPopup2; }
    ZNReviewPopup3& getReviewPopup3() { return *reviewPopup3; }
    PresetPanel& getPresetPanel() { return *presetPanel; }
    KeyboardPanel& getKeyboardPanel() { return *keyboardPanel; }
    SectionDetailsMod& getModDetails() { return *modDetails; }
    SectionPanelModSelect& getModSelectPanel() { return *modSelectPanel; }
    SectionPanelModSummary& getModSummaryPanel() { return *modSummaryPanel; }
    juce::AudioDeviceManager* getStandaloneDeviceManager() const { return standaloneDeviceManager; }
    EditorSettingsPanel& getSettingsPanel() { return *settingsPanel; }
    SettingsPanelCV& getCvSettingsPanel() { return *cvSettingsPanel; }
    // Shows an import's outcome (title, message) in this editor's alert while it exists.
    std::function<void(const juce::String&, const juce::String&)> importOutcomeAlert();
    // Asks an import's question (title, message, the confirming button, what it does) in this
    // editor's alert while it exists.
    std::function<void(const juce::String&, const juce::String&, const juce::String&, std::function<void()>)>
    importConfirmation();

    void parentHierarchyChanged() override;

private:
    void onVBlank();
    void refreshTick();
    void closeModulationPanels();
    // Every parameter page and the keyboard page (null entries skipped by the callers).
    std::array<LayerPanel*, 7> layerPages() const;
    void clearModulationSelection();
    void refreshTopMenu();
    void addCanvasChildren();
    void updateUndoRedoButtons();
    void toggleHoldParameter();
    void endComputerNote(int slot);
    // A text field of this window has the keyboard focus: every key is the field's.
    bool isTypingInAField() const;
    // Notes the editor's keys that are down as the focus comes to it (from a text field, another
    // window): they act only once let go, so that the desktop's repeats of a key typed elsewhere
    // play and switch nothing.
    void noteKeysHeldOver();
    // Draws the pictures of the next page not yet prepared; stops the timer after the last.
    void prepareNextPage();
    void restartPagePreparation(int delayMs);
    VelmoraProcessor& velmoraProcessor() { return static_cast<VelmoraProcessor&>(*processor); }

    std::unique_ptr<ZNJuceMidiLearnOverlay> midiLearnOverlay;
    std::unique_ptr<SectionDetailsMod> modDetails;
    std::unique_ptr<SectionPanelModSelect> modSelectPanel;
    std::unique_ptr<SectionPanelModSummary> modSummaryPanel;
    std::unique_ptr<SectionPanelNotifications> notificationsPanel;
    std::unique_ptr<SectionPanelQuickHelp> quickHelpPanel;
    std::unique_ptr<EditorSettingsPanel> settingsPanel;
    std::unique_ptr<SettingsPanelCV> cvSettingsPanel;
    std::unique_ptr<TopCvPanel> topCvPanel;
    std::unique_ptr<SynthPanel> synth1Panel;
    std::unique_ptr<ControllersPanel> controllers1Panel;
    std::unique_ptr<SynthPanel> synth2Panel;
    std::unique_ptr<ControllersPanel> controllers2Panel;
    std::unique_ptr<KeyboardPanel> keyboardPanel;
    std::unique_ptr<OutputPanel> outputPanel;
    std::unique_ptr<ScalePanel> scalePanel;
    std::unique_ptr<PresetPanel> presetPanel;
    std::unique_ptr<WelcomeComponent> welcome;
    std::unique_ptr<ZNReviewPopup> reviewPopup;
    std::unique_ptr<ZNReviewPopup2> reviewPopup2;
    std::unique_ptr<ZNReviewPopup3> reviewPopup3;
    int presetPanelOpen = 0;
    std::unique_ptr<TopMenu> topMenu;
    juce::Component pageContainer;
    int modulationMode = 0;
    float pageScale = 1.0f;
    int currentPage = 0;
    int previousPage = 0;
    ModMatrix* modMatrix = nullptr;
    bool knobResetUsesPreset = false;
    bool learnWidgetsRegistered = false;
    bool modulationViewsNeedRefresh = false;
    juce::AudioDeviceManager* standaloneDeviceManager = nullptr;

    // ---- ticks on the display's vertical blank ----
    juce::VBlankAttachment vblank;
    juce::uint32 lastRefreshMs = 0;
    juce::uint32 lastSettingsMs = 0;

    // ---- pictures kept for the pages' first visits ----
    static constexpr int kPreparedPageCount = 6;
    int pagesPrepared = -1; // -1 until the first paint
    int preparedWidth = 0;
    std::vector<juce::Image> preparedImages;

    // ---- computer keyboard ----
    int baseNote = computer_keyboard::kInitialBaseNote;
    int noteVelocity = computer_keyboard::kInitialVelocity;
    std::array<int, computer_keyboard::kSlotCount> noteKeys = computer_keyboard::kNoteKeys;
    std::array<bool, computer_keyboard::kSlotCount> noteKeyHeld {};
    // The note each held slot sent, so that its note-off names the same note.
    std::array<int, computer_keyboard::kSlotCount> noteKeyNote {};
    // Per slot: when its key went up, the time (millisecond counter, never 0) at which the note
    // ends unless the key is down again by then; 0 when no release waits.
    std::array<juce::uint32, computer_keyboard::kSlotCount> releaseDueMs {};
    // Upper-case key codes held over from elsewhere, until their key-up (noteKeysHeldOver).
    std::vector<int> keysHeldOver;
};
} // namespace velmora
