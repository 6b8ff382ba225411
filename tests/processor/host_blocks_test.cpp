// The built VST3 bundle called with blocks larger than the host prepared it for, as hosts do in
// offline bounces, at loop points and under delay compensation: each render must sound as the
// same phrase played in blocks of the prepared size.
#include "vst3_fixture.h"

#include "support/measure.h"

#include <algorithm>
#include <functional>
#include <random>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kBlocksRate = 48000.0;
constexpr int kBlocksPhraseFrames = 60000; // 1.25 s: two notes, an overlap and both releases
constexpr int kBlocksStretch = 960;        // 20 ms stretches for the level comparison
constexpr double kBlocksLevelDb = 0.5;     // how far a stretch's level may stray
constexpr double kBlocksAudible = 1.0e-3;  // stretches quieter than -60 dBFS on both sides are silence

struct TimedEvent
{
    int frame;
    juce::MidiMessage message;
};

// A low note, a high one over it, and both let go, none of them on a block edge.
std::vector<TimedEvent> twoNotePhrase()
{
    return { { 701, juce::MidiMessage::noteOn(1, 36, 0.9f) },
             { 21013, juce::MidiMessage::noteOn(1, 84, 1.0f) },
             { 38011, juce::MidiMessage::noteOff(1, 36) },
             { 45007, juce::MidiMessage::noteOff(1, 84) } };
}

struct StereoRender
{
    std::vector<float> left, right;
    std::vector<int> edges; // first frame of every host block after the first
};

// The host's block sizes, one call after another.
using BlockSizes = std::function<int()>;

class HostBlocks : public HostedBundleTest
{
protected:
    // A fresh instance prepared for `prepared` frames, or null (the failure is recorded).
    std::unique_ptr<juce::AudioPluginInstance> instance(int prepared)
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        if (description.fileOrIdentifier.isEmpty())
            plugin = loadBundle(kBlocksRate, prepared);
        else
        {
            juce::String error;
            plugin = formats.createPluginInstance(description, kBlocksRate, prepared, error);
            EXPECT_NE(plugin, nullptr) << error;
        }
        if (plugin != nullptr)
        {
            plugin->setPlayConfigDetails(0, 2, kBlocksRate, prepared);
            plugin->prepareToPlay(kBlocksRate, prepared);
        }
        return plugin;
    }

    // Plays the phrase in host blocks of the sizes given, each event on its own frame; the play
    // head, when given, is moved on by every block.
    static StereoRender play(juce::AudioProcessor& plugin, const std::vector<TimedEvent>& phrase, const BlockSizes& sizes,
                             TestPlayHead* head = nullptr)
    {
        StereoRender out;
        plugin.setPlayHead(head);
        for (int done = 0; done < kBlocksPhraseFrames;)
        {
            const int n = std::min(sizes(), kBlocksPhraseFrames - done);
            if (done > 0)
                out.edges.push_back(done);
            // Exactly the block's size, so that a write past it is a write past the host's memory.
            juce::AudioBuffer<float> block(2, n);
            block.clear();
            juce::MidiBuffer midi;
            for (const TimedEvent& e : phrase)
                if (e.frame >= done && e.frame < done + n)
                    midi.addEvent(e.message, e.frame - done);
            if (head != nullptr)
                head->ppq = double(head->samples) * head->bpm / (60.0 * kBlocksRate);
            plugin.processBlock(block, midi);
            out.left.insert(out.left.end(), block.getReadPointer(0), block.getReadPointer(0) + n);
            out.right.insert(out.right.end(), block.getReadPointer(1), block.getReadPointer(1) + n);
            if (head != nullptr)
                head->samples += n;
            done += n;
        }
        plugin.setPlayHead(nullptr);
        plugin.releaseResources();
        return out;
    }

    // The render against the one in prepared-size blocks: finite, every 20 ms stretch of each
    // channel at the same level (0.5 dB), the first note starting where it starts there (1 ms),
    // and no step at an edge of the host's blocks or of the prepared size's larger than the
    // largest the reference makes anywhere.
    static void expectSameSound(const StereoRender& reference, const StereoRender& render, int prepared)
    {
        ASSERT_EQ(render.left.size(), reference.left.size());
        ASSERT_GT(peak(reference.left), 1.0e-2) << "the reference must sound";
        for (int c = 0; c < 2; ++c)
        {
            const std::vector<float>& want = c == 0 ? reference.left : reference.right;
            const std::vector<float>& got = c == 0 ? render.left : render.right;
            SCOPED_TRACE(c == 0 ? "left" : "right");
            ASSERT_TRUE(allFinite(got));

            int strayed = 0;
            for (size_t at = 0; at + kBlocksStretch <= want.size(); at += kBlocksStretch)
            {
                const double a = rms(want.data() + at, kBlocksStretch);
                const double b = rms(got.data() + at, kBlocksStretch);
                if (std::max(a, b) < kBlocksAudible)
                    continue;
                const double db = toDb(b) - toDb(a);
                if (!(std::abs(db) <= kBlocksLevelDb) && ++strayed <= 5)
                    ADD_FAILURE() << "at " << at / 48 << " ms: " << toDb(b) << " dBFS against " << toDb(a) << " dBFS";
            }
            EXPECT_EQ(strayed, 0) << "stretches whose level strayed";

            const auto onsetAfter = [](const std::vector<float>& x, int from) {
                for (size_t i = size_t(from); i < x.size(); ++i)
                    if (std::abs(x[i]) > 1.0e-3f)
                        return int(i);
                return -1;
            };
            const int onset = onsetAfter(want, 0);
            ASSERT_GE(onset, 0);
            EXPECT_NEAR(onsetAfter(got, 0), onset, 48) << "the first note's start, in frames";

            double largestStep = 0.0;
            for (size_t i = 1; i < want.size(); ++i)
                largestStep = std::max(largestStep, double(std::abs(want[i] - want[i - 1])));
            const double stepLimit = largestStep * std::pow(10.0, kBlocksLevelDb / 20.0);
            std::vector<int> edges = render.edges;
            for (int edge = prepared; edge < int(got.size()); edge += prepared)
                edges.push_back(edge);
            for (const int edge : edges)
            {
                const double step = std::abs(double(got[size_t(edge)]) - double(got[size_t(edge) - 1]));
                EXPECT_LE(step, stepLimit) << "a click at the block edge at frame " << edge;
            }
        }
    }
};

