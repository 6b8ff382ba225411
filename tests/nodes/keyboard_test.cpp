#include "nodes/voice_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr float kA = 60.0f, kB = 64.0f, kC = 67.0f;
constexpr int kSlotA = 2, kSlotB = 5, kSlotC = 9;

float octavesFrom48(float note) { return (note - 48.0f) / 12.0f; }

int laneOfTrigger(const VoiceRig& rig)
{
    for (int lane = 0; lane < 4; ++lane)
        if (rig.trigger(lane) == 1.0f)
            return lane;
    return -1;
}
} // namespace

// Two voices, three notes held in turn (separate blocks), then the newest and
// the middle one released: which voice each note takes, who gets the stolen
// voice back (by legato: gate stays, no trigger) and which voice finally closes.
TEST(KeyBoard, VoiceAllocationModes)
{
    struct Case
    {
        int mode;
        int laneA, laneB, laneC;
        float handBackNote; // the still-held note that gets laneC back when C ends
        int closesWithB;    // the lane whose gate closes when B ends
    };
    const Case cases[] = {
        { 0, 0, 1, 0, kA, 1 }, // steals the oldest voice
        { 1, 0, 1, 1, kB, 1 }, // alternates, steals the newest voice
        { 2, 0, 1, 1, kB, 1 }, // voice 0 first and kept
        { 3, 1, 0, 0, kB, 0 }, // voice 1 first and kept
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        VoiceRig rig(nullptr, false);
        rig.graph.mode = c.mode;
        rig.graph.start();

        rig.keyOn(kSlotA, kA);
        rig.block();
        EXPECT_EQ(laneOfTrigger(rig), c.laneA);
        rig.keyOn(kSlotB, kB);
        rig.block();
        EXPECT_EQ(laneOfTrigger(rig), c.laneB);
        rig.keyOn(kSlotC, kC);
        rig.block();
        EXPECT_EQ(laneOfTrigger(rig), c.laneC);
        EXPECT_NEAR(rig.last(SynthNode::portPitch, c.laneC), octavesFrom48(kC), 1e-6f);

        rig.keyOff(kSlotC);
        rig.block();
        EXPECT_EQ(rig.trigger(c.laneC), 0.0f) << "hand-back plays legato";
        EXPECT_EQ(rig.gate(c.laneC), 1.0f);
        EXPECT_NEAR(rig.last(SynthNode::portPitch, c.laneC), octavesFrom48(c.handBackNote), 1e-6f);

        rig.keyOff(kSlotB);
        rig.block();
        EXPECT_EQ(rig.gate(c.closesWithB), 0.0f);
        EXPECT_EQ(rig.gate(1 - c.closesWithB), 1.0f);
    }
}

TEST(KeyBoard, FirstSynthModeReturnsToItsVoice)
{
    VoiceRig rig(nullptr, false);
    rig.graph.mode = 2;
    rig.graph.start();
    rig.keyOn(kSlotA, kA);
    rig.block();
    rig.keyOn(kSlotB, kB);
    rig.block();
    rig.keyOff(kSlotA);
    rig.block();
    EXPECT_EQ(rig.gate(0), 0.0f);
    EXPECT_EQ(rig.keyBoard().getKeySlots().voiceOrder[0], 0) << "voice 0 goes to the front";
    rig.keyOn(kSlotC, kC);
    rig.block();
    EXPECT_EQ(laneOfTrigger(rig), 0);
}

TEST(KeyBoard, MonoPlaysEveryNoteOnVoiceZeroAndReturnsByLegato)
{
    VoiceRig rig;
    rig.graph.poly = false;
    rig.keyOn(kSlotA, kA);
    rig.block();
    rig.keyOn(kSlotB, kB);
    rig.block();
    EXPECT_EQ(laneOfTrigger(rig), 0);
    EXPECT_NEAR(rig.last(SynthNode::portPitch, 0), octavesFrom48(kB), 1e-6f);
    rig.keyOff(kSlotB);
    rig.block();
    EXPECT_EQ(rig.trigger(0), 0.0f);
    EXPECT_EQ(rig.gate(0), 1.0f);
    EXPECT_NEAR(rig.last(SynthNode::portPitch, 0), octavesFrom48(kA), 1e-6f);
    EXPECT_EQ(rig.gate(1), 0.0f);
}

