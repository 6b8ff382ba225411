// The modulation editor's panels against a real matrix whose commands the audio side carries out
// in processBlock: the summary's two groupings and its clearing, the source selector, and the
// slot details' texts and stores.

#include "editor/mod_panels.h"
#include "editor_fixture.h"
#include "mouse_events.h"
#include "processor/processor_fixture.h"
#include "processor/velmora_processor.h"
#include "support/comma_locale.h"

#include <gtest/gtest.h>

namespace velmora::test
{
namespace
{
// Holds a processor, the three modulation panels and sample endpoints for the tests below. A
// routing request only queues a command, so a test follows the same order each time: route, render
// so the audio side carries it out, then rebuild or refresh the panel before looking at it.
struct ModRig
{
    ModRig()
    {
        initialiseJuce();
        processor = freshProcessor<VelmoraProcessor>(256);
        matrix = processor->getModMatrix();
        // Starts from a matrix without routings. The clear is itself a queued command, so it takes
        // effect in the render that follows; without that block the tests' counts of sections and
        // rows could include old routings.
        matrix->requestClearAll();
        render();
        root.setSize(2048, 1209);
        // Built first because the selector and the summary are both handed a plain pointer to it.
        details = std::make_unique<SectionDetailsMod>(nullptr, matrix);
        selector = std::make_unique<SectionPanelModSelect>(nullptr, matrix, details.get());
        summary = std::make_unique<SectionPanelModSummary>(nullptr, matrix, details.get());
        // addChildComponent leaves visibility alone, so a test shows the panel it works on, and
        // the details stay hidden until something opens them.
        root.addChildComponent(*selector);
        root.addChildComponent(*summary);
        root.addChildComponent(*details);
        selector->setBounds(0, 64, 353, 1145);
        summary->setBounds(1694, 64, 353, 1145);
        // The details overlap the summary's left edge a little: x is 1694 - 378 = 1316, and a
        // width of 394 puts the right edge at 1710, 16 units past the summary's left.
        details->setBounds(summary->getX() - 378, 64, 394, 574);

        // Keeps the first source of each sort in the matrix's own order. The LFO must allow an
        // offset and the envelope must not, since the Bi-polar row of the details depends on that
        // flag. A sort that isn't found leaves its pointer null.
        for (const ModEndpoint* s : matrix->getSortedSources())
        {
            if (s->kind == kModSourceLfo && s->allowsOffset() && lfo == nullptr)
                lfo = s;
            if (s->kind == kModSourceGlobal && global == nullptr)
                global = s;
            if (s->kind == kModSourceEnvelope && !s->allowsOffset() && envelope == nullptr)
                envelope = s;
        }
        // The first layer destination goes to dst1; the second finds dst1 taken and falls through
        // to dst2, so the two are different endpoints. Later ones match neither branch.
        for (int i = 0; i < matrix->getNumDestinations(); ++i)
        {
            const ModEndpoint* d = matrix->getDestination(i);
            if (d->kind == kModDestinationLayer1 && dst1 == nullptr)
                dst1 = d;
            else if (d->kind == kModDestinationLayer1 && dst2 == nullptr)
                dst2 = d;
            if (d->kind == kModDestinationOutput && output == nullptr)
                output = d;
        }
    }

    ~ModRig()
    {
        // The panels that point at the details go before the details. The root and the processor
        // are declared earlier than the panels, so they are destroyed after this body and outlive
        // all three.
        summary.reset();
        selector.reset();
        details.reset();
    }

    // Runs processBlock, which is where queued matrix commands are carried out; until then
    // isSlotEnabled and the panels see the old state.
    void render() { renderBlocks(*processor, 1, 256, 2); }

    // Queues the routing but doesn't apply it. A failed ASSERT in a helper returns from the helper
    // alone, so the test goes on, with the failure recorded.
    void route(const ModEndpoint* d, const ModEndpoint* s) { ASSERT_TRUE(matrix->requestEnable(d->port, s->port)); }

    static juce::StringArray titles(SectionPanel& p)
    {
        juce::StringArray out;
        for (auto* s : p.getSections())
            out.add(s->getTitle());
        return out;
    }

