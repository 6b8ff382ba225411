// Routing engine, source lists and names, and the link's saved state.

#include "cvlink/cv_link.h"

#include "cv_rig.h"
#include "segment_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace velmora;
using namespace velmora::test;

// Type codes and names must map both ways, because the names identify a peer to the user while the
// codes travel in the segment. Bad codes and names have to fall back to a defined answer.
TEST(CvTables, PeerTypesAndOutputSources)
{
    // The position in this array is the type code. There is no KX6S, so from KX7S on the digit no
    // longer matches the code: KX7S is 6, KX9S is 8 and Tyrn is 9.
    const char* names[] = { "None", "KX1S", "KX2S", "KX3S", "KX4S", "KX5S", "KX7S", "KX8S", "KX9S", "Tyrn" };
    for (int code = 1; code <= 9; ++code)
    {
        EXPECT_EQ(peerTypeFromName(names[code]), code);
        EXPECT_STREQ(peerTypeName(code), names[code]);
    }
    // The lookup is exact: a change of case or a trailing space is enough to miss. "None" gives 0
    // like any unknown name, so 0 means no peer type in both directions.
    for (const char* unknown : { "KX6S", "tyrn", "", "None", "Tyrn " })
        EXPECT_EQ(peerTypeFromName(unknown), 0) << unknown;
    EXPECT_STREQ(peerTypeName(0), "None");
    EXPECT_STREQ(peerTypeName(10), "None");
    EXPECT_STREQ(peerTypeName(-1), "None");
    EXPECT_EQ(peerOutputNames(9).size(), 8u);
    EXPECT_STREQ(peerOutputNames(9)[7], "CV8");
    EXPECT_STREQ(peerOutputNames(8)[1], "Noise");
    EXPECT_TRUE(peerOutputNames(0).empty());
    EXPECT_TRUE(peerOutputNames(12).empty());

    // Source numbers count from 1 and 0 means no source, so the valid range is 1 to 16. Numbers on
    // either side give an empty string, which callers can compare without a null check.
    EXPECT_STREQ(outputSourceId(4), "synth1FilterADSR");
    EXPECT_STREQ(outputSourceId(14), "synth2ModEnv");
    EXPECT_STREQ(outputSourceId(0), "");
    EXPECT_STREQ(outputSourceId(17), "");
    EXPECT_STREQ(outputSourceId(-3), "");
    ASSERT_EQ(outputSourceNames().size(), 16u);
    // This list counts from 0, so source n sits at index n - 1: source 4, the filter envelope, is
    // entry 3, and source 16 is entry 15.
    EXPECT_STREQ(outputSourceNames()[3], "S1 Env Filter");
    EXPECT_STREQ(outputSourceNames()[15], "S2 Rand2");
}

TEST(CvStateNumbers, ParseLikeTheStateDoes)
{
    struct Case
    {
        const char* text;
        int64_t value;
    };
    // A fraction is cut off (7.9 gives 7), an exponent is applied (1e3 gives 1000), and a number
    // beyond 64 bits stops at the nearest limit. Text with no usable number gives 0.
    const Case cases[] = {
        { "42", 42 },       { "-17", -17 },    { "+8", 8 },    { "abc", 0 },   { "", 0 },
        { "-", 0 },         { "7.9", 7 },      { "1e3", 1000 }, { "-0", 0 },   { "9223372036854775807", INT64_MAX },
        // Not the plain decimal form the product writes: none, as no digits.
        { "  -17", 0 },     { "+8x", 0 },      { "12 34", 0 }, { "0x10", 0 },  { "1,5", 0 },
        { "\u0665", 0 },   { "nan", 0 },      { "0.3e", 0 },
        { "-9223372036854775808", INT64_MIN }, { "99999999999999999999", INT64_MAX },
        { "-99999999999999999999", INT64_MIN },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseStateInt64(c.text), c.value) << c.text;
    // The 32-bit form clamps as well. Plain narrowing would turn 4000000000 into -294967296, a
    // value of the wrong sign.
    EXPECT_EQ(parseStateInt32("4000000000"), INT32_MAX);
    EXPECT_EQ(parseStateInt32("-4000000000"), INT32_MIN);
    EXPECT_EQ(parseStateInt32(" 7"), 0);
}

using CvRouting = SegmentTest;

