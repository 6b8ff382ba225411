// Bringing documents of earlier versions up to the current format.

#include "state_fixture.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// The tests build small ValueTrees in memory and hand them to upgradeStateTree, which changes the
// tree it is given. The processor matters as well: the version-4 step leaves its mark on it, not
// just on the tree.
class Upgrade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = freshProcessor(0);
    }

    // A negative version leaves the property out altogether. Parameters become PARAM children in
    // the order given, and a repeated id gives two children.
    static juce::ValueTree document(int version, std::initializer_list<std::pair<const char*, juce::var>> params)
    {
        juce::ValueTree tree("Tyrn");
        if (version >= 0)
            tree.setProperty("version", version, nullptr);
        for (const auto& [id, value] : params)
        {
            juce::ValueTree child("PARAM");
            child.setProperty("id", id, nullptr);
            // A void var makes a child that has an id but no value, which is how a test describes
            // an incomplete parameter.
            if (!value.isVoid())
                child.setProperty("value", value, nullptr);
            tree.appendChild(child, nullptr);
        }
        return tree;
    }

    // Reads the first child with this id. If there is none, the lookup gives an invalid tree and
    // the result is 0, so a missing parameter looks the same as one stored as zero.
    static float valueOf(const juce::ValueTree& tree, const char* id)
    {
        return static_cast<float>(static_cast<double>(tree.getChildWithProperty("id", id).getProperty("value")));
    }

    std::unique_ptr<VelmoraProcessor> p;
};
} // namespace

TEST_F(Upgrade, CutoffsMoveSixNotesDownOnTheirScales)
{
    // The filter cutoffs drop by a constant 0.0486016 (0.5 becomes 0.4513984) and stop at 0. The
    // sub cutoffs are rescaled too: the expected values lie on a line of slope about 1.1202 and
    // offset about -0.1315, so 0.5 gives 0.4286 while 0.0 would fall below zero and is held at 0.
    const struct
    {
        double in;
        float cutoff;
        float sub;
    } cases[] = {
        { 0.0, 0.0f, 0.0f },
        { 0.25, 0.2013983f, 0.1485864f },
        { 0.5, 0.4513984f, 0.4286325f },
        { 0.75, 0.7013984f, 0.7086787f },
        { 1.0, 0.9513984f, 0.9887249f },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree tree = document(2, { { "synth1LowPassCutoff", c.in }, { "synth2HighPassCutoff", c.in },
                                             { "synth1SubCutoff", c.in }, { "synth2SubCutoff", c.in } });
        p->upgradeStateTree(tree);
        EXPECT_NEAR(valueOf(tree, "synth1LowPassCutoff"), c.cutoff, 2e-6f) << c.in;
        EXPECT_NEAR(valueOf(tree, "synth2HighPassCutoff"), c.cutoff, 2e-6f) << c.in;
        EXPECT_NEAR(valueOf(tree, "synth1SubCutoff"), c.sub, 2e-6f) << c.in;
        EXPECT_NEAR(valueOf(tree, "synth2SubCutoff"), c.sub, 2e-6f) << c.in;
    }
}

TEST_F(Upgrade, HighPassResonanceAndLfoPhases)
{
    juce::ValueTree tree = document(1, {
                                           { "synth1HighPassRes", 0.9 },
                                           { "synth2HighPassRes", 0.5 },
                                           { "synth1Lfo1Phase", 0.9 },
                                           { "synth1Lfo1Wave", 1 },
                                           { "synth1Lfo2Phase", 0.3 },
                                           { "synth1Lfo2Wave", 2 },
                                           { "synth2Lfo1Phase", 0.4 },
                                           { "synth2Lfo1Wave", 4 },
                                           { "synth2Lfo2Phase", 0.6 }, // no wave value
                                           { "synth2Lfo2Wave", juce::var() },
                                       });
    p->upgradeStateTree(tree);
    EXPECT_NEAR(valueOf(tree, "synth1HighPassRes"), 0.74f, 1e-6f);
    EXPECT_NEAR(valueOf(tree, "synth2HighPassRes"), 0.5f, 1e-6f);
    EXPECT_NEAR(valueOf(tree, "synth1Lfo1Phase"), 0.15f, 1e-6f);
    EXPECT_NEAR(valueOf(tree, "synth1Lfo2Phase"), 0.8f, 1e-6f);
    EXPECT_NEAR(valueOf(tree, "synth2Lfo1Phase"), 0.4f, 1e-6f);
    EXPECT_NEAR(valueOf(tree, "synth2Lfo2Phase"), 0.6f, 1e-6f);
}

