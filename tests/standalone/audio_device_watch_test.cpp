// The watch over the app's audio device, on the framework's device manager with a device type of
// the test's own: a device that goes away (its server's shutdown told from another thread, or a
// thread that just stops calling back) is opened again with its stored rate and buffer size once
// it is back, and the stored choice never takes what a failure or a stand-in left.

#include "processor/processor_fixture.h"
#include "standalone/audio_device_watch.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test
{
namespace
{
// The devices that exist, and every open the framework asked for.
struct Machine
{
    juce::StringArray present;
    struct Open
    {
        juce::String name;
        double rate;
        int size;
    };
    std::vector<Open> opens;
};

class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice(Machine& m, const juce::String& name, const juce::String& type) : AudioIODevice(name, type), machine(m) {}
    ~FakeDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, 128, 256, 512, 1024 }; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double sampleRate, int bufferSize) override
    {
        if (!machine.present.contains(getName()))
            return error = "no such device";
        rate = sampleRate;
        size = bufferSize;
        active = outputs;
        opened = true;
        machine.opens.push_back({ getName(), rate, size });
        return error = {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        if (!opened || newCallback == nullptr)
            return;
        newCallback->audioDeviceAboutToStart(this);
        callback = newCallback;
    }
    void stop() override
    {
        if (auto* old = std::exchange(callback, nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return error; }
    int getCurrentBufferSizeSamples() override { return size; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // One block through the callback, as the device's thread would run it.
    void render()
    {
        if (callback == nullptr)
            return;
        juce::AudioBuffer<float> out(2, size);
        callback->audioDeviceIOCallbackWithContext(nullptr, 0, out.getArrayOfWritePointers(), 2, size, {});
    }
    // As a JACK server's shutdown: told on the server's thread, the device closes itself.
    void endOnItsOwn()
    {
        std::thread([this] {
            stop();
            opened = false;
        }).join();
    }

private:
    Machine& machine;
    juce::String error;
    juce::AudioIODeviceCallback* callback = nullptr;
    double rate = 0.0;
    int size = 0;
    juce::BigInteger active;
    bool opened = false;
};

class FakeType : public juce::AudioIODeviceType
{
public:
    FakeType(Machine& m, const juce::String& name) : AudioIODeviceType(name), machine(m) {}
    void scanForDevices() override { names = machine.present; }
    juce::StringArray getDeviceNames(bool wantInputs) const override { return wantInputs ? juce::StringArray() : names; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        return asInput || device == nullptr ? -1 : names.indexOf(device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override
    {
        return names.contains(output) ? new FakeDevice(machine, output, getTypeName()) : nullptr;
    }

private:
    Machine& machine;
    juce::StringArray names;
};

// The holder's part: the device callback reaches the watch.
struct Forward : juce::AudioIODeviceCallback
{
    explicit Forward(AudioDeviceWatch& w) : watch(w) {}
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const*, int, int,
                                          const juce::AudioIODeviceCallbackContext&) override
    {
        watch.callbackRan();
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override { watch.deviceStarting(); }
    void audioDeviceStopped() override { watch.deviceStopped(); }
    AudioDeviceWatch& watch;
};

struct Rig
{
    explicit Rig(const juce::String& typeName)
    {
        initialiseJuce();
        devices.addAudioDeviceType(std::make_unique<FakeType>(machine, typeName));
        devices.addAudioCallback(&forward);
        watch.onDeviceGone = [this](const AudioDeviceWatch::Device& d) { gone.push_back(d.output.toStdString()); };
        watch.onDeviceBack = [this](const AudioDeviceWatch::Device& d) { back.push_back(d.output.toStdString()); };
    }
    ~Rig() { devices.removeAudioCallback(&forward); }

    void open(const juce::XmlElement* saved)
    {
        watch.restoreChoice(saved);
        devices.initialise(0, 2, saved, true, {}, nullptr);
        watch.start();
    }
    FakeDevice* device() { return dynamic_cast<FakeDevice*>(devices.getCurrentAudioDevice()); }
    // The device plays through one check.
    void playAndCheck()
    {
        if (auto* d = device())
            d->render();
        watch.check();
    }
    std::string stored(const char* attribute) const
    {
        auto xml = watch.createStateXml();
        return xml != nullptr ? xml->getStringAttribute(attribute).toStdString() : "(nothing stored)";
    }

    Machine machine;
    juce::AudioDeviceManager devices;
    AudioDeviceWatch watch { devices };
    Forward forward { watch };
    std::vector<std::string> gone, back;
};

std::unique_ptr<juce::XmlElement> choice(const juce::String& type, const juce::String& output, double rate, int size)
{
    auto xml = std::make_unique<juce::XmlElement>("DEVICESETUP");
    xml->setAttribute("deviceType", type);
    xml->setAttribute("audioOutputDeviceName", output);
    xml->setAttribute("audioDeviceRate", rate);
    xml->setAttribute("audioDeviceBufferSize", size);
    return xml;
}

// What the settings page does once a device is gone: it clears the output its list no longer
// holds and applies that as the user's setup, which lets go of the dead device and leaves the
// manager's own record of the choice naming no device.
void failuresThatRewriteTheManagersSetup(juce::AudioDeviceManager& devices)
{
    juce::AudioDeviceManager::AudioDeviceSetup none = devices.getAudioDeviceSetup();
    none.outputDeviceName = {};
    none.inputDeviceName = {};
    devices.setAudioDeviceSetup(none, true);
}
} // namespace

TEST(AudioDeviceWatch, AGoneDeviceComesBackWithItsStoredSetupAndStaysTheChoice)
{
    struct Case
    {
        const char* type;
        // How the device goes: its end told from the server's thread, or its callbacks stop.
        bool toldFromAnotherThread;
        // The settings page lets go of the dead device before the watch looks.
        bool closedByThePageFirst;
    };
    for (const Case c : { Case { "JACK", true, false }, Case { "JACK", true, true }, Case { "ALSA", false, false } })
    {
        SCOPED_TRACE(juce::String(c.type) + (c.closedByThePageFirst ? ", closed by the page first" : ""));
        Rig rig(c.type);
        rig.machine.present = { "Interface", "Other" };
        const auto saved = choice(c.type, "Interface", 96000.0, 128);
        rig.open(saved.get());
        ASSERT_NE(rig.device(), nullptr);
        EXPECT_EQ(rig.device()->getName(), "Interface");
        rig.playAndCheck();

        // Checks without a callback: a silent device of a type that ends without notice is gone
        // after two; JACK's own end is told, and a busy server is left alone.
        rig.watch.check();
        EXPECT_TRUE(rig.gone.empty());
        rig.machine.present = { "Other" };
        if (c.toldFromAnotherThread)
        {
            rig.watch.check();
            rig.watch.check();
            EXPECT_TRUE(rig.gone.empty()) << "a JACK device without callbacks counted as gone";
            rig.device()->endOnItsOwn();
        }
        if (c.closedByThePageFirst)
            failuresThatRewriteTheManagersSetup(rig.devices);
        for (int i = 0; i < AudioDeviceWatch::kUnwellChecksBeforeGone && rig.gone.empty(); ++i)
            rig.watch.check();
        ASSERT_EQ(rig.gone, std::vector<std::string> { "Interface" });
        EXPECT_EQ(rig.devices.getCurrentAudioDevice(), nullptr);
        EXPECT_TRUE(rig.watch.isWaitingForDevice());

        failuresThatRewriteTheManagersSetup(rig.devices);
        const size_t opensWhileGone = rig.machine.opens.size();
        rig.watch.check();
        rig.watch.tryAgainNow();
        EXPECT_EQ(rig.machine.opens.size(), opensWhileGone) << "a device that is not there was opened";
        EXPECT_EQ(rig.stored("audioOutputDeviceName"), "Interface");
        EXPECT_EQ(rig.stored("deviceType"), std::string(c.type));
        EXPECT_EQ(rig.stored("audioDeviceBufferSize"), "128");

        // Back: the next check opens it, with the stored rate and size, and says so once.
        rig.machine.present = { "Interface", "Other" };
        rig.watch.check();
        ASSERT_NE(rig.device(), nullptr);
        EXPECT_EQ(rig.device()->getName(), "Interface");
        EXPECT_TRUE(rig.device()->isPlaying());
        EXPECT_DOUBLE_EQ(rig.machine.opens.back().rate, 96000.0);
        EXPECT_EQ(rig.machine.opens.back().size, 128);
        EXPECT_EQ(rig.back, std::vector<std::string> { "Interface" });
        rig.playAndCheck();
        rig.playAndCheck();
        EXPECT_EQ(rig.back.size(), 1u);
        EXPECT_EQ(rig.gone.size(), 1u);
        EXPECT_FALSE(rig.watch.isWaitingForDevice());
        EXPECT_EQ(rig.stored("audioOutputDeviceName"), "Interface");
        EXPECT_EQ(rig.stored("audioDeviceRate"), "96000.0");
    }
}

// The user's click looks at once; without a choice there is nothing to wait for.
TEST(AudioDeviceWatch, TheUsersClickLooksAtOnce)
{
    Rig rig("ALSA");
    rig.machine.present = { "Interface" };
    const auto saved = choice("ALSA", "Interface", 48000.0, 256);
    rig.open(saved.get());
    rig.machine.present = {};
    rig.watch.check();
    rig.watch.check();
    ASSERT_TRUE(rig.watch.isWaitingForDevice());
    rig.machine.present = { "Interface" };
    rig.watch.tryAgainNow();
    ASSERT_NE(rig.device(), nullptr);
    EXPECT_EQ(rig.back.size(), 1u);
}

// A chosen device that is not there at start (a JACK server started after the app) is opened
// once it appears, with its stored setup.
TEST(AudioDeviceWatch, AChoiceMissingAtStartIsOpenedOnceItAppears)
{
    Rig rig("JACK");
    const auto saved = choice("JACK", "system", 48000.0, 256);
    rig.open(saved.get());
    EXPECT_EQ(rig.device(), nullptr);
    ASSERT_TRUE(rig.watch.isWaitingForDevice());
    rig.watch.check();
    EXPECT_TRUE(rig.machine.opens.empty());
    rig.machine.present = { "system" };
    rig.watch.check();
    ASSERT_NE(rig.device(), nullptr);
    EXPECT_EQ(rig.machine.opens.back().size, 256);
    EXPECT_EQ(rig.back, std::vector<std::string> { "system" });
    EXPECT_TRUE(rig.gone.empty());
    EXPECT_EQ(rig.stored("audioOutputDeviceName"), "system");
}

// What opens in place of a choice that cannot be opened plays, but the choice stays; a device the
// user then picks becomes the choice. Without any choice, the device that opened is kept; with no
// device at all, nothing is.
TEST(AudioDeviceWatch, OnlyTheUsersChoiceOrTheDeviceThatOpenedIsStored)
{
    {
        Rig rig("ALSA");
        rig.machine.present = { "Default", "Other" };
        const auto saved = choice("ALSA", "Unplugged", 48000.0, 256);
        rig.open(saved.get());
        ASSERT_NE(rig.device(), nullptr);
        EXPECT_EQ(rig.device()->getName(), "Default");
        rig.playAndCheck();
        EXPECT_EQ(rig.stored("audioOutputDeviceName"), "Unplugged");
        EXPECT_FALSE(rig.watch.isWaitingForDevice());

        auto picked = rig.devices.getAudioDeviceSetup();
        picked.outputDeviceName = "Other";
        picked.bufferSize = 64;
        ASSERT_TRUE(rig.devices.setAudioDeviceSetup(picked, true).isEmpty());
        rig.playAndCheck();
        EXPECT_EQ(rig.stored("audioOutputDeviceName"), "Other");
        EXPECT_EQ(rig.stored("audioDeviceBufferSize"), "64");
    }
    {
        Rig rig("ALSA");
        rig.machine.present = { "Default" };
        rig.open(nullptr);
        rig.playAndCheck();
        EXPECT_EQ(rig.stored("audioOutputDeviceName"), "Default");
    }
    {
        Rig rig("ALSA");
        rig.open(nullptr);
        rig.watch.check();
        EXPECT_EQ(rig.watch.createStateXml(), nullptr);
        EXPECT_FALSE(rig.watch.isWaitingForDevice());
    }
}
} // namespace velmora::test
