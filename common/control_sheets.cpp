/*
 * Holds the control tables of the synth, controllers and output pages and answers lookups on them.
 * Each table is an array of rows, with fixtures on two of the sheets; a ControlSheet ties it to
 * the pages it draws, and the sheets array lists the three sheets. Callers take a sheet directly
 * or by page name, then find a row by id or ask for the rows sorted by their bind or learn column.
 * The data is constant and handed out by reference or pointer, so there is no state to set up and
 * no order of calls to keep.
 */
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
// label, help, bind, learn, curve, first frame, frames per step, LEDs, state image, image while on.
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

// clang-format off
const SheetRow controllersRows[] = {
    { "LFO 1", "Lfo1Rate", F::knob, 'A', 133, 231, "Rate", 34, 14, 14, 1 },
    { "LFO 1", "Lfo1Sync", F::toggle, 0, 294, 211, "Sync", 35, 27, 17, 0, 0, 0, {},
      { "backdropLfo1Sync", 294, 210, 81, 80 }, { "scaleLfo1Sync", 89, 205, 178, 162 } },
    { "LFO 1", "Lfo1KeyReset", F::toggle, 0, 294, 311, "Key Reset", 36, 28, 18, 0, 0, 0, {},
      { "backdropLfo1KeyReset", 294, 310, 83, 82 } },
    { "LFO 1", "Lfo1Wave", F::steppedKnob, 'B', 414, 231, "Wave", 37, 15, 15, 0, 37, 13 },
    { "LFO 1", "Lfo1Phase", F::knob, 'A', 593, 231, "Phase", 38, 16, 16 },

    { "LFO 2", "Lfo2Rate", F::knob, 'A', 133, 530, "Rate", 34, 17, 19, 1 },
    { "LFO 2", "Lfo2Sync", F::toggle, 0, 294, 511, "Sync", 35, 29, 22, 0, 0, 0, {},
      { "backdropLfo2Sync", 294, 510, 81, 82 }, { "scaleLfo2Sync", 85, 505, 185, 162 } },
    { "LFO 2", "Lfo2KeyReset", F::toggle, 0, 294, 611, "Key Reset", 36, 30, 23, 0, 0, 0, {},
      { "backdropLfo2KeyReset", 294, 610, 85, 87 } },
    { "LFO 2", "Lfo2Wave", F::steppedKnob, 'B', 414, 530, "Wave", 37, 18, 20, 0, 37, 13 },
    { "LFO 2", "Lfo2Phase", F::knob, 'A', 593, 530, "Phase", 38, 19, 21 },

    { "LFO 3", "Lfo3Rate", F::knob, 'C', 133, 831, "Rate", 34, 20, 24, 1 },
    { "LFO 3", "Lfo3Sync", F::toggle, 0, 294, 811, "Sync", 35, 31, 27, 0, 0, 0, {},
      { "backdropLfo3Sync", 294, 810, 84, 83 }, { "scaleLfo3Sync", 88, 805, 184, 163 } },
    { "LFO 3", "Lfo3KeyReset", F::toggle, 0, 294, 911, "Key Reset", 36, 32, 28, 0, 0, 0, {},
      { "backdropLfo3KeyReset", 292, 911, 86, 83 } },
    { "LFO 3", "Lfo3Wave", F::steppedKnob, 'C', 414, 831, "Wave", 37, 21, 25, 0, 37, 13 },
    { "LFO 3", "Lfo3Phase", F::knob, 'C', 593, 831, "Phase", 38, 22, 26 },

    { "FILTER ENVELOPE", "FilterAttack", F::knob, 'B', 834, 231, "Attack", 39, 4, 4 },
    { "FILTER ENVELOPE", "FilterDecay", F::knob, 'B', 1013, 231, "Decay", 40, 5, 5, 3 },
    { "FILTER ENVELOPE", "FilterSustain", F::knob, 'B', 1193, 231, "Sustain", 41, 6, 6 },
    { "FILTER ENVELOPE", "FilterRelease", F::knob, 'A', 1374, 231, "Release", 42, 7, 7, 4 },

    { "AMP ENVELOPE", "AmpAttack", F::knob, 'B', 834, 530, "Attack", 43, 0, 0 },
    { "AMP ENVELOPE", "AmpDecay", F::knob, 'B', 1013, 530, "Decay", 44, 1, 1, 3 },
    { "AMP ENVELOPE", "AmpSustain", F::knob, 'B', 1193, 530, "Sustain", 45, 2, 2 },
    { "AMP ENVELOPE", "AmpRelease", F::knob, 'B', 1374, 530, "Release", 46, 3, 3, 4 },

    { "MOD ENVELOPE", "ModDelay", F::knob, 'C', 834, 831, "Delay", 47, 8, 8 },
    { "MOD ENVELOPE", "ModAttack", F::knob, 'C', 1013, 831, "Attack", 48, 9, 9 },
    { "MOD ENVELOPE", "ModHold", F::knob, 'C', 1193, 831, "Hold", 49, 10, 10 },
    { "MOD ENVELOPE", "ModDecay", F::knob, 'C', 1374, 831, "Decay", 50, 11, 11, 3 },
    { "MOD ENVELOPE", "ModSustain", F::knob, 'C', 1554, 831, "Sustain", 51, 12, 12 },
    { "MOD ENVELOPE", "ModRelease", F::knob, 'C', 1734, 831, "Release", 52, 13, 13, 4 },

    { "RANDOM 1", "Random1Rate", F::knob, 'C', 1634, 231, "Rate", 53, 23, 29, 1 },
    { "RANDOM 1", "Random1Sync", F::toggle, 0, 1774, 211, "Sync", 54, 33, 31, 0, 0, 0, {},
      { "backdropRandom1Sync", 1774, 210, 81, 78 }, { "scaleRandom1Sync", 1592, 205, 181, 159 } },
    { "RANDOM 1", "Random1Slew", F::toggle, 0, 1855, 211, "Slew", 55, 35, 33, 0, 0, 0, {},
      { "backdropRandom1Slew", 1855, 210, 89, 82 } },
    { "RANDOM 1", "Random1Mode", F::threeWay, 0, 1774, 311, "Mode", 56, 25, 35, 0, 0, 0,
      { 1844, { 311, 334, 357 } }, { "backdropRandom1Mode", 1774, 310, 84, 80 } },

    { "RANDOM 2", "Random2Rate", F::knob, 'B', 1634, 530, "Rate", 53, 24, 30, 1 },
    { "RANDOM 2", "Random2Sync", F::toggle, 0, 1774, 511, "Sync", 54, 34, 32, 0, 0, 0, {},
      { "backdropRandom2Sync", 1774, 510, 80, 80 }, { "scaleRandom2Sync", 1592, 505, 188, 171 } },
    { "RANDOM 2", "Random2Slew", F::toggle, 0, 1855, 511, "Slew", 55, 36, 34, 0, 0, 0, {},
      { "backdropRandom2Slew", 1854, 510, 94, 85 } },
    { "RANDOM 2", "Random2Mode", F::threeWay, 0, 1774, 611, "Mode", 56, 26, 36, 0, 0, 0,
      { 1844, { 611, 634, 657 } }, { "backdropRandom2Mode", 1774, 610, 86, 81 } },
};

