/*
 * Reads the bound parameters afresh on each call and keeps no copy. A switch counts as on for any
 * mapped value other than exactly zero, so 0.5 reads as on.
 */
#include "engine/arp_params.h"

#include "engine/param.h"

namespace velmora
{
bool InstrumentArpParameters::isLatched() { return latchParam != nullptr && latchParam->getMappedValue() != 0.0f; }

bool InstrumentArpParameters::isRestartOnRelease()
{
    return restartParam != nullptr && restartParam->getMappedValue() != 0.0f;
}

float InstrumentArpParameters::getGateLength()
{
    return gateLengthParam != nullptr ? gateLengthParam->getMappedValue() : 0.0f;
}

bool InstrumentArpParameters::isStepOn(int step) { return stepOnParam != nullptr && stepOnParam->getMappedValue() != 0.0f; }
} // namespace velmora
