#include "editor/velmora_editor.h"

#include "editor/controllers_panel.h"
#include "editor/cv_panels.h"
#include "editor/keyboard_panel.h"
#include "editor/mod_panels.h"
#include "editor/output_panel.h"
#include "editor/preset_panel.h"
#include "editor/review_popups.h"
#include "editor/scale_panel.h"
#include "editor/section_panel_notifications.h"
#include "editor/section_panel_quick_help.h"
#include "editor/synth_panel.h"
#include "editor/top_cv_panel.h"
#include "editor/top_menu.h"
#include "editor/welcome_component.h"
#include "engine/midi_client.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "platform/text_fold.h"
#include "processor/state_document.h"
#include "widgets/midi_learn_overlay.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace velmora
{
juce::AudioProcessorEditor* createVelmoraEditor(VelmoraProcessor& processor)
{
    return new VelmoraEditor(processor);
}

// ---------------------------------------------------------------- standalone holder

StandaloneHolderAccess* findStandaloneHolderAccess()
{
    if (juce::PluginHostType::jucePlugInClientCurrentWrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return nullptr;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* access = dynamic_cast<StandaloneHolderAccess*>(desktop.getComponent(i)))
            return access;
    return nullptr;
}

juce::StandaloneVelmoraHolder* findStandaloneHolder()
{
    auto* access = findStandaloneHolderAccess();
    return access != nullptr ? access->getPluginHolder() : nullptr;
}

// ---------------------------------------------------------------- placeholders


// ---------------------------------------------------------------- construction

namespace
{
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultPluginHeight = 605;
constexpr int kDefaultStandaloneHeight = 790;
constexpr int kMinimumWidth = 768;
constexpr int kMinimumHeight = 454;
constexpr int kSidePanelDrop = 128;   // how far an open side panel pushes the pages down
constexpr int kTopCvHeight = 131;
constexpr int kTopCvOffset = 112;
constexpr int kKeyboardPanelHeight = 370;
const juce::Rectangle<int> kPopupBounds { 674, 372, 700, 400 };
const juce::Rectangle<int> kReviewPopupBounds { 674, 372, 800, 400 };

} // namespace

int VelmoraEditor::designHeight()
{
    return SynthBaseProcessor::isStandalone() ? kStandaloneCanvasHeight : kPluginCanvasHeight;
}

juce::Point<int> VelmoraEditor::sizeForWidth(int width, int canvasHeight)
{
    const int w = juce::jlimit(kMinimumWidth, kCanvasWidth, width);
    return { w, (w * canvasHeight + kCanvasWidth / 2) / kCanvasWidth };
}

VelmoraEditor::VelmoraEditor(VelmoraProcessor& p) : SynthBaseEditor(p), ZNResizableUI(*this, designHeight())
{
    isKeyDown = [](int keyCode) { return juce::KeyPress::isKeyCurrentlyDown(keyCode); };

    midiLearnOverlay = std::make_unique<ZNJuceMidiLearnOverlay>(this, p.getEngine(), ZNColours::text);
    modDetails = std::make_unique<SectionDetailsMod>(this, p.getModMatrix());
    modSelectPanel = std::make_unique<SectionPanelModSelect>(this, p.getModMatrix(), modDetails.get());
    modSummaryPanel = std::make_unique<SectionPanelModSummary>(this, p.getModMatrix(), modDetails.get());
    modDetails->onSidePanelsMarked = [this] {
        modSelectPanel->setNeedsRefresh();
        modSummaryPanel->setNeedsRefresh();
    };
    modSelectPanel->onSummaryMarked = [this] { modSummaryPanel->setNeedsRefresh(); };
    modSummaryPanel->onSelectorMarked = [this] { modSelectPanel->setNeedsRefresh(); };
    modSummaryPanel->onAssignArmed = [this] { repaint(); };
    notificationsPanel = std::make_unique<SectionPanelNotifications>(
        this, p.getSettings().getValue(SectionPanelNotifications::kServiceAddressKey));
    quickHelpPanel = std::make_unique<SectionPanelQuickHelp>(this);
    settingsPanel = createSettingsPanel(p, *this);
    cvSettingsPanel = std::make_unique<SettingsPanelCV>(p, this);
    topCvPanel = std::make_unique<TopCvPanel>(p);
    synth1Panel = std::make_unique<SynthPanel>(*this, p, "Synth 1 panel", "synth1");
    controllers1Panel = std::make_unique<ControllersPanel>(*this, p, "Controllers 1 panel", "synth1");
    synth2Panel = std::make_unique<SynthPanel>(*this, p, "Synth 2 panel", "synth2");
    controllers2Panel = std::make_unique<ControllersPanel>(*this, p, "Controllers 2 panel", "synth2");
    keyboardPanel = std::make_unique<KeyboardPanel>(*this, p, "Keyboard Panel", p.getEngine());
    outputPanel = std::make_unique<OutputPanel>(*this, p, "Output Panel");
    scalePanel = std::make_unique<ScalePanel>(*this, p, "Scale Panel", p.getEngine());
    auto presetLibrarian = createPresetPanelLibrarian(*this, p.getPresetManager());
    auto presetStore = createPresetPanelStore(*this);
    presetPanel = std::make_unique<PresetPanel>(p, p.getPresetManager(), std::move(presetLibrarian),
                                                std::move(presetStore));
    welcome = std::make_unique<WelcomeComponent>(this, p.getSettings());
    reviewPopup = std::make_unique<ZNReviewPopup>(this);
    reviewPopup2 = std::make_unique<ZNReviewPopup2>(this);
    reviewPopup3 = std::make_unique<ZNReviewPopup3>(this);
    reviewPopup->showSecond = [this] { showReviewPopup2(); };
    reviewPopup->showThird = [this] { showReviewPopup3(); };
    modMatrix = p.getModMatrix();
    topMenu = std::make_unique<TopMenu>(*this);

    addKeyListener(this);
    juce::Desktop::getInstance().addFocusChangeListener(this);
    setExplicitFocusOrder(1);
    setWantsKeyboardFocus(true);

    setSizeLimits({ 0, 0, kMinimumWidth, kMinimumHeight }, canvasBounds);
    ZNResizableUI::constrainer.setFixedAspectRatio(static_cast<double>(kCanvasWidth) / canvasBounds.getHeight());

    addCanvasChildren();

    topMenu->setBounds(0, 0, kCanvasWidth, kTopMenuHeight);
    presetPanel->setBounds(0, 0, kCanvasWidth, kPluginCanvasHeight);
    pageContainer.setBounds(0, kTopMenuHeight, kCanvasWidth, kPageHeight);
    modSelectPanel->setBounds(0, kTopMenuHeight, 353, kPageHeight);
    modDetails->setBounds(0, 0, SectionDetailsMod::kWidth, SectionDetailsMod::kHeight);
    modSummaryPanel->setBounds(1694, kTopMenuHeight, 353, kPageHeight);
    notificationsPanel->setBounds(1659, kTopMenuHeight, 388, kPageHeight);
    quickHelpPanel->setBounds(1659, kTopMenuHeight, 388, kPageHeight);

    if (auto* access = findStandaloneHolderAccess())
        standaloneDeviceManager = access->getHolderDeviceManager();
    if (standaloneDeviceManager != nullptr)
        settingsPanel->setAudioDeviceManager(standaloneDeviceManager);

    restoreSizeAndStartTimers();
    // After sizing, so that the first page draws its background once, for the size it shows at.
    selectPage(0);
    setKnobPositionHighlight(p.getSettings().getInteger("knobPositionHighlight", 0) == 1);
}

void VelmoraEditor::addCanvasChildren()
{
    for (auto* popup : getPopups())
        addToCanvas(popup);
    addToCanvas(modSelectPanel.get());
    addToCanvas(modSummaryPanel.get());
    addToCanvas(notificationsPanel.get());
    addToCanvas(quickHelpPanel.get());
    addToCanvas(&pageContainer);
    addToCanvas(settingsPanel.get());
    addToCanvas(cvSettingsPanel.get());
    addToCanvas(modDetails.get());
    addToCanvas(topMenu.get());
    addToCanvas(keyboardPanel.get());
    addToCanvas(midiLearnOverlay.get());
    addToCanvas(welcome.get());
    addToCanvas(reviewPopup.get());
    addToCanvas(reviewPopup2.get());
    addToCanvas(reviewPopup3.get());

    // The pages start hidden: a page draws its pictures when shown, and selectPage shows one.
    for (juce::Component* c : { (juce::Component*) outputPanel.get(), (juce::Component*) controllers2Panel.get(),
                                (juce::Component*) synth2Panel.get(), (juce::Component*) controllers1Panel.get(),
                                (juce::Component*) synth1Panel.get(), (juce::Component*) scalePanel.get() })
        pageContainer.addChildComponent(c);
    for (juce::Component* c : { (juce::Component*) topCvPanel.get(), (juce::Component*) presetPanel.get() })
        pageContainer.addAndMakeVisible(c);

    for (juce::Component* c : { (juce::Component*) &newTagPopup, (juce::Component*) &saveAsPopup,
                                (juce::Component*) &overwritePopup, (juce::Component*) &deletePopup,
                                (juce::Component*) &renamePopup, (juce::Component*) &alertPopup,
                                (juce::Component*) &midiLearnPopup, (juce::Component*) modSelectPanel.get(),
                                (juce::Component*) modSummaryPanel.get(), (juce::Component*) notificationsPanel.get(),
                                (juce::Component*) quickHelpPanel.get(), (juce::Component*) settingsPanel.get(),
                                (juce::Component*) cvSettingsPanel.get(), (juce::Component*) modDetails.get(),
                                (juce::Component*) midiLearnOverlay.get(), (juce::Component*) reviewPopup.get(),
                                (juce::Component*) reviewPopup2.get(), (juce::Component*) reviewPopup3.get(),
                                (juce::Component*) controllers1Panel.get(), (juce::Component*) scalePanel.get(),
                                (juce::Component*) presetPanel.get() })
        c->setVisible(false);
    for (juce::Component* c : { (juce::Component*) &newTagPopup, (juce::Component*) &saveAsPopup,
                                (juce::Component*) &overwritePopup, (juce::Component*) &deletePopup,
                                (juce::Component*) &renamePopup, (juce::Component*) &alertPopup,
                                (juce::Component*) &midiLearnPopup, (juce::Component*) midiLearnOverlay.get(),
                                (juce::Component*) welcome.get(), (juce::Component*) reviewPopup.get(),
                                (juce::Component*) reviewPopup2.get(), (juce::Component*) reviewPopup3.get() })
        c->setAlwaysOnTop(true);
    welcome->setVisible(WelcomeComponent::shouldShow(processor->getSettings()));
    // Double-click returns to the defaults until the setting asks for the preset's values.
    for (auto* page : layerPages())
        page->setDoubleClickReturnValues(knobResetUsesPreset);
}

VelmoraEditor::~VelmoraEditor()
{
    // Attachments first: from here on no parameter change reaches a panel.
    for (auto* p : layerPages())
        if (p != nullptr)
            p->releaseAttachments();
    vblank = {};
    processor->removeHousekeepingDriver(this);
    processor->removeHousekeepingFollower(this);
    stopTimer(focusTimer);
    stopTimer(keyReleaseTimer);
    stopTimer(prepareTimer);
    // A key already let go still gets its note-off.
    confirmKeyReleases(true);
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    removeKeyListener(this);
    // The corner and the host must not keep the constrainer, which goes before the editor base.
    setResizable(isResizable(), false);
    setConstrainer(nullptr);
    // The rest goes in reverse order of declaration: the page container and the top menu, the
    // panels, the canvas parts, the timers, then the base with its popups and look-and-feel.
}

// ---------------------------------------------------------------- size and layout

void VelmoraEditor::restoreSizeAndStartTimers()
{
    int w = 0;
    int h = 0;
    if (SynthBaseProcessor::isStandalone())
    {
        w = processor->getSettings().getInteger("standaloneWidth", 0);
        h = processor->getSettings().getInteger("standaloneHeight", 0);
        if (w <= 0 || h <= 0)
        {
            w = kDefaultWidth;
            h = kDefaultStandaloneHeight;
        }
    }
    else
    {
        const auto& state = processor->getValueTreeState().state;
        // Numbers as every state number reads: anything but a plain decimal gives the default size.
        w = statedoc::toIntClamped(statedoc::numberFromVar(state.getProperty("instanceWidth", 0)), INT_MIN, INT_MAX, 0);
        h = statedoc::toIntClamped(statedoc::numberFromVar(state.getProperty("instanceHeight", 0)), INT_MIN, INT_MAX, 0);
        if (w <= 0 || h <= 0)
        {
            w = kDefaultWidth;
            h = kDefaultPluginHeight;
        }
    }
    // The width decides; the height follows the canvas's shape.
    const auto size = sizeForWidth(w, canvasBounds.getHeight());
    setSize(size.x, size.y);
    // The refresh follows the processor's housekeeping tick, which has the same period: a timer
    // of its own would wake the timer and message threads once more each time.
    processor->setHousekeepingFollower(this, [this] { refreshTick(); });
    lastSettingsMs = juce::Time::getMillisecondCounter();
    vblank = juce::VBlankAttachment(this, [this] { onVBlank(); });
    resized();
}

void VelmoraEditor::refreshTick()
{
    timerCallback(refreshTimer);
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    if (now - lastSettingsMs + kVBlankSlackMs >= juce::uint32(kSettingsPeriodMs))
    {
        lastSettingsMs = now;
        timerCallback(settingsTimer);
    }
}

void VelmoraEditor::onVBlank()
{
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    if (!processor->isHousekeepingDrivenBy(this))
    {
        processor->setHousekeepingDriver(this);
        lastRefreshMs = now - SynthBaseProcessor::kHousekeepingPeriodMs;
    }
    if (now - lastRefreshMs + kVBlankSlackMs >= juce::uint32(SynthBaseProcessor::kHousekeepingPeriodMs))
    {
        lastRefreshMs = now;
        processor->runHousekeeping();
    }
}

void VelmoraEditor::parentHierarchyChanged()
{
    SynthBaseEditor::parentHierarchyChanged();
    // Off screen no vertical blank comes: the processor's timer takes the ticks back.
    if (getPeer() == nullptr)
        processor->removeHousekeepingDriver(this);
}

void VelmoraEditor::storeSize(int width, int height)
{
    if (SynthBaseProcessor::isStandalone())
    {
        processor->getSettings().setValue("standaloneWidth", juce::String(width));
        processor->getSettings().setValue("standaloneHeight", juce::String(height));
    }
    else
    {
        auto state = processor->getValueTreeState().state;
        state.setProperty("instanceWidth", width, nullptr);
        state.setProperty("instanceHeight", height, nullptr);
    }
}

void VelmoraEditor::resized()
{
    if (synth1Panel == nullptr)
        return;
    layout(getLocalBounds());

    float s = 0.0f;
    if (modulationMode == 1)
        s = static_cast<float>(modSummaryPanel->getRight() - modSelectPanel->getRight()) / kCanvasWidth;
    else if (modulationMode == 2)
        s = static_cast<float>(modSummaryPanel->getX() - modSelectPanel->getX()) / kCanvasWidth;
    else if (notificationsPanel->isVisible())
        s = static_cast<float>(notificationsPanel->getX() - modSelectPanel->getX()) / kCanvasWidth;
    else if (quickHelpPanel->isVisible())
        s = static_cast<float>(quickHelpPanel->getX() - modSelectPanel->getX()) / kCanvasWidth;
    else
    {
        s = static_cast<float>(modSummaryPanel->getRight() - modSelectPanel->getX()) / kCanvasWidth;
        clearModulationSelection();
    }

    const int g = (modulationMode != 0 || notificationsPanel->isVisible() || quickHelpPanel->isVisible()) ? kSidePanelDrop : 0;
    const int d = modulationMode == 2 ? -modSummaryPanel->getWidth() - 4 : 0;

    if (pageContainer.isTransformed() || (s > 0.0f && s < 1.0f))
    {
        pageScale = s;
        pageContainer.setTransform(juce::AffineTransform::scale(s));
        const int x = modulationMode == 1 ? static_cast<int>(static_cast<float>(modSelectPanel->getRight()) / s) : 0;
        pageContainer.setBounds(x, kTopMenuHeight, kCanvasWidth, kPageHeight + g);
    }

    topMenu->setBounds(0, 0, kCanvasWidth, kTopMenuHeight);
    topCvPanel->setBounds(0, g - kTopCvOffset, kCanvasWidth, kTopCvHeight);
    for (auto* p : std::initializer_list<juce::Component*> { synth1Panel.get(), controllers1Panel.get(), synth2Panel.get(),
                                                             controllers2Panel.get(), outputPanel.get(), scalePanel.get() })
        p->setBounds(0, g, kCanvasWidth, kPageHeight);
    keyboardPanel->setBounds(0, kPluginCanvasHeight, kCanvasWidth, kKeyboardPanelHeight);

    if (!learnWidgetsRegistered)
    {
        learnWidgetsRegistered = true;
        // Offsets take keyboard-panel positions into the overlay, which starts at y 64.
        keyboardPanel->addMidiLearnWidgets();
    }

    midiLearnOverlay->setBounds(0, kTopMenuHeight, kCanvasWidth, 1515);
    welcome->setBounds(0, 0, kCanvasWidth, kStandaloneCanvasHeight);
    for (auto* popup : getPopups())
    {
        popup->setBounds(kPopupBounds);
        popup->setAlwaysOnTop(true);
    }
    for (auto* popup : std::initializer_list<ReviewPopupBase*> { reviewPopup.get(), reviewPopup2.get(), reviewPopup3.get() })
    {
        popup->setBounds(kReviewPopupBounds);
        popup->setAlwaysOnTop(true);
    }
    midiLearnOverlay->setAlwaysOnTop(true);
    welcome->setAlwaysOnTop(true);

    settingsPanel->setBounds(1344, kTopMenuHeight, 704, kPageHeight);
    cvSettingsPanel->setBounds(1648 + d, kTopMenuHeight, 400, kPageHeight);
    presetPanel->setBounds(0, 0, kCanvasWidth, kPluginCanvasHeight);

    // Pictures drawn for another size would only be drawn again: draw them for this one once
    // the size settles.
    if (pagesPrepared >= 0 && getWidth() != preparedWidth)
        restartPagePreparation(kResizePrepareDelayMs);

    storeSize(getWidth(), getHeight());
}

void VelmoraEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
    // Nothing is drawn ahead for an editor that is never painted (tests, hosts that build it hidden).
    if (pagesPrepared < 0)
        restartPagePreparation(kPrepareDelayMs);
}

