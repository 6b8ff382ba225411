#pragma once
// The base of the editor's list-like side panels (modulation summary and source selector,
// notifications, quick help):
//
//   SectionPanel   a scrollable stack of sections on a flat background that can hide itself on
//                  the mouse-up of a press outside its viewport
//   Section        one group: an optional title row with a collapse arrow, its option rows and
//                  a separator at its bottom
//   SectionOption  one row: a round check box, a text label, a colour and a selected look
//
// The base classes own layout, collapsing, the selection look and the outside-click closing;
// derived panels decide what the sections and rows are and what a click means. All measures are
// design units of the editor's canvas. Message thread only.

#include "lookandfeel/menu_look_and_feels.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "widgets/bound_widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velmora
{
class PanelHost;
class SectionPanel;

// Whether a point (in c's coordinates) lies on c or one of its children and no other component
// covers it there: Component::reallyContains without its need for a window on the desktop.
bool isPointReallyOn(juce::Component& c, juce::Point<int> localPoint);

class SectionOption : public juce::Component
{
public:
    static constexpr int kCheckboxWidth = 40;
    static constexpr int kLabelX = 53;

    // name: the row's identifier (its component ID); type 1..4 picks the modulation colours.
    SectionOption(const juce::String& name, int type);
    ~SectionOption() override;

    // Rows that show their text elsewhere (the CV lists' rows) override these two.
    virtual void setText(const juce::String& text);
    virtual juce::String getText() const;

    // Display only: bold label and a highlight; the check box is left alone.
    void setSelected(bool shouldBeSelected);
    bool isSelected() const { return selected; }

    // Sets the check box without notifying anyone.
    void setChecked(bool shouldBeChecked);
    bool isChecked() const;

    juce::Colour getColour() const { return colour; }

    // Called after the check box has flipped its own state.
    virtual void setOnClick(std::function<void()> callback);

    // True when the event (in any component's coordinates) lies left of the check box's right edge.
    bool isOnCheckbox(const juce::MouseEvent& e) const;

    juce::Label& getLabel() { return label; }
    ZNJuceButtonCheckbox& getCheckbox() { return checkbox; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    static juce::Colour colourForType(int type);

protected:
    juce::Colour colour;
    bool selected = false;
    juce::Label label;
    ZNJuceButtonCheckbox checkbox;
};

class Section : public juce::Component
{
public:
    static constexpr int kTitleHeight = 55;
    static constexpr int kRowHeight = 55;
    static constexpr int kBottomMargin = 10;

    explicit Section(SectionPanel* owner);
    ~Section() override;

    int getHeightNeeded() const;

    void setCollapsed(bool shouldBeCollapsed) { collapsed = shouldBeCollapsed; }
    bool isCollapsed() const { return collapsed; }
    int getNumOptions() const { return options.size(); }
    juce::OwnedArray<SectionOption>& getOptions() { return options; }
    const juce::String& getTitle() const { return title; }
    juce::Rectangle<int> getArrowBounds() const { return arrowBounds; }

    // Derived sections that list rows add one; the base ignores it.
    virtual void addOption(const juce::String& text, const juce::String& identifier, int colourType);

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

protected:
    // A non-empty heading becomes the title row's text.
    void setHeading(const juce::String& heading);
    // Appends a row showing `text`, its check box set without notification.
    SectionOption* appendOption(std::unique_ptr<SectionOption> row, const juce::String& text, bool checked);

    // Sections of other lists (the CV routing lists) keep their own measures.
    int titleHeight = kTitleHeight;
    int rowHeight = kRowHeight;
    juce::String title;
    SectionPanel* owner;
    PresetsMenuLookAndFeel lookAndFeel;
    juce::Label titleLabel;
    juce::OwnedArray<SectionOption> options;
    bool drawSeparator = true;
    bool showArrow = true;
    bool collapsed = false;
    juce::Rectangle<int> arrowBounds;
    int separatorThickness = 3;
};

class SectionPanel : public juce::Component, public juce::ComponentListener
{
public:
    // editor may be null (tests and previews); derived panels that need it check.
    explicit SectionPanel(PanelHost* editor);
    ~SectionPanel() override;

    Section* findSection(const juce::String& title) const;

    juce::OwnedArray<Section>& getSections() { return sections; }
    juce::Component& getContent() { return content; }
    juce::Viewport& getViewport() { return viewport; }
    PanelHost* getEditor() const { return editor; }

    bool isClosePending() const { return closePending; }
    bool getCloseOnOutsideClick() const { return closeOnOutsideClick; }
    void setCloseOnOutsideClick(bool shouldClose) { closeOnOutsideClick = shouldClose; }
    bool optionClicked = false;

    // The panel listens to the whole desktop while it is visible (see setVisible), so these see
    // presses anywhere in the application.
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void setVisible(bool shouldBeVisible) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

protected:
    // Appends a section, adds it to the content and lays the panel out again.
    Section* addSection(std::unique_ptr<Section> section, bool visible = true);

    PresetsMenuLookAndFeel lookAndFeel;
    PanelHost* editor;
    juce::OwnedArray<Section> sections;
    juce::Component content;
    juce::Viewport viewport;
    bool closePending = false;
    bool closeOnOutsideClick = true;
    juce::Colour backgroundColour { ZNColours::background };

private:
    bool listeningToDesktop = false;
};
} // namespace velmora
