// Program changes from MIDI and from the host's own program selection, mixed as hosts mix them,
// through the built VST3 bundle: on one thread (renders, selections and the message loop, as
// command-line and offline renderers run them) and on two (an audio thread beside the host's).
// Every state saved meanwhile is one whole preset (every parameter and attribute its document
// gives), and the change that arrived last stays.
//
// The pairs of a MIDI change and then the host's selection run a thousand times on each; their
// gaps of 0-100 ms pass on the wall clock at a quarter of their length, so that the plug-in's
// message thread (its 33 ms tick) falls at every point of a gap while CI takes about half a minute.
// CI runs fewer pairs in either order on two threads, whose gaps pass in full; VELMORA_PROGRAM_PAIRS
// sets the count of every pair test by hand.
#include "vst3_fixture.h"

#include "support/hosted_programs.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kMaxGapMs = 100;
constexpr int kMaxGapFrames = static_cast<int>(kRate * kMaxGapMs / 1000);
// The share of a gap that passes on the wall clock where a test scales it.
constexpr double kWallScale = 0.15;

int pairCount(int inCi)
{
    if (const char* text = std::getenv("VELMORA_PROGRAM_PAIRS"))
        return std::max(1, std::atoi(text));
    return inCi;
}

class ProgramSources : public HostedBundleTest
{
protected:
    void SetUp() override
    {
        HostedBundleTest::SetUp();
        plugin = loadBundle(kRate, kBlock);
        ASSERT_NE(plugin, nullptr);
        plugin->setPlayConfigDetails(0, 2, kRate, kBlock);
        plugin->prepareToPlay(kRate, kBlock);
        // A MIDI program number selects an entry of the library's list, which a processor of our
        // own, reading the same (fresh) preferences, lists alike.
        VelmoraProcessor library;
        PluginPresetManager& presets = library.getPresetManager();
        for (int n = 0; n < 128 && n < presets.getNumFilteredPresets(); ++n)
        {
            const PresetRecord record = presets.getFilteredPreset(n);
            if (record.sourceIndex >= 0 && record.sourceIndex < kNumFactoryPresets)
                midiPrograms.push_back({ n, record.sourceIndex });
        }
        ASSERT_GT(midiPrograms.size(), 20u);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    // Renders `frames` frames in host blocks of changing sizes, a MIDI program change at the start.
    void render(int frames, int midiProgram = -1)
    {
        while (frames > 0)
        {
            const int n = std::min(frames, kBlock - (frames % 7) * 16);
            juce::MidiBuffer midi;
            if (midiProgram >= 0)
                midi.addEvent(juce::MidiMessage::programChange(1, midiProgram), 0);
            midiProgram = -1;
            buffer.setSize(2, n, false, false, true);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            finite = finite && allFinite(buffer);
            frames -= n;
        }
    }

    // The saved state is one whole preset; returns its name.
    juce::String checkSavedState(const char* when)
    {
        const auto document = savedDocument(*plugin);
        if (document == nullptr)
        {
            ADD_FAILURE() << when << ": no state saved";
            return {};
        }
        const StateVerdict verdict = judgeState(*document);
        if (!verdict.whole() && ++mixedStates <= 5)
            ADD_FAILURE() << when << ": the state named \"" << verdict.name << "\" holds "
                          << (verdict.known ? verdict.foreign.size() : -1) << " values not its own: "
                          << verdict.foreign.joinIntoString("; ", 0, 6);
        return verdict.name;
    }

    // The plug-in's message thread takes a MIDI program at its next tick: once the state carries
    // `name`, a few more ticks pass, and the state must still carry it, whole.
    void expectSettledOn(const juce::String& name, const char* when)
    {
        bool reached = false;
        for (int i = 0; i < 400 && !reached; ++i)
        {
            render(kBlock);
            runMessages(5);
            const auto document = savedDocument(*plugin);
            reached = document != nullptr && judgeState(*document).name == name;
        }
        for (int i = 0; i < 30; ++i)
        {
            render(kBlock);
            runMessages(5);
        }
        EXPECT_EQ(checkSavedState(when), name) << when;
    }

    struct MidiProgram
    {
        int number;
        int factoryIndex;
    };
    const MidiProgram& randomMidiProgram(juce::Random& random) const
    {
        return midiPrograms[static_cast<size_t>(random.nextInt(static_cast<int>(midiPrograms.size())))];
    }
    // A host program that is none of `avoid`.
    static int randomHostProgram(juce::Random& random, std::initializer_list<int> avoid)
    {
        for (;;)
        {
            const int n = random.nextInt(kNumFactoryPresets);
            if (std::find(avoid.begin(), avoid.end(), n) == avoid.end())
                return n;
        }
    }
    static const juce::String& nameOf(int factoryIndex)
    {
        return factoryPresetValues()[static_cast<size_t>(factoryIndex)].name;
    }

    // An audio thread rendering 256-frame blocks at about twice real time, which plays a MIDI
    // program change in its next block when asked.
    class RealTimeAudio
    {
    public:
        explicit RealTimeAudio(ProgramSources& t) : test(t), thread([this] { run(); }) {}
        ~RealTimeAudio() { stop(); }
        void stop()
        {
            running.store(false);
            if (thread.joinable())
                thread.join();
        }
        // Returns once the change was played; the host's message loop runs meanwhile.
        void playMidi(int number)
        {
            const int before = delivered.load();
            requested.store(number);
            runMessagesUntil([&] { return delivered.load() > before; }, 10000);
        }

    private:
        void run()
        {
            juce::AudioBuffer<float> block(2, kBlock);
            bool blockFinite = true;
            while (running.load())
            {
                juce::MidiBuffer midi;
                const int program = requested.exchange(-1);
                if (program >= 0)
                    midi.addEvent(juce::MidiMessage::programChange(1, program), 17);
                block.clear();
                test.plugin->processBlock(block, midi);
                blockFinite = blockFinite && allFinite(block);
                if (program >= 0)
                    delivered.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(2500));
            }
            test.finite = test.finite && blockFinite;
        }

        ProgramSources& test;
        std::atomic<bool> running { true };
        std::atomic<int> requested { -1 }; // a MIDI program for the next block
        std::atomic<int> delivered { 0 };  // MIDI program changes played so far
        std::thread thread;
    };