void VelmoraEditor::restartPagePreparation(int delayMs)
{
    preparedImages.clear();
    pagesPrepared = 0;
    preparedWidth = getWidth();
    startTimer(prepareTimer, delayMs);
}

void VelmoraEditor::prepareNextPage()
{
    static constexpr int order[kPreparedPageCount] = { 0, 1, 2, 3, 4, kScalePage };
    if (pagesPrepared >= 0 && pagesPrepared < kPreparedPageCount)
        if (auto* page = getPagePanel(order[pagesPrepared++]))
            page->prepareFirstShow(preparedImages);
    if (pagesPrepared < 0 || pagesPrepared >= kPreparedPageCount)
        stopTimer(prepareTimer);
    else
        startTimer(prepareTimer, kPreparePeriodMs);
}

// ---------------------------------------------------------------- pages and panels

std::array<LayerPanel*, 7> VelmoraEditor::layerPages() const
{
    return { synth1Panel.get(), synth2Panel.get(), controllers1Panel.get(), controllers2Panel.get(),
             outputPanel.get(), keyboardPanel.get(), scalePanel.get() };
}

LayerPanel* VelmoraEditor::getPagePanel(int p) const
{
    switch (p)
    {
        case 0: return synth1Panel.get();
        case 1: return controllers1Panel.get();
        case 2: return synth2Panel.get();
        case 3: return controllers2Panel.get();
        case 4: return outputPanel.get();
        case kScalePage: return scalePanel.get();
        default: return nullptr;
    }
}

