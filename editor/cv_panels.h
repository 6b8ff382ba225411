#pragma once
// The CV routing overlay and its two drop-down lists.
//
//   SettingsPanelCV    eight CV input and eight CV output buttons, each naming its current
//                      source, and "Clear CV Routing"; a click opens a list under the button
//   SectionPanelCVIn   the outputs that live instances (this one included) offer on the shared
//                      CV segment, one titled section per instance, for one CV input
//   SectionPanelCVOut  "None" and the sixteen modulators, for one CV output
//   CVSectionPanel, CVSection, CVSectionOption
//                      the side-panel classes with the lists' own measures: 42-unit rows whose
//                      whole width is the check box, grey titles, no separators, a rounded body
//
// A chosen row takes effect at once through the processor's CV link: inputs through the link's
// routing requests (applied here on the message thread), outputs by the link's atomic slot
// setter, which the audio thread reads. Lists are rebuilt from the link each time they open and
// do not follow changes while open. Message thread only.

#include "cvlink/cv_link.h"
#include "editor/section_panel.h"
#include "lookandfeel/button_look_and_feels.h"
#include "lookandfeel/menu_look_and_feels.h"
#include "widgets/bound_widgets.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora
{
class CVSectionPanel;
class SynthBaseProcessor;
class PanelHost;

// One row: a check box as wide as the row that carries the row's text.
class CVSectionOption : public SectionOption
{
public:
    explicit CVSectionOption(const juce::String& componentId);
    ~CVSectionOption() override;

    void setText(const juce::String& text) override;
    juce::String getText() const override;
    // The click also marks the row selected while its check box is ticked.
    void setOnClick(std::function<void()> callback) override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    VelmoraCVMenuCheckboxLookAndFeel menuLookAndFeel;
};

class CVSection : public Section
{
public:
    static constexpr int kTitleRowHeight = 42;
    static constexpr int kOptionHeight = 42;

    explicit CVSection(CVSectionPanel* owner);

    // What the section's first row routes to; row i routes to the same source's output i (or, in
    // the output list, to source index getSourceId() + i).
    virtual int64_t getSourceId() const { return -1; }

protected:
    void appendRow(const juce::String& componentId, const juce::String& text, bool ticked);
};

// The rows of one modulator (or of "None") for one CV output.
class SectionCVOut : public CVSection
{
public:
    SectionCVOut(CVSectionPanel* owner, CVLink* link, const juce::String& title, const juce::StringArray& texts,
                 int outputIndex, int firstSourceIndex);
    int64_t getSourceId() const override { return firstSourceIndex; }

private:
    CVLink* link;
    int outputIndex;
    int firstSourceIndex;
};

// The outputs one instance offers (or "None", source id 0) for one CV input.
class SectionCVIn : public CVSection
{
public:
    SectionCVIn(CVSectionPanel* owner, CVLink* link, const juce::String& title, const juce::StringArray& texts,
                int inputIndex, int64_t sourceId);
    int64_t getSourceId() const override { return sourceId; }

private:
    CVLink* link;
    int inputIndex;
    int64_t sourceId;
};

// What both lists share: the rounded body, rebuilding for an index, opening and closing from a
// routing button, and a press that is dragged choosing nothing.
class CVSectionPanel : public SectionPanel
{
public:
    static constexpr float kCornerSize = 9.275f;

    CVSectionPanel(PanelHost* editor, SynthBaseProcessor& processor);

    void setBackgroundColour(juce::Colour c)
    {
        backgroundColour = c;
        repaint();
    }
    juce::Colour getBackgroundColour() const { return backgroundColour; }
    int getCurrentIndex() const { return currentIndex; }
    bool wasDragged() const { return dragged; }

    // Runs after a chosen row took effect (the overlay refreshes its buttons).
    std::function<void()> onRoutingChanged;

    // Every row of every section, top to bottom.
    juce::Array<CVSectionOption*> getRows() const;
    // The section holding a row, and the row's place in it; null when the row is not listed.
    CVSection* findRow(const CVSectionOption* row, int& position) const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    // Applies a row's routing unless the press was dragged, then closes the list.
    void onOptionClicked(CVSectionOption* row);

protected:
    // Rebuilds the list for an input or output index.
    virtual void rebuild(int index) = 0;
    // Routes the list's input or output to row `position` of a section (the link is set).
    virtual void route(const CVSection& section, int position) = 0;
    // Empties the list and takes the link afresh for a rebuild.
    void beginRebuild(int index);
    // Open for another index (rebuilt), or close when already open for this one.
    void toggleFor(int index);
    void removeAllSections();
    void appendSection(std::unique_ptr<CVSection> section);
    // Wires every row to onOptionClicked and lays the list out.
    void finishRebuild();
    void setRowsEnabled(bool enabled);

    SynthBaseProcessor& processor;
    CVLink* link = nullptr;
    int currentIndex = 0;
    bool dragged = false;
};

class SectionPanelCVOut : public CVSectionPanel
{
public:
    SectionPanelCVOut(PanelHost* editor, SynthBaseProcessor& processor);
    ~SectionPanelCVOut() override;

    void showOutput(int index) { rebuild(index); }
    void toggleOutput(int index) { toggleFor(index); }

protected:
    void rebuild(int index) override;
    void route(const CVSection& section, int position) override;
};

class SectionPanelCVIn : public CVSectionPanel
{
public:
    SectionPanelCVIn(PanelHost* editor, SynthBaseProcessor& processor);
    ~SectionPanelCVIn() override;

    void showInput(int index) { rebuild(index); }
    void toggleInput(int index) { toggleFor(index); }

protected:
    void rebuild(int index) override;
    void route(const CVSection& section, int position) override;
};

// The editor's CV routing overlay, 400 x 1145 design units.
class SettingsPanelCV : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int kListHeight = 312;
    static constexpr int kListGap = 6;

    // editor may be null (previews); the lists reach the link through the processor.
    SettingsPanelCV(SynthBaseProcessor& processor, PanelHost* editor);
    ~SettingsPanelCV() override;

    // Re-reads the button texts while visible and drops the mark of a button whose list closed.
    void refresh();
    void updateButtonTexts();

    void buttonClicked(juce::Button* button) override;

    void paint(juce::Graphics& g) override;
    void focusLost(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void resized() override;
    // Hiding the overlay closes an open list with it.
    void visibilityChanged() override;

    ZNJuceButtonText& getInputButton(int i) { return *inputButtons[i]; }
    ZNJuceButtonText& getOutputButton(int i) { return *outputButtons[i]; }
    ZNJuceButtonText& getClearButton() { return clearButton; }
    SectionPanelCVIn& getInputList() { return cvInList; }
    SectionPanelCVOut& getOutputList() { return cvOutList; }

    // The text an output button shows for a slot's source index and enabled flag.
    static juce::String outputSourceText(int sourceIndex, bool enabled);
    // "No. " and this instance's label; while the link has let its segment go and not joined
    // one again, followed by a note that says so.
    juce::String instanceText() const;
    // How often a refresh found the label changed and asked for it to be drawn again.
    int getInstanceTextRepaints() const { return instanceTextRepaints; }

private:
    void clearMarks();
    void clearAllRouting();
    void openList(CVSectionPanel& list, juce::Button& button, int index, bool isInput);
    CVLink* getLink() const;

    int numInputs = 8;
    int numOutputs = 8;
    SynthBaseProcessor* processor;
    PanelHost* editor;
    juce::OwnedArray<ZNJuceButtonText> inputButtons;
    juce::OwnedArray<ZNJuceButtonText> outputButtons;
    SectionPanelCVIn cvInList;
    SectionPanelCVOut cvOutList;
    SettingsLookAndFeel lookAndFeel;
    CVButtonLookAndFeel buttonLookAndFeel;
    SettingsLookAndFeel clearLookAndFeel;
    ZNJuceButtonText clearButton;
    juce::String paintedInstanceText;
    int instanceTextRepaints = 0;
};
} // namespace velmora