    // Texts in display order, so comparing with a whole StringArray also checks the order of the
    // rows, while contains() leaves it open.
    static juce::StringArray rows(Section& s)
    {
        juce::StringArray out;
        for (auto* o : s.getOptions())
            out.add(o->getText());
        return out;
    }

    // Declared first, so destroyed last: the matrix pointer and the endpoints below come from it
    // and aren't deleted here.
    std::unique_ptr<VelmoraProcessor> processor;
    ModMatrix* matrix = nullptr;
    juce::Component root;
    std::unique_ptr<SectionDetailsMod> details;
    std::unique_ptr<SectionPanelModSelect> selector;
    std::unique_ptr<SectionPanelModSummary> summary;
    // Borrowed from the matrix and null when the constructor found no match; check them before use
    // where a test can do without one.
    const ModEndpoint* lfo = nullptr;
    const ModEndpoint* global = nullptr;
    const ModEndpoint* envelope = nullptr;
    const ModEndpoint* dst1 = nullptr;
    const ModEndpoint* dst2 = nullptr;
    const ModEndpoint* output = nullptr;
};

// The full title of a source: its group, a space, then its name.
juce::String grouped(const ModEndpoint* e) { return juce::String(e->group) + " " + juce::String(e->name); }

} // namespace

TEST(ModSummary, GroupsByDestinationAndBySourceWithSourceNaming)
{
    ModRig rig;
    ASSERT_TRUE(rig.lfo && rig.global && rig.dst1 && rig.dst2);
    auto& summary = *rig.summary;
    summary.setVisible(true);
    summary.rebuild();
    // Nothing routed: no sections and an empty viewport.
    EXPECT_EQ(summary.getSections().size(), 0);
    EXPECT_EQ(summary.getViewport().getHeight(), 0);

    // Three routings over two sources and two destinations, so both groupings give two sections,
    // but with different rows: dst1 holds two sources, and the LFO holds two destinations.
    rig.route(rig.dst1, rig.lfo);
    rig.route(rig.dst1, rig.global);
    rig.route(rig.dst2, rig.lfo);
    rig.render();
    summary.rebuild();

    ASSERT_EQ(summary.getSections().size(), 2);
    EXPECT_EQ(rig.titles(summary), juce::StringArray(rig.dst1->name, rig.dst2->name));
    auto* first = summary.getSections()[0];
    // Grouped by destination, an LFO row carries its group; a global source its name alone.
    EXPECT_TRUE(rig.rows(*first).contains(grouped(rig.lfo)));
    EXPECT_TRUE(rig.rows(*first).contains(juce::String(rig.global->name)));
    // Each row adds 55 units to a fixed 68 (55 + 10 + 3), so two rows need 178. The same 68 is
    // what a collapsed section keeps further down.
    EXPECT_EQ(first->getHeightNeeded(), 55 + 2 * 55 + 10 + 3);
    for (auto* o : first->getOptions())
        EXPECT_TRUE(o->isChecked());
    EXPECT_EQ(summary.getViewport().getY(), 154);
    // In this grouping the viewport is exactly as tall as its sections together; there are no
    // buttons to reserve room for.
    EXPECT_EQ(summary.getViewport().getHeight(), first->getHeightNeeded() + summary.getSections()[1]->getHeightNeeded());
    EXPECT_TRUE(summary.getNewDestinationButtons().isEmpty());

    // Calling the handler directly switches the grouping at once, with no message loop to run. The
    // sections themselves change only with the rebuild.
    summary.buttonClicked(&summary.getSourcesButton());
    EXPECT_TRUE(summary.getSourcesButton().getToggleState());
    EXPECT_FALSE(summary.getDestinationsButton().getToggleState());
    summary.rebuild();
    ASSERT_EQ(summary.getSections().size(), 2);
    // Grouped by source, every source is titled with group and name.
    EXPECT_TRUE(rig.titles(summary).contains(grouped(rig.lfo)));
    EXPECT_TRUE(rig.titles(summary).contains(grouped(rig.global)));
    auto* lfoSection = summary.findSection(grouped(rig.lfo));
    EXPECT_EQ(rig.rows(*lfoSection), juce::StringArray(rig.dst1->name, rig.dst2->name));
    ASSERT_EQ(summary.getNewDestinationButtons().size(), 2);
    // Each source section reserves 60 units for its "+ New Destination" button.
    const int lfoIndex = summary.getSections().indexOf(lfoSection);
    // Buttons and sections run in parallel, so a section's index finds its button. The button's
    // component ID carries the port of the source it would arm.
    auto* button = summary.getNewDestinationButtons()[lfoIndex];
    EXPECT_EQ(button->getButtonText(), "+ New Destination");
    EXPECT_EQ(button->getComponentID(), juce::String(rig.lfo->port));
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(lfoSection->getHeight(), lfoSection->getHeightNeeded() + 60);
    // The button starts 8 units above the end of the section's needed height and runs on into the
    // 60 reserved below it.
    EXPECT_EQ(button->getY(), lfoSection->getY() + lfoSection->getHeightNeeded() - 8);

    // Collapsing by the arrow hides the rows and the button.
    lfoSection->mouseDown(eventAt(*lfoSection, lfoSection->getArrowBounds().getCentre().toFloat()));
    EXPECT_TRUE(lfoSection->isCollapsed());
    EXPECT_EQ(lfoSection->getHeight(), 65 + 3);
    EXPECT_FALSE(button->isVisible());

    // Arming a source from its button.
    summary.buttonClicked(button);
    // The handler is called directly, so it doesn't matter that the button is hidden by now.
    // Arming only records the source as pending; no routing is made before a destination is
    // chosen.
    EXPECT_TRUE(rig.matrix->sourcePending.load());
    EXPECT_EQ(rig.matrix->pendingSource, rig.lfo->port);
    EXPECT_FALSE(rig.matrix->pendingSourceIsGlobal.load());

    rig.root.setSize(2048, 1209);
    summary.buttonClicked(&summary.getDestinationsButton());
    summary.rebuild();
    saveShot(summary, "mod_summary");
}

TEST(ModSummary, ClearDisabledRemovesRowsOnlyAfterTheAudioSideDrainedIt)
{
    ModRig rig;
    auto& summary = *rig.summary;
    summary.setVisible(true);
    rig.route(rig.dst1, rig.lfo);
    rig.route(rig.dst1, rig.global);
    rig.render();
    summary.rebuild();
    ASSERT_EQ(summary.getSections().size(), 1);
    auto* row = summary.getSections()[0]->getOptions()[0];
    // The source is read back from the row instead of assuming which of the two routings is listed
    // first, so the checks hold for either order.
    const int source = row->getComponentID().getIntValue();

    // The check box disables the routing; its row stays, unchecked.
    row->getCheckbox().setToggleState(false, juce::sendNotificationSync);
    EXPECT_TRUE(summary.optionClicked);
    rig.render();
    EXPECT_FALSE(rig.matrix->isSlotEnabled(rig.dst1->port, source));
    summary.rebuild();
    ASSERT_EQ(summary.getSections()[0]->getNumOptions(), 2);
    EXPECT_FALSE(summary.getSections()[0]->getOptions()[0]->isChecked());

    // Clearing is queued like routing, so the rebuild right after it must still find both rows.
    // Only the render below lets the next rebuild drop the disabled one.
    summary.buttonClicked(&summary.getClearDisabledButton());
    summary.rebuild(); // the command still waits in the ring
    ASSERT_EQ(summary.getSections().size(), 1);
    EXPECT_EQ(summary.getSections()[0]->getNumOptions(), 2);

    rig.render();
    summary.rebuild();
    ASSERT_EQ(summary.getSections().size(), 1);
    ASSERT_EQ(summary.getSections()[0]->getNumOptions(), 1);
    // The row left over must be the routing that was still enabled, not just any one of the two.
    EXPECT_NE(summary.getSections()[0]->getOptions()[0]->getComponentID().getIntValue(), source);
}

TEST(ModSummary, FocusedUnroutedSourceShowsOnlyItsNewDestinationButton)
{
    ModRig rig;
    auto& summary = *rig.summary;
    summary.setVisible(true);
    rig.route(rig.dst1, rig.lfo);
    rig.render();
    summary.rebuild();

    // Focusing switches to the grouping by source and gives this source a section although nothing
    // is routed from it. It comes first and open, with the routed LFO collapsed behind it, so only
    // its button shows.
    summary.focusOnSource(rig.envelope->port);
    EXPECT_FALSE(summary.isByDestination());
    summary.rebuild();
    ASSERT_EQ(summary.getSections().size(), 2);
    auto* focused = summary.getSections()[0];
    EXPECT_EQ(focused->getTitle(), grouped(rig.envelope));
    EXPECT_EQ(focused->getNumOptions(), 0);
    EXPECT_FALSE(focused->isCollapsed());
    EXPECT_TRUE(summary.getSections()[1]->isCollapsed());
    ASSERT_EQ(summary.getNewDestinationButtons().size(), 2);
    EXPECT_EQ(summary.getNewDestinationButtons()[0]->getComponentID(), juce::String(rig.envelope->port));
    EXPECT_TRUE(summary.getNewDestinationButtons()[0]->isVisible());
    EXPECT_FALSE(summary.getNewDestinationButtons()[1]->isVisible());
}

TEST(ModSummary, RowClicksSelectAndShowTheDetails)
{
    ModRig rig;
    auto& summary = *rig.summary;
    summary.setVisible(true);
    rig.route(rig.dst1, rig.lfo);
    rig.render();
    summary.rebuild();
    auto* row = summary.getSections()[0]->getOptions()[0];

    // A click on the text selects and opens the details for that slot; a second one closes them.
    auto onText = eventAt(row->getLabel(), { 100.0f, 20.0f });
    // The panel receives the event while its origin is the row's label, as with a listener on its
    // children; the origin is what tells a row from a button or the heading.
    summary.mouseDown(onText);
    summary.mouseUp(onText);
    EXPECT_TRUE(row->isSelected());
    EXPECT_EQ(rig.matrix->selectedDestination, rig.dst1->port);
    EXPECT_TRUE(rig.details->isVisible());
    EXPECT_EQ(rig.details->getCurrentSource(), rig.lfo->port);
    // The same press and release again toggles the row off, so the selection is undone by a
    // repeat, not only by a click elsewhere.
    summary.mouseDown(onText);
    summary.mouseUp(onText);
    EXPECT_FALSE(row->isSelected());
    EXPECT_FALSE(rig.details->isVisible());

    // A click elsewhere deselects; one on a text button leaves the selection alone.
    summary.mouseDown(onText);
    summary.mouseUp(onText);
    auto onButton = eventAt(summary.getSourcesButton(), { 5.0f, 5.0f });
    summary.mouseUp(onButton);
    EXPECT_TRUE(row->isSelected());
    auto elsewhere = eventAt(summary.getHeading(), { 5.0f, 5.0f });
    summary.mouseDown(elsewhere);
    summary.mouseUp(elsewhere);
    EXPECT_FALSE(row->isSelected());
    EXPECT_FALSE(rig.details->isVisible());
}

// Amounts typed into the value box read as parameter texts do, under the C locale and under the
// decimal-comma ones a host may set; the box's own text reads back as the value it shows.
TEST(ModDetails, TypedAmountsReadTheSameUnderEveryLocale)
{
    ModRig rig;
    rig.route(rig.dst1, rig.lfo);
    rig.render();
    // Set by hand, since no row of a panel is clicked here; edits in the details go to the slot of
    // this destination and the source shown.
    rig.matrix->selectedDestination = rig.dst1->port;
    SectionOptionMod row(juce::String(rig.lfo->port), rig.lfo->kind);
    rig.root.addAndMakeVisible(row);
    row.setBounds(0, 300, 340, 55);
    rig.details->showSource(&row, rig.lfo->port, rig.dst1->port);
    auto& d = *rig.details;
    auto& slider = d.getDirectAmountSlider();
    // The text isn't ASCII, which a juce::String made from a plain char pointer expects, so its
    // encoding is named.
    const juce::String plusMinus = juce::CharPointer_UTF8("\xc2\xb1");
    // One typed text: the mode and slider value it meets, and the value it must give. A refused
    // text gives back the value from before, hence 20 for "loud". The sign in bipolar mode comes
    // from the old value when the text has the plus-minus mark: -40 and a typed 30,5 give -30.5,
    // whereas an explicit "-25%" turns 40 into -25.
    struct Case
    {
        juce::String typed;
        bool bipolar;
        double before;
        double read;
    };
    const Case cases[] = {
        { "50.5%", false, 0.0, 50.5 },
        { "50,5 %", false, 0.0, 50.5 },
        { "-12.25", false, 0.0, -12.25 },
        { " 7 ", false, 0.0, 7.0 },
        { "1,500", false, 20.0, 20.0 }, // a thousands group or a decimal comma: refused
        { "loud", false, 20.0, 20.0 },
        { plusMinus + "30.00%", true, 40.0, 30.0 },
        { plusMinus + "30,5%", true, -40.0, -30.5 },
        { "-25%", true, 40.0, -25.0 },
        { juce::CharPointer_UTF8("12\u066b5%"), false, 0.0, 12.5 },
        { juce::CharPointer_UTF8("\uff11\uff12\uff0e5 %"), false, 0.0, 12.5 },
        { juce::CharPointer_UTF8("12\u00a0%"), false, 0.0, 12.0 },
        { "1 2", false, 20.0, 20.0 }, // digits grouped by a space: refused
        { "12% x", false, 20.0, 20.0 },
        { "12 dB", false, 20.0, 20.0 },
    };
    const auto check = [&] {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.typed);
            // The mode comes first because it decides how a text is read. The slider is then set
            // without notification, so the starting value is in place without counting as an edit.
            d.getBipolarToggle().setToggleState(c.bipolar, juce::sendNotificationSync);
            slider.setValue(c.before, juce::dontSendNotification);
            // Within a hundredth of the slider's step: a kept value is the one the slider snapped.
            EXPECT_NEAR(slider.getValueFromText(c.typed), c.read, 1e-4);
        }
        // The box's own texts, both ways round.
        for (const bool bipolar : { false, true })
            for (const double value : { -87.65, -0.5, 0.0, 12.34, 100.0 })
            {
                d.getBipolarToggle().setToggleState(bipolar, juce::sendNotificationSync);
                // The slider must hold the value first: bipolar texts drop the sign, so -87.65 is
                // shown by its size alone and reads back negative only because the slider is.
                slider.setValue(value, juce::dontSendNotification);
                EXPECT_NEAR(slider.getValueFromText(slider.getTextFromValue(value)), value, 1e-9) << value;
            }
    };
    check();
    {
        // The braces keep the two locales apart, so the Turkish run doesn't start inside the
        // German one.
        VELMORA_UNDER_COMMA_LOCALE(german);
        check();
    }
    VELMORA_UNDER_TURKISH_LOCALE(turkish);
    check();
}