void VelmoraEditor::selectPage(int p)
{
    if (presetPanelOpen == 1)
        togglePresetPanel();
    if (p == kScalePage)
    {
        endMidiLearnAsync();
        if (currentPage == kScalePage)
            p = previousPage;
        else
            previousPage = currentPage;
    }
    currentPage = p;
    for (int i : { 0, 1, 2, 3, 4, kScalePage })
    {
        auto* pagePanel = getPagePanel(i);
        pagePanel->setEnabled(i == currentPage);
        pagePanel->setVisible(i == currentPage);
    }
    midiLearnOverlay->refreshWidgets();
    refreshTopMenu();
}

void VelmoraEditor::clearModulationSelection()
{
    if (modMatrix == nullptr)
        return;
    modMatrix->destinationPicking.store(false);
    modMatrix->sourcePending.store(false);
    modMatrix->pendingSource = -1;
}

void VelmoraEditor::closeModulationPanels()
{
    if (modMatrix == nullptr || modulationMode == 0)
        return;
    modulationMode = 0;
    modSelectPanel->setVisible(false);
    modSummaryPanel->setVisible(false);
    modDetails->setVisible(false);
    clearModulationSelection();
    refreshTopMenu();
    resized();
}

void VelmoraEditor::showModulationPanel(int mode, int index)
{
    if (modMatrix == nullptr)
        return;
    const int newMode = (index == -1 && mode == modulationMode) ? 0 : mode;
    if (midiLearnOverlay->isVisible() && (mode == 1 || mode == 2))
        endMidiLearnAsync();
    if (newMode == modulationMode && index == -1)
        return;
    modulationMode = newMode;
    modSelectPanel->setVisible(false);
    modSummaryPanel->setVisible(false);
    modDetails->setVisible(false);
    clearModulationSelection();
    if (newMode == 1)
    {
        if (cvSettingsPanel->isVisible())
            toggleCvSettings();
        modMatrix->selectedDestination = -1;
        modMatrix->selectedDestinationName.clear();
        modMatrix->destinationPicking.store(true);
        settingsPanel->setVisible(false);
        modSummaryPanel->setVisible(false);
        modSelectPanel->setVisible(true);
        notificationsPanel->setVisible(false);
        quickHelpPanel->setVisible(false);
        modDetails->setBounds(modSelectPanel->getRight(), kTopMenuHeight, 394, 574);
    }
    else if (newMode == 2)
    {
        if (index != -1)
            modSummaryPanel->focusOnSource(index);
        if (cvSettingsPanel->isVisible())
            toggleCvSettings();
        settingsPanel->setVisible(false);
        modSelectPanel->setVisible(false);
        modSummaryPanel->setVisible(true);
        notificationsPanel->setVisible(false);
        quickHelpPanel->setVisible(false);
        modDetails->setBounds(modSummaryPanel->getX() - 378, kTopMenuHeight, 394, 574);
    }
    refreshTopMenu();
    resized();
}

