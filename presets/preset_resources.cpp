/*
 * Hands out the word lists and pack documents compiled into the binary as pairs of pointer and
 * byte count. Nothing is copied: each pair refers to the resource data itself, and callers decode
 * their own strings from it.
 */
#include "presets/preset_resources.h"

#include <velmora_preset_resources.h>

namespace velmora
{
EmbeddedText embeddedAdjectives()
{
    return {VelmoraPresetResources::adjectives_txt, VelmoraPresetResources::adjectives_txtSize};
}

EmbeddedText embeddedNouns()
{
    return {VelmoraPresetResources::nouns_txt, VelmoraPresetResources::nouns_txtSize};
}

EmbeddedText embeddedVerbs()
{
    return {VelmoraPresetResources::verbs_txt, VelmoraPresetResources::verbs_txtSize};
}

std::vector<EmbeddedText> embeddedPackDocuments()
{
    return {
        {VelmoraPresetResources::pack_1_xml, VelmoraPresetResources::pack_1_xmlSize},
        {VelmoraPresetResources::pack_2_xml, VelmoraPresetResources::pack_2_xmlSize},
        {VelmoraPresetResources::pack_3_xml, VelmoraPresetResources::pack_3_xmlSize},
    };
}
} // namespace velmora
