#pragma once

// Shared mappings of objects that another process may shrink under us. An access past the
// object's current end raises SIGBUS, which would end the process on whichever thread touched
// the page (the audio thread, typically). A guarded range is answered instead: one process-wide
// handler recognises a fault inside a guarded range, maps private zero pages over the whole
// range so that the access completes harmlessly, and marks the range lost for its owner to
// notice and drop off the audio thread. Faults anywhere else go on to the handler that was
// installed before ours, or to the default action.

#include <cstddef>

namespace velmora::platform
{
// Replaces the pages of [start, start + length) by private zero pages in one step: a thread
// reading or writing them meanwhile meets either the old pages or the new ones, never a hole.
// Async-signal-safe.
bool mapZeroPagesOver(void* start, size_t length);

class MappingGuard
{
public:
    MappingGuard() = default;
    ~MappingGuard() { release(); }

    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    // Starts guarding the pages of [start, start + length) (start page-aligned, as mmap returns
    // it); installs the handler on first use. False, with a diagnostic, when it cannot guard.
    // Not on the audio thread.
    bool guard(void* start, size_t length);
    // Stops guarding; once it returns no handler touches the range any more. Call it before the
    // range is unmapped. Not on the audio thread.
    void release();

    bool isGuarded() const { return place >= 0; }
    // A fault inside the range was answered with zero pages since guard or rearm.
    bool isLost() const;
    // Clears the lost mark, after the owner mapped its object over the range again.
    void rearm();

    // How many faults the handler answered in this process.
    static unsigned long answeredFaults();

private:
    int place = -1;
};
} // namespace velmora::platform