// Walks through peer type and output pairs on input 1 and checks which node of that CV block
// becomes the port's source. Input 0 is watched throughout to show that a routing touches its own
// block only.
TEST_F(CvRouting, EachPeerTypeAndOutputReachesItsChainNode)
{
    CvRig rig(base);
    struct Case
    {
        int type;
        int output;
        const char* node; // "env", "lfo", "noise" or "" (nothing connected)
    };
    // The same output number means different nodes for different types: output 1 is an LFO for
    // type 5, noise for type 8 and nothing for type 6. The type 9 peer is published without
    // setting any kind flag, and no node is expected for it.
    const Case cases[] = {
        { 1, 0, "env" },   { 2, 0, "lfo" }, { 2, 1, "" },      { 3, 0, "lfo" }, { 3, 2, "lfo" },
        { 4, 0, "lfo" },   { 5, 0, "lfo" }, { 5, 1, "lfo" },   { 6, 0, "env" }, { 6, 1, "" },
        { 7, 0, "lfo" },   { 8, 0, "env" }, { 8, 1, "noise" }, { 8, 2, "" },    { 9, 0, "" },
        { 0, 0, "" },
    };
    for (const Case& c : cases)
    {
        // A new peer is made on each pass while the rig stays. The connection from the previous
        // case must therefore be removed, or hasOnlySource would find two sources.
        FakePeer peer(base, c.type);
        peer.publish();
        route(*rig.link, 1, peer.id(), c.output);
        rig.renderHostBlock(128); // the render drains the connection ring
        Port* expected = nullptr;
        const std::string node = c.node;
        if (node == "env")
            expected = rig.graph.getPort(580 + 24 + 1);
        else if (node == "lfo")
            expected = rig.lfoOut(1);
        else if (node == "noise")
            expected = rig.graph.getPort(cvNoiseFirstPort(1) + 3);
        if (expected != nullptr)
        {
            EXPECT_TRUE(rig.hasOnlySource(1, expected)) << "type " << c.type << " output " << c.output;
        }
        else
        {
            EXPECT_FALSE(rig.cvInPortOf(1)->hasSources()) << "type " << c.type << " output " << c.output;
        }
        if (node == "env")
        {
            // For an envelope peer the connection alone is not enough: the follower node must also
            // be switched to external levels.
            EXPECT_TRUE(static_cast<EnvFollowerNode*>(rig.graph.blocks[1].envFollower)->externalLevels);
        }
        // Holds for the cases with no connection too, since enabling follows the requested id and
        // not whether a node was found.
        EXPECT_TRUE(rig.link->isCvInputEnabled(1));
        EXPECT_FALSE(rig.cvInPortOf(0)->hasSources());
    }

    // "None" disables the input and removes every source.
    FakePeer lfoPeer(base, 3);
    lfoPeer.publish();
    route(*rig.link, 1, lfoPeer.id(), 0);
    rig.renderHostBlock(128);
    ASSERT_TRUE(rig.cvInPortOf(1)->hasSources());
    route(*rig.link, 1, 0, 0);
    rig.renderHostBlock(128);
    EXPECT_FALSE(rig.cvInPortOf(1)->hasSources());
    EXPECT_FALSE(rig.link->isCvInputEnabled(1));
}

// A type 9 output can change its kind while it is routed. The order in each step matters: the
// publisher renders to put the new kind in the segment, the reader's timer tick notices it, and
// the reader's render carries out the new connection.
TEST_F(CvRouting, ATypeNineOutputChangeIsRepatchedWithinOneTimerTick)
{
    // Both links open the same segment through the shared base, which is how the reader finds the
    // publisher's entry.
    CvRig publisher(base);
    CvRig reader(base);
    publisher.link->setOutputSource(0, 1); // S1 LFO1
    publisher.render(1);
    route(*reader.link, 2, publisher.id(), 0);
    reader.link->timerUpdate();
    reader.render(1);
    EXPECT_TRUE(reader.hasOnlySource(2, reader.lfoOut(2)));

    publisher.link->setOutputSource(0, 7); // S1 Rand1
    publisher.render(1);
    reader.link->timerUpdate();
    reader.render(1);
    EXPECT_TRUE(reader.hasOnlySource(2, reader.randomOut(2)));

    publisher.link->setOutputSource(0, 5); // an envelope: the reader writes the port itself
    publisher.render(1);
    reader.link->timerUpdate();
    reader.render(1);
    EXPECT_FALSE(reader.cvInPortOf(2)->hasSources());

    // Going back from an envelope to an LFO must restore the node connection that the envelope
    // step took away.
    publisher.link->setOutputSource(0, 2);
    publisher.render(1);
    reader.link->timerUpdate();
    reader.render(1);
    EXPECT_TRUE(reader.hasOnlySource(2, reader.lfoOut(2)));

    // The publisher goes away: its entry is freed and the next tick drops the connection.
    const int64_t gone = publisher.id();
    publisher.link.reset();
    reader.link->timerUpdate();
    reader.render(1);
    EXPECT_FALSE(reader.cvInPortOf(2)->hasSources());
    EXPECT_TRUE(reader.link->isCvInputEnabled(2)) << "a routing stays enabled while its id is above 0";
    EXPECT_EQ(reader.link->getInputRouting(2)->sourceId.load(), gone);
}