    void hostSelectionsAfterMidiChanges(int pairs, juce::Random& random,
                                        const std::function<void(int number)>& deliverMidi,
                                        const std::function<void(int milliseconds)>& passGap);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    std::vector<MidiProgram> midiPrograms;
    bool finite = true;
    int mixedStates = 0;
};
} // namespace

// Each factory preset's document is a whole preset as the plug-in saves it once selected alone:
// what the checks below hold every saved state to.
TEST_F(ProgramSources, AProgramSelectedAloneIsSavedAsItsPreset)
{
    for (int n = 0; n < kNumFactoryPresets; ++n)
    {
        plugin->setCurrentProgram(n);
        render(kBlock);
        EXPECT_EQ(checkSavedState("a host selection"), nameOf(n));
    }
    const MidiProgram& midi = midiPrograms[midiPrograms.size() / 2];
    render(kBlock, midi.number);
    expectSettledOn(nameOf(midi.factoryIndex), "a MIDI program change");
    EXPECT_EQ(mixedStates, 0);
}

// The issue's own shape, a MIDI program change and then the host's selection 0-100 ms later, with
// nothing held back: the host may select the program it shows, which a MIDI change still on its way
// has not yet replaced. The selection is the host's last word, so every state saved from the moment
// it returns is its preset, whole, whenever the plug-in's message thread takes the MIDI change (the
// gap also passes on the wall clock, scaled, so that its tick falls before, between and during).
// `deliverMidi` plays a MIDI program change; `passGap` lets the gap's milliseconds pass.
void ProgramSources::hostSelectionsAfterMidiChanges(int pairs, juce::Random& random,
                                                    const std::function<void(int number)>& deliverMidi,
                                                    const std::function<void(int milliseconds)>& passGap)
{
    int wrongChoice = 0;
    int hostProgram = -1;
    const auto expectHostChoice = [&](const char* when) {
        if (checkSavedState(when) != nameOf(hostProgram) && ++wrongChoice <= 5)
            ADD_FAILURE() << when << ": the saved state is not the host's choice " << nameOf(hostProgram);
    };
    int failedPairs = 0; // a pair with any state saved not the host's choice or not whole
    for (int k = 0; k < pairs; ++k)
    {
        const int failuresBefore = wrongChoice + mixedStates;
        const MidiProgram& midi = randomMidiProgram(random);
        // Any program but the MIDI change's own, whose result would be the same either way; often
        // the one it selected last, which the wrapper shows until the MIDI change is applied.
        const bool again = hostProgram >= 0 && hostProgram != midi.factoryIndex && random.nextInt(8) == 0;
        const int next = again ? hostProgram : randomHostProgram(random, { midi.factoryIndex });
        deliverMidi(midi.number);
        passGap(random.nextInt(kMaxGapMs + 1));
        plugin->setCurrentProgram(next);
        hostProgram = next;
        expectHostChoice("right after the host's selection");
        // Whatever the message thread did with the MIDI change meanwhile, the host's choice stays.
        if ((k + 1) % 100 == 0)
            expectSettledOn(nameOf(hostProgram), "a hundred pairs on");
        else if (random.nextInt(4) == 0)
        {
            runMessages(1);
            expectHostChoice("a while after the host's selection");
        }
        if (wrongChoice + mixedStates != failuresBefore)
            ++failedPairs;
    }
    if (hostProgram >= 0)
        expectSettledOn(nameOf(hostProgram), "the last pair's end");
    EXPECT_EQ(failedPairs, 0) << "of " << pairs << " pairs (" << wrongChoice << " states not the host's choice, "
                              << mixedStates << " not one whole preset)";
    EXPECT_TRUE(finite);
}

