/*
 * Holds constant lookup tables for the quick-help panel, tied together by position. A help id
 * picks its text and its section number; that number then picks the section's text and height
 * share. Id 34, an LFO's RATE, gives section 10, "ABOUT LFO" and 0.58. Inserting an id means
 * shifting the later ones in both id tables and raising the count. Too many entries do not
 * compile, but too few do, leaving null pointers at the end of a text table. The header must stay
 * included: its extern declarations give these const arrays external linkage.
 */
#include "editor/quick_help_texts.h"

namespace velmora::quick_help
{
// clang-format off
const std::array<const char*, kNumHelpIds> helpTexts = {
    /*  0 */ "Please click on a control for quick help.\n",
    /*  1 */ "NOISE COLOR\n\nShapes the spectrum of the noise generator. Turn it down for darker, rumbling noise and up for bright, hissing noise.",
    /*  2 */ "LEGATO MODE\n\nChooses how a note played over a held note starts.\n\nRETRIG restarts the envelopes with every note. LEGATO keeps the envelopes running and only changes the pitch. ADD restarts the envelopes from their current level, so overlapping notes build up.",
    /*  3 */ "DUAL OSC SPREAD\n\nSpreads the two oscillators of the layer apart in pitch for a wider, thicker sound. At zero both oscillators play exactly the tuning set by FREQUENCY and OSC 2 DETUNE.",
    /*  4 */ "ACCENT\n\nTurns accent on for this layer. With accent on, notes played with a high velocity open the filter and raise the level more than soft notes.",
    /*  5 */ "FREQUENCY\n\nTunes both oscillators of the layer up or down in semitones.",
    /*  6 */ "OSC 2 DETUNE\n\nTunes oscillator 2 against oscillator 1. Small amounts give a slow beating; larger amounts set a fixed interval between the two oscillators.",
    /*  7 */ "GLIDE\n\nSets how long the pitch takes to slide from one note to the next. At zero the pitch jumps at once.\n\nTIP: with glide on legato set in the settings, only notes played over a held note slide.",
    /*  8 */ "OSC 2 OCTAVE\n\nSets the octave of oscillator 2 relative to oscillator 1.",
    /*  9 */ "HARD SYNC\n\nRestarts oscillator 2's cycle with every cycle of oscillator 1. Detune oscillator 2 or modulate its pitch to sweep the bright, biting overtones that sync produces.",
    /* 10 */ "KEY RESET\n\nWhen on, the oscillators start their cycle at the same phase with every new note, so each note attacks the same way. When off, they run freely.",
    /* 11 */ "OSC 2 PHASE\n\nSets the phase at which oscillator 2 starts against oscillator 1 when KEY RESET is on. Changing it changes the attack and the tone of the combined oscillators.",
    /* 12 */ "WAVESHAPE\n\nChooses the waveform of the oscillators: sine, triangle, sharktooth, sawtooth or square.",
    /* 13 */ "DUTY CYCLE\n\nSets the width of the waveform's cycle. On the square wave it moves from a hollow square at 50% to a thin, nasal pulse toward either end.",
    /* 14 */ "PHASE\n\nSets the phase at which the sub oscillator starts against the main oscillators when its key reset is on.",
    /* 15 */ "WAVESHAPE\n\nChooses the waveform of the sub oscillator: sine, sawtooth or square.",
    /* 16 */ "FREQ OFFSET\n\nSets how far below the main oscillators the sub oscillator plays: one octave, one octave linked to the oscillators' tuning, or two octaves.",
    /* 17 */ "OSC 1 LEVEL\n\nSets the level of oscillator 1 in the layer's mixer.",
    /* 18 */ "OSC 2 LEVEL\n\nSets the level of oscillator 2 in the layer's mixer.",
    /* 19 */ "NOISE LEVEL\n\nSets the level of the noise generator in the layer's mixer.",
    /* 20 */ "SUB LEVEL\n\nSets the level of the sub oscillator in the layer's mixer.",
    /* 21 */ "CUTOFF\n\nSets the cutoff frequency of the low pass filter. Frequencies above it are removed; turn it down for a darker, rounder sound.",
    /* 22 */ "RESONANCE\n\nBoosts the frequencies around the low pass cutoff. High settings give a sharp, whistling peak.\n\nNOTE: strong resonance thins out the low end.",
    /* 23 */ "EG AMOUNT\n\nSets how far the filter envelope moves the low pass cutoff. Positive amounts open the filter with the envelope, negative amounts close it.",
    /* 24 */ "CUTOFF\n\nSets the cutoff frequency of the high pass filter. Frequencies below it are removed; turn it up to thin out the low end.",
    /* 25 */ "RESONANCE\n\nBoosts the frequencies around the high pass cutoff.",
    /* 26 */ "EG AMOUNT\n\nSets how far the filter envelope moves the high pass cutoff. Positive amounts raise it with the envelope, negative amounts lower it.",
    /* 27 */ "CUTOFF\n\nSets the cutoff frequency of the sub filter, which shapes the sub oscillator on its own.",
    /* 28 */ "RESONANCE\n\nBoosts the frequencies around the sub filter's cutoff.",
    /* 29 */ "EG AMOUNT\n\nSets how far the filter envelope moves the sub filter's cutoff. Positive amounts open it with the envelope, negative amounts close it.",
    /* 30 */ "FILTER MODE\n\nChooses the response of the sub filter: which part of the sub oscillator's spectrum it keeps.",
    /* 31 */ "ORDER\n\nChooses how the low pass and high pass filters are connected. SERIAL runs the sound through both filters one after the other. PARALLEL feeds both filters side by side and mixes them. HPF NOISE sends the noise through the high pass filter and the oscillators through the low pass filter.",
    /* 32 */ "OSC CROSSOVER\n\nSets the crossover frequency at which the oscillators' sound is split when the crossover is on: the part below it bypasses the filters, so the low end stays full while the filters shape the rest.",
    /* 33 */ "ON/OFF\n\nTurns the oscillator crossover on and off.",
    /* 34 */ "RATE\n\nSets the speed of the LFO. With SYNC on it is set in note values of the host's tempo.",
    /* 35 */ "SYNC\n\nLocks the LFO's rate to the tempo of the host or of the standalone application.",
    /* 36 */ "KB RESET\n\nWhen on, the LFO restarts its cycle at its PHASE with every new note. When off, it runs freely.",
    /* 37 */ "WAVESHAPE\n\nChooses the shape of the LFO: sine, triangle, reverse sawtooth, sawtooth or square.",
    /* 38 */ "PHASE\n\nSets the point of its cycle at which the LFO starts when KB RESET is on.",
    /* 39 */ "ATTACK\n\nSets how long the envelope takes to rise from zero to its peak after a note starts.",
    /* 40 */ "DECAY\n\nSets how long the envelope takes to fall from its peak to the SUSTAIN level.",
    /* 41 */ "SUSTAIN\n\nSets the level the envelope holds for as long as the note is held.",
    /* 42 */ "RELEASE\n\nSets how long the envelope takes to fall to zero after the note is released.",
    /* 43 */ "ATTACK\n\nSets how long the layer's level takes to rise to full after a note starts. Short times give a punchy attack, long times a swell.",
    /* 44 */ "DECAY\n\nSets how long the layer's level takes to fall from full to the SUSTAIN level.",
    /* 45 */ "SUSTAIN\n\nSets the level the layer holds for as long as the note is held.",
    /* 46 */ "RELEASE\n\nSets how long the layer takes to fade out after the note is released.",
    /* 47 */ "DELAY\n\nSets how long the modulation envelope waits after a note starts before its attack begins.",
    /* 48 */ "ATTACK\n\nSets how long the envelope takes to rise from zero to its peak after a note starts.",
    /* 49 */ "HOLD\n\nSets how long the modulation envelope stays at its peak before its decay begins.",
    /* 50 */ "DECAY\n\nSets how long the envelope takes to fall from its peak to the SUSTAIN level.",
    /* 51 */ "SUSTAIN\n\nSets the level the envelope holds for as long as the note is held.",
    /* 52 */ "RELEASE\n\nSets how long the envelope takes to fall to zero after the note is released.",
    /* 53 */ "RATE\n\nSets how often the random source takes a new value. With SYNC on it is set in note values of the tempo.",
    /* 54 */ "SYNC\n\nLocks the random source's rate to the tempo of the host or of the standalone application.",
    /* 55 */ "SLEW\n\nWhen on, the random source glides from one value to the next instead of jumping.",
    /* 56 */ "MODE\n\nChooses the kind of random signal: S+H (a new random step at each tick), NOISE (a continuously changing random signal) or PERLIN (smooth, wandering curves).",
    /* 57 */ "SATURATION\n\nSets how hard the layer drives its saturation stage. More drive adds harmonics, warmth and grit.",
    /* 58 */ "SATURATION TYPE\n\nChooses the character of the saturation: OFF, TUBE, TAPE or DRIVE.",
    /* 59 */ "DELAY TIME\n\nSets the time between the echoes. With SYNC on it is set in note values of the tempo.",
    /* 60 */ "DELAY FEEDBACK\n\nSets how much of each echo is fed back into the delay, and so how many echoes you hear.",
    /* 61 */ "DELAY HPF\n\nRemoves the low frequencies from the echoes, so the delay does not muddy the bass.",
    /* 62 */ "DELAY MIX\n\nSets the balance between the dry sound and the echoes.",
    /* 63 */ "DELAY STEREO\n\nWhen on, the echoes alternate between the left and the right channel.",
    /* 64 */ "SYNC\n\nLocks the delay time to the tempo of the host or of the standalone application.",
    /* 65 */ "CHORUS RATE\n\nSets the speed of the chorus' movement. With SYNC on it follows the tempo.",
    /* 66 */ "CHORUS DEPTH\n\nSets how far the chorus moves, and so how strong the effect is.",
    /* 67 */ "CHORUS HPF\n\nRemoves the low frequencies from the chorus, so the low end stays centred and solid.",
    /* 68 */ "CHORUS MIX\n\nSets the balance between the dry sound and the chorus.",
    /* 69 */ "CHORUS EXPAND\n\nWhen on, the chorus spreads wider across the stereo field.",
    /* 70 */ "SYNC\n\nLocks the chorus rate to the tempo of the host or of the standalone application.",
    /* 71 */ "SYNTH 1 LEVEL\n\nSets the level of layer 1 in the output mixer.",
    /* 72 */ "SYNTH 2 LEVEL\n\nSets the level of layer 2 in the output mixer.",
    /* 73 */ "SYNTH 1 PAN\n\nPlaces layer 1 between the left and the right channel.",
    /* 74 */ "SYNTH 2 PAN\n\nPlaces layer 2 between the left and the right channel.",
    /* 75 */ "MUTE 1\n\nSilences layer 1.",
    /* 76 */ "MUTE 2\n\nSilences layer 2.",
    /* 77 */ "VOLUME\n\nSets the instrument's master output volume.",
    /* 78 */ "ATTACK\n\nSets how quickly the compressor reacts when the level rises above the THRESHOLD. Slower settings let the attack of each note through.",
    /* 79 */ "RATIO\n\nSets how strongly the compressor reduces the level above the THRESHOLD.",
    /* 80 */ "THRESHOLD\n\nSets the level above which the compressor starts to reduce the level.",
    /* 81 */ "MIX\n\nSets the balance between the dry and the compressed sound, for parallel compression.",
    /* 82 */ "FET\n\nSwitches the compressor to its faster, more aggressive FET character.",
    /* 83 */ "COMPRESSOR\n\nTurns the compressor on and off.",
    /* 84 */ "METER TYPES\n\nClick the meters to switch between the two meter types.\n\n"
             "VU\nThe large meters show the average level of the left and the right output.\n"
             "The thin meters show the levels of the two layers and the peak levels of the output.\n\n"
             "Ø / GR\nThe left meter shows the phase correlation of the output, from −1 to +1: "
             "near +1 the sound is mono-compatible, toward −1 the channels cancel.\n"
             "The right meter shows the compressor's gain reduction, 0 – 20 dB.",
};

// Indexed by the values of sectionOfHelp, not by help ids. A lost comma between two entries would
// join their strings, move each later text down one section and leave a null pointer at the end.
// Some texts name controls or other sections: entry 1 mentions NOISE COLOR (help id 1) and the
// MIXER (section 5), entry 3 mentions HARD SYNC, DUTY CYCLE and GLIDE (ids 9, 13 and 7), and entry
// 11 the EG AMOUNT knobs (ids 23, 26 and 29). Renaming such a control means changing the text here
// as well.
const std::array<const char*, kNumSections> sectionTexts = {
    /*  0 */ "",
    /*  1 */ "ABOUT NOISE\n\nThe noise generator adds a breathy or gritty layer to the oscillators. Its level is set in the MIXER; NOISE COLOR sets its tone.",
    /*  2 */ "ABOUT VOICING\n\nThe voicing controls decide how a layer responds to the notes you play: how overlapping notes start, how wide its two oscillators sound and whether it reacts to accents.",
    /*  3 */ "ABOUT DUAL OSCILLATOR\n\nEach layer has two oscillators sharing one waveform, with their own tuning and phase. Together with HARD SYNC, DUTY CYCLE and GLIDE they are the raw material of the layer's sound.",
    /*  4 */ "ABOUT SUB OSC\n\nThe sub oscillator plays one or two octaves below the main oscillators and gives the bass its weight. It has its own waveform, phase and filter.",
    /*  5 */ "ABOUT MIXER\n\nThe mixer sets the levels of the two oscillators, the noise and the sub oscillator before they reach the filters.",
    /*  6 */ "ABOUT LOW PASS FILTER\n\nThe low pass filter removes the frequencies above its cutoff. It is the main tone control of the layer; the filter envelope and the modulation sources can move its cutoff.",
    /*  7 */ "ABOUT HIGH PASS FILTER\n\nThe high pass filter removes the frequencies below its cutoff, to thin out or tighten the low end.",
    /*  8 */ "ABOUT SUB FILTER\n\nThe sub filter shapes the sub oscillator on its own, apart from the main filters, so that the low end can be tuned without changing the rest of the sound.",
    /*  9 */ "ABOUT FILTERS\n\nThese controls decide how the layer's filters are connected and whether the oscillator crossover keeps the lowest frequencies out of the filters.",
    /* 10 */ "ABOUT LFO\n\nThe low frequency oscillators are modulation sources that repeat a shape at a set rate. Route them to a control in the modulation editor to add vibrato, wobble or movement.",
    /* 11 */ "ABOUT FILTER ENVELOPE\n\nThe filter envelope shapes the filters' cutoff over the course of each note. The EG AMOUNT knobs of the filters set how far it moves them; it can also be routed as a modulation source.",
    /* 12 */ "ABOUT AMP ENVELOPE\n\nThe amp envelope shapes the layer's level over the course of each note, from the attack to the release.",
    /* 13 */ "ABOUT MOD ENVELOPE\n\nThe modulation envelope is a free envelope with delay and hold stages. Route it in the modulation editor to shape any control over the course of a note.",
    /* 14 */ "ABOUT RANDOM\n\nThe random sources produce changing random values as modulation sources, from stepped to smooth, free or in time with the tempo.",
    /* 15 */ "ABOUT SATURATION\n\nThe saturation stage drives each layer's sound for warmth, harmonics and grit.",
    /* 16 */ "ABOUT DELAY\n\nThe delay adds echoes to layer 1, free or in time with the tempo.",
    /* 17 */ "ABOUT CHORUS\n\nThe chorus adds movement and width to layer 2.",
    /* 18 */ "ABOUT SUMMING\n\nThe output mixer combines the two layers with their levels and pan positions, and sets the master volume.",
    /* 19 */ "ABOUT COMPRESSOR\n\nThe compressor evens out the level of the combined output and adds punch.",
    /* 20 */ "ABOUT METERS\n\nOutput levels, phase correlation and gain reduction at a glance.",
};

// Each row lists one section, and the trailing comment gives the help ids it covers; the rows add
// up to 85 entries. The section is what tells apart controls with the same title: CUTOFF is id 21,
// 24 or 27, in sections 6, 7 and 8, and the ATTACK texts of ids 39 and 48 are identical but belong
// to sections 11 and 13. Values must stay within 0 to 20, as they index the two section tables. An
// entry left out would shift the ids after it and make the last one 0, which still compiles and
// quietly gives the wrong section.
const std::array<int, kNumHelpIds> sectionOfHelp = {
    0,                                  // 0
    1,                                  // 1
    2, 2, 2,                            // 2-4
    3, 3, 3, 3, 3, 3, 3, 3, 3,          // 5-13
    4, 4, 4,                            // 14-16
    5, 5, 5, 5,                         // 17-20
    6, 6, 6,                            // 21-23
    7, 7, 7,                            // 24-26
    8, 8, 8, 8,                         // 27-30
    9, 9, 9,                            // 31-33
    10, 10, 10, 10, 10,                 // 34-38
    11, 11, 11, 11,                     // 39-42
    12, 12, 12, 12,                     // 43-46
    13, 13, 13, 13, 13, 13,             // 47-52
    14, 14, 14, 14,                     // 53-56
    15, 15,                             // 57-58
    16, 16, 16, 16, 16, 16,             // 59-64
    17, 17, 17, 17, 17, 17,             // 65-70
    18, 18, 18, 18, 18, 18, 18,         // 71-77
    19, 19, 19, 19, 19, 19,             // 78-83
    20,                                 // 84
};

// In section order, with sections 0 to 10 in the first row and 11 to 20 in the second. The values
// are shares between 0 and 1, not pixels: with 400 pixels free, section 5 at 0.36 gives its help
// text 144 and section 20 at 0.83 gives it 332. The ids of a section share one value, so a
// lengthened help text has to fit the same share as its neighbours. Section 20 has the largest
// share and the longest help text, id 84. A value left out would become 0 for the last section and
// leave its help text no height.
const std::array<float, kNumSections> helpHeightFraction = {
    0.66f, 0.72f, 0.665f, 0.69f, 0.69f, 0.36f, 0.665f, 0.665f, 0.665f, 0.72f, 0.58f,
    0.333f, 0.665f, 0.47f, 0.635f, 0.77f, 0.66f, 0.745f, 0.56f, 0.745f, 0.83f,
};
// clang-format on
} // namespace velmora::quick_help
