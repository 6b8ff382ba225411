// What a host can do to the audio path around the plain render: change the rate while notes
// hold, skip, repeat or release prepare, bypass us, send odd block sizes and odd MIDI, and
// report a strange or incomplete transport.

#include "processor_fixture.h"

#include "instrument/velmora_tables.h"
#include "nodes/lfo.h"
#include "support/allocation_counter.h"
#include "support/measure.h"

#include <cstring>
#include <thread>
#include <limits>
#include <optional>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr int kNote = 45; // A2, 110 Hz
constexpr double kNoteHz = 110.0;

// Plays through a processor in host blocks and keeps the left channel.
struct Player
{
    juce::AudioProcessor& p;
    double rate;
    std::vector<float> left;

    void run(int frames, int blockSize, const std::function<void(int, juce::MidiBuffer&)>& midiAt = {})
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        int done = 0;
        int blockIndex = 0;
        while (done < frames)
        {
            const int n = std::min(blockSize, frames - done);
            buffer.setSize(2, n, false, false, true);
            buffer.clear();
            juce::MidiBuffer midi;
            if (midiAt)
                midiAt(blockIndex, midi);
            p.processBlock(buffer, midi);
            left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
            done += n;
            ++blockIndex;
        }
    }
    void noteOn(int note = kNote, int at = 0, int blockSize = 256)
    {
        run(blockSize, blockSize, [&](int, juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::noteOn(1, note, 1.0f), at); });
    }
    // The last `seconds` of what was played.
    std::vector<float> tail(double seconds) const
    {
        const auto n = std::min(left.size(), static_cast<size_t>(seconds * rate));
        return { left.end() - static_cast<std::ptrdiff_t>(n), left.end() };
    }
};

double fundamental(const std::vector<float>& x, double rate)
{
    return peakFrequency(x, rate, kNoteHz * 0.8, kNoteHz * 1.25);
}

} // namespace

TEST(HostLifecycle, AHeldNoteKeepsItsPitchAndLevelAcrossRateChanges)
{
    auto p = freshProcessor(0);
    p->prepareToPlay(48000.0, 512);
    Player reference { *p, 48000.0, {} };
    reference.noteOn();
    reference.run(48000, 512);
    const auto before = reference.tail(0.5);
    const double pitch = fundamental(before, 48000.0);
    const double level = rms(before);
    ASSERT_GT(level, 1e-3);
    EXPECT_NEAR(centsBetween(pitch, kNoteHz), 0.0, 25.0);

    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0, 48000.0 })
    {
        // The host changes the rate while the key is still down, without releasing first.
        p->prepareToPlay(rate, 512);
        Player held { *p, rate, {} };
        held.run(static_cast<int>(rate * 0.6), 512);
        ASSERT_TRUE(allFinite(held.left)) << rate;
        const auto now = held.tail(0.4);
        EXPECT_NEAR(centsBetween(fundamental(now, rate), pitch), 0.0, 10.0) << rate;
        EXPECT_NEAR(toDb(rms(now) / level), 0.0, 3.0) << rate;
        EXPECT_LT(peak(held.left), 4.0) << rate;
    }
}

TEST(HostLifecycle, BlockSizesDoNotChangeTheSound)
{
    // Tiny, odd and oversized blocks against the announced 256: same pitch, same level.
    struct Case
    {
        int prepared;
        int block;
    };
    const Case cases[] = { { 256, 256 }, { 256, 1 }, { 256, 7 }, { 256, 333 }, { 256, 8192 }, { 64, 4097 } };
    double pitch = 0.0;
    double level = 0.0;
    for (const Case& c : cases)
    {
        auto p = freshProcessor(0);
        p->prepareToPlay(48000.0, c.prepared);
        Player player { *p, 48000.0, {} };
        player.run(48000, c.block, [&](int b, juce::MidiBuffer& m) {
            if (b == 0)
                m.addEvent(juce::MidiMessage::noteOn(1, kNote, 1.0f), 0);
        });
        ASSERT_TRUE(allFinite(player.left)) << c.block;
        const auto tail = player.tail(0.5);
        if (pitch == 0.0)
        {
            pitch = fundamental(tail, 48000.0);
            level = rms(tail);
            ASSERT_GT(level, 1e-3);
            continue;
        }
        EXPECT_NEAR(centsBetween(fundamental(tail, 48000.0), pitch), 0.0, 5.0) << c.block;
        EXPECT_NEAR(toDb(rms(tail) / level), 0.0, 1.5) << c.block;
    }
}

