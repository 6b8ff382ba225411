#pragma once
// Marks the thread that applies a whole state (a program, a preset, a host's restore) for as long
// as it does. The VST3 wrapper asks: the parameter changes of a whole state reach the host once,
// when the state is complete, instead of as one edit each that the host would send back into the
// plug-in, possibly after a later state had replaced them.

namespace velmora
{
bool isApplyingWholeStateOnThisThread() noexcept;

class WholeStateScope
{
public:
    WholeStateScope() noexcept;
    ~WholeStateScope();
    WholeStateScope(const WholeStateScope&) = delete;
    WholeStateScope& operator=(const WholeStateScope&) = delete;
};
} // namespace velmora