void VelmoraEditor::toggleModEditor()
{
    if (modulationMode != 1)
    {
        if (presetPanelOpen == 1)
            togglePresetPanel();
        showModulationPanel(1, -1);
    }
    else
        closeModulationPanels();
    refreshTopMenu();
}

void VelmoraEditor::toggleModSummary()
{
    if (modulationMode != 2)
    {
        if (presetPanelOpen == 1)
            togglePresetPanel();
        showModulationPanel(2, -1);
    }
    else
        closeModulationPanels();
    refreshTopMenu();
}

void VelmoraEditor::togglePresetPanel()
{
    presetPanelOpen = presetPanelOpen == 0 ? 1 : 0;
    closeModulationPanels();
    for (juce::Component* c : std::initializer_list<juce::Component*> { modSelectPanel.get(), modSummaryPanel.get(), notificationsPanel.get(), quickHelpPanel.get(),
                     modDetails.get(), cvSettingsPanel.get() })
        c->setVisible(false);
    settingsPanel->setVisible(false);
    presetPanel->setVisible(presetPanelOpen == 1);
    if (presetPanel->isVisible())
    {
        presetPanel->toFront(false);
        endMidiLearnAsync();
    }
    else if (processor->isPreviewActive())
        processor->getPresetManager().previewPresetByKey({});
    refreshTopMenu();
    resized();
}

