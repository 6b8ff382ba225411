/*
 * Lets the user route control voltage: an overlay shows one button per input and output, and each
 * opens a list of sources. A button press goes through openList() to the list's rebuild(), which
 * makes rows ticked from the link's present routing. A chosen row goes through onOptionClicked()
 * to route(), the link applies the change, and onRoutingChanged brings the button texts up to
 * date. The link is owned elsewhere and may be null, in which case the overlay still works but
 * shows "None" and changes nothing.
 */
#include "editor/cv_panels.h"

#include "cvlink/shared_memory.h"
#include "lookandfeel/widget_images.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "processor/synth_base_processor.h"

#include <iterator>
#include <utility>

namespace velmora
{
namespace
{
constexpr float kEdgeThickness = 3.0f;
constexpr float kHeadingFontHeight = 37.1f;
constexpr float kRowFontHeight = 28.0f;
// Both paint() and the partial repaint in refresh() use this area, so changed text is redrawn
// exactly where it is drawn.
const juce::Rectangle<int> kInstanceTextArea { 30, 21, 300, 42 };
constexpr const char* kLinkLostNote = " (link lost)";

// Rows and headings: the overlay's layout grid.
constexpr int kButtonX = 140;
constexpr int kCvPanelsButtonWidth = 238;
constexpr int kCvPanelsButtonHeight = 32;
// With buttons 32 high, a pitch of 42 leaves 10 units between rows.
constexpr int kRowPitch = 42;
constexpr int kFirstButtonY = 131;
// Space between the last input row and the first output row, which holds the output heading.
constexpr int kOutputBlockGap = 86;

// The modulators a CV output can carry, as the lists and buttons name them: source indices 1..16.
// (The link publishes shorter names of its own for other instances to show.)
constexpr const char* kModulatorNames[] = {
    "Synth 1 LFO 1", "Synth 1 LFO 2",    "Synth 1 LFO 3",    "Synth 1 Env Filter", "Synth 1 Env Amp", "Synth 1 Env Mod",
    "Synth 1 Random 1", "Synth 1 Random 2", "Synth 2 LFO 1", "Synth 2 LFO 2",    "Synth 2 LFO 3",   "Synth 2 Env Filter",
    "Synth 2 Env Amp", "Synth 2 Env Mod",  "Synth 2 Random 1", "Synth 2 Random 2",
};
// Source 0 means none, so the name at array index i belongs to source i + 1. Reordering the names
// would mislabel the link's sources.
constexpr int kModulatorCount = static_cast<int>(std::size(kModulatorNames));

juce::String fromUtf8(const std::string& s) { return juce::String::fromUTF8(s.data(), static_cast<int>(s.size())); }
} // namespace

// ---------------------------------------------------------------- CVSectionOption

// Type 0: the neutral row colour.
CVSectionOption::CVSectionOption(const juce::String& componentId) : SectionOption(componentId, 0)
{
    // The check box carries the text, so the base's label stays out of sight.
    label.setVisible(false);
    checkbox.setLookAndFeel(&menuLookAndFeel);
}

// JUCE needs a look-and-feel detached from its components before it is destroyed.
CVSectionOption::~CVSectionOption() { checkbox.setLookAndFeel(nullptr); }

void CVSectionOption::setText(const juce::String& text) { checkbox.setButtonText(text); }

juce::String CVSectionOption::getText() const { return checkbox.getButtonText(); }

// Replaces the check box's handler. Every rebuild makes new rows, so finishRebuild() has to call
// this again for each of them.
void CVSectionOption::setOnClick(std::function<void()> callback)
{
    // The callback may close and rebuild the list; only the row's own state is touched after it,
    // and only while the row still exists.
    checkbox.onClick = [this, cb = std::move(callback)] {
        juce::Component::SafePointer<CVSectionOption> self(this);
        if (cb)
            cb();
        // paint() draws the highlight from selected, not from the check box, so the two are
        // brought together after each click.
        if (self != nullptr)
            selected = checkbox.getToggleState();
    };
}

void CVSectionOption::paint(juce::Graphics& g)
{
    if (!selected)
        return;
    g.setColour(juce::Colour(ZNColours::accent));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(getWidth() - 10), static_cast<float>(getHeight()), 10.0f);
}

void CVSectionOption::resized() { checkbox.setBounds(getLocalBounds()); }

// ---------------------------------------------------------------- CVSection

