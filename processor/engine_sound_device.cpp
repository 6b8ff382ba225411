/*
 * Passes the engine's requests on to whichever target is attached and drops them when there is
 * none. Each call loads the atomic pointer once into a local, so the null test and the call use
 * the same target even if it is swapped meanwhile.
 */
#include "processor/engine_sound_device.h"

#include <algorithm>

namespace velmora
{
namespace
{
std::atomic<int> deviceCounter { 0 };
} // namespace

// fetch_add returns the old count, hence the + 1: the first device gets 1.
EngineSoundDevice::EngineSoundDevice() : instanceNumber(deviceCounter.fetch_add(1) + 1)
{
    midiBytes.reserve(3);
}

EngineSoundDevice::~EngineSoundDevice()
{
    setUIProtocol(nullptr);
}

void EngineSoundDevice::setName(const std::string& newName)
{
    if (&newName != &name)
        name = newName;
}

void EngineSoundDevice::requestParameter(const std::string& parameterId, float value)
{
    if (SynthUIProtocol* target = getUIProtocol())
        target->setParameter(parameterId.c_str(), value);
}

bool EngineSoundDevice::requestPreset(int program)
{
    SynthUIProtocol* target = getUIProtocol();
    if (target == nullptr)
        return false;
    // The processor ends the program change itself once the selection has run (or failed).
    target->selectPreset(program);
    return true;
}

void EngineSoundDevice::notifyHost(int kind, int argument)
{
    if (SynthUIProtocol* target = getUIProtocol())
        target->notify(kind);
}

void EngineSoundDevice::sendMidi(uint64_t timestamp, const uint8_t* bytes, int length)
{
    StandaloneMIDIProtocol* target = getMidiProtocol();
    if (target == nullptr || bytes == nullptr || length <= 0)
        return;
    // Clamping to the three bytes reserved in the constructor keeps assign from allocating.
    midiBytes.assign(bytes, bytes + std::min(length, 3));
    target->sendMidiBytes(timestamp, midiBytes);
}
} // namespace velmora