TEST_F(CvRouting, SourceListShowsLivePeersAndThisInstance)
{
    // A fixed clock makes the age limit exact to the millisecond. With real time the 5,999 and
    // 6,000 ms cases could not be told apart reliably.
    useFakeClock(2'000'000'000);
    CvRig reader(base);
    FakePeer tyrn(base, 9);
    tyrn.setRecordName(0, "S1 LFO1");
    tyrn.setRecordName(1, std::string(20, 'x')); // 20 characters: no NUL within the field
    // The control character must come out as a question mark in the list. The escape ends before
    // the n, which is not a hex digit, so a single byte 1 is stored.
    tyrn.setRecordName(2, "bad\x01name");
    tyrn.publish();
    FakePeer follower(base, 1);
    follower.publish();
    FakePeer old(base, 3);
    old.publish();

    // Updated 5,999 ms ago counts as live; 6,000 ms ago as dead.
    fakeNowMillis.store(2'000'000'000 + 5999);
    tyrn.publish();
    follower.publish();
    // The time is written straight into the shared entry because publish() would stamp the current
    // time. The age becomes 5,999 + 1 = 6,000 ms, the first value that counts as dead.
    old.memory.entryAt(old.memory.getSlot()).setUpdateTime(2'000'000'000 - 1);
    const CVSourceTree& tree = reader.link->listAvailableSources();
    EXPECT_EQ(tree.type, "znPluginTree");
    // The reader itself, the type 9 peer and the type 1 peer remain; the type 3 peer has aged out.
    ASSERT_EQ(tree.children.size(), 3u);

    const CVSourceEntry* self = nullptr;
    const CVSourceEntry* peer = nullptr;
    for (const CVSourceEntry& e : tree.children)
    {
        if (e.isThis)
            self = &e;
        if (e.uniqueId == tyrn.id())
            peer = &e;
    }
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->uniqueId, reader.id());
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->type, "Tyrn");
    EXPECT_EQ(peer->slot, tyrn.memory.getSlot());
    ASSERT_EQ(peer->outputs.size(), 8u);
    // A usable record name is appended after the CV number. Output 1, with its unterminated name,
    // and output 7, which was given none, fall back to the bare number.
    EXPECT_EQ(peer->outputs[0].text, "CV1: S1 LFO1");
    EXPECT_EQ(peer->outputs[1].text, "CV2");
    EXPECT_EQ(peer->outputs[2].text, "CV3: bad?name");
    EXPECT_EQ(peer->outputs[7].text, "CV8");
    EXPECT_EQ(peer->outputs[7].outId, 7);

    // Input names.
    CVLink& link = *reader.link;
    // Ids 11 to 13 are built-in sources that need no peer. For a live peer an output out of range
    // leaves the output name empty: type 9 then shows nothing, while type 1 still shows its type
    // name and a space. An id that no entry holds reads as None.
    const struct
    {
        int64_t id;
        int output;
        const char* name;
    } names[] = {
        { 0, 0, "None" },
        { 11, 0, "DC" },
        { 12, 0, "Side Chain Left" },
        { 13, 0, "Side Chain Right" },
        { tyrn.id(), 0, "CV1: S1 LFO1" },
        { tyrn.id(), 1, "CV2" },
        { tyrn.id(), 9, "" },
        { follower.id(), 0, "KX1S Envelope" },
        { follower.id(), 3, "KX1S " },
        { 987654321, 0, "None" },
    };
    for (const auto& n : names)
    {
        route(link, 4, n.id, n.output);
        EXPECT_EQ(link.getInputSourceName(4), n.name) << n.id << "/" << n.output;
    }
    // Index 8 is one past the last of the eight inputs and outputs. Lookups must give None or a
    // null pointer there instead of reading beyond the arrays.
    EXPECT_EQ(link.getInputSourceName(8), "None");
    EXPECT_EQ(link.getInputRouting(8), nullptr);
    EXPECT_EQ(link.getInputRouting(-1), nullptr);
    EXPECT_EQ(link.getOutputSlot(8), nullptr);
}

TEST_F(CvRouting, BadRequestIndicesAreDropped)
{
    CvRig rig(base);
    rig.link->requestRoutingChange(8, 11, 0);
    rig.link->requestRoutingChange(-1, 11, 0);
    // A valid request follows two bad ones, so the test also shows that dropping those does not
    // block the queue.
    rig.link->requestRoutingChange(0, 11, 0);
    rig.link->applyPendingRoutingChanges();
    EXPECT_TRUE(rig.link->isCvInputEnabled(0));
    rig.link->setInputMode(9, 0);
    rig.link->setOutputSource(-2, 3);
    // The mode of input 0 still has its default of 1, so the write to index 9 did not land on
    // another input.
    EXPECT_EQ(rig.link->getInputMode(0), 1);
}

// ------------------------------------------------------------------ state

using CvState = SegmentTest;

TEST_F(CvState, AFreshLinkWritesItsDefaults)
{
    CvRig rig(base);
    MapState state;
    rig.link->writeState(state);
    // 32 input and 16 output properties make 48. The loop below accounts for each of them, so the
    // link does not write uniqueId itself.
    EXPECT_EQ(state.properties.size(), 8u * 4u + 8u * 2u);
    for (int n = 1; n <= 8; ++n)
    {
        const std::string i = "cvIn" + std::to_string(n);
        const std::string o = "cvOut" + std::to_string(n);
        EXPECT_EQ(state.getText(i + "Uuid"), "0");
        EXPECT_EQ(state.getText(i + "Out"), "0");
        EXPECT_EQ(state.getText(i + "Mode"), "1");
        EXPECT_EQ(state.getText(i + "Enabled"), "0");
        EXPECT_EQ(state.getText(o + "Out"), "0");
        EXPECT_EQ(state.getText(o + "Enabled"), "0");
    }
    // A state that is not valid must be left untouched, without even the defaults being written.
    MapState invalid;
    invalid.valid = false;
    rig.link->writeState(invalid);
    EXPECT_TRUE(invalid.properties.empty());
}

TEST_F(CvState, SaveAndRestoreARoutedInput)
{
    CvRig rig(base);
    CVLink& link = *rig.link;
    route(link, 2, 12, 0);
    link.setInputMode(2, 0);
    link.setOutputSource(1, 5);
    MapState saved;
    // The link does not write its own id, so the test adds it. Without this property readState
    // would ignore the whole state, as a later test shows.
    saved.set("uniqueId", std::to_string(rig.id()));
    link.writeState(saved);

    // Each saved value is overwritten before the restore. Otherwise a readState that did nothing
    // would pass.
    route(link, 2, 11, 3);
    link.setInputMode(2, 1);
    link.setOutputSource(1, 0);

    // Works on a copy because readState removes properties from what it is given, and the saved id
    // is still needed for the comparison below.
    MapState restored = saved;
    link.readState(restored);
    const CVInputRouting& r = *link.getInputRouting(2);
    EXPECT_TRUE(r.enabled.load());
    EXPECT_EQ(r.sourceId.load(), 12);
    EXPECT_EQ(r.sourceOutput.load(), 0);
    EXPECT_EQ(r.mode.load(), 0);
    EXPECT_EQ(link.getOutputSlot(1)->source.load(), 5);
    EXPECT_TRUE(link.getOutputSlot(1)->enabled.load());
    // Restored into the instance that saved it while it still runs under that id: a new id.
    EXPECT_NE(rig.id(), parseStateInt64(saved.getText("uniqueId")));

    // Only the enabled flags of the inputs reach the parameter state.
    EXPECT_FALSE(restored.hasProperty("uniqueId"));
    for (int n = 1; n <= 8; ++n)
    {
        const std::string i = "cvIn" + std::to_string(n);
        const std::string o = "cvOut" + std::to_string(n);
        EXPECT_FALSE(restored.hasProperty(i + "Uuid"));
        EXPECT_FALSE(restored.hasProperty(i + "Out"));
        EXPECT_FALSE(restored.hasProperty(i + "Mode"));
        EXPECT_TRUE(restored.hasProperty(i + "Enabled"));
        EXPECT_FALSE(restored.hasProperty(o + "Out"));
        EXPECT_FALSE(restored.hasProperty(o + "Enabled"));
    }
}

// The stored enabled flags contradict the sources on purpose. On restore the source decides: a
// source of 0 means disabled and any source above 0 means enabled, whatever flag was saved.
TEST_F(CvState, EnabledFollowsTheSourceAndOutputsFollowTheirSource)
{
    CvRig rig(base);
    MapState state;
    state.set("uniqueId", "424242");
    state.set("cvIn1Uuid", "0");
    state.set("cvIn1Enabled", "1");
    state.set("cvIn2Uuid", "13");
    state.set("cvIn2Enabled", "0");
    state.set("cvIn3Uuid", "77777"); // a peer that no longer runs: restored and enabled
    state.set("cvIn3Out", "250");    // a record index no reader may use
    // Text that is not a number parses to 0, so the mode becomes 0 and not the 1 that a fresh link
    // starts with.
    state.set("cvIn4Mode", "junk");
    state.set("cvOut2Out", "0");
    state.set("cvOut2Enabled", "1");
    state.set("cvOut3Out", "5");
    state.set("cvOut3Enabled", "0");
    rig.link->readState(state);
    CVLink& link = *rig.link;
    EXPECT_FALSE(link.isCvInputEnabled(0));
    EXPECT_TRUE(link.isCvInputEnabled(1));
    EXPECT_TRUE(link.isCvInputEnabled(2));
    EXPECT_EQ(link.getInputRouting(2)->sourceOutput.load(), 250);
    EXPECT_EQ(link.getInputMode(3), 0);
    EXPECT_FALSE(link.getOutputSlot(1)->enabled.load());
    EXPECT_TRUE(link.getOutputSlot(2)->enabled.load());
    EXPECT_EQ(link.getOutputSlot(2)->source.load(), 5);
    EXPECT_EQ(rig.id(), 424242) << "an id no entry holds is kept";
    EXPECT_EQ(link.getSharedMemory()->getLabel(), idToLabel(424242));

    // The probe keeps the first sample of each input from the latest sub-block, so these values
    // come from the end of the render and not from its start.
    rig.render(4);
    const auto& first = rig.graph.probe->first;
    EXPECT_EQ(first[0], 0.0f);
    EXPECT_EQ(first[1], -0.5f) << "side chain, mode 0 (missing): centred zeros";
    EXPECT_EQ(first[2], 0.0f) << "a dead source and an impossible record read as silence";
    EXPECT_EQ(first[3], 0.0f);
}

// Without uniqueId the call has no effect at all. If the preset were applied, input 0 would be
// disabled and output 0 would take source 4. Its properties also stay in place, whereas a real
// restore strips them.
TEST_F(CvState, APresetWithoutAnIdChangesNothing)
{
    CvRig rig(base);
    route(*rig.link, 0, 11, 0);
    const int64_t id = rig.id();
    MapState preset;
    preset.set("cvIn1Uuid", "0");
    preset.set("cvOut1Out", "4");
    rig.link->readState(preset);
    EXPECT_TRUE(rig.link->isCvInputEnabled(0));
    EXPECT_EQ(rig.link->getOutputSlot(0)->source.load(), 0);
    EXPECT_EQ(rig.id(), id);
    EXPECT_TRUE(preset.hasProperty("cvIn1Uuid"));
    EXPECT_TRUE(preset.hasProperty("cvOut1Out"));
}

// This is what happens when a track is duplicated: two links read the same state in one segment.
// The first to read it claims the saved id, and the second finds it taken and must pick another,
// while both still get the routing.
TEST_F(CvState, TwoInstancesRestoredFromOneStateGetDistinctIds)
{
    CvRig first(base);
    route(*first.link, 0, 11, 0);
    MapState saved;
    saved.set("uniqueId", "31337");
    first.link->writeState(saved);

    MapState a = saved;
    MapState b = saved;
    CvRig second(base);
    first.link->readState(a);
    second.link->readState(b);
    EXPECT_EQ(first.id(), 31337);
    EXPECT_NE(second.id(), 31337);
    EXPECT_GT(second.id(), 0);
    EXPECT_TRUE(second.link->isCvInputEnabled(0));
    EXPECT_EQ(second.link->getInputRouting(0)->sourceId.load(), 11);

    // The smallest 64-bit integer has no positive counterpart in that type, so negating it cannot
    // produce a valid id. The link must still end up with one above 0.
    MapState extreme;
    extreme.set("uniqueId", "-9223372036854775808");
    second.link->readState(extreme);
    EXPECT_GT(second.id(), 0);
}
