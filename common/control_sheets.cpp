#include "common/control_sheets.h"

#include <algorithm>
#include <cstring>

namespace velmora
{
namespace control_sheet_data
{
using F = ControlFace;

// clang-format off
// In the order the art prints them, section by section. Columns: section, id, face, strip, x, y,
// label, help, bind, learn, curve, first frame, frames per step, LEDs, state image.
const SheetRow synthRows[] = {
    { "VOICE", "NoiseColor", F::knob, 'A', 133, 231, "Noise Color", 1, 0, 0 },
    { "VOICE", "LegatoMode", F::threeWay, 0, 107, 550, "Legato", 2, 8, -1, 0, 0, 0,
      { 178, { 551, 575, 599 } }, { "overlayLegatoMode", 52, 491, 141, 158 } },
    { "VOICE", "OscSpread", F::knob, 'B', 133, 694, "Spread", 3, 9, 8 },
    { "VOICE", "Accent", F::toggle, 0, 154, 850, "Accent", 4, 32, 24, 0, 0, 0, {}, { "overlayAccent", 120, 773, 117, 166 } },

    { "OSCILLATORS", "OscFreq", F::knob, 'C', 373, 231, "Frequency", 5, 5, 5, 5 },
    { "OSCILLATORS", "Osc2Detune", F::knob, 'C', 553, 231, "Osc 2 Detune", 6, 6, 6, 6 },
    { "OSCILLATORS", "Glide", F::knob, 'B', 733, 231, "Glide", 7, 7, 7 },
    { "OSCILLATORS", "Osc2Octave", F::threeWay, 0, 348, 402, "Osc 2 Octave", 8, 25, -1, 0, 0, 0,
      { 418, { 402, 425, 449 }, true }, { "overlayOsc2Octave", 312, 330, 112, 152 } },
    { "OSCILLATORS", "OscHardSync", F::toggle, 0, 573, 402, "Hard Sync", 9, 29, 25, 0, 0, 0, {},
      { "overlayOscHardSync", 533, 314, 122, 171 } },
    { "OSCILLATORS", "OscKeyReset", F::toggle, 0, 754, 402, "Key Reset", 10, 30, 26, 0, 0, 0, {},
      { "overlayOscKeyReset", 718, 315, 117, 169 } },
    { "OSCILLATORS", "Osc2Phase", F::knob, 'C', 373, 530, "Osc 2 Phase", 11, 10, 9 },
    { "OSCILLATORS", "OscWave", F::steppedKnob, 'B', 553, 530, "Wave", 12, 22, 21, 0, 25, 13 },
    { "OSCILLATORS", "OscDutyCycle", F::knob, 'A', 733, 530, "Duty Cycle", 13, 11, 10 },

    { "SUB OSCILLATOR", "SubPhase", F::knob, 'B', 373, 831, "Sub Phase", 14, 24, 23 },
    { "SUB OSCILLATOR", "SubWave", F::steppedKnob, 'B', 553, 831, "Sub Wave", 15, 23, 22, 0, 39, 25 },
    { "SUB OSCILLATOR", "SubOctave", F::threeWay, 0, 707, 851, "Sub Octave", 16, 27, -1, 0, 0, 0,
      { 777, { 850, 873, 898 } }, { "overlaySubOctave", 669, 777, 130, 158 } },

    { "MIXER", "Osc1Level", F::knob, 'A', 974, 231, "Osc 1", 17, 1, 1 },
    { "MIXER", "Osc2Level", F::knob, 'B', 974, 431, "Osc 2", 18, 2, 2 },
    { "MIXER", "NoiseLevel", F::knob, 'A', 974, 630, "Noise", 19, 3, 3 },
    { "MIXER", "SubLevel", F::knob, 'B', 974, 831, "Sub", 20, 4, 4 },

    { "LOW PASS", "LowPassCutoff", F::knob, 'C', 1213, 231, "Cutoff", 21, 12, 11 },
    { "LOW PASS", "LowPassRes", F::knob, 'C', 1393, 231, "Resonance", 22, 13, 12, 7 },
    { "LOW PASS", "LowPassEGAmt", F::knob, 'B', 1573, 231, "EG Amount", 23, 14, 13, 2 },

    { "HIGH PASS", "HighPassCutoff", F::knob, 'C', 1213, 530, "Cutoff", 24, 15, 14 },
    { "HIGH PASS", "HighPassRes", F::knob, 'C', 1393, 530, "Resonance", 25, 16, 15, 8 },
    { "HIGH PASS", "HighPassEGAmt", F::knob, 'B', 1573, 530, "EG Amount", 26, 17, 16, 2 },

    { "SUB FILTER", "SubCutoff", F::knob, 'B', 1213, 831, "Cutoff", 27, 19, 18 },
    { "SUB FILTER", "SubRes", F::knob, 'B', 1393, 831, "Resonance", 28, 20, 19, 9 },
    { "SUB FILTER", "SubEGAmt", F::knob, 'B', 1573, 831, "EG Amount", 29, 21, 20, 2 },

    { "ROUTING", "FilterOrder", F::threeWay, 0, 1787, 222, "Filter Order", 31, 26, -1, 0, 0, 0,
      { 1857, { 221, 245, 269 } }, { "overlayFilterOrder", 1763, 159, 104, 142 } },
    { "ROUTING", "OscCrossover", F::knob, 'B', 1815, 384, "Crossover", 32, 18, 17 },
    { "ROUTING", "OscCrossoverEnabled", F::toggle, 0, 1834, 551, "Crossover On", 33, 31, 27, 0, 0, 0, {},
      { "overlayOscCrossoverEnabled", 1799, 475, 122, 157 } },
    { "ROUTING", "SubFilterMode", F::threeWay, 0, 1787, 852, "Sub Mode", 30, 28, -1, 0, 0, 0,
      { 1857, { 851, 874, 899 }, true }, { "overlaySubFilterMode", 1746, 773, 131, 163 } },
};
// clang-format on

const SheetPage layerPages[] = { { "synth1", "synth1" }, { "synth2", "synth2" } };

const ControlSheet synth { synthRows, layerPages };

const ControlSheet* const sheets[] = { &synth };
} // namespace control_sheet_data

namespace
{
using control_sheet_data::sheets;

std::vector<const SheetRow*> rowsInOrder(const ControlSheet& sheet, int SheetRow::*place)
{
    std::vector<const SheetRow*> rows;
    for (const auto& row : sheet.rows)
        if (row.*place >= 0)
            rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(), [place](const SheetRow* a, const SheetRow* b) { return a->*place < b->*place; });
    return rows;
}
} // namespace

const ControlSheet& synthSheet()
{
    return control_sheet_data::synth;
}

std::span<const ControlSheet* const> allControlSheets()
{
    return sheets;
}

const ControlSheet* controlSheetFor(const char* artPage)
{
    for (const auto* sheet : sheets)
        for (const auto& page : sheet->pages)
            if (std::strcmp(page.art, artPage) == 0)
                return sheet;
    return nullptr;
}

const SheetRow* findSheetRow(const ControlSheet& sheet, const char* id)
{
    for (const auto& row : sheet.rows)
        if (std::strcmp(row.id, id) == 0)
            return &row;
    return nullptr;
}

std::vector<const SheetRow*> rowsInBindOrder(const ControlSheet& sheet)
{
    return rowsInOrder(sheet, &SheetRow::bind);
}

std::vector<const SheetRow*> rowsInLearnOrder(const ControlSheet& sheet)
{
    return rowsInOrder(sheet, &SheetRow::learn);
}
} // namespace velmora