bool VelmoraEditor::isCvSettingsVisible() const { return cvSettingsPanel->isVisible(); }
bool VelmoraEditor::isNotificationsVisible() const { return notificationsPanel->isVisible(); }
bool VelmoraEditor::isQuickHelpVisible() const { return quickHelpPanel->isVisible(); }

void VelmoraEditor::refreshTopMenu()
{
    if (topMenu != nullptr)
        topMenu->refresh();
}

void VelmoraEditor::toggleSettings()
{
    notificationsPanel->setVisible(false);
    quickHelpPanel->setVisible(false);
    if (settingsPanel->isVisible())
        settingsPanel->setVisible(false);
    else
    {
        if (presetPanelOpen == 1)
            togglePresetPanel();
        closeModulationPanels();
        cvSettingsPanel->setVisible(false);
        settingsPanel->open();
        endMidiLearnAsync();
    }
    refreshTopMenu();
    resized();
}

void VelmoraEditor::toggleCvSettings()
{
    settingsPanel->setVisible(false);
    notificationsPanel->setVisible(false);
    quickHelpPanel->setVisible(false);
    if (cvSettingsPanel->isVisible())
        cvSettingsPanel->setVisible(false);
    else
    {
        if (presetPanelOpen == 1)
            togglePresetPanel();
        if (modulationMode != 0)
            showModulationPanel(0, -1);
        cvSettingsPanel->setVisible(true);
        cvSettingsPanel->toFront(false);
    }
    if (midiLearnOverlay->isVisible() && cvSettingsPanel->isVisible())
        endMidiLearnAsync();
    refreshTopMenu();
    resized();
}

void VelmoraEditor::toggleNotifications()
{
    if (cvSettingsPanel->isVisible())
        toggleCvSettings();
    if (settingsPanel->isVisible())
        toggleSettings();
    quickHelpPanel->setVisible(false);
    closeModulationPanels();
    if (notificationsPanel->isVisible())
        notificationsPanel->setVisible(false);
    else
    {
        if (presetPanelOpen == 1)
            togglePresetPanel();
        notificationsPanel->setVisible(true);
        notificationsPanel->toFront(false);
    }
    if (midiLearnOverlay->isVisible() && notificationsPanel->isVisible())
        endMidiLearnAsync();
    refreshTopMenu();
    resized();
}

void VelmoraEditor::toggleQuickHelp()
{
    if (cvSettingsPanel->isVisible())
        toggleCvSettings();
    if (settingsPanel->isVisible())
        toggleSettings();
    notificationsPanel->setVisible(false);
    closeModulationPanels();
    if (quickHelpPanel->isVisible())
        quickHelpPanel->setVisible(false);
    else
    {
        if (presetPanelOpen == 1)
            togglePresetPanel();
        quickHelpPanel->setVisible(true);
        quickHelpPanel->toFront(false);
    }
    if (midiLearnOverlay->isVisible() && quickHelpPanel->isVisible())
        endMidiLearnAsync();
    refreshTopMenu();
    resized();
}

void VelmoraEditor::showQuickHelp()
{
    if (!quickHelpPanel->isVisible())
        toggleQuickHelp();
}

