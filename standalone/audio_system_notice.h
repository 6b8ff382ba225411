#pragma once
// What the app says about its audio system. JACK's client library writes its own error lines
// (socket, shared memory, "server is not running") to standard error each time the device list
// is scanned with no server. The app keeps them quiet and says once, in its own words, which
// audio system it uses instead; and when the device it plays through goes away and comes back.

#include <juce_audio_devices/juce_audio_devices.h>

namespace velmora
{
// Routes libjack's error and information output to nowhere, when libjack is installed. Call
// before the device manager scans its device types.
void quietenJackClientLibrary();

// One line about the audio system when JACK is offered but no server runs: which device type and
// device the app opened instead, or that none could be opened. Empty while JACK serves.
juce::String describeAudioSystemWithoutJack(juce::AudioDeviceManager& devices);

// A device as the user knows it: "JACK (system)".
juce::String nameAudioDevice(const juce::String& type, const juce::String& device);

// The device the app played through went away; `awaited` is the device it opens again once it
// is back (empty when there is none to wait for). A title and a message for the main view, and a
// line for the log.
inline constexpr const char* kAudioDeviceGoneTitle = "The audio device went away";
struct AudioDeviceGoneNotice
{
    juce::String title, message, logLine;
};
AudioDeviceGoneNotice describeAudioDeviceGone(const juce::String& goneType, const juce::String& goneDevice,
                                              const juce::String& awaited);
// The log line once the awaited device plays (again, or for the first time since the start).
juce::String describeAudioDeviceBack(const juce::String& type, const juce::String& device);
} // namespace velmora