TEST_F(Upgrade, SampleAndHoldSlotsGetTheNewRateScale)
{
    // source 1, destination 2, amount 10000, controller amount 0, function parameter a,
    // controller -1, function f, options 0; little-endian 16-bit fields.
    const auto slot = [](int a, int f) {
        juce::String s;
        for (const int v : { 1, 2, 10000, 0, a, -1, f, 0 })
        {
            // The detour through 16 bits turns -1 into 0xffff instead of a longer pattern. The low
            // byte is written first, so 10000, which is 0x2710, becomes "1027"; the padding keeps
            // each field at four digits and each slot at 32.
            const auto u = static_cast<juce::uint16>(static_cast<juce::int16>(v));
            s += juce::String::toHexString(static_cast<int>(u & 0xff)).paddedLeft('0', 2);
            s += juce::String::toHexString(static_cast<int>(u >> 8)).paddedLeft('0', 2);
        }
        return s;
    };
    // The pairs fit (11000 - |in|) / 10 rounded down: 5000 and -5000 both give 600, 10000 gives
    // 100 and 1 gives 1099. Zero is the exception and stays 0 instead of becoming 1100.
    const struct
    {
        int in;
        int out;
    } cases[] = { { 5000, 600 }, { -5000, 600 }, { 10000, 100 }, { 1, 1099 }, { 0, 0 } };
    for (const auto& c : cases)
    {
        juce::ValueTree tree = document(5, {});
        // Only the slot with function 11 may change; the one with function 8 keeps its amount. The
        // three digits at the end are too few for a slot and must be gone afterwards.
        tree.setProperty("activeMods", slot(c.in, 11) + slot(c.in, 8) + "abc", nullptr);
        tree.setProperty("storedMods", slot(c.in, 11), nullptr);
        // Copying a ValueTree object only shares its data, so without createCopy this snapshot
        // would change along with the tree.
        const juce::ValueTree before = tree.createCopy();
        p->upgradeStateTree(tree);
        EXPECT_EQ(tree.getProperty("activeMods").toString(), slot(c.out, 11) + slot(c.in, 8)) << c.in;
        EXPECT_EQ(tree.getProperty("storedMods").toString(), slot(c.out, 11)) << c.in;
        // Only the slot texts change in a version-5 document.
        EXPECT_EQ(tree.getNumChildren(), before.getNumChildren());
        // Neither tree was given this property, so the comparison shows that the upgrade of a
        // version-5 document doesn't add it.
        EXPECT_EQ(tree.getProperty("keyboardScrollerPos"), before.getProperty("keyboardScrollerPos"));
    }
    // Both the cutoff and the function 11 slot would be converted in an older document. At version
    // 6 the whole tree must come through equal, or saving and loading again would shift the values
    // each time.
    juce::ValueTree current = document(6, { { "synth1LowPassCutoff", 0.25 } });
    current.setProperty("activeMods", slot(5000, 11), nullptr);
    const juce::ValueTree untouched = current.createCopy();
    p->upgradeStateTree(current);
    EXPECT_TRUE(current.isEquivalentTo(untouched));
}

