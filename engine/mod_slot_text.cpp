/*
 * Turns modulation slots into hexadecimal text and back, and moves them in and out of a ModMatrix.
 * Saving walks the matrix records and appends a group for each one wanted, the connected flag
 * deciding which of the two texts a record belongs to. Loading decodes group by group, filters
 * with isAcceptableModSlot and queues the rest as commands through postSlot. An upgrade works on
 * text alone: it decodes, adjusts and encodes again, without a matrix.
 */
#include "engine/mod_slot_text.h"

#include <cmath>
#include <cstdio>

namespace velmora
{
namespace
{
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A pair of characters as one byte; a character that is not a digit is skipped.
uint8_t readByte(char high, char low)
{
    // Digits accumulate, so a skipped character also loses its place value: "1f" gives 1 * 16 + 15
    // = 31, but "7g" and "g7" both give 7, and two non-digits give 0.
    int value = 0;
    for (char c : { high, low })
    {
        const int d = hexDigit(c);
        if (d >= 0)
            value = value * 16 + d;
    }
    return static_cast<uint8_t>(value);
}

int loadWith(ModMatrix& matrix, std::string_view text, int command, const char* attribute)
{
    int posted = 0, skipped = 0, dropped = 0;
    const int groups = modSlotGroupCount(text);
    for (int g = 0; g < groups; ++g)
    {
        const ModSlot slot = readModSlotGroup(text, g);
        // Each group lands in exactly one of the three counters, so posted + skipped + dropped
        // equals groups. A failed post does not end the loop; later groups are still tried.
        if (!isAcceptableModSlot(matrix, slot))
            ++skipped;
        else if (matrix.postSlot(command, slot))
            ++posted;
        else
            ++dropped;
    }
    if (skipped > 0)
        std::printf("%s: %d of %d routings skipped (unknown endpoints, or a global source on the output stage)\n",
                    attribute, skipped, groups);
    if (dropped > 0)
        std::printf("%s: modulation command ring full, %d of %d routings not loaded\n", attribute, dropped, groups);
    return posted;
}
} // namespace

// Integer division drops the tail: 70 characters hold 70 / 32 = 2 groups and 6 ignored characters.
int modSlotGroupCount(std::string_view text) { return static_cast<int>(text.size() / kModSlotTextDigits); }

ModSlot readModSlotGroup(std::string_view text, int group)
{
    // A group out of range leaves these at 0. The result is then an all-zero slot, which
    // hasDefaultModValues does not take for a default one, since that needs controller -1.
    int16_t fields[8] = {};
    if (group >= 0 && group < modSlotGroupCount(text))
    {
        const size_t start = static_cast<size_t>(group) * kModSlotTextDigits;
        for (int f = 0; f < 8; ++f)
        {
            const size_t p = start + static_cast<size_t>(f) * 4;
            // Low byte first: "0180" gives lo 0x01 and hi 0x80, so 0x8001, which is -32767 as a
            // signed field.
            const uint8_t lo = readByte(text[p], text[p + 1]);
            const uint8_t hi = readByte(text[p + 2], text[p + 3]);
            fields[f] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        }
    }
    ModSlot slot;
    // The field order is part of the saved format and must match the array in appendModSlotGroup.
    slot.source = fields[0];
    slot.destination = fields[1];
    slot.amount = fields[2];
    slot.controllerAmount = fields[3];
    slot.functionParameter = fields[4];
    slot.controller = fields[5];
    slot.function = fields[6];
    slot.options = fields[7];
    return slot;
}

void appendModSlotGroup(std::string& text, const ModSlot& slot)
{
    static const char digits[] = "0123456789abcdef";
    const int16_t fields[8] = { slot.source,     slot.destination, slot.amount,   slot.controllerAmount,
                                slot.functionParameter, slot.controller, slot.function, slot.options };
    for (int16_t field : fields)
    {
        // Going through unsigned keeps sign bits out of the shift: -2 becomes 0xfffe and is
        // written as "feff".
        const auto u = static_cast<uint16_t>(field);
        for (const uint8_t byte : { static_cast<uint8_t>(u & 0xff), static_cast<uint8_t>(u >> 8) })
        {
            text += digits[byte >> 4];
            text += digits[byte & 0xf];
        }
    }
}

bool hasDefaultModValues(const ModSlot& slot)
{
    // Source, destination and options take no part, so writeStoredModsText leaves out a slot that
    // differs only in those.
    return slot.amount == kModUnity && slot.controllerAmount == 0 && slot.functionParameter == 0 &&
           slot.controller == -1 && slot.function == kModFunctionNone;
}

bool isAcceptableModSlot(const ModMatrix& matrix, const ModSlot& slot)
{
    const ModEndpoint* src = matrix.getSource(slot.source);
    const ModEndpoint* dst = matrix.getDestination(slot.destination);
    // The null tests come first because isEmpty is called through the same pointers.
    if (src == nullptr || dst == nullptr || src->isEmpty() || dst->isEmpty())
        return false;
    return !(src->kind == kModSourceGlobal && dst->kind == kModDestinationOutput);
}

std::string writeActiveModsText(const ModMatrix& matrix)
{
    std::string text;
    for (int k = 0; k < matrix.getRecordCount(); ++k)
    {
        const ModRecord& r = matrix.getRecord(k);
        if (r.connected.load(std::memory_order_relaxed) != 0)
            appendModSlotGroup(text, r.slot.load());
    }
    return text;
}

std::string writeStoredModsText(const ModMatrix& matrix)
{
    std::string text;
    for (int k = 0; k < matrix.getRecordCount(); ++k)
    {
        const ModRecord& r = matrix.getRecord(k);
        if (r.used.load(std::memory_order_relaxed) == 0 || r.connected.load(std::memory_order_relaxed) != 0)
            continue;
        const ModSlot slot = r.slot.load();
        if (!hasDefaultModValues(slot))
            appendModSlotGroup(text, slot);
    }
    return text;
}

int loadActiveMods(ModMatrix& matrix, std::string_view text) { return loadWith(matrix, text, kModCommandSetAndEnable, "activeMods"); }

int loadStoredMods(ModMatrix& matrix, std::string_view text) { return loadWith(matrix, text, kModCommandStore, "storedMods"); }

std::string upgradeModText(std::string_view text, int stateVersion)
{
    std::string result;
    const int groups = modSlotGroupCount(text);
    result.reserve(static_cast<size_t>(groups) * kModSlotTextDigits);
    for (int g = 0; g < groups; ++g)
    {
        ModSlot slot = readModSlotGroup(text, g);
        // Other slots keep their field values, though their text may change: upper-case digits
        // come out in lower case and an incomplete tail is gone.
        if (stateVersion < 6 && slot.function == kModSampleAndHold)
        {
            // Older states stored the hold time; newer ones a rate.
            const float x = std::fabs(modFieldValue(slot.functionParameter));
            // A stored 0 stays 0 instead of being put through the formula, which would turn it
            // into 1100.
            if (x != 0.0f)
            {
                // The scale runs the other way round: x = 0.5 gives (0.05 + 0.01) * 10000 = 600,
                // while x = 1 gives 100. The sign of the old parameter is already lost in fabs.
                const float scaled = ((1.0f - x) * 0.1f + 0.010000001f) * 10000.0f;
                // x is at most 3.2768, so scaled lies in -2177 .. 1100.
                slot.functionParameter = static_cast<int16_t>(static_cast<int>(scaled));
            }
        }
        appendModSlotGroup(result, slot);
    }
    return result;
}
} // namespace velmora