CVSection::CVSection(CVSectionPanel* ownerPanel) : Section(ownerPanel)
{
    titleHeight = kTitleRowHeight;
    rowHeight = kOptionHeight;
    drawSeparator = false;
    titleLabel.setFont(fontForStyle("Regular", kRowFontHeight));
    titleLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::grey));
}

// Making the rows as CVSectionOption here is what allows the static_cast in getRows() and
// findRow().
void CVSection::appendRow(const juce::String& componentId, const juce::String& text, bool ticked)
{
    appendOption(std::make_unique<CVSectionOption>(componentId), text, ticked);
}

// Row i stands for source firstSource + i, and the row matching the slot's stored source is
// ticked. A section with firstSource 7 and one row is ticked when the slot holds 7.
SectionCVOut::SectionCVOut(CVSectionPanel* ownerPanel, CVLink* cvLink, const juce::String& heading,
                           const juce::StringArray& texts, int output, int firstSource)
    : CVSection(ownerPanel), link(cvLink), outputIndex(output), firstSourceIndex(firstSource)
{
    setHeading(heading);
    const CVOutputSlot* slot = link != nullptr ? link->getOutputSlot(outputIndex) : nullptr;
    // Without a slot there is no routing to show, and the check on slot below leaves every row
    // unticked, "None" included.
    const int routed = slot != nullptr ? slot->source.load() : -1;
    for (int i = 0; i < texts.size(); ++i)
        appendRow({}, texts[i], slot != nullptr && routed == firstSourceIndex + i);
}

// Row i stands for output i of the given source. The source id also becomes each row's component
// id.
SectionCVIn::SectionCVIn(CVSectionPanel* ownerPanel, CVLink* cvLink, const juce::String& heading,
                         const juce::StringArray& texts, int input, int64_t source)
    : CVSection(ownerPanel), link(cvLink), inputIndex(input), sourceId(source)
{
    setHeading(heading);
    const CVInputRouting* routing = link != nullptr ? link->getInputRouting(inputIndex) : nullptr;
    // Source and output must both match for a tick, because output numbers repeat from one source
    // to the next: output 2 of another instance must not tick row 2 here.
    const bool fromThisSource = routing != nullptr && routing->sourceId.load() == sourceId;
    const int routedOutput = routing != nullptr ? routing->sourceOutput.load() : -1;
    for (int i = 0; i < texts.size(); ++i)
        appendRow(juce::String(static_cast<juce::int64>(sourceId)), texts[i], fromThisSource && routedOutput == i);
}

// ---------------------------------------------------------------- CVSectionPanel

CVSectionPanel::CVSectionPanel(PanelHost* owningEditor, SynthBaseProcessor& owningProcessor)
    : SectionPanel(owningEditor), processor(owningProcessor)
{
}

juce::Array<CVSectionOption*> CVSectionPanel::getRows() const
{
    juce::Array<CVSectionOption*> rows;
    for (auto* section : sections)
        for (auto* option : section->getOptions())
            rows.add(static_cast<CVSectionOption*>(option));
    return rows;
}

// Finds the section that holds the row and its position inside that section, which route() turns
// into a source or output number. When nothing matches, position is -1 and the result null.
CVSection* CVSectionPanel::findRow(const CVSectionOption* row, int& position) const
{
    for (auto* section : sections)
    {
        // The cast is there because indexOf() takes a non-const pointer; the row is only compared.
        const int i = section->getOptions().indexOf(const_cast<CVSectionOption*>(row));
        if (i >= 0)
        {
            position = i;
            return static_cast<CVSection*>(section);
        }
    }
    position = -1;
    return nullptr;
}

// A second press for the same index closes the list. A press for another index, or on a closed
// list, rebuilds it first, so its ticks show the routing of that moment.
void CVSectionPanel::toggleFor(int index)
{
    if (isVisible() && index == currentIndex)
        setVisible(false);
    else
    {
        rebuild(index);
        setVisible(true);
    }
    // The click that opened the list must not close it again on its mouse-up.
    closePending = false;
}

void CVSectionPanel::removeAllSections()
{
    // The list is emptied before the children are deleted, so it never holds pointers to sections
    // that are gone.
    sections.clear();
    content.deleteAllChildren();
}

void CVSectionPanel::appendSection(std::unique_ptr<CVSection> section)
{
    // Ownership leaves the unique_ptr here; removeAllSections() is where the sections end.
    content.addAndMakeVisible(sections.add(section.release()));
}

