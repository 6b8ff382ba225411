#include "processor/factory_presets.h"

#include <velmora_preset_resources.h>

#include <cstdio>

namespace velmora
{
namespace
{
// The designer's tool (tools/sound_design) writes one document per program,
// resources/factory/program_NNN.velmoraPreset; the build embeds them zero-terminated.
std::array<const char*, kNumFactoryPresets> makeTable()
{
    std::array<const char*, kNumFactoryPresets> table {};
    for (int program = 0; program < kNumFactoryPresets; ++program)
    {
        char name[40];
        std::snprintf(name, sizeof name, "program_%03d_velmoraPreset", program);
        int size = 0;
        const char* text = VelmoraPresetResources::getNamedResource(name, size);
        table[static_cast<size_t>(program)] = size > 0 ? text : nullptr;
    }
    return table;
}
} // namespace

const std::array<const char*, kNumFactoryPresets>& factoryPresetTexts()
{
    static const std::array<const char*, kNumFactoryPresets> table = makeTable();
    return table;
}
} // namespace velmora