void VelmoraEditor::showIntroduction()
{
    welcome->show();
    welcome->toFront(false);
}

void VelmoraEditor::showReviewPopup2()
{
    reviewPopup2->setBounds(kReviewPopupBounds);
    reviewPopup2->showPopup();
}

void VelmoraEditor::showReviewPopup3()
{
    reviewPopup3->setBounds(kReviewPopupBounds);
    reviewPopup3->showPopup();
}

void VelmoraEditor::undo()
{
    processor->getUndoManager()->undo();
}

void VelmoraEditor::redo()
{
    processor->getUndoManager()->redo();
}

void VelmoraEditor::setKnobPositionHighlight(bool on)
{
    for (auto* p : layerPages())
        if (p != nullptr)
            p->setKnobPositionHighlight(on);
}

void VelmoraEditor::applyKnobResetSetting()
{
    const bool flag = processor->getSettings().getInteger("knobResetUsePreset", 0) != 0;
    if (flag == knobResetUsesPreset && !flag)
        return;
    knobResetUsesPreset = flag;
    for (auto* p : layerPages())
        if (p != nullptr)
            p->setDoubleClickReturnValues(flag);
}

void VelmoraEditor::quickHelpRequested(int helpId) { quickHelpPanel->requestHelp(helpId); }

// ---------------------------------------------------------------- the panels' host

std::unique_ptr<SliderAttachmentHolder> VelmoraEditor::makeSliderAttachment(const juce::String& parameterId,
                                                                            juce::Slider& slider)
{
    return SynthBaseEditor::makeSliderAttachment(parameterId, slider);
}

std::unique_ptr<ButtonAttachmentHolder> VelmoraEditor::makeButtonAttachment(const juce::String& parameterId,
                                                                            juce::Button& button)
{
    return SynthBaseEditor::makeButtonAttachment(parameterId, button);
}

void VelmoraEditor::sendControlAsMidiCc(const juce::String& parameterName, int& lastSentMidiValue)
{
    SynthBaseEditor::sendControlAsMidiCc(parameterName, lastSentMidiValue);
}

void VelmoraEditor::addMidiLearnWidget(const juce::String& parameterId, juce::Component* target, float dx, float dy)
{
    midiLearnOverlay->addMidiLearnWidget(parameterId, target, dx, dy);
}

void VelmoraEditor::keyboardScaleChanged()
{
    if (keyboardPanel != nullptr)
        keyboardPanel->refreshFromProcessor();
}

void VelmoraEditor::presetChanged(const juce::String&)
{
    topMenu->getPresetSelector().refresh();
    // The pages show the engine's switch states and flags the new preset set.
    for (auto* p : layerPages())
        if (p != nullptr)
            p->refreshAfterPresetChange();
    modSelectPanel->reloadDetailsIfShown();
    if (modSummaryPanel->isVisible())
        modSummaryPanel->refreshDetails();
    refreshTopMenu();
    if (modMatrix != nullptr)
    {
        modMatrix->sourcePending.store(false);
        modMatrix->pendingSource = -1;
    }
    modSummaryPanel->requestRebuild();
    modSummaryPanel->requestClear();
    modSelectPanel->setNeedsRefresh();
    applyKnobResetSetting();
    settingsPanel->presetWasChanged();
}

std::function<void(const juce::String&, const juce::String&)> VelmoraEditor::importOutcomeAlert()
{
    // The chooser may close after the editor did.
    return [editor = juce::Component::SafePointer<VelmoraEditor>(this)](const juce::String& title,
                                                                       const juce::String& message) {
        if (editor != nullptr)
            editor->alertPopup.show(title, message);
    };
}

std::function<void(const juce::String&, const juce::String&, const juce::String&, std::function<void()>)>
VelmoraEditor::importConfirmation()
{
    return [editor = juce::Component::SafePointer<VelmoraEditor>(this)](const juce::String& title, const juce::String& message,
                                                                       const juce::String& confirmText,
                                                                       std::function<void()> confirmed) {
        if (editor != nullptr)
            editor->alertPopup.ask(title, message, confirmText, std::move(confirmed));
    };
}

void VelmoraEditor::presetModified(const juce::String&)
{
    topMenu->getPresetSelector().refresh();
}

void VelmoraEditor::saveCurrentPreset()
{
    auto& library = processor->getPresetManager();
    const auto& current = library.getCurrentPreset();
    if (current.sourceIndex == -1 && library.getUserPresetFile(current.name).existsAsFile()
        && library.canSaveCurrentPreset())
    {
        library.saveCurrentPreset();
        return;
    }
    if (presetPanelOpen == 0)
        togglePresetPanel();
    saveAsPopup.show();
}

void VelmoraEditor::copySynth1ToSynth2()
{
    velmoraProcessor().copySynth1ToSynth2();
}

void VelmoraEditor::copySynth2ToSynth1()
{
    velmoraProcessor().copySynth2ToSynth1();
}

void VelmoraEditor::swapSynthLayers()
{
    velmoraProcessor().swapSynthLayers();
}

void VelmoraEditor::endMidiLearnAsync()
{
    postCommandMessage(commandEndMidiLearn);
}

// ---------------------------------------------------------------- timers and commands

void VelmoraEditor::updateUndoRedoButtons()
{
    auto* undoManager = processor->getUndoManager();
    const bool canUndo = undoManager->canUndo();
    const bool canRedo = undoManager->canRedo();
    topMenu->setUndoEnabled(canUndo);
    topMenu->setRedoEnabled(canRedo);
}

