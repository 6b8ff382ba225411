#pragma once

#include <string>

namespace velmora
{
class Sugar;

// What the graph needs from its engine host. Sugar implements it and hands itself to
// Graph::allocateArrays; tests may pass a small fake instead (or nothing: a graph without
// a host counts as running, see Graph::setRunsWithoutHost).
class EngineHost
{
public:
    virtual ~EngineHost() = default;

    // Sugar::isRunning: started, and the device (if any) is ready.
    virtual bool isRunning() const = 0;
    // Sugar::requestParameter: a parameter changed by a controller; the host-visible parameter follows.
    virtual void requestParameter(const std::string& name, float value) = 0;
    // Sugar::getProductName, printed when the signal path is ready.
    virtual std::string getProductName() const = 0;
    // PathSet::presetsPath of the host's path set.
    virtual std::string getPresetsPath(const std::string& name) const = 0;
    // SoundDevice::notifyHost (kind) on the host's device, when it has one.
    virtual void notifyDevice(int kind) = 0;
    // The Sugar behind this host (null for a test fake); handed to parameter callbacks.
    virtual Sugar* asSugar() = 0;
};
} // namespace velmora