TEST(HostLifecycle, ProcessingBeforePrepareOrAfterReleasePlaysSafely)
{
    // Never prepared: the engine's default rate, and the note still sounds.
    auto p = freshProcessor(0);
    Player first { *p, 44100.0, {} };
    first.noteOn();
    first.run(22050, 256);
    ASSERT_TRUE(allFinite(first.left));
    EXPECT_GT(rms(first.tail(0.2)), 1e-3);

    // Released, then prepared again at another rate: sound goes on, nothing breaks.
    p->releaseResources();
    p->prepareToPlay(96000.0, 1024);
    Player second { *p, 96000.0, {} };
    second.noteOn(kNote + 12, 0, 1024);
    second.run(48000, 1024);
    ASSERT_TRUE(allFinite(second.left));
    EXPECT_GT(rms(second.tail(0.2)), 1e-3);
}

TEST(HostLifecycle, OddMidiFromTheHostIsHandled)
{
    auto p = freshProcessor(0);
    p->prepareToPlay(48000.0, 256);
    Player player { *p, 48000.0, {} };

    // Note-offs without note-ons, then a note-on on the block's last frame.
    player.run(256, 256, [](int, juce::MidiBuffer& m) {
        for (int k = 0; k < 128; ++k)
            m.addEvent(juce::MidiMessage::noteOff(1, k), k % 256);
    });
    EXPECT_LT(peak(player.left), 1e-4);
    player.left.clear();
    player.run(256, 256, [](int, juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::noteOn(1, kNote, 1.0f), 255); });
    player.run(24000, 256);
    EXPECT_GT(rms(player.tail(0.2)), 1e-3);

    // Thousands of events in one block: the output stays finite and bounded.
    player.left.clear();
    player.run(4096, 4096, [](int, juce::MidiBuffer& m) {
        for (int i = 0; i < 4000; ++i)
        {
            const int note = 30 + i % 40;
            m.addEvent(i % 2 == 0 ? juce::MidiMessage::noteOn(1, note, 0.9f) : juce::MidiMessage::noteOff(1, note), i);
        }
    });
    player.run(4800, 256);
    ASSERT_TRUE(allFinite(player.left));
    EXPECT_LT(peak(player.left), 4.0);
}

TEST(HostLifecycle, AllSoundOffSilencesAndTheHeldKeysPlayAgain)
{
    // Hosts may send all-sound-off instead of the note-offs of the keys still down; those keys
    // must sound when they are pressed again.
    struct Case
    {
        const char* name;
        std::vector<int> held;
        juce::MidiMessage stop; // a note-on with velocity 0 on note 0 stands for the editor's panic
        int again;
    };
    const juce::MidiMessage editorPanic = juce::MidiMessage::noteOn(1, 0, static_cast<juce::uint8>(0));
    const Case cases[] = {
        { "note off", { kNote }, juce::MidiMessage::noteOff(1, kNote), kNote },
        { "all sound off, same key", { kNote }, juce::MidiMessage::allSoundOff(1), kNote },
        { "all sound off, other key", { kNote }, juce::MidiMessage::allSoundOff(1), kNote + 5 },
        { "all sound off, chord", { kNote, kNote + 7, kNote + 12 }, juce::MidiMessage::allSoundOff(1), kNote + 7 },
        { "all sound off on another channel", { kNote }, juce::MidiMessage::allSoundOff(2), kNote },
        { "panic from the editor's thread", { kNote, kNote + 7 }, editorPanic, kNote },
    };
    for (const Case& c : cases)
    {
        auto p = freshProcessor(0);
        p->prepareToPlay(48000.0, 256);
        Player player { *p, 48000.0, {} };
        for (const int note : c.held)
            player.noteOn(note);
        player.run(24000, 256);
        ASSERT_GT(rms(player.tail(0.1)), 1e-3) << c.name;
        if (c.stop.getRawData()[0] == 0x90 && c.stop.getNoteNumber() == 0)
            std::thread([&] { p->getEngine()->panic(); }).join();
        else
            player.run(256, 256, [&](int, juce::MidiBuffer& m) { m.addEvent(c.stop, 0); });
        // Release times of a bass patch are well under two seconds.
        player.run(96000, 256);
        EXPECT_LT(rms(player.tail(0.1)), 1e-4) << c.name;

        player.left.clear();
        player.noteOn(c.again);
        player.run(24000, 256);
        EXPECT_GT(rms(player.tail(0.2)), 1e-3) << c.name;
    }
}

