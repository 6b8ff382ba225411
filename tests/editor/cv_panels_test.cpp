// The CV routing overlay and its lists inside a real editor, against the processor's own CV link:
// choosing rows routes outputs and inputs, two processors of this test process find each other
// on the shared segment, a dragged press chooses nothing, the buttons name their sources, and
// the lists open where and as tall as they should. Also draws the overlay to
// <build>/cv-shots/*.png for looking at.

#include "pages_fixture.h"
#include "editor/welcome_component.h"

#include "cvlink/shared_memory.h"
#include "editor/cv_panels.h"
#include "editor/top_cv_panel.h"
#include "nodes/noise.h"
#include "mouse_events.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace velmora::test
{
namespace
{
struct CVRig
{
    CVRig()
    {
        editor.setSize(1024, 605);
        editor.setVisible(true);
        editor.getWelcome().setVisible(false);
        editor.toggleCvSettings();
        render();
    }

    // A block of audio after the processor's publish timer: the link writes this instance's
    // entry with its output names (it is then live as a peer).
    void render()
    {
        link().setPublishFlag();
        renderBlocks(*rig.processor, 1, 256, 2);
    }

    CVLink& link() { return *rig.processor->getCVLink(); }
    int64_t id() { return link().getSharedMemory()->getInstanceId(); }

    CVSectionOption* row(CVSectionPanel& list, const juce::String& text)
    {
        for (auto* r : list.getRows())
            if (r->getText() == text)
                return r;
        return nullptr;
    }

    // Clicks a row's check box the way the mouse does (the click arrives as a message).
    void clickRow(CVSectionOption* r)
    {
        ASSERT_NE(r, nullptr);
        r->getCheckbox().triggerClick();
        runMessages(20);
    }

    EditorRig rig;
    VelmoraEditor& editor = *rig.editor;
    SettingsPanelCV& overlay = editor.getCvSettingsPanel();
};

void writeShot(juce::Component& c, const juce::String& name)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("cv-shots");
    folder.createDirectory();
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}
} // namespace

