// Program changes from MIDI and from the host's own program selection, mixed as hosts mix them,
// through the built VST3 bundle: on one thread (renders, selections and the message loop, as
// command-line and offline renderers run them) and on two (an audio thread beside the host's).
// Every state saved meanwhile is one whole preset, and the change that arrived last stays.
//
// CI runs fewer pairs on two threads, whose gaps pass in real time; VELMORA_PROGRAM_PAIRS=1000
// runs the full count of both by hand.
#include "vst3_fixture.h"

#include "support/hosted_programs.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kMaxGapFrames = static_cast<int>(kRate / 10); // 100 ms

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
    // A host program that is none of `avoid`: the wrapper skips a selection of the program it
    // shows as current, which a MIDI change still on its way to the message thread does not yet
    // change.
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
    for (const int n : { 0, 7, kInitProgram, kNumFactoryPresets - 1 })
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
        hostProgram = randomHostProgram(random, { hostProgram, midi.factoryIndex });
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
    std::atomic<bool> running { true };
    std::atomic<int> requested { -1 };  // a MIDI program for the audio thread's next block
    std::atomic<int> delivered { 0 };   // MIDI program changes played so far
    std::thread audio([&] {
        juce::AudioBuffer<float> block(2, kBlock);
        bool blockFinite = true;
        while (running.load())
        {
            juce::MidiBuffer midi;
            const int program = requested.exchange(-1);
            if (program >= 0)
                midi.addEvent(juce::MidiMessage::programChange(1, program), 17);
            block.clear();
            plugin->processBlock(block, midi);
            blockFinite = blockFinite && allFinite(block);
            if (program >= 0)
                delivered.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
        finite = finite && blockFinite;
    });
    const auto playMidi = [&](int number) {
        const int before = delivered.load();
        requested.store(number);
        runMessagesUntil([&] { return delivered.load() > before; }, 10000);
    };

    juce::Random random(78);
    const int pairs = pairCount(60);
    int hostProgram = -1;
    juce::String last;
    for (int k = 0; k < pairs; ++k)
    {
        const MidiProgram& midi = randomMidiProgram(random);
        hostProgram = randomHostProgram(random, { hostProgram, midi.factoryIndex });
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
    running.store(false);
    audio.join();
    expectSettledOn(last, "the last pair's end");
    EXPECT_EQ(mixedStates, 0) << "of " << pairs << " pairs";
    EXPECT_TRUE(finite);
}
