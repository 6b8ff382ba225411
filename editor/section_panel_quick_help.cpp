/*
 * Fills a help label and a section label from text tables indexed by id, and splits the panel's
 * height between them by a fraction that depends on the section. A new help id therefore changes
 * the help text first, then the section, then the layout. A request goes straight to the labels
 * while the panel is visible; otherwise its id waits in the pending field until the visibility
 * callback picks it up.
 */
#include "editor/section_panel_quick_help.h"

#include "editor/quick_help_texts.h"
#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
constexpr int kQuickHelpMargin = 26;
constexpr int kHelpTop = 96;
} // namespace

SectionPanelQuickHelp::SectionPanelQuickHelp(PanelHost* e) : SectionPanel(e)
{
    closeOnOutsideClick = false;
    titleLabel.setFont(fontForStyle("Bold", 42.0f));
    helpLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    helpLabel.setFont(fontForStyle("Book", 28.0f));
    helpLabel.setJustificationType(juce::Justification::topLeft);
    sectionLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    sectionLabel.setFont(fontForStyle("Book", 26.0f));
    sectionLabel.setJustificationType(juce::Justification::topLeft);
    for (auto* label : { &titleLabel, &helpLabel, &sectionLabel })
    {
        // Long texts wrap and stay at their font size rather than being squeezed.
        label->setMinimumHorizontalScale(1.0f);
        addAndMakeVisible(*label);
    }
    showHelp(0);
}

// An id outside the table is still recorded as current, but both labels keep their texts.
void SectionPanelQuickHelp::showHelp(int helpId)
{
    currentHelpId = helpId;
    // The unsigned casts turn a negative id into a huge number, so one comparison rejects both
    // ends: -1 becomes 4294967295.
    if (static_cast<unsigned>(helpId) < static_cast<unsigned>(quick_help::kNumHelpIds))
    {
        helpLabel.setText(juce::CharPointer_UTF8(quick_help::helpTexts[(size_t) helpId]), juce::dontSendNotification);
        showSection(quick_help::sectionOfHelp[(size_t) helpId]);
    }
    // The section may have changed the height split though the panel's size has not, so JUCE would
    // not lay it out by itself.
    resized();
}

void SectionPanelQuickHelp::showSection(int sectionId)
{
    currentSectionId = sectionId;
    if (static_cast<unsigned>(sectionId) < static_cast<unsigned>(quick_help::kNumSections))
        sectionLabel.setText(juce::CharPointer_UTF8(quick_help::sectionTexts[(size_t) sectionId]),
                             juce::dontSendNotification);
    // paint draws the dividing line only while this label is visible, so a section without text
    // loses its line too.
    sectionLabel.setVisible(sectionLabel.getText().isNotEmpty());
}

void SectionPanelQuickHelp::requestHelp(int helpId)
{
    if (isVisible())
    {
        pendingHelpId = 0;
        if (helpId != currentHelpId)
            showHelp(helpId);
    }
    else
    {
        // A later request replaces an earlier one, and 0 means that none is waiting.
        pendingHelpId = helpId;
    }
}

void SectionPanelQuickHelp::visibilityChanged()
{
    if (!isVisible())
    {
        showHelp(0);
    }
    else if (pendingHelpId != 0)
    {
        const int id = pendingHelpId;
        pendingHelpId = 0;
        if (id != currentHelpId)
            showHelp(id);
    }
}

void SectionPanelQuickHelp::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.drawLine(0.0f, 1.5f, static_cast<float>(getWidth()), 1.5f, 3.0f);
    g.drawLine(0.0f, 0.0f, 0.0f, static_cast<float>(getHeight()), 3.0f);
    if (sectionLabel.isVisible())
    {
        const int y = helpLabel.getBottom() + (sectionLabel.getY() - helpLabel.getBottom()) / 2;
        g.drawLine(0.0f, static_cast<float>(y), static_cast<float>(getWidth()), static_cast<float>(y), 3.0f);
    }
}

void SectionPanelQuickHelp::resized()
{
    ++layoutCount;
    const int w = getWidth();
    const int h = getHeight();
    // An id outside the table keeps the section, and so the fraction, it had.
    const float f = static_cast<unsigned>(currentSectionId) < static_cast<unsigned>(quick_help::kNumSections)
                        ? quick_help::helpHeightFraction[(size_t) currentSectionId]
                        : quick_help::helpHeightFraction[0];
    // At height 800 and a fraction of 0.5 the help text gets 300: it spans 96 to 396, the section
    // 448 to 748, and paint's line falls at 422.
    const int helpHeight = static_cast<int>(static_cast<float>(h - 200) * f);
    titleLabel.setBounds(kQuickHelpMargin, 28, 345, 42);
    helpLabel.setBounds(kQuickHelpMargin, kHelpTop, w - 2 * kQuickHelpMargin, helpHeight);
    sectionLabel.setBounds(kQuickHelpMargin, helpHeight + 148, w - 2 * kQuickHelpMargin, h - helpHeight - 200);
    repaint();
}
} // namespace velmora
