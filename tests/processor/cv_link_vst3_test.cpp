// Two instances of the built VST3 bundle in one host process: one publishes an LFO on a CV
// output, the other routes it into a CV input and from there into its own output level. Both
// are set up only through saved-state documents, as a host restoring a project would.
//
// The bundle carries its own copy of the processor, so it meets its peers in the product's real
// segment, where other programs' instances may live too: everything here goes by instance id.
#include "hosted_state.h"
#include "vst3_fixture.h"

#include "instrument/velmora_tables.h"

#include <cstring>
#include <numbers>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFrames = 256;

// The host's state of a hosted instance, and our document inside its component state.
struct HostedState
{
    std::unique_ptr<juce::XmlElement> host;
    std::unique_ptr<juce::XmlElement> doc;
    juce::MemoryBlock tail;
};

HostedState stateOf(juce::AudioPluginInstance& plugin)
{
    HostedState state;
    juce::MemoryBlock blob;
    plugin.getStateInformation(blob);
    state.host = readStateBlob(blob);
    if (state.host == nullptr)
        return state;
    if (juce::XmlElement* component = state.host->getChildByName("IComponent"))
    {
        juce::MemoryBlock inner;
        if (inner.fromBase64Encoding(component->getAllSubText()))
            state.doc = readStateBlob(inner, &state.tail);
    }
    return state;
}

void setState(juce::AudioPluginInstance& plugin, HostedState& state)
{
    juce::MemoryBlock inner = writeStateBlob(*state.doc);
    inner.append(state.tail.getData(), state.tail.getSize());
    juce::XmlElement* component = state.host->getChildByName("IComponent");
    component->deleteAllTextElements();
    component->addTextElement(inner.toBase64Encoding());
    const juce::MemoryBlock blob = writeStateBlob(*state.host);
    plugin.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
}

// The normalised LFO rate whose displayed rate is nearest `hertz`, and that rate.
std::pair<float, double> lfoRateNear(juce::AudioProcessorParameter& rate, double hertz)
{
    std::pair<float, double> best { 0.0f, 0.0 };
    for (int i = 0; i <= 1000; ++i)
    {
        const float v = static_cast<float>(i) / 1000.0f;
        const double shown = rate.getText(v, 32).getDoubleValue();
        if (std::abs(shown - hertz) < std::abs(best.second - hertz))
            best = { v, shown };
    }
    return best;
}

// How strongly `envelope` (one value per `step` seconds) moves at `hertz`, relative to its mean.
double modulationDepth(const std::vector<double>& envelope, double step, double hertz)
{
    double mean = 0.0;
    for (double e : envelope)
        mean += e;
    mean /= static_cast<double>(envelope.size());
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < envelope.size(); ++i)
    {
        const double phase = 2.0 * std::numbers::pi * hertz * step * static_cast<double>(i);
        re += (envelope[i] - mean) * std::cos(phase);
        im += (envelope[i] - mean) * std::sin(phase);
    }
    const double amplitude = 2.0 * std::hypot(re, im) / static_cast<double>(envelope.size());
    return mean > 0.0 ? amplitude / mean : 0.0;
}

// The frequency between 0.5 and 12 Hz at which the envelope moves most.
double strongestModulation(const std::vector<double>& envelope, double step)
{
    double bestHz = 0.0;
    double bestDepth = -1.0;
    for (double hz = 0.5; hz <= 12.0; hz += 0.02)
    {
        const double depth = modulationDepth(envelope, step, hz);
        if (depth > bestDepth)
        {
            bestDepth = depth;
            bestHz = hz;
        }
    }
    return bestHz;
}