void VelmoraEditor::timerCallback(int timerId)
{
    if (timerId == refreshTimer)
    {
        modSelectPanel->refresh();
        modSummaryPanel->rebuild();
        for (auto* p : layerPages())
            if (p != nullptr)
                p->refresh();
        if (topCvPanel->isVisible())
            topCvPanel->refresh();
        updateUndoRedoButtons();
        topMenu->getPresetSelector().updateFilterMark();
    }
    else if (timerId == settingsTimer)
    {
        settingsPanel->updateTabs();
        cvSettingsPanel->refresh();
    }
    else if (timerId == focusTimer)
    {
        // A popup opened in the meantime keeps the focus it took.
        if (isShowing() && !hasKeyboardFocus(true))
            grabKeyboardFocus();
        stopTimer(focusTimer);
    }
    else if (timerId == keyReleaseTimer)
    {
        confirmKeyReleases();
    }
    else if (timerId == prepareTimer)
    {
        prepareNextPage();
    }
}

void VelmoraEditor::visibilityChanged()
{
    if (isVisible())
        startTimer(focusTimer, kFocusDelayMs);
}

void VelmoraEditor::handleCommandMessage(int commandId)
{
    Sugar* engine = processor->getEngine();
    switch (commandId)
    {
        case commandStartMidiLearn:
            selectPage(currentPage);
            settingsPanel->setVisible(false);
            refreshTopMenu();
            // Turns the engine's learning on and starts the badges' refresh.
            midiLearnOverlay->show();
            break;
        case commandEndMidiLearn:
            // Turns learning off and clears the learn target.
            midiLearnOverlay->hide();
            velmoraProcessor().saveMidiMapSetting();
            break;
        case commandExportMidiMap: velmoraProcessor().exportMidiMap(); break;
        case commandImportMidiMap: velmoraProcessor().importMidiMap(importOutcomeAlert(), importConfirmation()); break;
        case commandPanic:
            if (keyboardPanel != nullptr)
                keyboardPanel->panic();
            else if (engine != nullptr)
                engine->panic();
            break;
        default: break;
    }
}

// ---------------------------------------------------------------- keys

bool VelmoraEditor::keyPressed(const juce::KeyPress& key)
{
    return keyPressed(key, this);
}

void VelmoraEditor::toggleHoldParameter()
{
    // Through the host parameter: the audio thread copies the parameter into the graph, so a
    // change made on the graph alone would be undone at the next block. One gesture, as a click
    // on the keyboard page's Hold button makes: one undo step.
    if (auto* hold = processor->getValueTreeState().getParameter("syn_hold_t"))
    {
        hold->beginChangeGesture();
        hold->setValueNotifyingHost(hold->getValue() >= 0.5f ? 0.0f : 1.0f);
        hold->endChangeGesture();
    }
}

bool VelmoraEditor::isTypingInAField() const
{
    const auto* field = dynamic_cast<const juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
    return field != nullptr && !field->isReadOnly() && field->getTopLevelComponent() == getTopLevelComponent();
}

void VelmoraEditor::noteKeysHeldOver()
{
    keysHeldOver.clear();
    const auto heldOver = [this](int code) {
        if (isKeyDown(code))
            keysHeldOver.push_back(code);
    };
    for (const int code : noteKeys)
        heldOver(code);
    for (const char code : std::string_view("ZXCV0123456789"))
        heldOver(code);
    for (const int code : { juce::KeyPress::tabKey, juce::KeyPress::leftKey, juce::KeyPress::rightKey })
        heldOver(code);
}

void VelmoraEditor::focusGained(FocusChangeType cause)
{
    SynthBaseEditor::focusGained(cause);
    if (!isTypingInAField())
        noteKeysHeldOver();
}

bool VelmoraEditor::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // What a text field leaves of a key (Tab, Ctrl+S) goes no further: to no note, switch or
    // shortcut, nor to the window or the host.
    if (isTypingInAField())
        return true;
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    const bool standalone = SynthBaseProcessor::isStandalone();
    const int letter = static_cast<int>(platform::asciiUpper(static_cast<char32_t>(code)));
    if (const auto held = std::find(keysHeldOver.begin(), keysHeldOver.end(), letter); held != keysHeldOver.end())
    {
        if (isKeyDown(letter))
            return true; // the desktop repeating a key pressed before the focus came here
        keysHeldOver.erase(held);
    }

    if (code >= '0' && code <= '9')
    {
        switch (code)
        {
            case '1': case '2': case '3': case '4': case '5': selectPage(code - '1'); break;
            case '6': toggleCvSettings(); break;
            case '7': toggleSettings(); break;
            case '8': togglePresetPanel(); break;
            case '9': toggleModEditor(); break;
            default: toggleModSummary(); break;
        }
        return true;
    }

    if (mods.isCommandDown())
    {
        if (letter == 'Z')
        {
            mods.isShiftDown() ? redo() : undo();
            return true;
        }
        if (letter == 'Y')
        {
            redo();
            return true;
        }
        if (letter == 'S')
        {
            saveCurrentPreset();
            return true;
        }
    }
    if (mods.isShiftDown() || mods.isCommandDown() || mods.isAltDown())
        return false;

    if (standalone)
    {
        if (pressComputerKey(code))
            return true;
        switch (letter)
        {
            case 'C': noteVelocity = computer_keyboard::velocityDown(noteVelocity); return true;
            case 'V': noteVelocity = computer_keyboard::velocityUp(noteVelocity); return true;
            case 'X': baseNote = computer_keyboard::octaveUp(baseNote); return true;
            case 'Z': baseNote = computer_keyboard::octaveDown(baseNote); return true;
            default: break;
        }
    }

    if (key.isKeyCode(juce::KeyPress::leftKey))
    {
        topMenu->getPresetSelector().step(false);
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::rightKey))
    {
        topMenu->getPresetSelector().step(true);
        return true;
    }
    if (standalone && key.isKeyCode(juce::KeyPress::tabKey))
    {
        if (processor->getEngine() != nullptr && processor->getEngine()->getGraph() != nullptr)
            toggleHoldParameter();
        return true;
    }
    return false;
}