// Glide on legato only: a note jumps to its pitch unless it overlaps a held
// note on the same voice with legato on. Without the switch every note glides.
TEST(KeyBoard, GlideOnLegatoJumpRule)
{
    struct Case
    {
        const char* name;
        bool glideOnLegato;
        bool legato;
        bool overlap;
        bool jumps;
    };
    const Case cases[] = {
        { "after release", true, true, false, true },
        { "overlapping with legato", true, true, true, false },
        { "overlapping without legato", true, false, true, true },
        { "switch off, after release", false, true, false, false },
        { "switch off, overlapping", false, false, true, false },
    };
    constexpr float kGlide = 0.001f;
    for (const Case& c : cases)
    {
        VoiceRig rig;
        rig.graph.poly = false;
        rig.graph.setGlideOnLegato(c.glideOnLegato);
        rig.graph.setLegato(c.legato);
        rig.keyOn(kSlotA, kA);
        rig.block(10); // the main pitch reaches A (glide 1)
        rig.graph.glide->setConstant(0, Float4(kGlide));
        rig.graph.glide->setConstant(1, Float4(kGlide));
        if (!c.overlap)
        {
            rig.keyOff(kSlotA);
            rig.block(); // the gate closes
        }
        rig.keyOn(kSlotB, kB);
        rig.block();
        const float frame0 = rig.out(SynthNode::portPitch)[0][0];
        const float aux0 = rig.out(SynthNode::portPitchAux)[0][0];
        const float glided = octavesFrom48(kA) + (octavesFrom48(kB) - octavesFrom48(kA)) * kGlide;
        EXPECT_NEAR(frame0, c.jumps ? octavesFrom48(kB) : glided, 1e-5f) << c.name;
        EXPECT_NEAR(aux0, c.jumps ? octavesFrom48(kB) : glided, 1e-5f) << c.name;
        // Key tracking never jumps: one step of 0.05 at frame 0.
        const float kt = octavesFrom48(kA) + (octavesFrom48(kB) - octavesFrom48(kA)) * 0.05f;
        EXPECT_NEAR(rig.out(SynthNode::portKeyTracking)[0][0], kt, 1e-5f) << c.name;
    }
}

TEST(KeyBoard, HoldGivesAVoiceToANewKeyAndEndsTheDisplacedKey)
{
    VoiceRig rig;
    rig.graph.hold = true;
    rig.keyOn(kSlotA, kA);
    rig.block();
    rig.keyOn(kSlotB, kB);
    rig.block();
    EXPECT_EQ(rig.graph.takeEndedVoices(), 0);

    rig.keyOn(kSlotC, kC); // both voices busy: mode 1 takes the newest (B's)
    rig.block();
    EXPECT_EQ(laneOfTrigger(rig), 1);
    EXPECT_EQ(rig.graph.takeEndedVoices(), 1 << (kSlotB + 1));
    const KeySlot& b = rig.keyBoard().getKey(kSlotB);
    EXPECT_EQ(b.active, 0);
    EXPECT_EQ(b.voice, -1);
    EXPECT_EQ(rig.keyBoard().getKey(kSlotC).voice, 1);

    // The forgotten key's late release touches nobody.
    rig.keyOff(kSlotB);
    rig.block();
    EXPECT_EQ(rig.gate(0), 1.0f);
    EXPECT_EQ(rig.gate(1), 1.0f);
}

TEST(KeyBoard, RetriggeringAKeyUnderHoldKeepsItReleasable)
{
    VoiceRig rig;
    rig.graph.hold = true;
    rig.graph.mode = 0;
    rig.keyOn(kSlotA, kA);
    rig.block();
    rig.keyOn(kSlotA, kA + 1.0f); // the same key slot again, on its own voice
    rig.block();
    EXPECT_EQ(rig.keyBoard().getKey(kSlotA).active, 1);
    EXPECT_EQ(rig.graph.takeEndedVoices(), 0);
    rig.keyOff(kSlotA);
    rig.block();
    EXPECT_EQ(rig.gate(0), 0.0f) << "no hanging note";
}

