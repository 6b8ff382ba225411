/*
 * Checks the text form of modulation routings at three levels: one 32-character group against one
 * ModSlot, whole texts loaded into a ModMatrix and written back, and the upgrade of texts from
 * older versions. The loaders only post commands to the matrix, so a loaded routing reaches the
 * records when process() runs, either in the test itself or on a second thread. Most expected
 * texts are built with appendModSlotGroup(); the worked example is what ties that encoding to
 * literal characters.
 */
#include "engine/mod_slot_text.h"

#include "engine/mod_test_graph.h"
#include "support/block_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
// The worked example: source 1, destination 8, amount 10000, no controller or function, offset.
const char* const kExampleText = "01000800102700000000ffffffff0100";
// Each field takes four characters, a 16-bit value with its low byte first: 10000 is 0x2710 and
// appears as 1027, -1 appears as ffff.
const ModSlot kExampleSlot = makeSlot(1, 8, 10000, -1, 0, 1, -1, 0);

struct ModSlotTextTest : ::testing::Test
{
    ScopedFlushDenormals ftz;
    ModTestGraph graph;
    // Takes the address of graph and its endpoint tables, so graph has to be declared above it:
    // members are built in declaration order and destroyed in reverse.
    ModMatrix matrix { &graph, graph.getModEndpoints() };

    // Drains the posted commands, then counts the used records. Stored routings count as well as
    // active ones, which lets one expected number serve both loaders.
    int queued()
    {
        // Commands reach the records when the audio thread drains them.
        matrix.process();
        int active = 0;
        for (int k = 0; k < matrix.getRecordCount(); ++k)
            active += matrix.getRecord(k).used.load();
        return active;
    }
};
} // namespace

TEST(ModSlotText, ExampleEncodesAndDecodes)
{
    std::string text;
    appendModSlotGroup(text, kExampleSlot);
    EXPECT_EQ(text, kExampleText);
    EXPECT_EQ(readModSlotGroup(kExampleText, 0), kExampleSlot);
}