void CVSectionPanel::finishRebuild()
{
    // Capturing the row pointer is sound because the callback is stored in that row's own check
    // box and goes when the row does.
    for (auto* row : getRows())
        row->setOnClick([this, row] { onOptionClicked(row); });
    // openList() sets the bounds before the rows exist, and JUCE calls resized() only when a size
    // changes, so the new rows need this call to be laid out.
    resized();
}

void CVSectionPanel::setRowsEnabled(bool enabled)
{
    for (auto* row : getRows())
        row->setEnabled(enabled);
}

// First step of every rebuild(): sections appended before it would be deleted. The link is fetched
// anew each time, and that pointer then serves the clicks until the next rebuild.
void CVSectionPanel::beginRebuild(int index)
{
    currentIndex = index;
    removeAllSections();
    link = processor.getCVLink();
}

// Turns a chosen row into a routing change. The order is to route while the sections still stand,
// hide the list, apply the request, and tell the owner last so that it reads the new state.
void CVSectionPanel::onOptionClicked(CVSectionOption* row)
{
    if (dragged)
        return;
    int position = 0;
    const CVSection* section = findRow(row, position);
    // A row that no longer belongs to any section is ignored.
    if (section == nullptr)
        return;
    if (link != nullptr)
        route(*section, position);
    setVisible(false);
    // Input requests take effect now rather than at the processor's next routing tick.
    if (link != nullptr)
        link->applyPendingRoutingChanges();
    // Runs even without a link, so the owner still refreshes its button marks after the list
    // closes.
    if (onRoutingChanged)
        onRoutingChanged();
}

// Each press starts afresh: the drag flag left by the last gesture is cleared and the rows can be
// clicked again.
void CVSectionPanel::mouseDown(const juce::MouseEvent& e)
{
    SectionPanel::mouseDown(e);
    dragged = false;
    setRowsEnabled(true);
}

void CVSectionPanel::mouseDrag(const juce::MouseEvent&)
{
    // Disabled rows ignore the release, so a drag that ends on a row chooses nothing.
    dragged = true;
    setRowsEnabled(false);
}

void CVSectionPanel::mouseUp(const juce::MouseEvent& e)
{
    if (!dragged)
    {
        // The release may already have reached a row's check box and closed the list. Otherwise
        // each row is tested with the event converted to its own coordinates.
        for (auto* row : getRows())
        {
            if (!isVisible())
                break; // a row was chosen and the list closed
            if (isPointReallyOn(*row, e.getEventRelativeTo(row).getPosition()))
                onOptionClicked(row);
        }
    }
    SectionPanel::mouseUp(e);
    // Rows come back only after the base class has dealt with the release, so a drag that ended on
    // a row cannot choose it on the way.
    setRowsEnabled(true);
}

void CVSectionPanel::paint(juce::Graphics& g)
{
    g.setColour(backgroundColour);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), kCornerSize);
}

// ---------------------------------------------------------------- SectionPanelCVOut

SectionPanelCVOut::SectionPanelCVOut(PanelHost* owningEditor, SynthBaseProcessor& owningProcessor)
    : CVSectionPanel(owningEditor, owningProcessor)
{
    showOutput(0);
}

// Sections are built with a pointer to this panel, so they are removed while the panel still
// stands. The input list does the same.
SectionPanelCVOut::~SectionPanelCVOut() { removeAllSections(); }

// Every entry is a section of its own with a single row: "None" as source 0, then name i as source
// i + 1. "Synth 1 Random 1" at index 6 is source 7, and "Synth 2 LFO 1" at index 8 is source 9.
void SectionPanelCVOut::rebuild(int index)
{
    beginRebuild(index);
    appendSection(std::make_unique<SectionCVOut>(this, link, juce::String(), juce::StringArray("None"), currentIndex, 0));
    for (int i = 0; i < kModulatorCount; ++i)
        appendSection(std::make_unique<SectionCVOut>(this, link, juce::String(), juce::StringArray(kModulatorNames[i]),
                                                     currentIndex, i + 1));
    finishRebuild();
}

// Adds the row's position to the section's source number, the same sum SectionCVOut uses for its
// ticks. link is used unchecked because onOptionClicked() calls this only when there is one.
void SectionPanelCVOut::route(const CVSection& section, int position)
{
    link->setOutputSource(currentIndex, static_cast<int>(section.getSourceId()) + position);
}

// ---------------------------------------------------------------- SectionPanelCVIn

