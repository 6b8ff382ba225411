#include "editor/top_menu.h"

#include "editor/panel_host.h"
#include "lookandfeel/velmora_art.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "presets/plugin_preset_manager.h"
#include "widgets/popup_host.h"
#include "widgets/text_entry_popups.h"

namespace velmora
{
namespace
{
constexpr const char* kTabNames[TopMenu::kNumTabs] = { "SYNTH 1", "CNTRL 1", "SYNTH 2", "CNTRL 2", "OUTPUT" };
constexpr int kTabWidth = 116;
constexpr int kGapAfterModToggle = 30;
constexpr int kGapAfterTabs = 67;
constexpr int kSelectorWidth = 482;
constexpr int kGapAfterSelector = 20;
constexpr int kUndoWidth = 57;
constexpr int kGapAfterRedo = 70;
constexpr float kDisabledAlpha = 0.5f;

// Takes up to `width` from what is left at x, never a negative width.
juce::Rectangle<int> take(int& x, int right, int width, int h)
{
    const int wanted = juce::jmax(0, juce::jmin(width, right - x));
    juce::Rectangle<int> r { x, 0, wanted, h };
    x += wanted;
    return r;
}

void skip(int& x, int right, int gap)
{
    x += juce::jmax(0, juce::jmin(gap, right - x));
}
} // namespace

TopMenu::TopMenu(PanelHost& host)
    : presetSelector(host),
      owner(host),
      presetLibrary(&host.getPopupHost().getPresetLibrary()),
      notificationButton(art::getImage("menuNotification"), this),
      undoButton(art::getImage("menuUndo"), this),
      redoButton(art::getImage("menuRedo"), this),
      cvButton(art::getImage("menuCv"), this, nullptr, 0),
      settingsButton(art::getImage("menuSettings"), this, nullptr, 0),
      quickHelpButton(art::getImage("menuQuickHelp"), this, nullptr, 0),
      modEditorButton(art::getImage("menuModEditor"), this, nullptr, 0),
      modSummaryButton(art::getImage("menuModSummary"), this, nullptr, 0),
      saveButton(art::getImage("menuSave"), this),
      saveAsButton(art::getImage("menuSaveAs"), this),
      closeButton(art::getImage("menuClose"), this)
{
    for (int i = 0; i < kNumTabs; ++i)
    {
        tabs[static_cast<size_t>(i)] = std::make_unique<LayerButton>(kTabNames[i], this);
        tabs[static_cast<size_t>(i)]->setLookAndFeel(&tabLookAndFeel);
        addAndMakeVisible(*tabs[static_cast<size_t>(i)]);
    }
    for (juce::Component* c : { (juce::Component*) &presetSelector, (juce::Component*) &notificationButton,
                                (juce::Component*) &undoButton, (juce::Component*) &redoButton,
                                (juce::Component*) &cvButton, (juce::Component*) &settingsButton,
                                (juce::Component*) &quickHelpButton, (juce::Component*) &modEditorButton,
                                (juce::Component*) &modSummaryButton, (juce::Component*) &logo,
                                (juce::Component*) &saveButton, (juce::Component*) &saveAsButton,
                                (juce::Component*) &closeButton })
        addAndMakeVisible(c);
    logo.setImage(art::getImage("logo"), juce::RectanglePlacement::centred);

    // Nothing to undo or redo until the editor's timer says otherwise.
    for (auto* b : { &undoButton, &redoButton })
    {
        b->setAlpha(kDisabledAlpha);
        b->setEnabled(false);
    }
    refresh();
}

TopMenu::~TopMenu()
{
    for (auto& tab : tabs)
        tab->setLookAndFeel(nullptr);
}

void TopMenu::setUndoEnabled(bool enabled)
{
    if (undoButton.isEnabled() == enabled)
        return;
    undoButton.setAlpha(enabled ? 1.0f : kDisabledAlpha);
    undoButton.setEnabled(enabled);
}

void TopMenu::setRedoEnabled(bool enabled)
{
    if (redoButton.isEnabled() == enabled)
        return;
    redoButton.setAlpha(enabled ? 1.0f : kDisabledAlpha);
    redoButton.setEnabled(enabled);
}

void TopMenu::setSummaryButtonOn(bool on)
{
    modSummaryButton.setToggleState(on, juce::dontSendNotification);
}

void TopMenu::setModEditorButtonOn(bool on)
{
    modEditorButton.setToggleState(on, juce::dontSendNotification);
}

void TopMenu::refresh()
{
    const int page = owner.getCurrentPage();
    const int mode = owner.getModulationMode();
    const bool panelOpen = owner.isPresetPanelOpen();

    modEditorButton.setVisible(!panelOpen);
    modSummaryButton.setVisible(!panelOpen);
    for (auto& tab : tabs)
        tab->setVisible(!panelOpen);
    undoButton.setVisible(!panelOpen);
    redoButton.setVisible(!panelOpen);

    settingsButton.setToggleState(owner.isSettingsVisible(), juce::dontSendNotification);
    notificationButton.setToggleState(owner.isNotificationsVisible(), juce::dontSendNotification);
    quickHelpButton.setToggleState(owner.isQuickHelpVisible(), juce::dontSendNotification);
    cvButton.setToggleState(owner.isCvSettingsVisible(), juce::dontSendNotification);

    logo.setVisible(panelOpen);
    saveAsButton.setVisible(panelOpen);
    closeButton.setVisible(panelOpen);
    const auto& current = presetLibrary->getCurrentPreset();
    saveButton.setVisible(panelOpen && current.sourceIndex == -1
                          && presetLibrary->getUserPresetFile(current.name).existsAsFile());

    const int w = getWidth();
    const int h = getHeight();
    if (panelOpen)
    {
        quickHelpButton.setBounds(w - kSideToggleWidth, 0, kSideToggleWidth, h);
        settingsButton.setBounds(w - 2 * kSideToggleWidth, 0, kSideToggleWidth, h);
        cvButton.setBounds(w - 3 * kSideToggleWidth, 0, kSideToggleWidth, h);
        notificationButton.setBounds(w - 4 * kSideToggleWidth, 0, kSideToggleWidth, h);
        return;
    }
    modSummaryButton.setBounds(w - kModToggleWidth, 0, kModToggleWidth, h);
    quickHelpButton.setBounds(w - kModToggleWidth - kSideToggleWidth, 0, kSideToggleWidth, h);
    settingsButton.setBounds(w - kModToggleWidth - 2 * kSideToggleWidth, 0, kSideToggleWidth, h);
    cvButton.setBounds(w - kModToggleWidth - 3 * kSideToggleWidth, 0, kSideToggleWidth, h);
    notificationButton.setBounds(w - kModToggleWidth - 4 * kSideToggleWidth, 0, kSideToggleWidth, h);
    setModEditorButtonOn(mode == 1);
    setSummaryButtonOn(mode == 2);
    for (int i = 0; i < kNumTabs; ++i)
        tabs[static_cast<size_t>(i)]->setToggleState(page == i, juce::dontSendNotification);
}

void TopMenu::saveClicked()
{
    // "Init", an empty name, or a user file that is not this preset's own (a state that only
    // carries the name): ask for a name rather than doing nothing. A save that fails is told by
    // the library's problem report, not answered with the save-as popup.
    if (presetLibrary->canSaveCurrentPreset())
    {
        presetLibrary->saveCurrentPreset();
        return;
    }
    if (auto* popup = owner.getPopupHost().getSaveAsPopup())
        popup->show();
}

void TopMenu::buttonClicked(juce::Button* button)
{
    for (int i = 0; i < kNumTabs; ++i)
        if (button == tabs[static_cast<size_t>(i)].get())
            owner.selectPage(i);

    if (button == &notificationButton)
        owner.toggleNotifications();
    else if (button == &undoButton)
        owner.undo();
    else if (button == &redoButton)
        owner.redo();
    else if (button == &cvButton)
        owner.toggleCvSettings();
    else if (button == &settingsButton)
        owner.toggleSettings();
    else if (button == &quickHelpButton)
        owner.toggleQuickHelp();
    else if (button == &modEditorButton)
        owner.showModulationPanel(modEditorButton.getToggleState() ? 1 : 0, -1);
    else if (button == &modSummaryButton)
        owner.showModulationPanel(modSummaryButton.getToggleState() ? 2 : 0, -1);
    else if (button == &saveButton)
        saveClicked();
    else if (button == &saveAsButton)
    {
        if (auto* popup = owner.getPopupHost().getSaveAsPopup())
            popup->show();
    }
    else if (button == &closeButton)
        owner.togglePresetPanel();
    refresh();
}

void TopMenu::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    int x = 0;
    modEditorButton.setBounds(take(x, w, kModToggleWidth, h));
    skip(x, w, kGapAfterModToggle);
    for (auto& tab : tabs)
        tab->setBounds(take(x, w, kTabWidth, h));
    skip(x, w, kGapAfterTabs);
    presetSelector.setBounds(take(x, w, kSelectorWidth, h));
    skip(x, w, kGapAfterSelector);
    undoButton.setBounds(take(x, w, kUndoWidth, h));
    redoButton.setBounds(take(x, w, kUndoWidth, h));
    skip(x, w, kGapAfterRedo);

    int right = w;
    auto takeRight = [&](juce::Component& c, int width)
    {
        const int wanted = juce::jmax(0, juce::jmin(width, right - x));
        right -= wanted;
        c.setBounds(right, 0, wanted, h);
    };
    takeRight(modSummaryButton, kModToggleWidth);
    takeRight(quickHelpButton, kSideToggleWidth);
    takeRight(settingsButton, kSideToggleWidth);
    takeRight(cvButton, kSideToggleWidth);
    takeRight(notificationButton, kSideToggleWidth);

    const auto selector = presetSelector.getBounds();
    logo.setBounds(0, 0, h, h);
    const int saveAsX = static_cast<int>(selector.getX() - 1.5 * h);
    saveAsButton.setBounds(saveAsX, 0, h, h);
    saveButton.setBounds(saveAsX - h, 0, h, h);
    closeButton.setBounds(h / 4 + selector.getRight(), 0, h, h);
    refresh();
}

void TopMenu::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(ZNColours::background));
}
} // namespace velmora
