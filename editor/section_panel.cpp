/*
 * Lays out a scrollable stack of collapsible sections and closes it on a press elsewhere.
 * SectionPanel::resized() asks the sections in turn for the height they need and sets their
 * bounds, and a section's own resized() then places or hides its rows. A click on a section's
 * arrow flips its collapsed flag and runs that layout again from the top. Visibility and the
 * desktop-wide mouse listener go together: setVisible() adds and removes it, mouseDown() notes an
 * outside press and mouseUp() does the hiding.
 */
#include "editor/section_panel.h"

#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
constexpr float kArrowThickness = 2.25f;
constexpr float kArrowHalfWidth = 9.75f;
constexpr float kOptionFontHeight = 28.0f;
constexpr float kTitleFontHeight = 26.0f;
} // namespace

// The hit test starts at the top-level component, so anything lying over c at that point is found
// instead of c. A search that finds nothing returns null, and isParentOf() is false for null.
bool isPointReallyOn(juce::Component& c, juce::Point<int> p)
{
    if (!c.getLocalBounds().contains(p))
        return false;
    auto* top = c.getTopLevelComponent();
    auto* hit = top->getComponentAt(top->getLocalPoint(&c, p));
    return hit == &c || c.isParentOf(hit);
}

// ---------------------------------------------------------------- SectionOption

juce::Colour SectionOption::colourForType(int type)
{
    switch (type)
    {
        case 1: return juce::Colour(ZNColours::green);
        case 2: return juce::Colour(ZNColours::red);
        case 3: return juce::Colour(ZNColours::blue);
        case 4: return juce::Colour(0xfff7cf31);
        default: return juce::Colour(ZNColours::text);
    }
}

SectionOption::SectionOption(const juce::String& name, int type)
    : colour(colourForType(type)), label(name + "_label", {})
{
    setComponentID(name);
    setName(name);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setBorderSize(juce::BorderSize<int>(0));
    label.setFont(fontForStyle("Book", kOptionFontHeight));
    label.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
    // A press on the label goes to the label, not to the row under it. Listening to it lets the
    // row's mouse handlers see those presses too.
    label.addMouseListener(this, true);
    addAndMakeVisible(label);

    checkbox.setToggleState(false, juce::dontSendNotification);
    checkbox.setColour(juce::ToggleButton::tickColourId, colour);
    addAndMakeVisible(checkbox);
}

SectionOption::~SectionOption()
{
    label.removeMouseListener(this);
}

void SectionOption::setText(const juce::String& text) { label.setText(text, juce::dontSendNotification); }

juce::String SectionOption::getText() const { return label.getText(); }

void SectionOption::setSelected(bool shouldBeSelected)
{
    selected = shouldBeSelected;
    label.setFont(fontForStyle(selected ? "Bold" : "Book", kOptionFontHeight));
    repaint();
}

void SectionOption::setChecked(bool shouldBeChecked)
{
    checkbox.setToggleState(shouldBeChecked, juce::dontSendNotification);
}

bool SectionOption::isChecked() const { return checkbox.getToggleState(); }

void SectionOption::setOnClick(std::function<void()> callback)
{
    // The wrapper tests the callback at click time, so an empty function may be passed in.
    checkbox.onClick = [cb = std::move(callback)] {
        if (cb)
            cb();
    };
}

// The event may come from the label, with coordinates relative to it, so it is converted first: x
// = 5 on the label is 53 + 5 = 58 in the row, beyond the check box's edge at 40. Only x is
// compared.
bool SectionOption::isOnCheckbox(const juce::MouseEvent& e) const
{
    const auto local = e.getEventRelativeTo(const_cast<SectionOption*>(this));
    return local.x < checkbox.getX() + checkbox.getWidth();
}

void SectionOption::paint(juce::Graphics& g)
{
    if (!selected)
        return;
    g.setColour(juce::Colour(ZNColours::accent));
    g.fillRoundedRectangle(10.0f, 0.0f, static_cast<float>(getWidth() - 10), static_cast<float>(getHeight()), 10.0f);
}

