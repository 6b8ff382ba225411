#pragma once
// The modulation routing as text: "activeMods" and "storedMods" in the saved state hold
// 32 hexadecimal digits per slot, the slot's eight 16-bit fields little-endian.

#include "engine/mod_matrix.h"

#include <string>
#include <string_view>

namespace velmora
{
inline constexpr int kModSlotTextDigits = 32;

// Complete groups of a text; a tail shorter than one group is ignored.
int modSlotGroupCount(std::string_view text);
// Group `group` of the text (0 .. modSlotGroupCount - 1); non-digit characters read as
// described for loading (skipped within their pair).
ModSlot readModSlotGroup(std::string_view text, int group);
// Appends the slot's 32 lower-case digits.
void appendModSlotGroup(std::string& text, const ModSlot& slot);

// The connected records, in record order.
std::string writeActiveModsText(const ModMatrix& matrix);
// Used, unconnected records whose slot differs from the defaults, in record order.
std::string writeStoredModsText(const ModMatrix& matrix);
// Post set-and-enable (active) or store commands for every acceptable group. Return the
// number of commands queued.
int loadActiveMods(ModMatrix& matrix, std::string_view text);
int loadStoredMods(ModMatrix& matrix, std::string_view text);
// Re-encodes a text; states before version 6 get the new Sample & Hold rate scale.
std::string upgradeModText(std::string_view text, int stateVersion);

// Whether the loaders accept a slot: indices inside the tables, neither entry empty, and not
// a global source routed into the shared output stage.
bool isAcceptableModSlot(const ModMatrix& matrix, const ModSlot& slot);
// amount 1.0, no controller, no function: nothing worth storing.
bool hasDefaultModValues(const ModSlot& slot);
} // namespace velmora