// On the thread that renders: the gap is rendered, and part of it waited for.
TEST_F(ProgramSources, TheHostsSelectionAfterAMidiChangeWinsOnTheRenderingThread)
{
    juce::Random random(81);
    hostSelectionsAfterMidiChanges(
        pairCount(1000), random, [this](int number) { render(kBlock, number); },
        [this](int milliseconds) {
            render(static_cast<int>(milliseconds * kRate / 1000.0));
            runMessages(static_cast<int>(milliseconds * kWallScale));
        });
}

// From a second thread while an audio thread renders in real time and plays the MIDI change.
TEST_F(ProgramSources, TheHostsSelectionAfterAMidiChangeWinsFromASecondThread)
{
    RealTimeAudio audio(*this);
    juce::Random random(82);
    hostSelectionsAfterMidiChanges(
        pairCount(1000), random, [&audio](int number) { audio.playMidi(number); },
        [](int milliseconds) { runMessages(std::max(1, static_cast<int>(milliseconds * kWallScale))); });
    audio.stop();
}

// Renders, selections and the message loop on one thread; the gaps pass in rendered frames. Each
// pair is a MIDI program change and the host's selection 0-100 ms apart, in either order, with
// the plug-in's message thread sometimes taking the MIDI change between them.
TEST_F(ProgramSources, PairsOnOneThreadLeaveWholePresetsAndTheLastChangeWins)
{
    juce::Random random(77);
    const int pairs = pairCount(1000);
    int hostProgram = -1;
    juce::String last;
    for (int k = 0; k < pairs; ++k)
    {
        const MidiProgram& midi = randomMidiProgram(random);
        hostProgram = randomHostProgram(random, { midi.factoryIndex });
        const bool midiFirst = k % 2 == 0;
        const int gap = random.nextInt(kMaxGapFrames + 1);
        const int pump = random.nextInt(3);
        if (midiFirst)
            render(kBlock, midi.number);
        else
            plugin->setCurrentProgram(hostProgram);
        if (pump == 1)
            runMessages(1);
        render(gap);
        if (midiFirst)
            plugin->setCurrentProgram(hostProgram);
        else
            render(kBlock, midi.number);
        if (pump == 2)
            runMessages(1);
        last = midiFirst ? nameOf(hostProgram) : nameOf(midi.factoryIndex);
        checkSavedState("after a pair");
        if ((k + 1) % 100 == 0)
            expectSettledOn(last, "a pair's end");
    }
    expectSettledOn(last, "the last pair's end");

    // A return to a program the host selected before, right after a MIDI change took another.
    const int back = hostProgram;
    const MidiProgram& away = randomMidiProgram(random);
    render(kBlock, away.number);
    expectSettledOn(nameOf(away.factoryIndex), "a MIDI change away");
    plugin->setCurrentProgram(back);
    render(kBlock);
    expectSettledOn(nameOf(back), "the return");
    EXPECT_EQ(plugin->getCurrentProgram(), back);

    EXPECT_EQ(mixedStates, 0) << "of " << pairs << " pairs";
    EXPECT_TRUE(finite);
}

// An audio thread renders in real time and plays the MIDI program changes; the host's thread
// selects programs 0-100 ms later or earlier, saves states and runs the message loop.
TEST_F(ProgramSources, PairsOnTwoThreadsLeaveWholePresetsAndTheLastChangeWins)
{
    RealTimeAudio audio(*this);
    const auto playMidi = [&audio](int number) { audio.playMidi(number); };

    juce::Random random(78);
    const int pairs = pairCount(60);
    int hostProgram = -1;
    juce::String last;
    for (int k = 0; k < pairs; ++k)
    {
        const MidiProgram& midi = randomMidiProgram(random);
        hostProgram = randomHostProgram(random, { midi.factoryIndex });
        const bool midiFirst = k % 2 == 0;
        const int gapMs = random.nextInt(101);
        if (midiFirst)
            playMidi(midi.number);
        else
            plugin->setCurrentProgram(hostProgram);
        runMessages(std::max(1, gapMs));
        if (midiFirst)
            plugin->setCurrentProgram(hostProgram);
        else
            playMidi(midi.number);
        last = midiFirst ? nameOf(hostProgram) : nameOf(midi.factoryIndex);
        checkSavedState("after a pair");
    }
    audio.stop();
    expectSettledOn(last, "the last pair's end");
    EXPECT_EQ(mixedStates, 0) << "of " << pairs << " pairs";
    EXPECT_TRUE(finite);
}