void SectionOption::resized()
{
    checkbox.setBounds(0, 0, kCheckboxWidth, getHeight());
    label.setBounds(kLabelX, 0, getWidth() - kLabelX, getHeight());
}

// ---------------------------------------------------------------- Section

Section::Section(SectionPanel* ownerPanel) : owner(ownerPanel)
{
    setLookAndFeel(&lookAndFeel);
    titleLabel.setFont(fontForStyle("Regular", kTitleFontHeight));
    titleLabel.setColour(juce::Label::textColourId, juce::Colour(ZNColours::text));
}

Section::~Section()
{
    // The rows go first, while the section and its look are still whole. The look is then detached
    // because it is a member and is destroyed before the Component base that refers to it.
    options.clear();
    setLookAndFeel(nullptr);
}

// Must agree with resized(), which stacks the rows directly under the title. With the default
// measures, a titled section of three rows needs 55 + 10 + 165 + 3 = 233, and 68 when collapsed.
// The margin of 10 ends up between the last row and the separator.
int Section::getHeightNeeded() const
{
    int h = title.isNotEmpty() ? titleHeight + kBottomMargin : kBottomMargin;
    if (!collapsed)
        h += rowHeight * options.size();
    if (drawSeparator)
        h += separatorThickness;
    return h;
}

void Section::addOption(const juce::String&, const juce::String&, int) {}

void Section::setHeading(const juce::String& heading)
{
    title = heading;
    if (title.isEmpty())
        return;
    titleLabel.setText(title, juce::dontSendNotification);
    addAndMakeVisible(titleLabel);
}

// The options array takes ownership, and the returned pointer is valid until the row is removed
// from it. Nothing is laid out here, so a row added after the section has its bounds needs the
// panel's resized() to get a place.
SectionOption* Section::appendOption(std::unique_ptr<SectionOption> row, const juce::String& text, bool checked)
{
    auto* added = options.add(row.release());
    added->setText(text);
    added->setChecked(checked);
    addAndMakeVisible(added);
    return added;
}

void Section::mouseDown(const juce::MouseEvent& e)
{
    const auto p = e.getEventRelativeTo(this).getPosition();
    if (!arrowBounds.contains(p))
        return;
    collapsed = !collapsed;
    // Collapsing changes this section's height and moves those below it, so the whole panel is
    // laid out; the new height in turn triggers this section's resized(). Without an owner just
    // the rows are shown or hidden, and the height stays.
    if (owner != nullptr)
        owner->resized();
    else
        resized();
    repaint();
}

void Section::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    if (drawSeparator)
    {
        const float t = static_cast<float>(separatorThickness);
        // The line is centred half its thickness above the bottom edge so that it isn't clipped:
        // at height 233 and thickness 3 it covers 230 to 233.
        const float y = static_cast<float>(h) - t / 2.0f;
        g.setColour(juce::Colour(ZNColours::nearBlack));
        g.drawLine(0.0f, y, static_cast<float>(w), y, t);
    }
    if (showArrow && title.isNotEmpty())
    {
        const float cx = static_cast<float>(arrowBounds.getX() + arrowBounds.getWidth() / 2);
        const float cy = static_cast<float>(arrowBounds.getY() + arrowBounds.getHeight() / 2);
        juce::Path arrow;
        if (collapsed)
        {
            // Since y grows downwards, this draws a point facing up for a collapsed section; the
            // other branch points down.
            arrow.startNewSubPath(cx + kArrowHalfWidth, cy + 5.5f);
            arrow.lineTo(cx, cy - 6.0f);
            arrow.lineTo(cx - kArrowHalfWidth, cy + 5.5f);
        }
        else
        {
            arrow.startNewSubPath(cx - kArrowHalfWidth, cy - 5.5f);
            arrow.lineTo(cx, cy + 6.0f);
            arrow.lineTo(cx + kArrowHalfWidth, cy - 5.5f);
        }
        g.setColour(juce::Colour(ZNColours::text));
        g.strokePath(arrow, juce::PathStrokeType(kArrowThickness, juce::PathStrokeType::mitered,
                                                 juce::PathStrokeType::butt));
    }
}