bool VelmoraEditor::pressComputerKey(int keyCode)
{
    const int slot = computer_keyboard::slotOfKey(static_cast<int>(platform::asciiUpper(static_cast<char32_t>(keyCode))));
    if (slot < 0)
        return false;
    if (noteKeyHeld[(size_t) slot])
    {
        // The key-down half of an auto-repeat: the key never went up, the note goes on.
        releaseDueMs[(size_t) slot] = 0;
        return false;
    }
    noteKeyHeld[(size_t) slot] = true;
    const int note = computer_keyboard::noteOf(baseNote, slot);
    noteKeyNote[(size_t) slot] = note;

    Sugar* engine = processor->getEngine();
    if (engine == nullptr)
        return true;
    const bool hasGraph = engine->getGraph() != nullptr;
    if (hasGraph && engine->isMidiOutputEnabled())
        engine->sendMidi(0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(computer_keyboard::midiNoteOnVelocity(noteVelocity)));
    if (hasGraph)
    {
        // The slot's expression starts from zero for every new note.
        engine->setKeySlotPressure(slot, 0.0f);
        engine->setKeySlotTimbre(slot, 0.0f);
        engine->setKeySlotValue(slot, 0.0f);
    }
    engine->pressKeySlot(slot, static_cast<float>(note), computer_keyboard::engineVelocity(noteVelocity));
    return true;
}

void VelmoraEditor::endComputerNote(int slot)
{
    noteKeyHeld[(size_t) slot] = false;
    releaseDueMs[(size_t) slot] = 0;
    Sugar* engine = processor->getEngine();
    if (engine == nullptr || engine->getGraph() == nullptr)
        return;
    // The note that was pressed, even when the octave changed since.
    const int note = noteKeyNote[(size_t) slot];
    if (engine->isMidiOutputEnabled())
        engine->sendMidi(0x80, static_cast<uint8_t>(note), static_cast<uint8_t>(computer_keyboard::midiNoteOffVelocity(noteVelocity)));
    if (engine->isHoldOn())
        engine->holdKeySlot(slot);
    else
        engine->releaseKeySlot(slot);
}

// A desktop that repeats a held key may report each repeat as a key-up followed at once by a
// key-down (X servers do; JUCE filters only the pairs whose key-down has already arrived). So a
// key-up only marks its note for release; the note ends when the key is still up a moment later.
bool VelmoraEditor::keyStateChanged(bool isKeyDownNow, juce::Component*)
{
    if (isKeyDownNow)
        return false;
    std::erase_if(keysHeldOver, [this](int code) { return !isKeyDown(code); });
    bool marked = false;
    const juce::uint32 due = juce::Time::getMillisecondCounter() + kKeyReleaseConfirmMs;
    for (int slot = 0; slot < computer_keyboard::kSlotCount; ++slot)
        if (noteKeyHeld[(size_t) slot] && releaseDueMs[(size_t) slot] == 0 && !isKeyDown(noteKeys[(size_t) slot]))
        {
            releaseDueMs[(size_t) slot] = std::max<juce::uint32>(due, 1);
            marked = true;
        }
    if (marked && !isTimerRunning(keyReleaseTimer))
        startTimer(keyReleaseTimer, kKeyReleaseConfirmMs / 3);
    return marked;
}

void VelmoraEditor::confirmKeyReleases(bool force)
{
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    bool waiting = false;
    for (int slot = 0; slot < computer_keyboard::kSlotCount; ++slot)
    {
        const juce::uint32 due = releaseDueMs[(size_t) slot];
        if (due == 0)
            continue;
        if (!noteKeyHeld[(size_t) slot] || (!force && isKeyDown(noteKeys[(size_t) slot])))
            releaseDueMs[(size_t) slot] = 0; // ended meanwhile, or down again: an auto-repeat
        else if (force || static_cast<int>(now - due) >= 0)
            endComputerNote(slot);
        else
            waiting = true;
    }
    if (!waiting)
        stopTimer(keyReleaseTimer);
}

void VelmoraEditor::endHeldComputerNotes()
{
    for (int slot = 0; slot < computer_keyboard::kSlotCount; ++slot)
        if (noteKeyHeld[(size_t) slot])
            endComputerNote(slot);
    stopTimer(keyReleaseTimer);
}

// Desktop focus callbacks come after a change settles; none (or another window's component)
// means the keyboard went to another window, which now receives the key-ups.
void VelmoraEditor::globalFocusChanged(juce::Component* focused)
{
    if (focused == nullptr || focused->getTopLevelComponent() != getTopLevelComponent())
    {
        endHeldComputerNotes();
        keysHeldOver.clear(); // their key-ups go elsewhere
    }
    else if (!isTypingInAField())
    {
        noteKeysHeldOver();
    }
}

bool VelmoraEditor::releaseComputerKey(int slot)
{
    if (slot < 0 || slot >= computer_keyboard::kSlotCount || !noteKeyHeld[(size_t) slot]
        || isKeyDown(noteKeys[(size_t) slot]))
        return false;
    endComputerNote(slot);
    return true;
}
} // namespace velmora