BlockSizes always(int n)
{
    return [n] { return n; };
}
} // namespace

// Prepared for 64, 256 or 480 frames (as hosts announce them) and then sent 2 to 64 times that, or
// a different size above it at every call.
TEST_F(HostBlocks, BlocksLargerThanPreparedSoundAsBlocksOfThePreparedSize)
{
    const std::vector<TimedEvent> phrase = twoNotePhrase();
    for (const int prepared : { 64, 256, 480 })
    {
        SCOPED_TRACE("prepared for " + std::to_string(prepared));
        auto first = instance(prepared);
        ASSERT_NE(first, nullptr);
        const StereoRender reference = play(*first, phrase, always(prepared));
        first.reset();

        struct Shape
        {
            std::string name;
            BlockSizes sizes;
        };
        std::mt19937 random { uint32_t(prepared) };
        std::uniform_int_distribution<int> above(prepared + 1, std::min(64 * prepared, 8192));
        std::vector<Shape> shapes;
        for (const int times : { 2, 3, 8, 64 })
            shapes.push_back({ std::to_string(times) + " times the size", always(times * prepared) });
        shapes.push_back({ "random sizes above it", [&] { return above(random); } });

        for (const Shape& shape : shapes)
        {
            SCOPED_TRACE(shape.name);
            auto plugin = instance(prepared);
            ASSERT_NE(plugin, nullptr);
            expectSameSound(reference, play(*plugin, phrase, shape.sizes), prepared);
        }
    }
}

// A playing host's transport moves on through a large block as it does from block to block: a
// filter swept by an LFO synced to the beat (and not restarted by the notes) sweeps alike.
TEST_F(HostBlocks, ThePlayingTransportMovesOnThroughALargeBlock)
{
    constexpr int prepared = 64;
    const auto render = [&](const BlockSizes& sizes) {
        auto plugin = instance(prepared);
        if (plugin == nullptr)
            return StereoRender {};
        int synced = -1;
        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            if (plugin->getProgramName(i) == "Snarl")
                synced = i;
        EXPECT_GE(synced, 0) << "the factory sound with a synced LFO on the filter";
        plugin->setCurrentProgram(std::max(synced, 0));
        runMessages(50); // what the program change sends on through the message thread
        if (auto* keyReset = hostedParameter(*plugin, "synth1Lfo1KeyReset"))
            keyReset->setValueNotifyingHost(0.0f);
        else
            ADD_FAILURE() << "no synth1Lfo1KeyReset";
        TestPlayHead head;
        head.playing = true;
        head.bpm = 120.0;
        head.samples = 12000; // a quarter note into the song
        return play(*plugin, twoNotePhrase(), sizes, &head);
    };
    const StereoRender reference = render(always(prepared));
    ASSERT_FALSE(reference.left.empty());
    std::mt19937 random(7);
    std::uniform_int_distribution<int> above(prepared + 1, 4096);
    for (const auto& [name, sizes] : std::vector<std::pair<std::string, BlockSizes>> {
             { "64 times the size", always(64 * prepared) }, { "random sizes above it", [&] { return above(random); } } })
    {
        SCOPED_TRACE(name);
        expectSameSound(reference, render(sizes), prepared);
    }
}

// The processor itself, as the standalone app's player and the self-tests call it: a block larger
// than prepared is cut into control blocks of at most 128 frames like any other. Prepared for
// 128 and sent whole multiples of it, it cuts where the prepared-size render cuts, and sounds
// the same.
TEST_F(HostBlocks, TheProcessorPlaysBlocksLargerThanPreparedAsBlocksOfThePreparedSize)
{
    constexpr int prepared = 128;
    const auto render = [&](const BlockSizes& sizes) {
        auto p = freshProcessor<VelmoraProcessor>(0);
        p->setPlayConfigDetails(0, 2, kBlocksRate, prepared);
        p->prepareToPlay(kBlocksRate, prepared);
        return play(*p, twoNotePhrase(), sizes);
    };
    const StereoRender reference = render(always(prepared));
    std::mt19937 random { 11 };
    std::uniform_int_distribution<int> multiple(2, 64);
    for (const auto& [name, sizes] : std::vector<std::pair<std::string, BlockSizes>> {
             { "64 times the size", always(64 * prepared) },
             { "random multiples of it", [&] { return prepared * multiple(random); } } })
    {
        SCOPED_TRACE(name);
        expectSameSound(reference, render(sizes), prepared);
    }
}