void Section::resized()
{
    const int w = getWidth();
    int y = 0;
    juce::Rectangle<int> labelBounds;
    if (title.isNotEmpty())
    {
        labelBounds = { 10, 0, w - 55, titleHeight };
        titleLabel.setBounds(labelBounds);
        y = titleHeight;
    }
    // The box starts where the title label ends, so the label doesn't take the arrow's clicks. At
    // a width of 400 the label spans 10 to 355 and the box 355 to 380, with y from 15 to 40 for a
    // title of 55.
    arrowBounds = { w - 45, labelBounds.getY() + labelBounds.getHeight() / 2 - 12, 25, 25 };
    for (auto* option : options)
    {
        if (collapsed)
        {
            option->setVisible(false);
            continue;
        }
        option->setVisible(true);
        option->setBounds(0, y, w, rowHeight);
        y += rowHeight;
    }
}

// ---------------------------------------------------------------- SectionPanel

SectionPanel::SectionPanel(PanelHost* owningEditor) : editor(owningEditor)
{
    setLookAndFeel(&lookAndFeel);
    viewport.setName({});
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarPosition(true, true); // right and bottom
    viewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::nonHover);
    content.addComponentListener(this);
    addAndMakeVisible(viewport);
    Component::setVisible(false);
}

SectionPanel::~SectionPanel()
{
    // The sections are children of the content and point back to this panel, so they go while both
    // still exist. The desktop listener must be removed too, or later mouse events would reach a
    // deleted panel.
    sections.clear();
    if (listeningToDesktop)
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
    content.removeComponentListener(this);
    viewport.setViewedComponent(nullptr, false);
    setLookAndFeel(nullptr);
}

// Returns the first match in stacking order, or null. An empty text finds the first section
// without a title.
Section* SectionPanel::findSection(const juce::String& text) const
{
    for (auto* s : sections)
        if (s->getTitle() == text)
            return s;
    return nullptr;
}

Section* SectionPanel::addSection(std::unique_ptr<Section> section, bool visible)
{
    auto* s = sections.add(section.release());
    content.addChildComponent(s);
    s->setVisible(visible);
    resized();
    return s;
}

// The viewport is no taller than its content, so the empty part of the panel below the last
// section counts as outside. A press on the panel itself can arrive twice, directly and through
// the desktop; setting a flag twice does no harm.
void SectionPanel::mouseDown(const juce::MouseEvent& e)
{
    if (!closeOnOutsideClick || !isVisible())
        return;
    if (!isPointReallyOn(viewport, e.getEventRelativeTo(&viewport).getPosition()))
        closePending = true;
}

void SectionPanel::mouseUp(const juce::MouseEvent&)
{
    if (closeOnOutsideClick && closePending)
    {
        // Cleared before hiding, so that an old press cannot close the panel after it is shown
        // again.
        closePending = false;
        setVisible(false);
    }
}

void SectionPanel::setVisible(bool shouldBeVisible)
{
    Component::setVisible(shouldBeVisible);
    auto& desktop = juce::Desktop::getInstance();
    if (shouldBeVisible)
    {
        toFront(false);
        // The flag keeps adding and removing paired when setVisible() is called twice with the
        // same value, and tells the destructor whether a listener is left to remove.
        if (!listeningToDesktop)
            desktop.addGlobalMouseListener(this);
        listeningToDesktop = true;
    }
    else if (listeningToDesktop)
    {
        desktop.removeGlobalMouseListener(this);
        listeningToDesktop = false;
    }
}

void SectionPanel::paint(juce::Graphics& g) { g.fillAll(backgroundColour); }

void SectionPanel::resized()
{
    const int w = getWidth();
    const int s = viewport.getScrollBarThickness();
    int y = 0;
    for (auto* section : sections)
    {
        const int h = section->getHeightNeeded();
        // The scroll bar's width is set aside whether or not the bar shows, so rows keep their
        // width when it appears. Sections of 233 and 68 give a content height of 301; in a panel
        // 200 high the viewport is 200 and scrolls.
        section->setBounds(0, y, w - s, h);
        y += h;
    }
    content.setBounds(0, 0, w - s, y);
    viewport.setBounds(0, 0, w, juce::jmin(getHeight(), y));
}
} // namespace velmora