class CvLinkHost : public HostedBundleTest
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        auto instance = loadBundle(kRate, kFrames);
        if (instance != nullptr)
        {
            instance->setPlayConfigDetails(0, 2, kRate, kFrames);
            instance->prepareToPlay(kRate, kFrames);
        }
        return instance;
    }

    // A publishes its Synth 1 LFO 1 on CV output 1 at `rate` (normalised).
    static void publishLfo(juce::AudioPluginInstance& a, float rate)
    {
        HostedState state = stateOf(a);
        ASSERT_NE(state.doc, nullptr);
        juce::XmlElement* doc = state.doc.get();
        doc->setAttribute("cvOut1Out", 1); // "S1 LFO1"
        doc->setAttribute("cvOut1Enabled", 1);
        for (auto* param : doc->getChildWithTagNameIterator("PARAM"))
        {
            if (param->getStringAttribute("id") == "synth1Lfo1Rate")
                param->setAttribute("value", static_cast<double>(rate));
            if (param->getStringAttribute("id") == "synth1Lfo1Sync")
                param->setAttribute("value", 0.0);
        }
        setState(a, state);
    }

    // B takes CV input 1 from output 1 of instance `sourceId` (0: from nowhere) and lets CV 1
    // move its Synth 1 level.
    static void listenTo(juce::AudioPluginInstance& b, juce::int64 sourceId)
    {
        HostedState state = stateOf(b);
        ASSERT_NE(state.doc, nullptr);
        juce::XmlElement* doc = state.doc.get();
        doc->setAttribute("cvIn1Uuid", juce::String(sourceId));
        doc->setAttribute("cvIn1Out", 0);
        doc->setAttribute("cvIn1Enabled", sourceId != 0 ? 1 : 0);
        const int cv1 = modSourcePosition("CV", "CV1");
        const int level = modDestinationPosition("Synth 1 Level");
        ASSERT_GE(cv1, 0);
        ASSERT_GE(level, 0);
        doc->setAttribute("activeMods", doc->getStringAttribute("activeMods") + modSlotText(cv1, level, 5000));
        setState(b, state);
    }

    // Plays A then B block by block, with B holding a note, giving the link's timers their
    // turns; returns B's level envelope (one RMS value per 10 ms) after the first `settle` s.
    static std::vector<double> play(juce::AudioPluginInstance& a, juce::AudioPluginInstance& b, double seconds,
                                    double settle, bool startNote)
    {
        const int blocks = static_cast<int>(seconds * kRate / kFrames);
        const int skip = static_cast<int>(settle * kRate);
        const int window = static_cast<int>(kRate / 100.0);
        juce::AudioBuffer<float> bufferA(2, kFrames);
        juce::AudioBuffer<float> bufferB(2, kFrames);
        std::vector<double> envelope;
        double sum = 0.0;
        int inWindow = 0;
        int frame = 0;
        for (int block = 0; block < blocks; ++block)
        {
            juce::MidiBuffer none;
            juce::MidiBuffer midi;
            if (startNote && block == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 45, 0.9f), 0);
            bufferA.clear();
            bufferB.clear();
            a.processBlock(bufferA, none);
            b.processBlock(bufferB, midi);
            for (int i = 0; i < kFrames; ++i, ++frame)
            {
                if (frame < skip)
                    continue;
                const double s = bufferB.getSample(0, i) + bufferB.getSample(1, i);
                sum += s * s;
                if (++inWindow == window)
                {
                    envelope.push_back(std::sqrt(sum / window));
                    sum = 0.0;
                    inWindow = 0;
                }
            }
            if (block % 4 == 0)
                runMessages(1);
        }
        return envelope;
    }
};

juce::int64 instanceIdOf(juce::AudioPluginInstance& plugin)
{
    const HostedState state = stateOf(plugin);
    return state.doc != nullptr ? state.doc->getStringAttribute("uniqueId").getLargeIntValue() : 0;
}
} // namespace

TEST_F(CvLinkHost, AnLfoPublishedByOneInstanceModulatesAnotherAtItsRate)
{
    auto a = load();
    auto b = load();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    runMessages(100);

    juce::AudioProcessorParameter* rateParameter = hostedParameter(*a, "synth1Lfo1Rate");
    ASSERT_NE(rateParameter, nullptr);
    const auto [slowValue, slowHz] = lfoRateNear(*rateParameter, 2.0);
    const auto [fastValue, fastHz] = lfoRateNear(*rateParameter, 5.0);
    ASSERT_NEAR(slowHz, 2.0, 0.5);
    ASSERT_NEAR(fastHz, 5.0, 1.0);

    const juce::int64 idA = instanceIdOf(*a);
    ASSERT_NE(idA, 0);
    ASSERT_NE(idA, instanceIdOf(*b));
    publishLfo(*a, slowValue);
    listenTo(*b, idA);
    runMessages(100);
    EXPECT_EQ(instanceIdOf(*a), idA) << "restoring its own state keeps the instance id";

    constexpr double step = 0.01;
    const std::vector<double> slow = play(*a, *b, 4.5, 1.0, true);
    ASSERT_GT(slow.size(), 300u);
    const double slowDepth = modulationDepth(slow, step, slowHz);
    EXPECT_GT(slowDepth, 0.1) << "B's level moves with A's LFO at " << slowHz << " Hz";
    EXPECT_NEAR(strongestModulation(slow, step), slowHz, 0.15);

    // The host moves A's LFO rate: B follows.
    rateParameter->setValueNotifyingHost(fastValue);
    play(*a, *b, 0.5, 0.5, false);
    const std::vector<double> fast = play(*a, *b, 3.5, 0.0, false);
    EXPECT_GT(modulationDepth(fast, step, fastHz), 0.1) << "B's level moves with A's LFO at " << fastHz << " Hz";
    EXPECT_NEAR(strongestModulation(fast, step), fastHz, 0.2);
    EXPECT_LT(modulationDepth(fast, step, slowHz), 0.3 * slowDepth) << "the old rate is gone";

    a->releaseResources();
    b->releaseResources();
}

TEST_F(CvLinkHost, WithoutTheCvRoutingTheLevelStaysStill)
{
    auto a = load();
    auto b = load();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    runMessages(100);

    juce::AudioProcessorParameter* rateParameter = hostedParameter(*a, "synth1Lfo1Rate");
    ASSERT_NE(rateParameter, nullptr);
    const auto [value, hz] = lfoRateNear(*rateParameter, 2.0);
    publishLfo(*a, value);
    listenTo(*b, 0); // the same modulation routing, but CV input 1 takes nothing
    runMessages(100);

    const std::vector<double> envelope = play(*a, *b, 4.5, 1.0, true);
    ASSERT_GT(envelope.size(), 300u);
    double mean = 0.0;
    for (double e : envelope)
        mean += e;
    mean /= static_cast<double>(envelope.size());
    EXPECT_GT(mean, 1e-3) << "B plays its note";
    EXPECT_LT(modulationDepth(envelope, 0.01, hz), 0.05);

    a->releaseResources();
    b->releaseResources();
}