// Level LEDs: LFO 1..3, Random 1, 2. Source buttons: LFO 1..3, the three envelopes, Random 1, 2.
const SheetFixture controllersFixtures[] = {
    { "LFO 1", FixtureKind::levelLed, 113, 181 },
    { "LFO 2", FixtureKind::levelLed, 113, 481 },
    { "LFO 3", FixtureKind::levelLed, 113, 781 },
    { "RANDOM 1", FixtureKind::levelLed, 1614, 181 },
    { "RANDOM 2", FixtureKind::levelLed, 1614, 481 },
    { "LFO 1", FixtureKind::sourceButton, 704, 121, "Lfo1" },
    { "LFO 2", FixtureKind::sourceButton, 704, 422, "Lfo2" },
    { "LFO 3", FixtureKind::sourceButton, 704, 723, "Lfo3" },
    { "FILTER ENVELOPE", FixtureKind::sourceButton, 1504, 121, "FilterADSR" },
    { "AMP ENVELOPE", FixtureKind::sourceButton, 1504, 422, "VolumeADSR" },
    { "MOD ENVELOPE", FixtureKind::sourceButton, 1915, 723, "ModEnv" },
    { "RANDOM 1", FixtureKind::sourceButton, 1915, 121, "Random1Node" },
    { "RANDOM 2", FixtureKind::sourceButton, 1915, 422, "Random2Node" },
};
// clang-format on