SectionPanelCVIn::SectionPanelCVIn(PanelHost* owningEditor, SynthBaseProcessor& owningProcessor)
    : CVSectionPanel(owningEditor, owningProcessor)
{
    showInput(0);
}

SectionPanelCVIn::~SectionPanelCVIn() { removeAllSections(); }

// Offers "None" followed by one section per available source, headed by its type and label.
// Without a link only "None" appears.
void SectionPanelCVIn::rebuild(int index)
{
    beginRebuild(index);
    appendSection(std::make_unique<SectionCVIn>(this, link, juce::String(), juce::StringArray("None"), currentIndex, 0));
    if (link != nullptr)
    {
        for (const CVSourceEntry& peer : link->listAvailableSources().children)
        {
            const juce::String heading = fromUtf8(peer.type) + " (" + fromUtf8(idToLabel(peer.uniqueId)) + ")";
            juce::StringArray texts;
            // An output without text keeps a row labelled "None", since the row's position is the
            // output number. Leaving out an unnamed output 1 would make the row for output 2 route
            // output 1.
            for (const CVSourceOutput& output : peer.outputs)
                texts.add(output.text.empty() ? juce::String("None") : fromUtf8(output.text));
            appendSection(std::make_unique<SectionCVIn>(this, link, heading, texts, currentIndex, peer.uniqueId));
        }
    }
    finishRebuild();
}

// Only files a request; it takes effect when onOptionClicked() calls applyPendingRoutingChanges()
// straight afterwards.
void SectionPanelCVIn::route(const CVSection& section, int position)
{
    // "None" is source 0, output 0, which switches the input off; gain and mode stay as they are.
    link->requestRoutingChange(currentIndex, section.getSourceId(), position);
}

// ---------------------------------------------------------------- SettingsPanelCV

SettingsPanelCV::SettingsPanelCV(SynthBaseProcessor& owningProcessor, PanelHost* owningEditor)
    : processor(&owningProcessor),
      editor(owningEditor),
      cvInList(owningEditor, owningProcessor),
      cvOutList(owningEditor, owningProcessor),
      buttonLookAndFeel(popupArrowImage()),
      clearButton("Clear CV Routing", this)
{
    cvInList.setBackgroundColour(juce::Colour(ZNColours::panel));
    cvOutList.setBackgroundColour(juce::Colour(ZNColours::panel));
    // A choice in either list shows on the buttons at once, without waiting for the next regular
    // refresh.
    cvInList.onRoutingChanged = [this] { refresh(); };
    cvOutList.onRoutingChanged = [this] { refresh(); };
    setLookAndFeel(&lookAndFeel);

    // Buttons are added in order, so a button's place in its array is its input or output number;
    // buttonClicked() relies on this to find the index.
    auto makeButtons = [this](juce::OwnedArray<ZNJuceButtonText>& buttons, int count, const char* idPrefix) {
        for (int i = 0; i < count; ++i)
        {
            auto* b = buttons.add(new ZNJuceButtonText("None", this));
            b->setComponentID(idPrefix + juce::String(i));
            b->setLookAndFeel(&buttonLookAndFeel);
            addAndMakeVisible(b);
        }
    };
    makeButtons(inputButtons, numInputs, "cvIn");
    makeButtons(outputButtons, numOutputs, "cvOut");

    // Added after the buttons so that an open list lies above them.
    addChildComponent(cvInList);
    addChildComponent(cvOutList);

    clearButton.setLookAndFeel(&clearLookAndFeel);
    addAndMakeVisible(clearButton);
    updateButtonTexts();
}

