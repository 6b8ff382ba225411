// Deliberately broken behaviour wrapped round a loaded instance, so that a test can show the
// harness catches each kind of fault through the same host path it uses for the real plug-in.

#include "harness.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace velmora::validate
{
namespace
{
// Output that other instances add to theirs: a plug-in with shared static state.
float gSharedBleed[8192];

// Forwards the host's calls to the wrapped instance and changes only the step its fault kind
// names; a kind that matches no branch forwards unchanged. It holds a reference, not ownership, so
// the wrapped instance must outlive it.
class FaultyInstance final : public juce::AudioPluginInstance
{
public:
    FaultyInstance(juce::AudioPluginInstance& wrapped, juce::String kind)
        : AudioPluginInstance(busesOf(wrapped)), inner(wrapped), fault(std::move(kind))
    {
    }
    ~FaultyInstance() override
    {
        if (devNull != nullptr)
            std::fclose(devNull);
    }

    const juce::String getName() const override { return inner.getName(); }
    void fillInPluginDescription(juce::PluginDescription& d) const override { inner.fillInPluginDescription(d); }

    void prepareToPlay(double rate, int block) override
    {
        // The wrapper is a processor of its own, so it needs the rate and block size too; the
        // inner call sets up only the inner instance.
        setRateAndBufferSizeDetails(rate, block);
        // Opened here and kept until destruction, so the fault in processBlock is the formatted
        // write alone and not the opening of a file.
        if (fault == "print" && devNull == nullptr)
            devNull = std::fopen("/dev/null", "w");
        inner.prepareToPlay(rate, block);
        callsSincePrepare = 0;
    }
    void releaseResources() override { inner.releaseResources(); }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (fault == "allocate")
        {
            std::vector<float> scratch(256);
            scratch[0] = float(callsSincePrepare);
            // Storing the value in a member gives the vector's contents a use beyond this scope.
            sink = scratch[0];
        }
        else if (fault == "wait")
        {
            // Nothing notifies wakeUp, so the wait normally ends at its 20 microsecond timeout.
            // judgeAudioThread fails a run for such a condition wait.
            std::unique_lock<std::mutex> lock(mutex);
            wakeUp.wait_for(lock, std::chrono::microseconds(20));
        }
        else if (fault == "print" && devNull != nullptr)
        {
            // Formatted output, as a hardened build calls it (a checked form of fprintf).
            std::fprintf(devNull, "block %d\n", callsSincePrepare);
        }

        // The real block is rendered first, because the output faults below work by overwriting or
        // adding to it.
        inner.processBlock(buffer, midi);
        ++callsSincePrepare;

        const int n = buffer.getNumSamples();
        if (n == 0 || buffer.getNumChannels() == 0)
            return;
        // The counter has already been raised, so blocks 8, 48, 88 and so on after a prepare are
        // hit. A run of fewer than eight blocks shows no corruption.
        const bool corruptThisBlock = callsSincePrepare % 40 == 8;
        // Frame 3, or the last frame of a shorter block: two samples give frame 1.
        const int frame = juce::jmin(n - 1, 3);
        if (fault == "nan" && corruptThisBlock)
            buffer.setSample(0, frame, std::numeric_limits<float>::quiet_NaN());
        else if (fault == "subnormal" && corruptThisBlock)
            buffer.setSample(0, frame, 1.0e-40f);
        else if (fault == "loud" && corruptThisBlock)
            buffer.setSample(0, frame, 100.0f);
        else if (fault == "silent")
            buffer.clear();
        else if (fault == "shared")
        {
            // Frames past the shared array's 8192 are left as they are.
            const int count = juce::jmin(n, int(std::size(gSharedBleed)));
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.addFrom(c, 0, gSharedBleed, count);
            // Copied after the mix, so the bleed builds up across calls of every wrapped instance:
            // a steady 0.1 comes out as 0.1, 0.2, 0.3.
            std::copy_n(buffer.getReadPointer(0), count, gSharedBleed);
        }
    }
    using AudioPluginInstance::processBlock;

    double getTailLengthSeconds() const override { return inner.getTailLengthSeconds(); }
    bool acceptsMidi() const override { return inner.acceptsMidi(); }
    bool producesMidi() const override { return inner.producesMidi(); }
    bool isMidiEffect() const override { return inner.isMidiEffect(); }
    bool hasEditor() const override { return inner.hasEditor(); }

    juce::AudioProcessorEditor* createEditor() override
    {
        if (fault == "leak")
        {
            // A buffer made with each editor and never freed.
            static char* volatile lost = nullptr;
            // Each call overwrites the previous address, so after ten editors nine blocks of 64
            // KiB are out of reach.
            lost = new char[64 * 1024];
            // Writing the bytes makes the pages resident, so the growth shows in the process's
            // memory use.
            std::memset(lost, 1, 64 * 1024);
        }
        return inner.createEditor();
    }

    int getNumPrograms() override { return inner.getNumPrograms(); }
    int getCurrentProgram() override { return inner.getCurrentProgram(); }
    void setCurrentProgram(int index) override { inner.setCurrentProgram(index); }
    const juce::String getProgramName(int index) override { return inner.getProgramName(index); }
    void changeProgramName(int index, const juce::String& name) override { inner.changeProgramName(index, name); }

    void getStateInformation(juce::MemoryBlock& data) override { inner.getStateInformation(data); }
    void setStateInformation(const void* data, int size) override
    {
        // The restore is dropped without a sign while saving still works, so a save and restore
        // keeps the current settings.
        if (fault != "state")
            inner.setStateInformation(data, size);
    }

    void setPlayHead(juce::AudioPlayHead* head) override { inner.setPlayHead(head); }
    bool isBusesLayoutSupported(const BusesLayout& layout) const override { return inner.checkBusesLayoutSupported(layout); }

private:
    // Static and given the instance as an argument, because it runs for the base class before the
    // inner member is set. Buses are added in index order, so the wrapper's bus numbers match.
    static BusesProperties busesOf(juce::AudioPluginInstance& instance)
    {
        BusesProperties buses;
        for (int i = 0; i < instance.getBusCount(true); ++i)
            if (auto* bus = instance.getBus(true, i))
                buses = buses.withInput(bus->getName(), bus->getCurrentLayout(), bus->isEnabled());
        for (int i = 0; i < instance.getBusCount(false); ++i)
            if (auto* bus = instance.getBus(false, i))
                buses = buses.withOutput(bus->getName(), bus->getCurrentLayout(), bus->isEnabled());
        return buses;
    }

    juce::AudioPluginInstance& inner;
    const juce::String fault;
    int callsSincePrepare = 0;
    float sink = 0.0f;
    std::FILE* devNull = nullptr;
    std::mutex mutex;
    std::condition_variable wakeUp;
};
} // namespace

// These names must match the strings FaultyInstance compares with; a name without a branch would
// wrap an instance and break nothing.
juce::StringArray knownFaults()
{
    return { "nan", "subnormal", "loud", "silent", "allocate", "wait", "print", "state", "leak", "shared" };
}

bool isKnownFault(const juce::String& fault) { return knownFaults().contains(fault); }

// Does not check the name, so callers use isKnownFault first if they need to. The wrapper must be
// destroyed before the instance.
std::unique_ptr<juce::AudioPluginInstance> wrapWithFault(juce::AudioPluginInstance& instance, const juce::String& fault)
{
    return std::make_unique<FaultyInstance>(instance, fault);
}
} // namespace velmora::validate