// clang-format off
const SheetRow outputRows[] = {
    { "SATURATION 1", "synth1SatDrive", F::knob, 'A', 154, 231, "Drive", 57, 0, 0 },
    { "SATURATION 1", "synth1SatType", F::steppedKnob, 'A', 353, 231, "Type", 58, 1, 1, 0, 37, 18 },

    { "DELAY", "synth1DelayTime", F::knob, 'A', 154, 450, "Time", 59, 4, 4 },
    { "DELAY", "synth1DelayFeedback", F::knob, 'A', 353, 450, "Feedback", 60, 5, 5 },
    { "DELAY", "synth1DelayHpf", F::knob, 'C', 154, 669, "High Pass", 61, 6, 6 },
    { "DELAY", "synth1DelayMix", F::knob, 'C', 353, 669, "Mix", 62, 7, 7 },
    { "DELAY", "synth1DelayStereo", F::toggle, 0, 174, 851, "Stereo", 63, 21, 21, 0, 0, 0, {},
      { "backdropDelayStereo", 107, 760, 148, 174 } },
    { "DELAY", "synth1DelaySync", F::toggle, 0, 374, 851, "Sync", 64, 22, 22, 0, 0, 0, {},
      { "backdropDelaySync", 307, 753, 147, 181 }, { "scaleDelaySync", 106, 423, 192, 157 } },

    { "MIXER", "synth1MixerLevel", F::knob, 'A', 613, 469, "Synth 1", 71, 12, 12 },
    { "MIXER", "synth2MixerLevel", F::knob, 'A', 812, 469, "Synth 2", 72, 14, 13 },
    { "MIXER", "synth1MixerPan", F::knob, 'C', 613, 669, "Pan 1", 73, 13, 14 },
    { "MIXER", "synth2MixerPan", F::knob, 'C', 812, 669, "Pan 2", 74, 15, 15 },
    { "MIXER", "synth1MixerMute", F::toggle, 0, 634, 851, "Mute 1", 75, 25, 25, 0, 0, 0, {},
      { "backdropMute1", 578, 749, 138, 185 } },
    { "MIXER", "synth2MixerMute", F::toggle, 0, 834, 851, "Mute 2", 76, 26, 26, 0, 0, 0, {},
      { "backdropMute2", 777, 746, 141, 189 } },

    { "Volume", "synthVolumeParam", F::fader, 'A', 990, 464, "Volume", 77, 20, 20 },

    { "COMPRESSOR", "compAttack", F::knob, 'A', 1133, 469, "Attack", 78, 18, 18 },
    { "COMPRESSOR", "compRatio", F::knob, 'A', 1333, 469, "Ratio", 79, 17, 17 },
    { "COMPRESSOR", "compThreshold", F::knob, 'C', 1133, 669, "Threshold", 80, 16, 16 },
    { "COMPRESSOR", "compMix", F::knob, 'C', 1333, 669, "Mix", 81, 19, 19 },
    { "COMPRESSOR", "compType", F::toggle, 0, 1154, 851, "Character", 82, 28, 27, 0, 0, 0, {},
      { "backdropCompType", 1104, 748, 133, 186 } },
    { "COMPRESSOR", "compEnabled", F::toggle, 0, 1354, 851, "On", 83, 27, 28, 0, 0, 0, {},
      { "backdropCompOn", 1296, 737, 147, 197 } },

    { "SATURATION 2", "synth2SatDrive", F::knob, 'A', 1593, 231, "Drive", 57, 2, 2 },
    { "SATURATION 2", "synth2SatType", F::steppedKnob, 'A', 1793, 231, "Type", 58, 3, 3, 0, 37, 18 },

    { "CHORUS", "synth2ChorusRate", F::knob, 'A', 1593, 450, "Rate", 65, 8, 8, 1 },
    { "CHORUS", "synth2ChorusDepth", F::knob, 'A', 1793, 450, "Depth", 66, 9, 9 },
    { "CHORUS", "synth2ChorusHpf", F::knob, 'C', 1593, 669, "High Pass", 67, 10, 10 },
    { "CHORUS", "synth2ChorusMix", F::knob, 'C', 1793, 669, "Mix", 68, 11, 11 },
    { "CHORUS", "synth2ChorusExpand", F::toggle, 0, 1614, 851, "Expand", 69, 23, 23, 0, 0, 0, {},
      { "backdropChorusExpand", 1561, 747, 141, 189 } },
    { "CHORUS", "synth2ChorusSync", F::toggle, 0, 1813, 851, "Sync", 70, 24, 24, 0, 0, 0, {},
      { "backdropChorusSync", 1761, 747, 141, 189 }, { "scaleChorusSync", 1549, 424, 193, 157 } },
};

// Level LEDs: saturation 1, saturation 2, delay, chorus.
const SheetFixture outputFixtures[] = {
    { "SATURATION 1", FixtureKind::levelLed, 115, 181 },
    { "SATURATION 2", FixtureKind::levelLed, 1556, 181 },
    { "DELAY", FixtureKind::levelLed, 115, 400 },
    { "CHORUS", FixtureKind::levelLed, 1556, 400 },
};
// clang-format on

const SheetPage outputPages[] = { { "output", "" } };

// One set of rows serves both layers; only the prefix differs. The row id "OscFreq" stands for
// "synth1OscFreq" on the first page and "synth2OscFreq" on the second, so an edit to a synth row
// changes both pages at once.
const SheetPage layerPages[] = { { "synth1", "synth1" }, { "synth2", "synth2" } };
// Here the page name and the prefix are different strings. The rows belong to a layer just as the
// synth rows do, so "Lfo1Rate" on "controllers2" becomes "synth2Lfo1Rate"; the page name is what
// controlSheetFor matches and plays no part in the id.
const SheetPage controllersPages[] = { { "controllers1", "synth1" }, { "controllers2", "synth2" } };

