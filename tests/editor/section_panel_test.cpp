// The section panels' base: section heights, collapsing, row layout and looks, and the
// outside-click closing of a panel.

#include "editor/section_panel.h"
#include "mouse_events.h"
#include "processor/processor_fixture.h"

namespace velmora::test
{
namespace
{
// A minimal section whose rows are numbered from 0, with the number as the component ID. With an
// empty heading the title label is not added at all.
struct RowSection : Section
{
    RowSection(SectionPanel* owner, const juce::String& heading, int rows) : Section(owner)
    {
        title = heading;
        if (title.isNotEmpty())
        {
            titleLabel.setText(title, juce::dontSendNotification);
            addAndMakeVisible(titleLabel);
        }
        // The types cycle through 0 to 4. The call reaches the override below even from this
        // constructor, because the object is already a RowSection here.
        for (int i = 0; i < rows; ++i)
            addOption("Row " + juce::String(i), juce::String(i), i % 5);
    }

    void addOption(const juce::String& text, const juce::String& id, int type) override
    {
        auto* o = options.add(new SectionOption(id, type));
        o->setText(text);
        addAndMakeVisible(o);
    }
};

struct TestPanel : SectionPanel
{
    // Taller than the sections the tests add, so the viewport has to shrink to its content.
    TestPanel() : SectionPanel(nullptr) { setSize(388, 1000); }
    // The panel takes the section over; the pointer handed back is for looking at it while the
    // panel lives.
    Section* add(const juce::String& title, int rows) { return addSection(std::make_unique<RowSection>(this, title, rows)); }
};

} // namespace

TEST(SectionPanel, HeightsOfTitledAndUntitledSections)
{
    initialiseJuce();
    TestPanel panel;
    auto* titled = panel.add("Sources", 3);
    auto* plain = panel.add({}, 2);
    // 55 for the title row, 3 rows of 55 and 13 more make 233. Without a title the first 55 goes:
    // 10 + 110 + 3 = 123.
    EXPECT_EQ(titled->getHeightNeeded(), 55 + 3 * 55 + 10 + 3);
    EXPECT_EQ(plain->getHeightNeeded(), 10 + 2 * 55 + 3);
    EXPECT_EQ(plain->getY(), titled->getHeightNeeded());
    // A row of an untitled section starts at the top and spans the section.
    EXPECT_EQ(plain->getOptions()[0]->getBounds(), juce::Rectangle<int>(0, 0, plain->getWidth(), 55));
    EXPECT_EQ(titled->getOptions()[0]->getY(), 55);
    // 20 from the right edge and centred in the title row: 15 + 25 + 15 = 55.
    EXPECT_EQ(titled->getArrowBounds(), juce::Rectangle<int>(titled->getWidth() - 45, 15, 25, 25));
    // The sections are shorter than the panel: the viewport ends below the last one.
    EXPECT_EQ(panel.getViewport().getHeight(), titled->getHeightNeeded() + plain->getHeightNeeded());
    EXPECT_EQ(panel.getViewport().getWidth(), 388);
    EXPECT_EQ(panel.findSection("Sources"), titled);
    EXPECT_EQ(panel.findSection("Nothing"), nullptr);
}

TEST(SectionPanel, ClickOnTheArrowCollapsesAndExpands)
{
    initialiseJuce();
    TestPanel panel;
    auto* first = panel.add("First", 4);
    auto* second = panel.add("Second", 1);
    const int expandedY = second->getY();

    // The same point serves for both clicks, as the arrow keeps its place when the section
    // collapses.
    auto arrowCentre = first->getArrowBounds().getCentre().toFloat();
    first->mouseDown(eventAt(*first, arrowCentre));
    EXPECT_TRUE(first->isCollapsed());
    // Collapsing takes away the four rows, 220 of 288, and leaves 68. The section below moves up
    // by the same amount.
    EXPECT_EQ(first->getHeight(), 65 + 3);
    EXPECT_EQ(second->getY(), 68);
    for (auto* o : first->getOptions())
        EXPECT_FALSE(o->isVisible());

    // A click elsewhere in the title row leaves it alone.
    first->mouseDown(eventAt(*first, { 20.0f, 20.0f }));
    EXPECT_TRUE(first->isCollapsed());

    first->mouseDown(eventAt(*first, arrowCentre));
    EXPECT_FALSE(first->isCollapsed());
    EXPECT_EQ(second->getY(), expandedY);
    for (auto* o : first->getOptions())
        EXPECT_TRUE(o->isVisible());
}

TEST(SectionPanel, OptionColoursSelectionAndCheckBox)
{
    initialiseJuce();
    // Types 1 to 4 have their own colours. 0 and the unknown 9 share the default one.
    const std::pair<int, juce::uint32> table[] = { { 1, 0xff21bd65 }, { 2, 0xffe03a1b }, { 3, 0xff317fe5 },
                                                   { 4, 0xfff7cf31 }, { 0, 0xffd9d8d6 }, { 9, 0xffd9d8d6 } };
    for (auto [type, argb] : table)
        EXPECT_EQ(SectionOption("12", type).getColour().getARGB(), argb) << type;

    SectionOption row("12", 1);
    row.setBounds(0, 0, 388, 55);
    EXPECT_EQ(row.getComponentID(), "12");
    EXPECT_EQ(row.getLabel().getName(), "12_label");
    EXPECT_EQ(row.getCheckbox().getBounds(), juce::Rectangle<int>(0, 0, 40, 55));
    // The label begins 13 after the 40 wide check box and takes the rest: 388 - 53 = 335.
    EXPECT_EQ(row.getLabel().getBounds(), juce::Rectangle<int>(53, 0, 335, 55));

    row.setSelected(true);
    EXPECT_TRUE(row.getLabel().getFont().isBold());
    // Being selected and being checked are separate states.
    EXPECT_FALSE(row.isChecked());

    int clicks = 0;
    bool stateSeen = false;
    row.setOnClick([&] { ++clicks; stateSeen = row.isChecked(); });
    // Setting the state from code does not run the callback. It also makes the false seen later
    // mean something, since the click has to turn true into false.
    row.setChecked(true);
    EXPECT_EQ(clicks, 0);
    row.getCheckbox().triggerClick();
    // triggerClick() posts a message, so the click happens once the message loop runs.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // Shows that the callback ran; stateSeen alone would be false without it.
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(stateSeen); // flipped before the callback
    // The check box covers 0 to 39, so 40 is the first position beside it.
    EXPECT_TRUE(row.isOnCheckbox(eventAt(row, { 39.0f, 10.0f })));
    EXPECT_FALSE(row.isOnCheckbox(eventAt(row, { 40.0f, 10.0f })));
}

TEST(SectionPanel, PressOutsideTheViewportHidesOnRelease)
{
    initialiseJuce();
    juce::Component window;
    window.setSize(1000, 1200);
    window.setVisible(true); // hit tests look for visible components
    TestPanel panel;
    // Adds the panel without showing it.
    window.addChildComponent(panel);
    panel.setBounds(600, 0, 388, 1000);
    panel.add("Only", 2);
    // With two rows the viewport ends at 55 + 110 + 13 = 178, so y = 100 lies in it and y = 900
    // under it.
    const auto inside = juce::Point<float>(100.0f, 100.0f);
    const auto below = juce::Point<float>(100.0f, 900.0f); // panel area under the viewport
    const auto elsewhere = juce::Point<float>(10.0f, 10.0f);

    panel.setVisible(true);
    panel.mouseDown(eventAt(panel, below));
    EXPECT_TRUE(panel.isVisible());
    // Released over the viewport and still hidden: the place of the press decides, not that of the
    // release.
    panel.mouseUp(eventAt(panel, inside));
    EXPECT_FALSE(panel.isVisible());

    // Down inside, up outside: stays.
    panel.setVisible(true);
    panel.mouseDown(eventAt(panel, inside));
    panel.mouseUp(eventAt(window, elsewhere));
    EXPECT_TRUE(panel.isVisible());

    // A press anywhere else in the window hides it too.
    panel.mouseDown(eventAt(window, elsewhere));
    panel.mouseUp(eventAt(window, elsewhere));
    EXPECT_FALSE(panel.isVisible());

    // Panels that keep themselves open ignore it.
    panel.setCloseOnOutsideClick(false);
    panel.setVisible(true);
    panel.mouseDown(eventAt(window, elsewhere));
    panel.mouseUp(eventAt(window, elsewhere));
    EXPECT_TRUE(panel.isVisible());
    window.removeChildComponent(&panel);
}
} // namespace velmora::test
