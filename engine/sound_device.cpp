#include "engine/sound_device.h"

namespace velmora
{
// Out of line so the device's vtable lives in the engine library.
SoundDevice::~SoundDevice() = default;
} // namespace velmora