// The buttons and the panel let go of their look-and-feel objects here, before the members are
// destroyed.
SettingsPanelCV::~SettingsPanelCV()
{
    for (auto* b : inputButtons)
        b->setLookAndFeel(nullptr);
    for (auto* b : outputButtons)
        b->setLookAndFeel(nullptr);
    clearButton.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

// Asked of the processor at each use rather than kept, so a link that appears or goes is noticed.
// Callers must allow for null.
CVLink* SettingsPanelCV::getLink() const { return processor->getCVLink(); }

// Zero, a negative source or a disabled slot reads "None". Other numbers are capped at the last
// name: 7 reads index 6, "Synth 1 Random 1", and 20 is cut to 16 and reads index 15, "Synth 2
// Random 2".
juce::String SettingsPanelCV::outputSourceText(int sourceIndex, bool enabled)
{
    if (sourceIndex <= 0 || !enabled)
        return "None";
    return kModulatorNames[juce::jmin(sourceIndex, kModulatorCount) - 1];
}

void SettingsPanelCV::updateButtonTexts()
{
    CVLink* link = getLink();
    auto show = [](juce::Button& b, const juce::String& text) {
        // refresh() may run often, so an unchanged text is left alone to avoid a needless repaint.
        if (b.getButtonText() != text)
            b.setButtonText(text); // repaints
    };
    for (int i = 0; i < numInputs; ++i)
        show(*inputButtons[i], link != nullptr ? fromUtf8(link->getInputSourceName(i)) : juce::String("None"));
    for (int j = 0; j < numOutputs; ++j)
    {
        const CVOutputSlot* slot = link != nullptr ? link->getOutputSlot(j) : nullptr;
        show(*outputButtons[j], slot != nullptr ? outputSourceText(slot->source.load(), slot->enabled.load())
                                                : juce::String("None"));
    }
}

// Takes the focus outline off the buttons, except those of a list that is still open: there the
// mark shows which button the list belongs to.
void SettingsPanelCV::clearMarks()
{
    auto clear = [](juce::OwnedArray<ZNJuceButtonText>& buttons) {
        for (auto* b : buttons)
            if (b->hasFocusOutline())
            {
                b->setHasFocusOutline(false);
                b->repaint();
            }
    };
    if (!cvInList.isVisible())
        clear(inputButtons);
    if (!cvOutList.isVisible())
        clear(outputButtons);
}

void SettingsPanelCV::refresh()
{
    // Done before the visibility test, so marks are cleared on a hidden panel too.
    clearMarks();
    // A hidden panel paints its label afresh when it shows: until then nothing is compared.
    if (!isVisible())
        return;
    updateButtonTexts();
    // Compared with what was last drawn or asked for: a panel not painted yet asks once.
    if (juce::String text = instanceText(); text != paintedInstanceText)
    {
        // Stored at once and not left to paint(), so further refreshes before the next paint do
        // not ask for the same repaint again.
        paintedInstanceText = std::move(text);
        ++instanceTextRepaints;
        repaint(kInstanceTextArea);
    }
}

// Used by both paint() and refresh(), so their comparison is like with like. Without a link or its
// shared memory only "No. " remains; a lost segment adds the note after the label.
juce::String SettingsPanelCV::instanceText() const
{
    juce::String text = "No. ";
    if (CVLink* link = getLink(); link != nullptr && link->getSharedMemory() != nullptr)
    {
        text << fromUtf8(link->getSharedMemory()->getLabel());
        if (link->isSegmentLost())
            text << kLinkLostNote;
    }
    return text;
}

void SettingsPanelCV::focusLost(FocusChangeType) { clearMarks(); }

void SettingsPanelCV::visibilityChanged()
{
    if (isVisible())
        return;
    // A child keeps its own visible flag when its parent hides, so the lists are closed explicitly
    // or they would reappear with the panel. They close before clearMarks(), which spares the
    // buttons of an open list.
    cvInList.setVisible(false);
    cvOutList.setVisible(false);
    clearMarks();
}

void SettingsPanelCV::focusOfChildComponentChanged(FocusChangeType) { clearMarks(); }

// Gives every input and output the same values that choosing "None" does. The input requests are
// gathered first and applied by one call at the end.
void SettingsPanelCV::clearAllRouting()
{
    CVLink* link = getLink();
    if (link == nullptr)
        return;
    for (int i = 0; i < numInputs; ++i)
        link->requestRoutingChange(i, 0, 0);
    for (int j = 0; j < numOutputs; ++j)
        link->setOutputSource(j, 0);
    link->applyPendingRoutingChanges();
}

void SettingsPanelCV::openList(CVSectionPanel& list, juce::Button& button, int index, bool isInput)
{
    // Marks the pressed button and unmarks all the others, inputs and outputs alike, so only one
    // carries the outline.
    for (auto* buttons : { &inputButtons, &outputButtons })
        for (auto* b : *buttons)
        {
            b->setHasFocusOutline(b == &button);
            b->repaint();
        }
    // One list at a time: the press on this button would close the other one anyway.
    (isInput ? static_cast<CVSectionPanel&>(cvOutList) : static_cast<CVSectionPanel&>(cvInList)).setVisible(false);
    const int top = button.getBottom() + kListGap;
    // The output list stops at the overlay's bottom edge.
    const int bottom = isInput ? top + kListHeight : juce::jmin(top + kListHeight, getHeight());
    // On a low overlay the bottom edge can lie above top; the height is then held at 0 instead of
    // going negative.
    list.setBounds(button.getX(), top, button.getWidth(), juce::jmax(0, bottom - top));
    if (isInput)
        cvInList.toggleInput(index);
    else
        cvOutList.toggleOutput(index);
    // Raises the list above its siblings; false keeps it from taking the keyboard focus.
    list.toFront(false);
}

void SettingsPanelCV::buttonClicked(juce::Button* button)
{
    // The clear button is in neither array, so it is dealt with before the index lookups.
    if (button == &clearButton)
    {
        clearAllRouting();
        refresh();
    }
    else if (const int i = inputButtons.indexOf(static_cast<ZNJuceButtonText*>(button)); i >= 0)
        openList(cvInList, *button, i, true);
    else if (const int j = outputButtons.indexOf(static_cast<ZNJuceButtonText*>(button)); j >= 0)
        openList(cvOutList, *button, j, false);
    repaint();
}

void SettingsPanelCV::resized()
{
    for (int i = 0; i < numInputs; ++i)
        inputButtons[i]->setBounds(kButtonX, kFirstButtonY + kRowPitch * i, kCvPanelsButtonWidth, kCvPanelsButtonHeight);
    // The outputs start below all input rows plus the gap for their heading. With two inputs, for
    // example, that is 131 + 84 + 86 = 301.
    const int outputTop = kFirstButtonY + kRowPitch * numInputs + kOutputBlockGap;
    for (int j = 0; j < numOutputs; ++j)
        outputButtons[j]->setBounds(kButtonX, outputTop + kRowPitch * j, kCvPanelsButtonWidth, kCvPanelsButtonHeight);
    // Keeps both lists above the buttons, which they overlap when open.
    cvInList.toFront(false);
    cvOutList.toFront(false);
    // The offset 58 is the height 42 plus a margin of 16 below, and the width loses 16 on each
    // side.
    clearButton.setBounds(16, getHeight() - 58, getWidth() - 32, 42);
}

void SettingsPanelCV::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll(juce::Colour(ZNColours::background));
    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.drawLine(0.0f, 0.0f, 0.0f, static_cast<float>(getHeight()), kEdgeThickness);

    auto text = [&g](const juce::String& s, const char* style, float height, juce::Rectangle<int> area) {
        g.setFont(fontForStyle(style, height));
        g.drawText(s, area, juce::Justification::centredLeft, true);
    };

    // Records what is drawn, so the next refresh() finds no difference and asks for no repaint.
    paintedInstanceText = instanceText();
    g.setColour(juce::Colour(ZNColours::grey));
    text(paintedInstanceText, "Book", kRowFontHeight, kInstanceTextArea);

    g.setColour(juce::Colour(ZNColours::text));
    text("Control Voltage In", "Bold", kHeadingFontHeight, { 30, 71, 300, 42 });
    // Row labels sit 2 units below their buttons' tops.
    for (int n = 1; n <= numInputs; ++n)
        text("CV In " + juce::String(n), "Book", kRowFontHeight, { 30, kFirstButtonY + 2 + kRowPitch * (n - 1), 100, 32 });
    // Carries the same 2-unit offset past the input rows, so y + kOutputBlockGap lies 2 units
    // below the first output button's top, as resized() places it.
    const int y = kFirstButtonY + 2 + kRowPitch * numInputs;
    // The heading fills y + 24 to y + 66, which leaves 20 units before the first output label at y
    // + 86.
    text("Control Voltage Out", "Bold", kHeadingFontHeight, { 30, y + 24, 300, 42 });
    for (int n = 1; n <= numOutputs; ++n)
        text("CV Out " + juce::String(n), "Book", kRowFontHeight, { 30, y + kOutputBlockGap + kRowPitch * (n - 1), 100, 32 });

    g.setColour(juce::Colour(ZNColours::nearBlack));
    g.fillRect(0, 0, w, 3);
    // Measured from the clear button, so the line stays 16 units above it at any overlay height,
    // provided resized() has placed the button.
    const float lineY = static_cast<float>(clearButton.getY() - 16);
    g.drawLine(0.0f, lineY, static_cast<float>(w), lineY, kEdgeThickness);
}
} // namespace velmora
