#pragma once
// Keeps the audio device the user chose. It notices when the device goes away while the app runs
// (a JACK server that stops, an interface that is unplugged), opens it again with its stored
// setup once it is back, and holds the device choice that the settings keep: the device the user
// last chose, or the one that opened when none was chosen. A device that failed, or one opened in
// its place, never replaces that choice.
//
// Message thread only, but for what the device callback calls (callbackRan, deviceStarting,
// deviceStopped).

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velmora
{
class AudioDeviceWatch : private juce::Timer
{
public:
    // Calm enough to cost nothing at rest; a device that came back plays within about this.
    static constexpr int kCheckIntervalMs = 1000;
    // Checks in a row a device may look unwell before it counts as gone: one to let a server's
    // shutdown, which runs on its own thread, finish before the device is closed.
    static constexpr int kUnwellChecksBeforeGone = 2;

    struct Device
    {
        juce::String type, output, input;
        bool operator==(const Device& other) const
        {
            return type == other.type && output == other.output && input == other.input;
        }
        bool operator!=(const Device& other) const { return !(*this == other); }
    };

    explicit AudioDeviceWatch(juce::AudioDeviceManager& devices);
    ~AudioDeviceWatch() override;

    // The saved "DEVICESETUP" document, before the devices are opened; null or naming no device
    // for none.
    void restoreChoice(const juce::XmlElement* saved);
    // Once the devices were first opened: from here on the device is watched. A device that plays
    // now in place of the restored choice stands in for it without replacing it.
    void start();
    void stop() { stopTimer(); }

    // Audio thread, once per device callback: a device whose thread ends without notice is seen
    // by its callbacks stopping.
    void callbackRan() noexcept { callbacks.fetch_add(1, std::memory_order_relaxed); }
    // From the device callback's start and stop, on whichever thread the device calls them. A
    // stop off the message thread is the device ending on its own (a JACK server's shutdown);
    // every other stop is the app's own.
    void deviceStarting() noexcept { endedOnItsOwn.store(false); }
    void deviceStopped() noexcept;

    // One look at the device (the timer's; tests call it directly).
    void check();
    // While waiting for the chosen device: look for it now (the user asked).
    void tryAgainNow();

    // What the settings keep under "audioSetup": the chosen device with its rate, buffer size
    // and channels, and the MIDI choices the device manager holds. Null while no device was
    // chosen or opened.
    std::unique_ptr<juce::XmlElement> createStateXml() const;

    std::optional<Device> getChosenDevice() const;
    juce::AudioDeviceManager::AudioDeviceSetup getChosenSetup() const { return chosenSetup; }
    bool isWaitingForDevice() const { return waiting; }

    // Message thread: the device that went away; the device that plays once the watch waited for
    // one (after a device went away, or when the choice could not be opened at start).
    std::function<void(const Device&)> onDeviceGone;
    std::function<void(const Device&)> onDeviceBack;

private:
    void timerCallback() override { check(); }
    Device currentDevice() const;
    void devicePlays();
    void deviceGone();
    bool reopenChosen();

    juce::AudioDeviceManager& devices;
    bool hasChoice = false;
    juce::String chosenType;
    juce::AudioDeviceManager::AudioDeviceSetup chosenSetup;
    // Opened in place of the choice when the choice could not be: plays, but is not chosen.
    std::optional<Device> standIn;
    // The last device seen playing: the one that went away, when something else closed it first.
    Device lastPlaying;
    bool waiting = false;
    int unwellChecks = 0;
    std::atomic<uint32_t> callbacks { 0 };
    std::atomic<bool> endedOnItsOwn { false };
    uint32_t callbacksAtLastCheck = 0;

    JUCE_DECLARE_NON_COPYABLE(AudioDeviceWatch)
};
} // namespace velmora
