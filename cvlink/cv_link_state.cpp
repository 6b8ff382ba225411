// The link's part of the saved state: numbered root attributes and the instance id.

#include "cvlink/cv_link.h"

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace velmora
{
namespace
{
// Saves and restores the link's CV routing as numbered integer properties, where number n belongs
// to vector index n - 1: "cvIn3Out" is inputs[2]. With a segment view, reading takes the id, then
// queues, enables and applies the routings. Without one, the properties are copied into heldState;
// a save hands them back, and applyHeldState later replays them through the same routing code.
// stateLock guards that copy and is taken before requestLock.
std::string inName(int n, const char* suffix) { return "cvIn" + std::to_string(n) + suffix; }
std::string outName(int n, const char* suffix) { return "cvOut" + std::to_string(n) + suffix; }
} // namespace

// The suffix is the effective user id: user 1000 gets "/ZarnKXSharedV2-1000" from the default
// base.
std::string CVLink::userSegmentBaseName(const std::string& base)
{
    return base + "-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

void CVLink::writeState(CVStateProperties& state)
{
    if (!state.isValid())
        return;
    const std::lock_guard<std::recursive_mutex> lock(stateLock);
    // Both conditions count: with no view but nothing held, the live routing below is still what
    // gets saved.
    if (sharedMemory->getView() == nullptr && !heldState.empty())
    {
        // Text is normalised on the way: a held "7.9" goes back as 7, and text that is no number
        // as 0.
        for (const auto& [name, text] : heldState)
            state.setInteger(name, parseStateInt64(text));
        return;
    }
    for (int n = 1; n <= inputCount && n <= static_cast<int>(inputs.size()); ++n)
    {
        const CVInputRouting& r = *inputs[static_cast<size_t>(n - 1)];
        state.setInteger(inName(n, "Uuid"), r.sourceId.load());
        state.setInteger(inName(n, "Out"), r.sourceOutput.load());
        state.setInteger(inName(n, "Mode"), r.mode.load());
        state.setInteger(inName(n, "Enabled"), r.enabled.load() ? 1 : 0);
    }
    for (int n = 1; n <= outputCount && n <= static_cast<int>(outputs.size()); ++n)
    {
        const CVOutputSlot& s = *outputs[static_cast<size_t>(n - 1)];
        state.setInteger(outName(n, "Out"), s.source.load());
        state.setInteger(outName(n, "Enabled"), s.enabled.load() ? 1 : 0);
    }
}

void CVLink::readState(CVStateProperties& state)
{
    // For a document that is not a saved instance (a preset file has no "uniqueId"), routings,
    // slots, id and the document stay as they are.
    if (!state.isValid() || !state.hasProperty("uniqueId"))
        return;
    // Hold or apply, never while the segment is being joined again.
    const std::lock_guard<std::recursive_mutex> lock(stateLock);
    if (sharedMemory->getView() == nullptr)
    {
        holdState(state);
        return;
    }
    // This state replaces any older held one, which writeState would otherwise hand back after a
    // later loss of the segment.
    heldState.clear();
    sharedMemory->setInstanceId(parseStateInt64(state.getText("uniqueId")));
    readRouting(state);
}

// Consumes properties as it goes. A missing one reads as empty text and so as 0: an input without
// "Mode" ends in mode 0, not the default 1, and one without "Uuid" gets no source.
void CVLink::readRouting(CVStateProperties& state)
{
    state.removeProperty("uniqueId");

    for (int n = 1; n <= inputCount && n <= static_cast<int>(inputs.size()); ++n)
    {
        CVInputRouting& r = *inputs[static_cast<size_t>(n - 1)];
        const int64_t sourceId = parseStateInt64(state.getText(inName(n, "Uuid")));
        const int32_t sourceOutput = parseStateInt32(state.getText(inName(n, "Out")));
        const int32_t mode = parseStateInt32(state.getText(inName(n, "Mode")));
        const int32_t enabled = parseStateInt32(state.getText(inName(n, "Enabled")));
        requestRoutingChange(n - 1, sourceId, sourceOutput);
        r.mode.exchange(mode);
        {
            // Under the lock, so that the timer's trim sees the input on and keeps its blocks.
            const std::lock_guard<std::mutex> lock(requestLock);
            // Blocks come before the flag, because the audio thread lends them to the chain once
            // the input is enabled.
            if (enabled != 0)
                reserveChain(n - 1);
            r.enabled.exchange(enabled != 0);
        }
        state.removeProperty(inName(n, "Uuid"));
        state.removeProperty(inName(n, "Out"));
        state.removeProperty(inName(n, "Mode"));
    }
    for (int n = 1; n <= outputCount && n <= static_cast<int>(outputs.size()); ++n)
    {
        CVOutputSlot& s = *outputs[static_cast<size_t>(n - 1)];
        const int32_t source = parseStateInt32(state.getText(outName(n, "Out")));
        s.source.exchange(source);
        // The saved "Enabled" is dropped unread: source 3 turns the output on, 0 or a negative
        // source turns it off.
        s.enabled.exchange(source > 0);
        state.removeProperty(outName(n, "Out"));
        state.removeProperty(outName(n, "Enabled"));
    }
    // Re-patches every input; afterwards exactly the inputs with a source above 0 are enabled.
    applyPendingRoutingChanges();
}
namespace
{
class HeldProperties : public CVStateProperties
{
public:
    explicit HeldProperties(std::vector<std::pair<std::string, std::string>> p) : properties(std::move(p)) {}
    bool isValid() const override { return true; }
    bool hasProperty(const std::string& name) const override { return find(name) != nullptr; }
    std::string getText(const std::string& name) const override
    {
        const std::string* text = find(name);
        return text != nullptr ? *text : std::string();
    }
    void setInteger(const std::string& name, int64_t value) override
    {
        if (std::string* text = find(name))
            *text = std::to_string(value);
        else
            properties.emplace_back(name, std::to_string(value));
    }
    void removeProperty(const std::string& name) override
    {
        std::erase_if(properties, [&](const auto& p) { return p.first == name; });
    }

private:
    // The pointer reaches into the vector, so it is good only until the next insertion or removal.
    std::string* find(const std::string& name)
    {
        for (auto& [key, text] : properties)
            if (key == name)
                return &text;
        return nullptr;
    }
    // The cast selects the non-const overload; without it this function would call itself without
    // end.
    const std::string* find(const std::string& name) const { return const_cast<HeldProperties*>(this)->find(name); }

    std::vector<std::pair<std::string, std::string>> properties;
};
} // namespace

// The caller must hold stateLock, as heldState is used here without locking; readState can take it
// again because the mutex is recursive.
void CVLink::applyHeldState()
{
    if (heldState.empty() || sharedMemory->getView() == nullptr)
        return;
    HeldProperties held(heldState);
    heldState.clear();
    // Its own state, read while the segment was lost: the instance keeps its id (another id
    // would break the routings of the instances that listen to it).
    const int64_t id = parseStateInt64(held.getText("uniqueId"));
    const int64_t own = sharedMemory->getInstanceId();
    // The id matches with either sign: held 42 against own -42 restores the routing alone, without
    // setInstanceId. INT64_MIN is excluded first because negating it would overflow.
    if (id == own || (id != INT64_MIN && -id == own))
        readRouting(held);
    else
        readState(held);
}

void CVLink::holdState(const CVStateProperties& state)
{
    heldState.clear();
    const auto hold = [&](const std::string& name) {
        // Absent properties stay absent, so a later save adds none. Eight inputs and eight outputs
        // give at most 1 + 8 * 4 + 8 * 2 = 49 entries.
        if (state.hasProperty(name))
            heldState.emplace_back(name, state.getText(name));
    };
    hold("uniqueId");
    for (int n = 1; n <= inputCount; ++n)
        for (const char* suffix : { "Uuid", "Out", "Mode", "Enabled" })
            hold(inName(n, suffix));
    for (int n = 1; n <= outputCount; ++n)
        for (const char* suffix : { "Out", "Enabled" })
            hold(outName(n, suffix));
}
} // namespace velmora
