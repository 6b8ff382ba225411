// Damaged states given to the built VST3 bundle through the host's path (IComponent::setState
// inside the framework's wrapper), not to the processor beside it: the wrapper reads a trailer
// of its own ("JUCEPrivateData" with a size in front) before our code sees a byte.
#include "vst3_fixture.h"

#include <chrono>
#include <cstring>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr char kTrailerMagic[] = "JUCEPrivateData";
constexpr size_t kMagicBytes = sizeof(kTrailerMagic) - 1;

// The component bytes of a host blob, and a host blob around component bytes.
juce::MemoryBlock componentBytes(const juce::MemoryBlock& hostBlob)
{
    juce::MemoryBlock bytes;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostBlob.getData(), static_cast<int>(hostBlob.getSize())))
        if (auto* component = xml->getChildByName("IComponent"))
            bytes.fromBase64Encoding(component->getAllSubText());
    return bytes;
}

juce::MemoryBlock hostBlob(const juce::MemoryBlock& component)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(state, blob);
    return blob;
}

juce::MemoryBlock fromHex(const char* hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString(hex);
    return bytes;
}

// The component bytes with the trailer's size field replaced.
juce::MemoryBlock withTrailerSize(juce::MemoryBlock bytes, uint64_t size)
{
    auto* data = static_cast<char*>(bytes.getData());
    std::memcpy(data + bytes.getSize() - kMagicBytes - 8, &size, 8);
    return bytes;
}

// Instrument bytes followed by a trailer whose private data is `privateData`.
juce::MemoryBlock withPrivateData(const juce::MemoryBlock& instrument, const juce::MemoryBlock& privateData)
{
    juce::MemoryOutputStream out;
    out.write(instrument.getData(), instrument.getSize());
    out.writeInt64(0);
    out.write(privateData.getData(), privateData.getSize());
    out.writeInt64(static_cast<juce::int64>(privateData.getSize()));
    out << kTrailerMagic;
    return out.getMemoryBlock();
}

class DamagedHostState : public HostedBundleTest
{
protected:
    void SetUp() override
    {
        HostedBundleTest::SetUp();
        plugin = loadBundle(48000.0, 256);
        ASSERT_NE(plugin, nullptr);
        plugin->setPlayConfigDetails(0, 2, 48000.0, 256);
        plugin->prepareToPlay(48000.0, 256);
        // A continuous parameter of ours.
        probe = hostedParameter(*plugin, "synth1LowPassCutoff");
        ASSERT_NE(probe, nullptr);
    }
    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    // Sets the component bytes as the host would and returns how long the plug-in took.
    double setComponentState(const juce::MemoryBlock& component)
    {
        const auto blob = hostBlob(component);
        const auto start = std::chrono::steady_clock::now();
        plugin->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // A saved state whose probe parameter holds `value`.
    juce::MemoryBlock savedWithProbeAt(float value)
    {
        probe->setValueNotifyingHost(value);
        runMessages(50);
        juce::MemoryBlock blob;
        plugin->getStateInformation(blob);
        return componentBytes(blob);
    }

    bool probeReaches(float value)
    {
        for (int waited = 0; waited < 2000; waited += 10)
        {
            if (std::abs(probe->getValue() - value) < 1e-3f)
                return true;
            runMessages(10);
        }
        return false;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* probe = nullptr;
};
} // namespace

TEST_F(DamagedHostState, TheTwentyThreeByteStateFromTheReportIsRefusedWithoutHarm)
{
    const auto saved = savedWithProbeAt(0.25f);
    ASSERT_GT(saved.getSize(), kMagicBytes + 16);
    const auto damaged = fromHex("ffffff7f000000004a5543455072697661746544617461");
    ASSERT_EQ(damaged.getSize(), 23u);
    EXPECT_LT(setComponentState(damaged), 1.0);

    // Still working: a real state restores afterwards.
    probe->setValueNotifyingHost(0.75f);
    runMessages(50);
    setComponentState(saved);
    EXPECT_TRUE(probeReaches(0.25f));
}

TEST_F(DamagedHostState, ATrailerSizeThatDoesNotFitLeavesTheInstrumentStateReadable)
{
    const auto saved = savedWithProbeAt(0.3f);
    const uint64_t fits = saved.getSize() - kMagicBytes - 16; // everything before the trailer
    // A size one past what fits, wrapping sizes and the size bit flips a damaged disk makes.
    for (uint64_t size : { fits + 1, uint64_t(0x7fffffff), uint64_t(1) << 63, ~uint64_t(0), uint64_t(0x100000000) })
    {
        SCOPED_TRACE(testing::Message() << "trailer size " << size);
        probe->setValueNotifyingHost(0.9f);
        runMessages(30);
        EXPECT_LT(setComponentState(withTrailerSize(saved, size)), 1.0);
        // The instrument's own document is intact: it is still what gets restored.
        EXPECT_TRUE(probeReaches(0.3f));
    }
}

TEST_F(DamagedHostState, DamagedPrivateDataWithinTheSizeNeitherStallsNorCrashes)
{
    auto saved = savedWithProbeAt(0.4f);
    // The instrument's part: what comes before the trailer the wrapper added.
    uint64_t privateSize = 0;
    std::memcpy(&privateSize, static_cast<const char*>(saved.getData()) + saved.getSize() - kMagicBytes - 8, 8);
    ASSERT_LE(privateSize + kMagicBytes + 16, saved.getSize());
    juce::MemoryBlock instrument(saved.getData(), saved.getSize() - static_cast<size_t>(privateSize) - kMagicBytes - 16);

    juce::MemoryBlock hugeCounts, deepNesting, hugeChildren;
    {
        juce::MemoryOutputStream out(hugeCounts, false);
        out.writeString("JUCEPrivateData");
        out.writeCompressedInt(0x7fffffff); // properties that are not there
    }
    {
        juce::MemoryOutputStream out(hugeChildren, false);
        out.writeString("JUCEPrivateData");
        out.writeCompressedInt(0);
        out.writeCompressedInt(0x7fffffff); // children that are not there
    }
    {
        juce::MemoryOutputStream out(deepNesting, false);
        for (int i = 0; i < 200000; ++i)
        {
            out.writeString("a");
            out.writeCompressedInt(0);
            out.writeCompressedInt(1);
        }
    }
    for (const auto* privateData : { &hugeCounts, &hugeChildren, &deepNesting })
    {
        probe->setValueNotifyingHost(0.9f);
        runMessages(30);
        EXPECT_LT(setComponentState(withPrivateData(instrument, *privateData)), 1.0);
        EXPECT_TRUE(probeReaches(0.4f));
    }
}
