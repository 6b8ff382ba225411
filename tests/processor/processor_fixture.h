#pragma once
// Shared set-up of the processor tests: a private HOME and XDG configuration folder (set before
// anything reads them, so no test touches the user's settings), JUCE's message manager on the
// test thread, and helpers to drive a processor as a host does.

#include "platform/random_seed.h"
#include "support/message_loop.h"
#include "processor/velmora_processor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora::test
{
// A temporary home for the whole test program, removed at the end.
class PrivateHomeEnvironment : public ::testing::Environment
{
public:
    static juce::File& root()
    {
        static juce::File folder = [] {
            char pattern[] = "/tmp/velmora-processor-test-XXXXXX";
            const char* made = mkdtemp(pattern);
            const juce::File f(made != nullptr ? juce::String(made) : juce::String("/tmp/velmora-processor-test"));
            f.createDirectory();
            // Also when no test runs (ctest lists the program's tests before running them).
            if (made != nullptr)
            {
                static std::string madePath;
                madePath = made;
                std::atexit([] {
                    std::error_code ignored;
                    std::filesystem::remove_all(madePath, ignored);
                });
            }
            setenv("HOME", f.getFullPathName().toRawUTF8(), 1);
            setenv("XDG_CONFIG_HOME", f.getChildFile("config").getFullPathName().toRawUTF8(), 1);
            return f;
        }();
        return folder;
    }
    // JUCE shuts down here, inside the test program, not among the static destructors.
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI>& juce()
    {
        static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> instance;
        return instance;
    }
    void TearDown() override
    {
        juce().reset();
        root().deleteRecursively();
    }
};

inline const bool privateHomeReady = [] {
    PrivateHomeEnvironment::root();
    // A CV segment of this test program's own, so that parallel tests never meet as peers.
    SynthBaseProcessor::setCvSegmentBaseName("/velmora-processor-test-" + std::to_string(getpid()));
    ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment());
    return true;
}();

// Points the configuration folder at a fresh, empty folder and returns it.
inline juce::File freshConfigFolder()
{
    static int counter = 0;
    const juce::File folder = PrivateHomeEnvironment::root().getChildFile("config-" + juce::String(++counter));
    folder.createDirectory();
    setenv("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    return folder;
}

inline juce::File settingsFileIn(const juce::File& configFolder)
{
    return configFolder.getChildFile("Zarn").getChildFile("Velmora.prefs");
}

// JUCE's message manager, once per program, on the test thread.
inline void initialiseJuce()
{
    auto& instance = PrivateHomeEnvironment::juce();
    if (instance == nullptr)
        instance = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

// A processor as a test starts from: JUCE up, a fresh configuration folder, then the processor
// built and, unless preparedBlock is 0, prepared at 48 kHz for host blocks of preparedBlock.
template <typename Processor = VelmoraProcessor>
std::unique_ptr<Processor> freshProcessor(int preparedBlock = 256)
{
    initialiseJuce();
    freshConfigFolder();
    auto p = std::make_unique<Processor>();
    if (preparedBlock > 0)
        p->prepareToPlay(48000.0, preparedBlock);
    return p;
}


// The number of the factory program of that name, or -1.
inline int programNamed(juce::AudioProcessor& p, const juce::String& name)
{
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (p.getProgramName(i) == name)
            return i;
    return -1;
}

// Every processor's noise, dither and random steps from one seed, for the scope's length.
struct FixedRandomSeed
{
    FixedRandomSeed() { platform::setInjectedRandomSeed(1u); }
    ~FixedRandomSeed() { platform::setInjectedRandomSeed(std::nullopt); }
    FixedRandomSeed(const FixedRandomSeed&) = delete;
    FixedRandomSeed& operator=(const FixedRandomSeed&) = delete;
};

// Runs the message loop until the condition holds or the time-out passes: work that a timer
// carries to the message thread can take several timer periods on a loaded machine, and much
// longer on a machine of two cores running other tests. The time-out only ends a wait that
// would never end.
template <typename Condition>
bool runMessagesUntil(Condition&& done, int timeoutMilliseconds = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        runMessages(10);
    }
    return true;
}

// A play head whose state the test sets before each block.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!reports)
            return {};
        PositionInfo info;
        info.setBpm(bpm);
        info.setPpqPosition(ppq);
        info.setTimeInSamples(samples);
        info.setIsPlaying(playing);
        return info;
    }
    bool reports = true;
    double bpm = 120.0;
    double ppq = 0.0;
    juce::int64 samples = 0;
    bool playing = false;
};

// Records what the audio path does, then behaves as the processor does.
class ProbeProcessor : public VelmoraProcessor
{
public:
    struct SubBlock
    {
        int hostFrames = 0;
        bool midiSeenBefore = false; // MIDI was delivered in the previous sub-block
    };

    void applyParametersToGraph() override
    {
        subBlocks.push_back({ getGraph().getTiming().hostFrames, getGraph().midiInActivity.exchange(0) != 0 });
        VelmoraProcessor::applyParametersToGraph();
    }
    void transportStarted(float ppq) override
    {
        hooks.push_back("started " + std::to_string(ppq));
        VelmoraProcessor::transportStarted(ppq);
    }
    void transportMoved(float ppq) override
    {
        hooks.push_back("moved " + std::to_string(ppq));
        VelmoraProcessor::transportMoved(ppq);
    }

    std::vector<SubBlock> subBlocks;
    std::vector<std::string> hooks;
};

inline double rms(const float* samples, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

inline bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return false;
    return true;
}

// Renders `blocks` host blocks of `frames`; `midiAt(block)` supplies each block's events.
inline juce::AudioBuffer<float> renderBlocks(juce::AudioProcessor& p, int blocks, int frames, int channels,
                                            const std::function<void(int, juce::MidiBuffer&)>& midiAt = {})
{
    juce::AudioBuffer<float> all(channels, blocks * frames);
    juce::AudioBuffer<float> block(channels, frames);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (midiAt)
            midiAt(b, midi);
        block.clear();
        p.processBlock(block, midi);
        for (int c = 0; c < channels; ++c)
            all.copyFrom(c, b * frames, block, c, 0, frames);
    }
    return all;
}
} // namespace velmora::test
