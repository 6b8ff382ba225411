// The quick-help panel and its texts: every id's title and section, the help label's height per
// section, requests while hidden, and an offscreen picture.

#include "editor/quick_help_texts.h"
#include "editor/section_panel_quick_help.h"
#include "processor/processor_fixture.h"

namespace velmora::test
{
namespace
{
// Transcribed from the product's list of controls, independently of the texts' source.
struct HelpRow
{
    // Index into kSectionTitles, and the value getCurrentSectionId() has to return for this row.
    int section;
    const char* title;
};
// The position in this table is the help id: entry 17 is OSC 1 LEVEL in section 5, entry 59 is
// DELAY TIME in section 16. A row inserted in the middle shifts the ids after it, and with them
// the literal ids in the tests below. Titles repeat between sections, so a title alone does not
// identify a row.
const HelpRow kHelpRows[] = {
    { 0, "" }, { 1, "NOISE COLOR" }, { 2, "LEGATO MODE" }, { 2, "DUAL OSC SPREAD" }, { 2, "ACCENT" },
    { 3, "FREQUENCY" }, { 3, "OSC 2 DETUNE" }, { 3, "GLIDE" }, { 3, "OSC 2 OCTAVE" }, { 3, "HARD SYNC" },
    { 3, "KEY RESET" }, { 3, "OSC 2 PHASE" }, { 3, "WAVESHAPE" }, { 3, "DUTY CYCLE" }, { 4, "PHASE" },
    { 4, "WAVESHAPE" }, { 4, "FREQ OFFSET" }, { 5, "OSC 1 LEVEL" }, { 5, "OSC 2 LEVEL" }, { 5, "NOISE LEVEL" },
    { 5, "SUB LEVEL" }, { 6, "CUTOFF" }, { 6, "RESONANCE" }, { 6, "EG AMOUNT" }, { 7, "CUTOFF" },
    { 7, "RESONANCE" }, { 7, "EG AMOUNT" }, { 8, "CUTOFF" }, { 8, "RESONANCE" }, { 8, "EG AMOUNT" },
    { 8, "FILTER MODE" }, { 9, "ORDER" }, { 9, "OSC CROSSOVER" }, { 9, "ON/OFF" }, { 10, "RATE" },
    { 10, "SYNC" }, { 10, "KB RESET" }, { 10, "WAVESHAPE" }, { 10, "PHASE" }, { 11, "ATTACK" },
    { 11, "DECAY" }, { 11, "SUSTAIN" }, { 11, "RELEASE" }, { 12, "ATTACK" }, { 12, "DECAY" },
    { 12, "SUSTAIN" }, { 12, "RELEASE" }, { 13, "DELAY" }, { 13, "ATTACK" }, { 13, "HOLD" },
    { 13, "DECAY" }, { 13, "SUSTAIN" }, { 13, "RELEASE" }, { 14, "RATE" }, { 14, "SYNC" },
    { 14, "SLEW" }, { 14, "MODE" }, { 15, "SATURATION" }, { 15, "SATURATION TYPE" }, { 16, "DELAY TIME" },
    { 16, "DELAY FEEDBACK" }, { 16, "DELAY HPF" }, { 16, "DELAY MIX" }, { 16, "DELAY STEREO" }, { 16, "SYNC" },
    { 17, "CHORUS RATE" }, { 17, "CHORUS DEPTH" }, { 17, "CHORUS HPF" }, { 17, "CHORUS MIX" },
    { 17, "CHORUS EXPAND" }, { 17, "SYNC" }, { 18, "SYNTH 1 LEVEL" }, { 18, "SYNTH 2 LEVEL" },
    { 18, "SYNTH 1 PAN" }, { 18, "SYNTH 2 PAN" }, { 18, "MUTE 1" }, { 18, "MUTE 2" }, { 18, "VOLUME" },
    { 19, "ATTACK" }, { 19, "RATIO" }, { 19, "THRESHOLD" }, { 19, "MIX" }, { 19, "FET" }, { 19, "COMPRESSOR" },
    { 20, "METER TYPES" },
};
// Indexed by section number, 0 to 20, so the order has to match the numbers in kHelpRows. Entry 0
// stands for the prompt.
const char* const kSectionTitles[] = {
    "", "ABOUT NOISE", "ABOUT VOICING", "ABOUT DUAL OSCILLATOR", "ABOUT SUB OSC", "ABOUT MIXER",
    "ABOUT LOW PASS FILTER", "ABOUT HIGH PASS FILTER", "ABOUT SUB FILTER", "ABOUT FILTERS", "ABOUT LFO",
    "ABOUT FILTER ENVELOPE", "ABOUT AMP ENVELOPE", "ABOUT MOD ENVELOPE", "ABOUT RANDOM", "ABOUT SATURATION",
    "ABOUT DELAY", "ABOUT CHORUS", "ABOUT SUMMING", "ABOUT COMPRESSOR", "ABOUT METERS",
};

// Gives back the whole string when it has no line break.
juce::String firstLine(const juce::String& s) { return s.upToFirstOccurrenceOf("\n", false, false); }

// Leaves the panel hidden, so that a test decides when it is shown.
struct QuickHelpRig
{
    QuickHelpRig()
    {
        initialiseJuce();
        // The rectangles expected below depend on this size: 96 above the help label, 945 shared
        // by the two labels, 52 between them and 52 at the bottom make 1145.
        panel.setBounds(1659, 64, 388, 1145);
    }
    SectionPanelQuickHelp panel { nullptr };
};
} // namespace

TEST(QuickHelp, EveryIdShowsItsTitleAndItsSection)
{
    static_assert(std::size(kHelpRows) == quick_help::kNumHelpIds);
    QuickHelpRig rig;
    rig.panel.setVisible(true);
    // Starts at 1 because id 0 is the prompt, which is checked at the end.
    for (int id = 1; id < quick_help::kNumHelpIds; ++id)
    {
        rig.panel.requestHelp(id);
        const auto help = rig.panel.getHelpLabel().getText();
        EXPECT_EQ(firstLine(help), kHelpRows[id].title) << id;
        EXPECT_TRUE(help.fromFirstOccurrenceOf("\n", false, false).startsWith("\n")) << id; // blank line
        // The search gives an empty string when there is no blank line, so a text that is nothing
        // but a title fails here too.
        EXPECT_GT(help.fromFirstOccurrenceOf("\n\n", false, false).trim().length(), 10) << id;
        EXPECT_EQ(rig.panel.getCurrentSectionId(), kHelpRows[id].section) << id;
        EXPECT_EQ(firstLine(rig.panel.getSectionLabel().getText()), kSectionTitles[kHelpRows[id].section]) << id;
        EXPECT_TRUE(rig.panel.getSectionLabel().isVisible()) << id;
    }
    // The same stage of the two envelopes: one text, told apart by the section.
    for (auto [a, b] : { std::pair { 39, 48 }, { 40, 50 }, { 41, 51 }, { 42, 52 } })
    {
        // Compares the characters, not the addresses. The ids of a pair lie 9 apart for the attack
        // and 10 apart after it, because id 49 is HOLD, a stage that section 11 does not have.
        EXPECT_STREQ(quick_help::helpTexts[(size_t) a], quick_help::helpTexts[(size_t) b]);
        EXPECT_NE(quick_help::sectionOfHelp[(size_t) a], quick_help::sectionOfHelp[(size_t) b]);
    }
    // The text has to be read as UTF-8 for the two characters outside ASCII to come out as single
    // characters.
    const auto meters = juce::String(juce::CharPointer_UTF8(quick_help::helpTexts[84]));
    EXPECT_TRUE(meters.containsChar(0x00d8));
    EXPECT_TRUE(meters.containsChar(0x2013));

    rig.panel.requestHelp(0);
    EXPECT_EQ(rig.panel.getHelpLabel().getText(), "Please click on a control for quick help.\n");
    EXPECT_FALSE(rig.panel.getSectionLabel().isVisible());
}

TEST(QuickHelp, HelpLabelHeightFollowsTheSection)
{
    QuickHelpRig rig;
    rig.panel.setVisible(true);
    // Ids 17 and 20 are both in section 5 and expect the same height although their texts differ.
    struct Case { int id; int height; };
    // 945 units of free height times the section's share.
    for (auto c : { Case { 0, 623 }, Case { 17, 340 }, Case { 20, 340 }, Case { 39, 314 }, Case { 84, 784 }, Case { 1, 680 } })
    {
        rig.panel.requestHelp(c.id);
        const auto help = rig.panel.getHelpLabel().getBounds();
        EXPECT_EQ(help, juce::Rectangle<int>(26, 96, 336, c.height)) << c.id;
        // The section label takes what the help label leaves. For id 17 it starts at 340 + 148 =
        // 488 and is 945 - 340 = 605 high, so it ends at 1093 whatever the share.
        EXPECT_EQ(rig.panel.getSectionLabel().getBounds(), juce::Rectangle<int>(26, c.height + 148, 336, 945 - c.height)) << c.id;
    }
    // An unknown id changes neither texts nor layout share.
    rig.panel.requestHelp(17);
    // Taken after id 17 is set again, since the loop above ended on id 1.
    const auto text = rig.panel.getHelpLabel().getText();
    // 85 is the first id past the end of the table.
    for (int bad : { 85, 1000, -1 })
    {
        rig.panel.requestHelp(bad);
        EXPECT_EQ(rig.panel.getHelpLabel().getText(), text);
        EXPECT_EQ(rig.panel.getHelpLabel().getHeight(), 340);
        EXPECT_EQ(rig.panel.getCurrentSectionId(), 5);
    }
}

TEST(QuickHelp, RequestsWhileHiddenAndRepeatedRequests)
{
    QuickHelpRig rig;
    // A request made while hidden is kept but not applied: the current id stays 0 until the panel
    // is shown.
    rig.panel.requestHelp(21);
    rig.panel.requestHelp(59); // only the last one counts
    EXPECT_EQ(rig.panel.getCurrentHelpId(), 0);
    rig.panel.setVisible(true);
    EXPECT_EQ(rig.panel.getCurrentHelpId(), 59);
    EXPECT_EQ(firstLine(rig.panel.getHelpLabel().getText()), "DELAY TIME");

    // Asking for the id already shown must not lay the panel out again, which the unchanged count
    // proves.
    const int layouts = rig.panel.getLayoutCount();
    rig.panel.requestHelp(59);
    EXPECT_EQ(rig.panel.getLayoutCount(), layouts);

    // Hiding goes back to the prompt.
    rig.panel.setVisible(false);
    EXPECT_EQ(rig.panel.getCurrentHelpId(), 0);
    EXPECT_FALSE(rig.panel.getSectionLabel().isVisible());
    // Showing the panel again does not bring id 59 back, so the kept request is used up once it
    // has been applied.
    rig.panel.setVisible(true);
    EXPECT_EQ(rig.panel.getCurrentHelpId(), 0);
}

TEST(QuickHelp, Pictures)
{
    QuickHelpRig rig;
    rig.panel.setVisible(true);
    juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile("panel-shots");
    folder.createDirectory();
    // The prompt and one control from each of four sections with different texts. Nothing is
    // compared; the pictures are for looking at.
    for (int id : { 0, 2, 17, 39, 84 })
    {
        rig.panel.requestHelp(id);
        auto image = rig.panel.createComponentSnapshot(rig.panel.getLocalBounds());
        auto file = folder.getChildFile("quick-help-" + juce::String(id) + ".png");
        // A FileOutputStream appends to an existing file, so a picture left by an earlier run
        // would stay in front of the new one.
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
}
} // namespace velmora::test
