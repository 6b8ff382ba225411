#pragma once
// The quick-help side panel: explains the control the user last pressed (its help text) and the
// instrument section it belongs to. A request that arrives while the panel is hidden is kept
// and shown when it opens; hiding it returns it to the prompt.

#include "editor/section_panel.h"

namespace velmora
{
class SectionPanelQuickHelp : public SectionPanel
{
public:
    explicit SectionPanelQuickHelp(PanelHost* editor);

    void showHelp(int helpId);
    void showSection(int sectionId);
    void resetHelp() { showHelp(0); }
    void requestHelp(int helpId);

    int getCurrentHelpId() const { return currentHelpId; }
    int getCurrentSectionId() const { return currentSectionId; }
    int getPendingHelpId() const { return pendingHelpId; }
    int getLayoutCount() const { return layoutCount; }
    juce::Label& getHelpLabel() { return helpLabel; }
    juce::Label& getSectionLabel() { return sectionLabel; }

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    int pendingHelpId = 0;
    int currentHelpId = 0;
    int currentSectionId = 0;
    int layoutCount = 0;
    juce::Label titleLabel { "manualQuickHelp", "Quick Help" };
    juce::Label helpLabel;
    juce::Label sectionLabel;
};
} // namespace velmora