TEST(ModDetails, AmountTextsAndStores)
{
    ModRig rig;
    rig.route(rig.dst1, rig.lfo);
    rig.render();
    rig.matrix->selectedDestination = rig.dst1->port;
    SectionOptionMod row(juce::String(rig.lfo->port), rig.lfo->kind);
    row.setText("LFO");
    rig.root.addAndMakeVisible(row);
    row.setBounds(0, 300, 340, 55);
    rig.details->showSource(&row, rig.lfo->port, rig.dst1->port);
    auto& d = *rig.details;
    ASSERT_TRUE(d.isVisible());
    EXPECT_TRUE(d.isBipolarRowVisible());
    // The stored unity amount shows as 100 %.
    EXPECT_NEAR(d.getDirectAmountSlider().getValue(), 100.0, 1e-4);
    EXPECT_EQ(d.getDirectAmountSlider().getTextFromValue(d.getDirectAmountSlider().getValue()), "100.00%");
    EXPECT_TRUE(d.getEnabledToggle().getToggleState());
    saveShot(d, "mod_details");

    auto& slider = d.getDirectAmountSlider();
    const juce::String plusMinus = juce::CharPointer_UTF8("\xc2\xb1");
    d.getBipolarToggle().setToggleState(true, juce::sendNotificationSync);
    // The mode is bit 0 of the slot's options and is stored at once, without a render, unlike the
    // enable switch below.
    EXPECT_EQ(rig.matrix->getSlot(rig.dst1->port, rig.lfo->port)->options.load() & 1, 1);
    EXPECT_EQ(slider.getTextFromValue(50.0), plusMinus + "50.00%");
    EXPECT_EQ(slider.getTextFromValue(-50.0), plusMinus + "50.00%");
    d.getBipolarToggle().setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(slider.getTextFromValue(50.0), "50.00%");
    EXPECT_EQ(slider.getTextFromValue(-50.0), "-50.00%");
    EXPECT_EQ(d.getControllerAmountSlider().getTextFromValue(12.5), "12.50%");
    // A tiny negative value must not show as "-0.00%".
    EXPECT_EQ(d.getControllerAmountSlider().getTextFromValue(-2.2e-6), "0.00%");

    struct Case
    {
        double value;
        int16_t stored;
    };
    // Slots keep amounts in hundredths of a percent as 16-bit integers: 12.5 becomes 1250, and a
    // full -100 becomes -10000, well within range. The synchronous notification has the store done
    // before the slot is read. The last case leaves -10000 behind, which the check with no
    // destination relies on.
    for (auto [value, stored] : { Case { -0.5, -50 }, Case { 12.5, 1250 }, Case { -12.34, -1234 }, Case { 0.01, 1 },
                                       Case { -100.0, -10000 } })
    {
        slider.setValue(value, juce::sendNotificationSync);
        EXPECT_EQ(rig.matrix->getSlot(rig.dst1->port, rig.lfo->port)->amount.load(), stored) << value;
    }
    // The function amount uses the same scale, 25 to 2500, but has its own field in the slot.
    d.getFunctionAmountSlider().setValue(25.0, juce::sendNotificationSync);
    EXPECT_EQ(rig.matrix->getSlot(rig.dst1->port, rig.lfo->port)->functionParameter.load(), 2500);

    // The enable switch goes through the command ring.
    d.getEnabledToggle().setToggleState(false, juce::sendNotificationSync);
    EXPECT_TRUE(rig.matrix->isSlotEnabled(rig.dst1->port, rig.lfo->port));
    rig.render();
    EXPECT_FALSE(rig.matrix->isSlotEnabled(rig.dst1->port, rig.lfo->port));

    // An envelope without the offset flag hides the Bi-polar row.
    if (rig.envelope != nullptr)
    {
        rig.details->showSource(&row, rig.envelope->port, rig.dst1->port);
        EXPECT_FALSE(d.isBipolarRowVisible());
    }
    // No selected destination: edits do nothing.
    rig.matrix->selectedDestination = -1;
    // With no destination there is no slot to write, so setting 33 must not store 3300; the slot
    // still holds the -10000 of the last case above.
    rig.details->showSource(&row, rig.lfo->port, -1);
    slider.setValue(33.0, juce::sendNotificationSync);
    EXPECT_EQ(rig.matrix->getSlot(rig.dst1->port, rig.lfo->port)->amount.load(), -10000);
    // A null row closes the details, so they are done with the local row before it leaves the
    // root.
    rig.details->showSource(nullptr, -1, -1);
    EXPECT_FALSE(d.isVisible());
    rig.root.removeChildComponent(&row);
}

