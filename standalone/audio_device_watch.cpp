#include "standalone/audio_device_watch.h"

namespace velmora
{
namespace
{
using Setup = juce::AudioDeviceManager::AudioDeviceSetup;

// The audio part of a "DEVICESETUP" document, as the device manager writes and reads it; the
// rest (its MIDI inputs and output) is the manager's.
constexpr const char* kAudioAttributes[] = { "deviceType",           "audioDeviceName",       "audioOutputDeviceName",
                                             "audioInputDeviceName", "audioDeviceRate",       "audioDeviceBufferSize",
                                             "audioDeviceInChans",   "audioDeviceOutChans" };

bool isAudioAttribute(const juce::String& name)
{
    for (const char* a : kAudioAttributes)
        if (name == a)
            return true;
    return false;
}

// Read as the device manager reads it; false when it names no device.
bool readChoice(const juce::XmlElement& xml, juce::String& type, Setup& setup)
{
    setup = {};
    const auto both = xml.getStringAttribute("audioDeviceName");
    setup.inputDeviceName = both.isNotEmpty() ? both : xml.getStringAttribute("audioInputDeviceName");
    setup.outputDeviceName = both.isNotEmpty() ? both : xml.getStringAttribute("audioOutputDeviceName");
    if (setup.inputDeviceName.isEmpty() && setup.outputDeviceName.isEmpty())
        return false;
    type = xml.getStringAttribute("deviceType");
    setup.bufferSize = xml.getIntAttribute("audioDeviceBufferSize", 0);
    setup.sampleRate = xml.getDoubleAttribute("audioDeviceRate", 0.0);
    setup.inputChannels.parseString(xml.getStringAttribute("audioDeviceInChans", "11"), 2);
    setup.outputChannels.parseString(xml.getStringAttribute("audioDeviceOutChans", "11"), 2);
    setup.useDefaultInputChannels = !xml.hasAttribute("audioDeviceInChans");
    setup.useDefaultOutputChannels = !xml.hasAttribute("audioDeviceOutChans");
    return true;
}

// The rate and the buffer size are written always: they are what the device is opened with again.
void writeChoice(juce::XmlElement& xml, const juce::String& type, const Setup& setup)
{
    xml.setAttribute("deviceType", type);
    xml.setAttribute("audioOutputDeviceName", setup.outputDeviceName);
    xml.setAttribute("audioInputDeviceName", setup.inputDeviceName);
    if (setup.sampleRate > 0.0)
        xml.setAttribute("audioDeviceRate", setup.sampleRate);
    if (setup.bufferSize > 0)
        xml.setAttribute("audioDeviceBufferSize", setup.bufferSize);
    if (!setup.useDefaultInputChannels)
        xml.setAttribute("audioDeviceInChans", setup.inputChannels.toString(2));
    if (!setup.useDefaultOutputChannels)
        xml.setAttribute("audioDeviceOutChans", setup.outputChannels.toString(2));
}

// JACK tells when its server goes (the device closes itself); a device whose thread ends on a
// failed write (ALSA) only stops calling back. A JACK server that is merely busy or stopped in a
// debugger keeps its clients, and opening the device again would drop the user's connections.
bool endsWithoutNotice(juce::AudioIODevice& device)
{
    return device.getTypeName() != "JACK";
}

bool listed(juce::AudioIODeviceType& type, bool input, const juce::String& name)
{
    return name.isEmpty() || type.getDeviceNames(input).contains(name);
}
} // namespace

AudioDeviceWatch::AudioDeviceWatch(juce::AudioDeviceManager& deviceManager) : devices(deviceManager) {}

AudioDeviceWatch::~AudioDeviceWatch()
{
    stopTimer();
}

void AudioDeviceWatch::restoreChoice(const juce::XmlElement* saved)
{
    hasChoice = saved != nullptr && readChoice(*saved, chosenType, chosenSetup);
}

void AudioDeviceWatch::start()
{
    callbacksAtLastCheck = callbacks.load(std::memory_order_relaxed);
    auto* device = devices.getCurrentAudioDevice();
    if (device != nullptr && device->isOpen() && device->isPlaying())
    {
        if (hasChoice && currentDevice() != *getChosenDevice())
            standIn = currentDevice();
        devicePlays();
    }
    else
        waiting = hasChoice;
    startTimer(kCheckIntervalMs);
}

std::optional<AudioDeviceWatch::Device> AudioDeviceWatch::getChosenDevice() const
{
    if (!hasChoice)
        return std::nullopt;
    return Device { chosenType, chosenSetup.outputDeviceName, chosenSetup.inputDeviceName };
}

AudioDeviceWatch::Device AudioDeviceWatch::currentDevice() const
{
    const auto setup = devices.getAudioDeviceSetup();
    return { devices.getCurrentAudioDeviceType(), setup.outputDeviceName, setup.inputDeviceName };
}

void AudioDeviceWatch::deviceStopped() noexcept
{
    if (!juce::MessageManager::existsAndIsCurrentThread())
        endedOnItsOwn.store(true);
}

void AudioDeviceWatch::check()
{
    const uint32_t count = callbacks.load(std::memory_order_relaxed);
    const bool calledBack = count != callbacksAtLastCheck;
    callbacksAtLastCheck = count;
    const bool ended = endedOnItsOwn.load();

    auto* device = devices.getCurrentAudioDevice();
    if (device == nullptr)
    {
        unwellChecks = 0;
        // A device that ended on its own may have been closed meanwhile by the settings page,
        // which lets go of a device that no longer plays: it went away all the same.
        if (ended)
            deviceGone();
        else if (waiting)
            reopenChosen();
        return;
    }
    const bool closed = !device->isOpen();
    if (!closed && !ended && device->isPlaying() && (calledBack || !endsWithoutNotice(*device)))
    {
        unwellChecks = 0;
        devicePlays();
        return;
    }
    // Closed, its end has run its course. Open but stopped or silent, it may be on its way out
    // on another thread: it counts as gone only when it still is at the next check.
    if (!closed && ++unwellChecks < kUnwellChecksBeforeGone)
        return;
    unwellChecks = 0;
    deviceGone();
}

void AudioDeviceWatch::devicePlays()
{
    const Device now = currentDevice();
    lastPlaying = now;
    if (waiting)
    {
        waiting = false;
        if (onDeviceBack)
            onDeviceBack(now);
    }
    // The chosen device takes on the rate and size it plays at; a stand-in changes nothing; any
    // other device was chosen by the user (the settings' device boxes are the only other way a
    // device opens).
    if (standIn && *standIn == now && (!hasChoice || *getChosenDevice() != now))
        return;
    standIn.reset();
    hasChoice = true;
    chosenType = now.type;
    chosenSetup = devices.getAudioDeviceSetup();
}

void AudioDeviceWatch::deviceGone()
{
    endedOnItsOwn.store(false);
    const Device gone = devices.getCurrentAudioDevice() != nullptr ? currentDevice() : lastPlaying;
    // The framework would keep the dead device as the current one, and a setup equal to its own
    // is never applied again: closed, the device can be opened anew.
    if (devices.getCurrentAudioDevice() != nullptr)
    {
        devices.closeAudioDevice();
        devices.sendChangeMessage();
    }
    waiting = hasChoice;
    if (onDeviceGone)
        onDeviceGone(gone);
    reopenChosen();
}

void AudioDeviceWatch::tryAgainNow()
{
    if (waiting && devices.getCurrentAudioDevice() == nullptr)
        reopenChosen();
}

bool AudioDeviceWatch::reopenChosen()
{
    if (!hasChoice)
        return false;
    juce::AudioIODeviceType* type = nullptr;
    for (auto* candidate : devices.getAvailableDeviceTypes())
        if (candidate->getTypeName() == chosenType)
            type = candidate;
    if (type == nullptr)
        return false;
    // The type's list is its last scan's: a server that came back shows only in a new one. A
    // scan asks the server without starting one; without a server it fails at once.
    type->scanForDevices();
    if (!listed(*type, false, chosenSetup.outputDeviceName) || !listed(*type, true, chosenSetup.inputDeviceName))
        return false;
    // With no device open, changing the type closes nothing and does not pause.
    if (devices.getCurrentAudioDeviceType() != chosenType)
        devices.setCurrentAudioDeviceType(chosenType, false);
    const Setup setup = chosenSetup;
    const auto error = devices.setAudioDeviceSetup(setup, false);
    auto* device = devices.getCurrentAudioDevice();
    if (error.isNotEmpty() || device == nullptr || !device->isPlaying())
        return false;
    callbacksAtLastCheck = callbacks.load(std::memory_order_relaxed);
    devicePlays();
    return true;
}

std::unique_ptr<juce::XmlElement> AudioDeviceWatch::createStateXml() const
{
    if (!hasChoice)
        return nullptr;
    auto xml = std::make_unique<juce::XmlElement>("DEVICESETUP");
    writeChoice(*xml, chosenType, chosenSetup);
    // The MIDI choices as the manager keeps them, whatever its audio part says after a failure.
    if (auto managed = devices.createStateXml())
    {
        for (int i = 0; i < managed->getNumAttributes(); ++i)
            if (!isAudioAttribute(managed->getAttributeName(i)))
                xml->setAttribute(managed->getAttributeName(i), managed->getAttributeValue(i));
        for (auto* child : managed->getChildIterator())
            xml->addChildElement(new juce::XmlElement(*child));
    }
    return xml;
}
} // namespace velmora