TEST(ModSlotText, ReadingIsLenientAndBounded)
{
    std::string upper = kExampleText;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(readModSlotGroup(upper, 0), kExampleSlot);

    // A pair with one non-digit reads as the other digit; a pair with none reads 0.
    std::string odd = kExampleText;
    odd.replace(0, 4, "x1-?"); // source bytes: "x1" -> 1, "-?" -> 0
    odd.replace(4, 2, "8z");   // destination low byte "8z" -> 8
    EXPECT_EQ(readModSlotGroup(odd, 0), kExampleSlot);

    struct Row
    {
        size_t length;
        int groups;
    };
    for (const Row& r : { Row { 0, 0 }, Row { 31, 0 }, Row { 32, 1 }, Row { 40, 1 }, Row { 64, 2 }, Row { 95, 2 } })
    {
        // Three whole groups make 96 characters, so the longest row is one short and counts 95 /
        // 32 = 2 groups.
        const std::string text = (std::string(kExampleText) + kExampleText + kExampleText).substr(0, r.length);
        EXPECT_EQ(modSlotGroupCount(text), r.groups) << r.length;
    }
    // A group past the end reads as nothing rather than beyond the text.
    EXPECT_EQ(readModSlotGroup(std::string(kExampleText).substr(0, 40), 1), makeSlot(0, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(ModSlotTextTest, LoadsWhatIsValidAndNothingElse)
{
    auto group = [](const ModSlot& s) {
        std::string t;
        appendModSlotGroup(t, s);
        return t;
    };
    const std::string good = group(makeSlot(srcEnv1A, dstSynth1Cutoff, 3000));
    struct Row
    {
        const char* what;
        std::string text;
        // Groups accepted and posted as commands, which is what the loaders return.
        int posted;
        // Records in use after the drain. Lower than posted when groups repeat a pair: 3200
        // characters make 100 groups, all source 0 into destination 0, so 100 commands land in one
        // record.
        int records;
    };
    const Row rows[] = {
        { "empty", "", 0, 0 },
        { "short", good.substr(0, 31), 0, 0 },
        { "40 characters", good + std::string(8, 'f'), 1, 1 },
        { "64 characters", good + group(makeSlot(srcLfo1A, dstSynth2Cutoff)), 2, 2 },
        { "velocity to master volume", group(makeSlot(srcVelocity, dstMasterVolume)), 0, 0 },
        { "envelope to master volume", group(makeSlot(srcEnv1A, dstMasterVolume)), 1, 1 },
        { "empty source entry", group(makeSlot(srcEmpty, dstSynth1Cutoff)), 0, 0 },
        { "empty destination entry", group(makeSlot(srcEnv1A, dstEmpty)), 0, 0 },
        { "source out of range", group(makeSlot(fakeSourceCount, 0)), 0, 0 },
        { "negative destination", group(makeSlot(0, -1)), 0, 0 },
        { "destination out of range", group(makeSlot(0, fakeDestinationCount)), 0, 0 },
        // No digits at all: every group reads as zeros, i.e. source 0 into destination 0.
        { "garbage", std::string(32, '#') + std::string(20, 'z'), 1, 1 },
        { "oversized garbage", std::string(3200, 'z'), 100, 1 },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        // A clear is a command too and needs the drain after it; otherwise records of the previous
        // row would be counted in this one.
        matrix.requestClearAll();
        queued();
        EXPECT_EQ(loadActiveMods(matrix, r.text), r.posted);
        EXPECT_EQ(queued(), r.records);
        // Cleared again, or a stored load that did nothing would still find the records of the
        // active load and pass.
        matrix.requestClearAll();
        queued();
        EXPECT_EQ(loadStoredMods(matrix, r.text), r.posted);
        EXPECT_EQ(queued(), r.records);
    }
}

TEST_F(ModSlotTextTest, WritersRoundTripThroughTheMatrix)
{
    EXPECT_EQ(writeActiveModsText(matrix), "");
    EXPECT_EQ(loadActiveMods(matrix, ""), 0);

    // Posted out of record order; written back in record order.
    const ModSlot activeA = makeSlot(srcLfo1B, dstSynth2Cutoff, -2500, kModBounce, 4000, 1, srcModWheel, 300);
    // Source 0 against source 5 in activeA, so this routing comes first in record order although
    // it is posted second.
    const ModSlot activeB = makeSlot(srcVelocity, dstSynth1Cutoff, 10000, -1, 0, 0, -1, 0);
    const ModSlot storedA = makeSlot(srcCv1, dstSynth1Pitch, 7000, kModLowPass, 100, 1, -1, 0);
    std::string active, stored;
    appendModSlotGroup(active, activeA);
    appendModSlotGroup(active, activeB);
    appendModSlotGroup(stored, storedA);
    loadActiveMods(matrix, active);
    loadStoredMods(matrix, stored);
    // Switched on and off again: stored, but with default values, so not written.
    matrix.requestEnable(destinationPort(dstCntrl1LfoRate), sourcePort(srcEnv1A));
    // The requests take ports, destination first, not table indices: here 101 and 2. This drain
    // also carries out both loads above, and it switches the record on before the next request
    // switches it off.
    matrix.process();
    matrix.requestDisable(destinationPort(dstCntrl1LfoRate), sourcePort(srcEnv1A));
    matrix.process();

    std::string expectedActive;
    appendModSlotGroup(expectedActive, activeB);
    appendModSlotGroup(expectedActive, activeA);
    EXPECT_EQ(writeActiveModsText(matrix), expectedActive);
    EXPECT_EQ(writeStoredModsText(matrix), stored);
}

TEST(ModSlotText, UpgradeRescalesOnlyOldSampleAndHold)
{
    struct Row
    {
        int function;
        int parameter;
        int version;
        int upgraded;
    };
    // The rescaled rows fit 1100 minus a tenth of the magnitude: -2000 gives 1100 - 200 = 900, and
    // 32767 gives -2176.7, cut to -2176. Zero stays zero.
    const Row rows[] = {
        { kModSampleAndHold, 10000, 5, 100 },  { kModSampleAndHold, 5000, 5, 600 },
        { kModSampleAndHold, -2000, 5, 900 },  { kModSampleAndHold, 0, 5, 0 },
        { kModSampleAndHold, 10000, 6, 10000 }, { kModLowPass, 5000, 5, 5000 },
        { kModSampleAndHold, 32767, 0, -2176 },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.parameter);
        std::string text;
        // The other fields hold values of their own, so an upgrade that touched a neighbour of the
        // parameter would fail the comparison.
        appendModSlotGroup(text, makeSlot(3, 4, 1234, r.function, r.parameter, 1, 2, 55));
        const ModSlot out = readModSlotGroup(upgradeModText(text, r.version), 0);
        EXPECT_EQ(out, makeSlot(3, 4, 1234, r.function, r.upgraded, 1, 2, 55));
    }

    // Version 6 and later: re-encoded in lower case, incomplete tail dropped.
    std::string upper = std::string(kExampleText) + "ABCDEF";
    // The 38 characters hold one group and six left over. Upper-casing changes the f digits, so
    // getting the example back shows the group was re-encoded, not just cut off.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upgradeModText(upper, 6), kExampleText);
    EXPECT_EQ(upgradeModText("", 5), "");
}

// Only 128 routings can sound; a text that lists more must not lose the rest on the next save.
TEST(ModSlotTextPool, ActiveRoutingsBeyondTheOutputsAreKeptSwitchedOff)
{
    ScopedFlushDenormals ftz;
    std::vector<ModEndpoint> sources = { ModEndpoint("Global", "A", 0, kModSourceGlobal, 1.0f, 0, 0),
                                         ModEndpoint("Global", "B", 1, kModSourceGlobal, 1.0f, 0, 0) };
    std::vector<ModEndpoint> destinations;
    // Two sources by 70 destinations give 140 pairs, 12 more than can sound.
    for (int d = 0; d < 70; ++d)
        destinations.emplace_back("synth1", "Synth 1 D" + std::to_string(d), destinationPort(d), kModDestinationLayer1,
                                  1.0f, 0, 0);
    ModTestGraph graph(sources, destinations);
    ModMatrix matrix(&graph, graph.getModEndpoints());

    std::string text;
    // Source outside, destination inside is also the record order, which the final comparison of
    // the joined texts relies on.
    for (int s = 0; s < 2; ++s)
        for (int d = 0; d < 70; ++d)
            appendModSlotGroup(text, makeSlot(s, d, 1000 + d, kModOffset, 100 * s));
    // Counts posted commands, so it is 140 even though 12 of them will find no output.
    EXPECT_EQ(loadActiveMods(matrix, text), 140);
    CaptureStdout out;
    matrix.process();
    const std::string printed = out.take();
    // The leading space keeps a number such as 112 from matching.
    EXPECT_NE(printed.find(" 12 routings"), std::string::npos) << printed;

    EXPECT_EQ(matrix.firstFreeOutput(), -1);
    const std::string active = writeActiveModsText(matrix);
    // These are source 1 into destinations 58 to 69, since 70 + 58 = 128.
    const std::string stored = writeStoredModsText(matrix);
    EXPECT_EQ(modSlotGroupCount(active), 128);
    EXPECT_EQ(modSlotGroupCount(stored), 12);
    // The first 128 in record order sound, the rest are stored: together, the loaded text.
    EXPECT_TRUE(active + stored == text);
}

TEST_F(ModSlotTextTest, LoadsThatDoNotFitTheCommandRingAreReported)
{
    // Nothing calls process() here, so the ring fills until a request is refused. Both groups
    // below are valid, so a count of 0 can only come from the full ring.
    while (matrix.requestClearStored())
    {
    }
    std::string text;
    appendModSlotGroup(text, makeSlot(srcEnv1A, dstSynth1Cutoff, 3000));
    appendModSlotGroup(text, makeSlot(srcLfo1A, dstSynth2Cutoff, 3000));
    CaptureStdout out;
    EXPECT_EQ(loadActiveMods(matrix, text), 0);
    EXPECT_EQ(loadStoredMods(matrix, text), 0);
    const std::string printed = out.take();
    EXPECT_NE(printed.find("activeMods"), std::string::npos) << printed;
    EXPECT_NE(printed.find("storedMods"), std::string::npos) << printed;
}

// A restore posts its routing and marks the batch; until the audio thread has carried all of
// it out, a save must write the restored text, and afterwards the records must hold all of it.
TEST(ModSlotTextConcurrent, ASaveAfterARestoreNeverSeesItHalfApplied)
{
    ModTestGraph graph;
    ModMatrix matrix(&graph, graph.getModEndpoints());
    // The first text holds every acceptable pair with amount 1000 + d, the second only pairs with
    // an even s + d and amount 2000 + d. A mixture of the two therefore equals neither.
    std::string texts[2];
    for (int s = 0; s < fakeSourceCount; ++s)
        for (int d = 0; d < fakeDestinationCount; ++d)
            for (int t = 0; t < 2; ++t)
                if (isAcceptableModSlot(matrix, makeSlot(s, d)) && (t == 0 || (s + d) % 2 == 0))
                    appendModSlotGroup(texts[t], makeSlot(s, d, 1000 + 1000 * t + d));

    std::atomic<bool> stop { false };
    std::thread audio([&] {
        // The floating-point mode belongs to a thread, so this object has to live in the one that
        // calls process().
        ScopedFlushDenormals ftz;
        while (!stop.load())
            matrix.process();
    });
    // Counted instead of asserted inside the loop, so a failure cannot leave the test before the
    // thread is joined.
    int torn = 0;
    for (int restore = 0; restore < 300; ++restore)
    {
        const std::string& text = texts[restore % 2];
        // The mark comes last so that the batch covers the clear as well as the routings.
        matrix.requestClearAll();
        loadActiveMods(matrix, text);
        matrix.markBatchPosted();
        // The save follows as soon as the batch is no longer waiting, so a flag lowered before the
        // last command was applied would show up as a torn text.
        while (matrix.isBatchWaiting())
            std::this_thread::yield();
        if (writeActiveModsText(matrix) != text)
            ++torn;
    }
    // The thread uses matrix by reference, and destroying a joinable std::thread ends the program,
    // so it is stopped and joined before the scope closes.
    stop.store(true);
    audio.join();
    EXPECT_EQ(torn, 0);
}