TEST(KeyBoard, ResetReleasesEveryVoiceAndForgetsEveryKey)
{
    VoiceRig rig;
    rig.keyOn(kSlotA, kA);
    rig.keyOn(kSlotB, kB);
    rig.block();
    rig.keyBoard().resetVoiceAllocation(); // a request: carried out before the next block
    rig.block();
    EXPECT_EQ(rig.gate(0), 0.0f);
    EXPECT_EQ(rig.gate(1), 0.0f);
    const KeySlotTable& table = rig.keyBoard().getKeySlots();
    for (int k = 0; k < KeySlotTable::kKeys; ++k)
    {
        EXPECT_EQ(table.keys[k].active, 0);
        EXPECT_EQ(table.keys[k].voice, -1);
        EXPECT_EQ(table.keys[k].slotNumber, k);
    }
    EXPECT_EQ(table.ownerOfVoice(0), -1);
    EXPECT_EQ(table.ownerOfVoice(1), -1);
}

TEST(KeyBoard, ModeChangeRebuildsTheVoiceOrder)
{
    VoiceRig rig;
    rig.keyOn(kSlotA, kA);
    rig.block();
    rig.graph.changeVoiceAllocationMode(3);
    rig.block();
    EXPECT_EQ(rig.gate(0), 0.0f) << "a mode change releases the voices";
    const KeySlotTable& table = rig.keyBoard().getKeySlots();
    EXPECT_EQ(table.getMode(), 3);
    ASSERT_EQ(table.voiceOrderCount, 2);
    EXPECT_EQ(table.voiceOrder[0], 1);
    rig.keyOn(kSlotB, kB);
    rig.block();
    EXPECT_EQ(laneOfTrigger(rig), 1) << "mode 3 starts on voice 1";
}

TEST(KeySlotTable, RefusesVoicesOutsideTheVoiceCount)
{
    VoiceRig rig;
    KeySlotTable table(&rig.graph);
    EXPECT_FALSE(table.assignVoice(0, 2));
    EXPECT_FALSE(table.assignVoice(0, -1));
    EXPECT_EQ(table.ownerOfVoice(2), -1);
    EXPECT_EQ(table.ownerOfVoice(-1), -1);
    EXPECT_TRUE(table.assignVoice(0, 1));
    EXPECT_EQ(table.ownerOfVoice(1), 0);
    EXPECT_FALSE(table.assignVoice(0, 0)) << "mode 1 keeps the voice a key already has";
    EXPECT_EQ(table.releaseKey(0), 1);
    EXPECT_EQ(table.releaseKey(0), -1);
}

// The allocation mode and the mono/poly switch change on another thread while
// the audio thread renders notes: the requests are carried out between events,
// so the allocator stays consistent (and ThreadSanitizer sees no race).
TEST(KeyBoardThread, ModeChangesWhileAnotherThreadRenders)
{
    VoiceRig rig;
    rig.makeDriver();
    std::atomic<bool> stop { false };
    std::thread settings([&] {
        int i = 0;
        while (!stop.load())
        {
            rig.graph.changeVoiceAllocationMode(1 + (i % 3));
            if (i % 5 == 0)
                rig.graph.changeMonoPoly(i % 10 != 0);
            ++i;
            std::this_thread::yield();
        }
    });
    for (int b = 0; b < 400; ++b)
    {
        const int slot = b % KeySlotTable::kKeys;
        rig.keyOn(slot, 48.0f + static_cast<float>(b % 24));
        if (b >= 3)
            rig.keyOff((b - 3) % KeySlotTable::kKeys);
        rig.block();
    }
    stop.store(true);
    settings.join();
    rig.block();

    const KeySlotTable& table = rig.keyBoard().getKeySlots();
    ASSERT_EQ(table.voiceOrderCount, table.voiceCount);
    std::vector<int> order(table.voiceOrder, table.voiceOrder + table.voiceOrderCount);
    std::sort(order.begin(), order.end());
    for (int v = 0; v < table.voiceCount; ++v)
    {
        EXPECT_EQ(order[static_cast<size_t>(v)], v) << "the order is a permutation of the voices";
        const int owner = table.ownerOfVoice(v);
        EXPECT_TRUE(owner >= -1 && owner < KeySlotTable::kKeys);
    }
    std::vector<int> keys(table.keyOrder, table.keyOrder + KeySlotTable::kKeys);
    std::sort(keys.begin(), keys.end());
    for (int k = 0; k < KeySlotTable::kKeys; ++k)
        EXPECT_EQ(keys[static_cast<size_t>(k)], k);
}