TEST(HostLifecycle, StrangeTransportKeepsTheOutputFinite)
{
    struct Case
    {
        const char* name;
        double bpm;
        double ppq;
        juce::int64 samples;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { "NaN tempo", nan, 0.0, 0 },
        { "infinite tempo", inf, 0.0, 0 },
        { "zero tempo", 0.0, 0.0, 0 },
        { "huge tempo", 1.0e9, 0.0, 0 },
        { "tiny tempo", 1.0e-6, 0.0, 0 },
        { "NaN position", 120.0, nan, 0 },
        { "infinite position", 120.0, inf, 0 },
        { "pre-roll", 120.0, -8.0, -192000 },
        { "far position", 120.0, 1.0e12, std::numeric_limits<juce::int64>::max() / 2 },
    };
    for (const Case& c : cases)
    {
        auto p = freshProcessor(0);
        p->prepareToPlay(48000.0, 256);
        // Everything tempo-synced on, so that the transport reaches the sound.
        for (const char* id : { "synth1Lfo1Sync", "synth1Random1Sync", "synth1DelaySync", "synth2ChorusSync",
                                "synth2ChorusExpand" })
            p->setParameterNow(id, 1.0f);
        for (const char* id : { "synth1DelayMix", "synth2ChorusMix" })
            p->setParameterNow(id, 0.5f);
        TestPlayHead head;
        head.playing = true;
        head.bpm = c.bpm;
        head.ppq = c.ppq;
        head.samples = c.samples;
        p->setPlayHead(&head);
        Player player { *p, 48000.0, {} };
        player.noteOn();
        for (int b = 0; b < 100; ++b)
        {
            player.run(256, 256);
            if (std::isfinite(head.ppq))
                head.ppq += 256.0 / 24000.0;
            head.samples += 256;
            // Loops back every 20 blocks.
            if (b % 20 == 19)
            {
                head.ppq = c.ppq;
                head.samples = c.samples;
            }
        }
        ASSERT_TRUE(allFinite(player.left)) << c.name;
        EXPECT_LT(peak(player.left), 4.0) << c.name;
        EXPECT_GT(rms(player.tail(0.2)), 1e-3) << c.name;
        // Durations derived from the tempo (synced rates, beat spans) need a finite one.
        EXPECT_TRUE(std::isfinite(p->getGraph().getTempo())) << c.name;
        p->setPlayHead(nullptr);
    }
}

TEST(HostLifecycle, AProgramChangeFromMidiLoadsAPresetAndNotesPlayAgain)
{
    auto p = freshProcessor(0);
    p->prepareToPlay(48000.0, 256);
    ASSERT_GT(p->getNumFactoryPresets(), 3);
    // A preset that exists, and one beyond the library: either way MIDI is heard again.
    for (const int program : { 3, 127 })
    {
        Player player { *p, 48000.0, {} };
        player.run(256, 256, [&](int, juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::programChange(1, program), 0); });
        // The preset is applied on the message thread while the host keeps rendering.
        for (int i = 0; i < 20; ++i)
        {
            runMessages(5);
            player.run(256, 256);
        }
        player.left.clear();
        player.noteOn();
        player.run(24000, 256);
        ASSERT_TRUE(allFinite(player.left)) << program;
        EXPECT_GT(rms(player.tail(0.2)), 1e-3) << program;
        player.run(256, 256, [](int, juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::noteOff(1, kNote), 0); });
        player.run(48000, 256);
    }
}

TEST(HostLifecycle, SteadyPlayingNeverAllocates)
{
    auto p = freshProcessor(0);
    p->prepareToPlay(44100.0, 512);
    p->setParameterNow("synth1Lfo1Sync", 1.0f);
    TestPlayHead head;
    head.playing = true;
    p->setPlayHead(&head);

    // Everything a host sends while playing: notes, bends, controllers, pressure, odd block
    // sizes, a looping transport with tempo changes, and a rate change between passes.
    auto pass = [&](int blocks) {
        long made = 0;
        juce::AudioBuffer<float> buffer(2, 4096);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        const int sizes[] = { 512, 1, 7, 333, 4096, 64, 129 };
        for (int b = 0; b < blocks; ++b)
        {
            const int n = sizes[b % 7];
            buffer.setSize(2, n, false, false, true);
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, 36 + b % 24, 0.8f), 0);
            midi.addEvent(juce::MidiMessage::pitchWheel(1, (b * 997) % 16384), n - 1);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, b % 128), n / 2);
            midi.addEvent(juce::MidiMessage::channelPressureChange(1, b % 128), n / 3);
            midi.addEvent(juce::MidiMessage::noteOff(1, 36 + (b + 12) % 24), n - 1);
            head.bpm = b % 50 == 49 ? 173.0 : 120.0;
            head.ppq = b % 30 == 29 ? 0.0 : head.ppq + 0.1;
            head.samples = b % 30 == 29 ? 0 : head.samples + n;
            made += allocationsDuring([&] { p->processBlock(buffer, midi); });
        }
        return made;
    };
    pass(300); // warm-up
    EXPECT_EQ(pass(300), 0);
    p->prepareToPlay(96000.0, 128);
    pass(7);
    EXPECT_EQ(pass(300), 0);
    p->setPlayHead(nullptr);
}