// The members are spans, so a sheet views the arrays above without copying them, and those arrays
// must live as long as the sheet does. No fixtures are given here: that span keeps its empty
// default, and a loop over it runs zero times.
const ControlSheet synth { synthRows, layerPages };
// The initialisers follow the member order of ControlSheet: rows, pages, fixtures. The five level
// LEDs and eight source buttons sit in the third span because they have no parameter, and so no
// place in the bind and learn orders; findSheetRow and the two ordering functions do not look at
// them.
const ControlSheet controllers { controllersRows, controllersPages, controllersFixtures };

// Both layers share this one page, so the row ids name the layer themselves, as in
// "synth1SatDrive" and "synth2SatDrive"; "compAttack" carries no layer name.
const ControlSheet output { outputRows, outputPages, outputFixtures };

// Addresses rather than copies, so the sheet that controlSheetFor finds is the same object that
// synthSheet, controllersSheet or outputSheet returns. A new sheet has to be added here as well,
// or controlSheetFor and allControlSheets will not see it.
const ControlSheet* const sheets[] = { &synth, &controllers, &output };
} // namespace control_sheet_data

namespace
{
using control_sheet_data::sheets;

// Both orders share this function: place is a pointer to the int member to sort by, bind or learn,
// and row.*place reads that column. The result points into the sheet's own rows, so it stays valid
// as long as the array behind the sheet does; the vector itself belongs to the caller.
std::vector<const SheetRow*> rowsInOrder(const ControlSheet& sheet, int SheetRow::*place)
{
    std::vector<const SheetRow*> rows;
    // A negative place keeps a row out of this order. It has to be dropped before the sort, since
    // -1 is less than every real place: LegatoMode, with learn -1, would otherwise come ahead of
    // NoiseColor at 0. Of the 33 synth rows, five have learn -1, which leaves 28.
    for (const auto& row : sheet.rows)
        if (row.*place >= 0)
            rows.push_back(&row);
    // The row order of the table matters only for ties, which a stable sort leaves as they stand.
    // Osc1Level comes well after LegatoMode in the synth table, yet its bind of 1 puts it second
    // and LegatoMode's 8 puts it ninth.
    std::stable_sort(rows.begin(), rows.end(), [place](const SheetRow* a, const SheetRow* b) { return a->*place < b->*place; });
    // In each sheet the places run from 0 without gaps or duplicates in both columns, so a row's
    // index here equals its place: the synth learn order holds 28 rows numbered 0 to 27. A control
    // added in the middle means renumbering those after it to keep that so.
    return rows;
}
} // namespace

const ControlSheet& synthSheet()
{
    return control_sheet_data::synth;
}

const ControlSheet& controllersSheet()
{
    return control_sheet_data::controllers;
}

const ControlSheet& outputSheet()
{
    return control_sheet_data::output;
}

std::span<const ControlSheet* const> allControlSheets()
{
    return sheets;
}

// Matches the whole page name, case included. "synth2" gives the synth sheet and "controllers1"
// the controllers sheet, while "synth" alone gives nullptr. The result does not tell which page
// matched, so a caller that needs the prefix has to look through pages itself. strcmp reads
// artPage, so it must not be null.
const ControlSheet* controlSheetFor(const char* artPage)
{
    for (const auto* sheet : sheets)
        for (const auto& page : sheet->pages)
            if (std::strcmp(page.art, artPage) == 0)
                return sheet;
    return nullptr;
}

// The id is the one written in the row, without the page's prefix: on the synth sheet "OscFreq" is
// found and "synth1OscFreq" is not. Ids are the key because labels repeat, as "Cutoff" does under
// three sections. The first match from the top is returned; id must not be null.
const SheetRow* findSheetRow(const ControlSheet& sheet, const char* id)
{
    for (const auto& row : sheet.rows)
        if (std::strcmp(row.id, id) == 0)
            return &row;
    return nullptr;
}

// No row in the three sheets has a negative bind, so this returns them all: 33 for synth, 37 for
// controllers, 29 for output. The vector is built and sorted anew on each call.
std::vector<const SheetRow*> rowsInBindOrder(const ControlSheet& sheet)
{
    return rowsInOrder(sheet, &SheetRow::bind);
}

// This is not simply the bind order with rows left out. On the output sheet synth1MixerPan comes
// before synth2MixerLevel when binding (13, 14) and after it here (14, 13), and compType and
// compEnabled swap in the same way, so one order cannot be derived from the other.
std::vector<const SheetRow*> rowsInLearnOrder(const ControlSheet& sheet)
{
    return rowsInOrder(sheet, &SheetRow::learn);
}
} // namespace velmora