TEST(CVOutputList, EachRowRoutesItsModulatorAndNoneSwitchesTheOutputOff)
{
    CVRig cv;
    struct Case
    {
        int output;
        const char* text;
        int source;
        bool enabled;
    };
    // "None" last, after the output was routed, so that it has something to undo.
    const Case cases[] = {
        { 0, "Synth 1 LFO 1", 1, true },     { 0, "Synth 1 Env Mod", 6, true },
        { 3, "Synth 2 LFO 1", 9, true },     { 7, "Synth 2 Random 2", 16, true },
        { 7, "None", 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        cv.overlay.buttonClicked(&cv.overlay.getOutputButton(c.output));
        auto& list = cv.overlay.getOutputList();
        ASSERT_TRUE(list.isVisible());
        EXPECT_EQ(list.getCurrentIndex(), c.output);
        EXPECT_EQ(list.getRows().size(), 17);
        cv.clickRow(cv.row(list, c.text));

        const CVOutputSlot& slot = *cv.link().getOutputSlot(c.output);
        EXPECT_EQ(slot.source.load(), c.source);
        EXPECT_EQ(slot.enabled.load(), c.enabled);
        EXPECT_FALSE(list.isVisible());
        EXPECT_EQ(cv.overlay.getOutputButton(c.output).getButtonText(), c.enabled ? c.text : "None");

        // Reopened, the list ticks exactly the routed row.
        cv.overlay.buttonClicked(&cv.overlay.getOutputButton(c.output));
        for (auto* r : list.getRows())
            EXPECT_EQ(r->getCheckbox().getToggleState(), r->getText() == c.text) << r->getText();
        cv.overlay.buttonClicked(&cv.overlay.getOutputButton(c.output));
        EXPECT_FALSE(list.isVisible());
    }
}

TEST(CVInputList, TwoProcessorsSeeEachOtherAndRouteBetweenThemselves)
{
    CVRig a;
    CVRig b;
    a.render();
    b.render();

    // b publishes Synth 1 LFO 2 on its third output.
    b.overlay.buttonClicked(&b.overlay.getOutputButton(2));
    b.clickRow(b.row(b.overlay.getOutputList(), "Synth 1 LFO 2"));
    b.render();
    a.render();

    a.overlay.buttonClicked(&a.overlay.getInputButton(4));
    auto& list = a.overlay.getInputList();
    ASSERT_TRUE(list.isVisible());
    const juce::String peerTitle = "Tyrn (" + juce::String(idToLabel(b.id())) + ")";
    const juce::String ownTitle = "Tyrn (" + juce::String(idToLabel(a.id())) + ")";
    auto* peer = dynamic_cast<CVSection*>(list.findSection(peerTitle));
    auto* own = dynamic_cast<CVSection*>(list.findSection(ownTitle));
    ASSERT_NE(peer, nullptr) << "peer section missing";
    juce::StringArray titles;
    for (auto* s : list.getSections())
        titles.add(s->getTitle());
    ASSERT_NE(own, nullptr) << "own section missing: " << ownTitle << " among " << titles.joinIntoString("|") << " a " << a.id() << " b " << b.id();
    EXPECT_EQ(list.getSections()[0]->getTitle(), "");
    EXPECT_EQ(list.getSections()[0]->getOptions()[0]->getText(), "None");
    ASSERT_EQ(peer->getNumOptions(), 8);
    EXPECT_EQ(peer->getSourceId(), b.id());
    EXPECT_EQ(peer->getOptions()[0]->getText(), "CV1");
    EXPECT_EQ(peer->getOptions()[2]->getText(), "CV3: S1 LFO2");

    // The same view from b's side.
    b.overlay.buttonClicked(&b.overlay.getInputButton(0));
    EXPECT_NE(b.overlay.getInputList().findSection(ownTitle), nullptr);
    b.overlay.buttonClicked(&b.overlay.getInputButton(0));

    // Choosing b's third output routes a's fifth input to it; the button names it.
    a.clickRow(dynamic_cast<CVSectionOption*>(peer->getOptions()[2]));
    const CVInputRouting& routing = *a.link().getInputRouting(4);
    EXPECT_EQ(routing.sourceId.load(), b.id());
    EXPECT_EQ(routing.sourceOutput.load(), 2);
    EXPECT_TRUE(routing.enabled.load());
    EXPECT_FALSE(list.isVisible());
    EXPECT_EQ(a.overlay.getInputButton(4).getButtonText(), "CV3: S1 LFO2");

    // Reopened, that row alone is ticked; "None" then switches the input off.
    a.overlay.buttonClicked(&a.overlay.getInputButton(4));
    peer = dynamic_cast<CVSection*>(list.findSection(peerTitle)); // rebuilt on opening
    ASSERT_NE(peer, nullptr);
    for (auto* r : list.getRows())
        EXPECT_EQ(r->getCheckbox().getToggleState(), r == peer->getOptions()[2]) << r->getText();
    a.clickRow(a.row(list, "None"));
    EXPECT_EQ(routing.sourceId.load(), 0);
    EXPECT_FALSE(routing.enabled.load());
    EXPECT_EQ(a.overlay.getInputButton(4).getButtonText(), "None");
}

TEST(CVLists, ADraggedPressChoosesNothingAndAPlainPressChoosesTheRowUnderIt)
{
    for (const bool drag : { true, false })
    {
        SCOPED_TRACE(drag ? "dragged" : "plain");
        CVRig cv;
        auto& list = cv.overlay.getOutputList();
        cv.overlay.buttonClicked(&cv.overlay.getOutputButton(0));
        ASSERT_TRUE(list.isVisible());
        auto* r = cv.row(list, "Synth 1 LFO 2");
        ASSERT_NE(r, nullptr);
        const auto centre = r->getLocalBounds().getCentre().toFloat();

        list.mouseDown(eventAt(*r, centre));
        EXPECT_FALSE(list.isClosePending());
        if (drag)
        {
            list.mouseDrag(eventAt(*r, centre + juce::Point<float>(0.0f, 30.0f)));
            EXPECT_TRUE(list.wasDragged());
            EXPECT_FALSE(r->isEnabled()); // so that its check box ignores the release
        }
        list.mouseUp(eventAt(*r, centre));

        EXPECT_EQ(cv.link().getOutputSlot(0)->source.load(), drag ? 0 : 2);
        EXPECT_EQ(list.isVisible(), drag);
        EXPECT_TRUE(r->isEnabled());
    }
}

TEST(CVLists, APressOutsideTheListClosesItOnRelease)
{
    CVRig cv;
    auto& list = cv.overlay.getInputList();
    cv.overlay.buttonClicked(&cv.overlay.getInputButton(0));
    ASSERT_TRUE(list.isVisible());
    auto& elsewhere = cv.overlay.getClearButton();
    list.mouseDown(eventAt(elsewhere, { 5.0f, 5.0f }));
    EXPECT_TRUE(list.isClosePending());
    list.mouseUp(eventAt(elsewhere, { 5.0f, 5.0f }));
    EXPECT_FALSE(list.isVisible());
    EXPECT_EQ(cv.link().getInputRouting(0)->sourceId.load(), 0);
}

TEST(CVOverlay, InputButtonsNameTheirSources)
{
    CVRig cv;
    struct Case
    {
        int64_t source;
        int output;
        const char* text;
    };
    const Case cases[] = {
        { CVLink::kSourceDC, 0, "DC" },
        { CVLink::kSourceSideChainLeft, 0, "Side Chain Left" },
        { CVLink::kSourceSideChainRight, 0, "Side Chain Right" },
        { 0, 0, "None" },
        { 0x7edcba9876543210, 1, "None" }, // no live instance has this id
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        cv.link().requestRoutingChange(6, c.source, c.output);
        cv.link().applyPendingRoutingChanges();
        cv.overlay.refresh();
        EXPECT_EQ(cv.overlay.getInputButton(6).getButtonText(), c.text);

        // A routing no live entry offers ticks no row of the list.
        cv.overlay.buttonClicked(&cv.overlay.getInputButton(6));
        int ticked = 0;
        for (auto* r : cv.overlay.getInputList().getRows())
            ticked += r->getCheckbox().getToggleState() ? 1 : 0;
        EXPECT_EQ(ticked, c.source == 0 ? 1 : 0);
        cv.overlay.buttonClicked(&cv.overlay.getInputButton(6));
    }

    // The peer case: this instance's own second output, routed into its own first input.
    cv.link().setOutputSource(1, 5);
    cv.render();
    cv.link().requestRoutingChange(0, cv.id(), 1);
    cv.link().applyPendingRoutingChanges();
    cv.overlay.refresh();
    EXPECT_EQ(cv.overlay.getInputButton(0).getButtonText(), "CV2: S1 Env Amp");
}

// Another process shrinks the segment under the link: the overlay says the link is lost, its
// routed input names no source, and once the link joins a fresh segment both come back. The
// label is drawn again at the refresh after each change and at no other: not while nothing
// changed, and not while the overlay is hidden.
TEST(CVOverlay, ALostSegmentIsShownUntilTheLinkJoinsAFreshOne)
{
    // The name of this user's own that the link moves to is kept under the private home.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime != nullptr ? runtime : "";
    unsetenv("XDG_RUNTIME_DIR");
    CVRig cv;
    cv.link().setOutputSource(1, 5);
    cv.render();
    cv.link().requestRoutingChange(0, cv.id(), 1);
    cv.link().applyPendingRoutingChanges();
    cv.overlay.refresh();
    const juce::String label = "No. " + juce::String(cv.link().getSharedMemory()->getLabel());
    EXPECT_EQ(cv.overlay.instanceText(), label);
    ASSERT_EQ(cv.overlay.getInputButton(0).getButtonText(), "CV2: S1 Env Amp");
    const auto repaintsOver = [&cv](int refreshes) {
        const int before = cv.overlay.getInstanceTextRepaints();
        for (int i = 0; i < refreshes; ++i)
            cv.overlay.refresh();
        return cv.overlay.getInstanceTextRepaints() - before;
    };
    EXPECT_EQ(repaintsOver(30), 0) << "the label was drawn again with nothing changed";

    const std::string name = cv.link().getSharedMemory()->getName();
    const int fd = shm_open(name.c_str(), O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    cv.render(); // the audio thread meets the missing memory first
    ASSERT_TRUE(cv.link().getSharedMemory()->checkSegment());
    EXPECT_EQ(repaintsOver(1), 1) << "the lost link is drawn at the next refresh";
    EXPECT_EQ(cv.overlay.instanceText(), label + " (link lost)");
    EXPECT_EQ(cv.overlay.getInputButton(0).getButtonText(), "None");
    EXPECT_EQ(repaintsOver(30), 0);
    writeShot(cv.overlay, "link-lost");

    // Hidden, the overlay compares nothing; shown again it draws the label as it now is.
    cv.editor.toggleCvSettings();
    ASSERT_FALSE(cv.overlay.isVisible());
    cv.link().timerUpdate();
    cv.render();
    EXPECT_EQ(repaintsOver(30), 0) << "a hidden overlay asked for its label to be drawn";
    cv.editor.toggleCvSettings();
    ASSERT_TRUE(cv.overlay.isVisible());
    EXPECT_EQ(repaintsOver(1), 1) << "the fresh segment's label is drawn at the first refresh once shown";
    EXPECT_EQ(cv.overlay.instanceText(), label);
    EXPECT_EQ(cv.overlay.getInputButton(0).getButtonText(), "CV2: S1 Env Amp");
    EXPECT_EQ(repaintsOver(30), 0);
    shm_unlink(name.c_str());
    if (!savedRuntime.empty())
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

TEST(CVOverlay, OutputButtonTextsFollowSourceAndEnabledFlag)
{
    struct Case
    {
        int source;
        bool enabled;
        const char* text;
    };
    const Case cases[] = {
        { 0, true, "None" },       { 3, false, "None" },       { 1, true, "Synth 1 LFO 1" },
        { 8, true, "Synth 1 Random 2" }, { 16, true, "Synth 2 Random 2" }, { 99, true, "Synth 2 Random 2" },
        { -4, true, "None" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsPanelCV::outputSourceText(c.source, c.enabled), c.text) << c.source;
}

TEST(CVOverlay, ClearRoutingResetsEveryInputAndOutput)
{
    CVRig cv;
    for (const auto* b : { &cv.overlay.getInputButton(0), &cv.overlay.getOutputButton(0) })
        EXPECT_EQ(b->getButtonText(), "None");
    for (int i = 0; i < 8; ++i)
    {
        cv.link().requestRoutingChange(i, CVLink::kSourceDC, 0);
        cv.link().setOutputSource(i, i + 1);
    }
    cv.link().applyPendingRoutingChanges();
    cv.overlay.refresh();
    EXPECT_EQ(cv.overlay.getInputButton(7).getButtonText(), "DC");
    EXPECT_EQ(cv.overlay.getOutputButton(7).getButtonText(), "Synth 1 Random 2");

    cv.overlay.buttonClicked(&cv.overlay.getClearButton());
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(cv.link().getInputRouting(i)->sourceId.load(), 0);
        EXPECT_FALSE(cv.link().getInputRouting(i)->enabled.load());
        EXPECT_EQ(cv.link().getOutputSlot(i)->source.load(), 0);
        EXPECT_FALSE(cv.link().getOutputSlot(i)->enabled.load());
        EXPECT_EQ(cv.overlay.getInputButton(i).getButtonText(), "None");
        EXPECT_EQ(cv.overlay.getOutputButton(i).getButtonText(), "None");
    }
}

TEST(CVLists, ListsOpenUnderTheirButtonAndTheOutputListStopsAtTheOverlaysEdge)
{
    CVRig cv;
    ASSERT_EQ(cv.overlay.getHeight(), 1145);
    struct Case
    {
        bool input;
        int index;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        { true, 0, { 140, 169, 238, 312 } },
        { true, 7, { 140, 463, 238, 312 } },
        { false, 0, { 140, 591, 238, 312 } },
        { false, 6, { 140, 843, 238, 302 } },
        { false, 7, { 140, 885, 238, 260 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        auto& button = c.input ? cv.overlay.getInputButton(c.index) : cv.overlay.getOutputButton(c.index);
        CVSectionPanel& list = c.input ? static_cast<CVSectionPanel&>(cv.overlay.getInputList())
                                       : static_cast<CVSectionPanel&>(cv.overlay.getOutputList());
        cv.overlay.buttonClicked(&button);
        EXPECT_EQ(list.getBounds(), c.bounds);
        EXPECT_TRUE(button.hasFocusOutline());
        cv.overlay.buttonClicked(&button);
        EXPECT_FALSE(list.isVisible());
        cv.overlay.refresh();
        EXPECT_FALSE(button.hasFocusOutline());
    }

    // Seventeen one-row sections of 52 units; the viewport scrolls the part below 312.
    auto& out = cv.overlay.getOutputList();
    cv.overlay.buttonClicked(&cv.overlay.getOutputButton(0));
    EXPECT_EQ(out.getContent().getHeight(), 17 * 52);
    EXPECT_EQ(out.getViewport().getHeight(), 312);
    EXPECT_EQ(out.getSections()[16]->getY(), 16 * 52);
    EXPECT_EQ(out.getRows()[16]->getHeight(), 42);
}

TEST(CVLists, SectionHeightsFollowTitleRowsAndCollapse)
{
    CVRig cv;
    auto& list = cv.overlay.getInputList();
    struct Case
    {
        const char* title;
        int rows;
        bool collapsed;
        int height;
    };
    const Case cases[] = {
        { "", 1, false, 52 },       { "", 3, false, 136 },   { "Tyrn (ABCD)", 8, false, 388 },
        { "Tyrn (ABCD)", 8, true, 52 }, { "Tyrn (ABCD)", 0, false, 52 },
    };
    for (const auto& c : cases)
    {
        juce::StringArray texts;
        for (int i = 0; i < c.rows; ++i)
            texts.add("CV" + juce::String(i + 1));
        SectionCVIn section(&list, &cv.link(), c.title, texts, 0, 12345);
        section.setCollapsed(c.collapsed);
        EXPECT_EQ(section.getHeightNeeded(), c.height) << c.title << " " << c.rows;
        section.setBounds(0, 0, 238, c.height);
        if (c.rows > 0 && !c.collapsed)
        {
            EXPECT_EQ(section.getOptions().getLast()->getBottom(), c.height - 10);
        }
    }
}

TEST(CVLists, ASecondButtonMovesTheListAndTakesTheMark)
{
    CVRig cv;
    auto& list = cv.overlay.getInputList();
    cv.overlay.buttonClicked(&cv.overlay.getInputButton(1));
    ASSERT_TRUE(list.isVisible());
    cv.overlay.buttonClicked(&cv.overlay.getInputButton(3));
    EXPECT_TRUE(list.isVisible());
    EXPECT_EQ(list.getCurrentIndex(), 3);
    EXPECT_EQ(list.getY(), cv.overlay.getInputButton(3).getBottom() + 6);
    EXPECT_FALSE(cv.overlay.getInputButton(1).hasFocusOutline());
    EXPECT_TRUE(cv.overlay.getInputButton(3).hasFocusOutline());

    // Hiding the overlay closes the list and drops the mark.
    cv.editor.toggleCvSettings();
    EXPECT_FALSE(list.isVisible());
    EXPECT_FALSE(cv.overlay.getInputButton(3).hasFocusOutline());
}

TEST(CVShots, OverlayWithEachListOpen)
{
    CVRig cv;
    cv.link().requestRoutingChange(2, CVLink::kSourceSideChainRight, 0);
    cv.link().applyPendingRoutingChanges();
    cv.link().setOutputSource(1, 12);
    cv.render();
    cv.overlay.refresh();
    writeShot(cv.overlay, "overlay");
    cv.overlay.buttonClicked(&cv.overlay.getInputButton(1));
    writeShot(cv.overlay, "overlay-input-list");
    cv.overlay.buttonClicked(&cv.overlay.getOutputButton(7));
    writeShot(cv.overlay, "overlay-output-list");
}

// The strip of eight lamps across the top: a lamp shows only while its input is routed, its
// brightness is the magnitude of what the input feeds the graph, and resizing leaves the lamps
// where the layout puts them.
TEST(TopCvStrip, LampsFollowRoutingAndSignalAndKeepTheirPlaces)
{
    EditorRig rig;
    VelmoraEditor& editor = *rig.editor;
    editor.setSize(1024, 605);
    editor.setVisible(true);
    TopCvPanel& strip = editor.getTopCvPanel();
    strip.setVisible(true);
    VelmoraProcessor& processor = *rig.processor;
    CVLink& link = *processor.getCVLink();

    strip.refresh();
    for (int i = 0; i < TopCvPanel::kLamps; ++i)
        EXPECT_FALSE(strip.getLamp(i).isVisible()) << "nothing routed, yet lamp " << i << " shows";

    // What CV input i feeds the graph: the first frame of its CV node's output port.
    const auto feed = [&](int input, float value) {
        auto* cv = dynamic_cast<CVNode*>(processor.getGraph().getCvBlocks()[static_cast<size_t>(input)]->cv);
        ASSERT_NE(cv, nullptr);
        auto* port = processor.getGraph().getPort(cv->firstPort + CVNode::out);
        reinterpret_cast<float*>(port->getBuffer())[0] = value;
    };
    struct Case
    {
        float signal;
        float level;
    };
    for (const Case c : { Case { -0.5f, 0.5f }, Case { 0.25f, 0.25f }, Case { 3.0f, 1.0f }, Case { -7.0f, 1.0f } })
    {
        link.getInputRouting(2)->enabled.store(true);
        feed(2, c.signal);
        strip.refresh();
        for (int i = 0; i < TopCvPanel::kLamps; ++i)
            EXPECT_EQ(strip.getLamp(i).isVisible(), i == 2) << "lamp " << i;
        EXPECT_FLOAT_EQ(strip.getLamp(2).getLevel(), c.level) << "signal " << c.signal;
    }
    link.getInputRouting(2)->enabled.store(false);
    strip.refresh();
    EXPECT_FALSE(strip.getLamp(2).isVisible());

    for (const auto size : { juce::Rectangle<int>(0, 0, 2048, 131), juce::Rectangle<int>(0, 0, 700, 60) })
    {
        strip.setBounds(size);
        for (int i = 0; i < TopCvPanel::kLamps; ++i)
            EXPECT_EQ(strip.getLamp(i).getBounds(), juce::Rectangle<int>(672 + 108 * i, 0, 73, 131)) << "lamp " << i;
    }
}
} // namespace velmora::test