namespace
{
// A host play head that may leave out the tempo or the musical position, as hosts without a
// timeline do, while its transport runs.
class SparsePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setTimeInSamples(samples);
        if (bpm)
            info.setBpm(*bpm);
        if (ppq)
            info.setPpqPosition(*ppq);
        return info;
    }
    std::optional<double> bpm;
    std::optional<double> ppq;
    juce::int64 samples = 0;
};
} // namespace

TEST(HostLifecycle, ASyncedLfoMovesWhileTheHostPlaysWithOrWithoutAMusicalPosition)
{
    struct Case
    {
        const char* name;
        bool givesTempo;
        std::optional<double> position;
    };
    const Case cases[] = {
        { "tempo and position", true, 0.0 },
        { "tempo only", true, std::nullopt },
        { "position only", false, 0.0 },
        { "neither", false, std::nullopt },
        { "NaN position", true, std::numeric_limits<double>::quiet_NaN() },
    };
    for (const Case& c : cases)
    {
        auto p = freshProcessor(0);
        p->prepareToPlay(48000.0, 256);
        // Layer 1's first LFO, synced to quarter notes, routed so that it runs.
        p->setParameterNow("synth1Lfo1Sync", 1.0f);
        p->setParameterNow("synth1Lfo1Rate", 0.4f);
        int source = -1;
        for (int i = 0; i < kNumModSources; ++i)
            if (std::strcmp(kModSourceRows[i].group, "Cntrl 1") == 0 && std::strcmp(kModSourceRows[i].name, "LFO 1") == 0)
                source = i;
        ASSERT_GE(source, 0);
        ModSlot slot;
        slot.source = static_cast<int16_t>(source);
        slot.destination = 0;
        p->getModMatrix()->postSlot(kModCommandSetAndEnable, slot);
        auto* lfo = dynamic_cast<LFOShapeNode*>(p->getGraph().findNode("synth1Lfo1"));
        ASSERT_NE(lfo, nullptr);

        SparsePlayHead head;
        if (c.givesTempo)
            head.bpm = 120.0;
        head.ppq = c.position;
        p->setPlayHead(&head);
        // About a second: two cycles of a quarter-note LFO at 120 bpm.
        float low = 1e9f;
        float high = -1e9f;
        juce::AudioBuffer<float> buffer(2, 256);
        for (int b = 0; b < 190; ++b)
        {
            juce::MidiBuffer midi;
            p->processBlock(buffer, midi);
            low = std::min(low, lfo->getLastOutput());
            high = std::max(high, lfo->getLastOutput());
            head.samples += 256;
            if (head.ppq)
                *head.ppq += 256.0 / 24000.0;
        }
        // The output spans 0..1 over a cycle; a phase pinned each block would barely move.
        EXPECT_GT(high - low, 0.5f) << c.name;
        p->setPlayHead(nullptr);
    }
}

TEST(HostLifecycle, AKeyReleasedWhileTheHostBypassesUsDoesNotHangOn)
{
    auto p = freshProcessor(0);
    p->prepareToPlay(48000.0, 256);
    Player player { *p, 48000.0, {} };
    player.noteOn();
    player.run(24000, 256);
    ASSERT_GT(rms(player.tail(0.1)), 1e-3);

    // The host bypasses us; the key goes up meanwhile. A bypassed instrument is silent.
    juce::AudioBuffer<float> buffer(2, 256);
    for (int b = 0; b < 40; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 5)
            midi.addEvent(juce::MidiMessage::noteOff(1, kNote), 10);
        buffer.clear();
        p->processBlockBypassed(buffer, midi);
        EXPECT_LT(buffer.getMagnitude(0, 256), 1e-6f) << b;
    }

    // Back in: the released note has died away (or dies away) instead of sounding on.
    player.left.clear();
    player.run(96000, 256);
    ASSERT_TRUE(allFinite(player.left));
    EXPECT_LT(rms(player.tail(0.1)), 1e-4);
}

TEST(HostLifecycle, AfterReleaseResourcesNoOldNoteSoundsOnAndKeysPlayAgain)
{
    // A host that stops us (releaseResources) delivers no more MIDI until it prepares us again,
    // so the note-offs of keys released in between never arrive.
    auto p = freshProcessor(0);
    p->prepareToPlay(48000.0, 256);
    Player player { *p, 48000.0, {} };
    player.noteOn();
    player.run(24000, 256);
    ASSERT_GT(rms(player.tail(0.1)), 1e-3);

    p->releaseResources();
    p->prepareToPlay(44100.0, 512);
    Player resumed { *p, 44100.0, {} };
    resumed.run(88200, 512);
    ASSERT_TRUE(allFinite(resumed.left));
    EXPECT_LT(rms(resumed.tail(0.1)), 1e-4);

    // The same key, pressed again, sounds.
    resumed.left.clear();
    resumed.noteOn(kNote, 0, 512);
    resumed.run(22050, 512);
    EXPECT_GT(rms(resumed.tail(0.2)), 1e-3);
}