TEST(ModSelect, ListsSourcesHidesGlobalForOutputDestinationsAndReloadsDetailsOncePerChange)
{
    ModRig rig;
    auto& selector = *rig.selector;
    selector.setVisible(true);
    EXPECT_EQ(rig.titles(selector),
              juce::StringArray("Global", "Controllers 1", "Controllers 2", "Control Voltage"));
    EXPECT_FALSE(selector.getViewport().isVisible());

    rig.matrix->selectedDestination = rig.dst1->port;
    rig.matrix->selectedDestinationName = rig.dst1->name;
    // The selector learns of a new destination by reading the matrix on refresh; setting the
    // fields above changes nothing on screen by itself. The list shows only once a destination is
    // selected.
    selector.refresh();
    EXPECT_TRUE(selector.getViewport().isVisible());
    EXPECT_TRUE(selector.findSection("Global")->isVisible());
    EXPECT_TRUE(selector.isRelayoutPending());

    // Ticking a source's check box routes it once the audio side ran.
    SectionOption* lfoRow = nullptr;
    // Rows are matched by component ID, the source's port, so the search doesn't depend on which
    // section lists the LFO or how it is named.
    for (auto* s : selector.getSections())
        for (auto* o : s->getOptions())
            if (o->getComponentID() == juce::String(rig.lfo->port))
                lfoRow = o;
    ASSERT_NE(lfoRow, nullptr);
    lfoRow->getCheckbox().setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(selector.optionClicked);
    rig.render();
    EXPECT_TRUE(rig.matrix->isSlotEnabled(rig.dst1->port, rig.lfo->port));

    // Details open on the row; each batch of matrix changes reloads them once.
    auto onText = eventAt(lfoRow->getLabel(), { 50.0f, 20.0f });
    selector.mouseDown(onText);
    selector.mouseUp(onText);
    ASSERT_TRUE(rig.details->isVisible());
    // Takes in the changes made so far, such as the LFO routing, so the count read next is a
    // baseline and the new routing alone accounts for one more reload.
    selector.refresh();
    const int reloads = rig.details->getReloadCount();
    rig.route(rig.dst1, rig.global);
    rig.render();
    selector.refresh();
    EXPECT_EQ(rig.details->getReloadCount(), reloads + 1);
    // Nothing changed in between, so repeated refreshes must leave the details alone; a reload
    // each time would rewrite its controls on every tick.
    selector.refresh();
    selector.refresh();
    EXPECT_EQ(rig.details->getReloadCount(), reloads + 1);
    EXPECT_TRUE(static_cast<SectionOptionMod*>(lfoRow)->isChecked());

    // A knob elsewhere deselects and hides the details.
    auto elsewhere = eventAt(selector.getTitleLabel(), { 5.0f, 5.0f });
    selector.mouseDown(elsewhere);
    selector.mouseUp(elsewhere);
    EXPECT_FALSE(lfoRow->isSelected());
    EXPECT_FALSE(rig.details->isVisible());

    // The image matches the panel's 353 by 1145 and isn't looked at; it takes the whole panel
    // through its painting with a destination selected.
    juce::Image shot(juce::Image::ARGB, 353, 1145, true);
    {
        juce::Graphics g(shot);
        selector.paintEntireComponent(g, true);
    }
    selector.resized();
    saveShot(selector, "mod_select");

    // Hiding Global must follow the destination both ways: gone for an output, back once a layer
    // destination is selected again.
    if (rig.output != nullptr)
    {
        rig.matrix->selectedDestination = rig.output->port;
        selector.refresh();
        EXPECT_FALSE(selector.findSection("Global")->isVisible());
        rig.matrix->selectedDestination = rig.dst2->port;
        selector.refresh();
        EXPECT_TRUE(selector.findSection("Global")->isVisible());
    }
}

TEST(ModSelect, RefreshWithNoDestinationLeavesRowsAlone)
{
    ModRig rig;
    // Index 1 is the first of the controller sections, after Global.
    auto* section = static_cast<SectionModSelect*>(rig.selector->getSections()[1]);
    ASSERT_GT(section->getNumOptions(), 0);
    auto* row = static_cast<SectionOptionMod*>(section->getOptions()[0]);
    // An amount of 2 is beyond full scale and is held at 1.
    row->setModulation(true, true, 2.0f);
    EXPECT_FLOAT_EQ(row->getAmount(), 1.0f);
    // With -1 there is no destination to read slots for, so the row keeps the check set by hand
    // above, although the matrix has no such routing.
    section->refreshOptions(-1, true);
    EXPECT_TRUE(row->isChecked());
    EXPECT_EQ(section->findOption(row->getText()), row);
    EXPECT_EQ(section->findOption("no such source"), nullptr);
}
} // namespace velmora::test
