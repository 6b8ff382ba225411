#pragma once
// JACK's client library writes its own error lines (socket, shared memory, "server is not
// running") to standard error each time the device list is scanned with no server. The app keeps
// them quiet and says once, in its own words, which audio system it uses instead.

#include <juce_audio_devices/juce_audio_devices.h>

namespace velmora
{
// Routes libjack's error and information output to nowhere, when libjack is installed. Call
// before the device manager scans its device types.
void quietenJackClientLibrary();

// One line about the audio system when JACK is offered but no server runs: which device type and
// device the app opened instead, or that none could be opened. Empty while JACK serves.
juce::String describeAudioSystemWithoutJack(juce::AudioDeviceManager& devices);
} // namespace velmora