TEST_F(Upgrade, VersionFourMovesLegacyAttributesIntoParameters)
{
    juce::ValueTree tree = document(4, { { "syn_hold_t", 0.0 } });
    tree.setProperty("keyboardScrollerPos", 0.9, nullptr);
    tree.setProperty("keyboardScrollerWidth", 120.0, nullptr);
    tree.setProperty("keyboardCorrection", 0.375, nullptr);
    tree.setProperty("hold", 1, nullptr);
    p->upgradeStateTree(tree);
    // The stored scroller values are replaced, not converted. The expected position is the float
    // 0.21 widened to double, which differs from the double 0.21 by more than EXPECT_DOUBLE_EQ
    // accepts.
    EXPECT_DOUBLE_EQ(static_cast<double>(tree.getProperty("keyboardScrollerPos")), static_cast<double>(0.21f));
    EXPECT_DOUBLE_EQ(static_cast<double>(tree.getProperty("keyboardScrollerWidth")), 300.0);
    EXPECT_FALSE(tree.hasProperty("keyboardCorrection"));
    EXPECT_FALSE(tree.hasProperty("hold"));
    EXPECT_NEAR(valueOf(tree, "keyboardCorrection"), 0.375f, 1e-7f);
    // The old attribute and the existing child both stay: two children of that id.
    int holds = 0;
    for (const juce::ValueTree& child : tree)
        holds += child.getProperty("id").toString() == "syn_hold_t" ? 1 : 0;
    EXPECT_EQ(holds, 2);
    // No state has been applied here: the upgrade itself switched hold on and set the correction
    // in the graph, so calling it is not free of effects on the processor.
    EXPECT_TRUE(p->isHoldOn());
    EXPECT_NEAR(p->getGraph().keyboardCorrection->getValue(), 0.375f, 1e-7f);
}

TEST_F(Upgrade, ADocumentWithVersionOneGoesThroughEveryStep)
{
    juce::ValueTree tree = document(1, { { "synth1HighPassRes", 0.9 }, { "synth1LowPassCutoff", 0.5 } });
    // This text has 36 digits, one full slot of 32 and four left over.
    tree.setProperty("activeMods", "010002001027000000000100ffff0b000000", nullptr);
    p->upgradeStateTree(tree);
    tree.setProperty("version", 6, nullptr);
    EXPECT_NEAR(valueOf(tree, "synth1HighPassRes"), 0.74f, 1e-6f);
    EXPECT_NEAR(valueOf(tree, "synth1LowPassCutoff"), 0.4513984f, 2e-6f);
    // The document never had this attribute, so the value shows that the version-4 step also ran
    // for a version-1 document.
    EXPECT_DOUBLE_EQ(static_cast<double>(tree.getProperty("keyboardScrollerWidth")), 300.0);
    EXPECT_EQ(tree.getProperty("activeMods").toString().length(), 32); // the trailing part is dropped
    EXPECT_EQ(static_cast<int>(tree.getProperty("version")), 6);
}

// Texts that are no plain decimal number pass the upgrade as they are, so that the load names
// them and takes the parameters' defaults, as for any other version.
TEST_F(Upgrade, NumbersThatAreNotNumbersPassUnchangedAndTakeTheDefault)
{
    // Each text fails in its own way: "abc" has no digits, "1e999" is too large for a double,
    // "nan" is not finite, "1e300" fits a double but neither a float nor an int, and "0x10" is
    // hexadecimal.
    const std::pair<const char*, const char*> values[] = { { "synth1LowPassCutoff", "abc" }, { "synth1SubCutoff", "1e999" },
                                                           { "synth1Lfo1Phase", "nan" }, { "synth1Lfo1Wave", "1e300" },
                                                           { "synth2LowPassCutoff", "0x10" } };
    juce::ValueTree tree = document(1, { values[0], values[1], values[2], values[3], values[4] });
    p->upgradeStateTree(tree);
    // The values are compared as text, since a conversion to a number and back would hide a change
    // in spelling.
    for (const auto& [id, text] : values)
        EXPECT_EQ(tree.getChildWithProperty("id", id).getProperty("value").toString(), juce::String(text)) << id;
    // Moves the parameter away from its default first. The 0.5 expected after the load can then
    // only come from the load setting it, not from a value left as it was.
    p->setParameterNow("synth1LowPassCutoff", 0.3f);
    ::testing::internal::CaptureStdout();
    // This document goes in without a separate upgradeStateTree call, and only the two cutoffs are
    // in it. The printed lines must name each id together with the text exactly as it was stored.
    p->applyStateTree(document(1, { values[0], values[4] }));
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(p->getRawParameterValue("synth1LowPassCutoff"), 0.5f);
    EXPECT_NE(said.find("synth1LowPassCutoff = \"abc\""), std::string::npos) << said;
    EXPECT_NE(said.find("synth2LowPassCutoff = \"0x10\""), std::string::npos) << said;
}
