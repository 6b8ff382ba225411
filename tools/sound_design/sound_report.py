#!/usr/bin/python3
"""Listens to the sound library by measuring it: renders every factory program and pack preset
with velmora-render over several contrasting phrases and prints, per preset and phrase, the
integrated loudness, the true peak, the share of energy between 20 and 150 Hz, the spectral
centroid and the stereo measures, besides the presets that sound closest to each other; lists,
for every rule, the ten presets nearest its limit; draws the library per phrase (loudness
against brightness, a dot per preset coloured by family) and, with --check, holds the library's
rules on every phrase (exit status 1 naming every preset that breaks one).

What is rendered, in one short take per preset (SECTIONS, one after the other):
  staccato  short low notes at full velocity, E2 pressed four times alike first (single notes
            must not swap between the layers), then down to E1
  touch     E2 at velocity 30, then at 127: how the sound answers the player's touch
  chords    note 36 (C2) held 1.2 s, then two two-note chords (a duophonic preset plays them on
            its two layers)
  legato    a line from MIDI 28 to 55 at velocities 30 to 127, overlapping notes with octave
            jumps, that leaps to MIDI 67 at its end
  built-in  the first seconds of velmora-render's own phrase (riff, pitch bend and mod wheel)
  low line  the legato line alone, played heavier and twice: every note struck anew, the last
            E1 left to ring; what a bass line puts below 20 Hz. It ends with a leap, legato, to
            MIDI 84 at velocity 127: the true peak of the hardest high note after a line
The four phrases are measured as ITU-R BS.1770 integrated loudness (K-weighted, gated); the true
peak is the 4x oversampled peak of either channel. A note sounds an octave below its MIDI pitch.
The take is rendered at 48 kHz, as hosts run (the engine sounds a little different at other rates).
A second, short take (the legato line, then MIDI 84 at 127 2.6 s after the line begins) is rendered
at host buffers of 512, 64 and 32 frames: the high note must sound alike at all three.
Phrases of their own whose events fall anywhere in a host block (an acid line with slides and
accents, fast repeated notes, spread chords, pedal with bend and wheel, fast legato: runs of notes a
few frames to a few milliseconds apart) are rendered at host buffers
of 1, 7, 32, 100, 129 and 1000 frames and of random sizes, and must sound as at 512: each preset
plays one phrase at one of those buffers, in turn, so that a run covers every pair across the
library; --full renders every phrase at every buffer for every preset.

Usage: tools/sound_design/sound_report.py [--render build/velmora-render] [--jobs 4] [--only TEXT]
                                          [--family NAMES] [--picture build/sound_library.png] [--check]
                                          [--levels-out tools/sound_design/levels.json] [--full]
Needs Debian's python3-numpy, python3-scipy and python3-matplotlib (scripts/setup.sh).
"""
import argparse
import concurrent.futures
import functools
import json
import math
import multiprocessing
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

try:
    import numpy as np
    import scipy.fft
    from scipy import signal
    from scipy.io import wavfile
except ImportError as missing:
    sys.exit("sound_report.py needs Debian's python3-numpy and python3-scipy (scripts/setup.sh): %s" % missing)

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(HERE))
from midi_file import write_midi  # noqa: E402

RATE = 48000


# ---------------------------------------------------------------- the take

class Section:
    """One part of the take: notes (start s, note, velocity, length s) and other MIDI messages
    (s, bytes), times relative to the section's start; `start` is set when the take is laid out,
    `pause` after the previous section's window (GAP unless given), and the window keeps `release`
    after the last note (RELEASE_ALLOWANCE unless given)."""

    def __init__(self, name, notes, messages=(), phrase=True, release_velocity=0, pause=None, release=None):
        self.name, self.notes, self.messages, self.phrase = name, list(notes), list(messages), phrase
        self.release_velocity = release_velocity
        self.pause = GAP if pause is None else pause
        self.release = RELEASE_ALLOWANCE if release is None else release
        self.start = 0.0

    def end(self):
        """Where the section is measured up to: its last note's end and the release kept after it."""
        return max(at + length for at, _, _, length in self.notes) + self.release

    def events(self):
        out = []
        for at, number, velocity, length in self.notes:
            out += [(self.start + at, [0x90, number, velocity]),
                    (self.start + at + length, [0x80, number, self.release_velocity])]
        return out + [(self.start + at, list(message)) for at, message in self.messages]


# What a section's window keeps after its last note ends, and the pause before a section.
# Rendering costs as much after the notes as during them, so the take stays short: a long release
# or an echo of one section may still sound faintly at the start of the next.
RELEASE_ALLOWANCE = 0.3
GAP = 0.1
# The first notes wait until the instance has settled into the preset (its parameters glide to their
# values over the first blocks).
LEAD_IN = 0.2

# The held C2 of the chords section, and its steady part measured for the spectrum, the
# movement and the bass share of a single note.
HELD = (0.0, 36, 100, 1.2)
HELD_WINDOW = (0.25, 1.2)

# The legato line: its notes up to MIDI 55 are "the line" (sub-20 Hz share); the last leaps to 67.
LINE = [(0.00, 28, 90), (0.20, 40, 127), (0.40, 31, 50), (0.60, 43, 110), (0.80, 35, 30), (1.00, 47, 100),
        (1.20, 55, 70), (1.40, 28, 127)]
LEAP = (1.60, 67, 100)
LEGATO_LENGTH = 0.24    # 40 ms over the next note: every note arrives legato
# The low line is the line played heavier: each note released 20 ms before the next, so that every
# one is struck anew (envelopes, accent and sub start again where legato notes glide), and the last
# E1 held to ring for about a second, with its sub an octave below at 10 Hz. The pause before it
# lets the releases of the phrase before die away. A sub an octave below MIDI 28 runs freely at
# 10 Hz, so a note of 0.18 s holds under two of its cycles, and how much of it lies below 20 Hz
# depends on where in its cycle the note begins: the line is played twice, 1.6 s apart, so that its
# low notes begin at other phases the second time. What it puts below 20 Hz is measured up to its
# leap.
LOW_LINE_NOTE = 0.18
LOW_LINE_PAUSE = 0.5
LOW_LINE_STEP = 1.6
# The line ends with a leap, legato, to MIDI 84 at full velocity: the highest, hardest note a bass
# line reaches, which a bass's low filter leaves at its brightest. Its attack lands on what the
# ringing E1 still holds, so its true peak moves by up to 2 dB with where in the E1's 49 ms cycle
# the leap comes; the ring is as long as puts the leap near the worst of that cycle for the plucks,
# the presets nearest the limit there (the designer keeps a decibel below the gate's limit for the
# cycles the gate does not hit).
LOW_LINE_RING = 0.99
HIGH_LEAP = (84, 127, 0.3)

# The staccato phrase: every note 0.1 s long, one every 0.2 s; the first four are the repeated E2.
STACCATO = [40, 40, 40, 40, 28, 31, 33, 28]
STACCATO_STEP = 0.2
REPEATS = 4
TOUCH_STEP = 0.65
TOUCH_PAUSE = 0.6
TOUCH_LENGTH = 0.2
TOUCH_VELOCITIES = (30, 127)
# What a note's level and brightness are measured over: the note and the start of its release.
NOTE_WINDOW = 0.25

# The first seconds of velmora-render's built-in phrase (tools/render_common.h, phraseEvents):
# a riff of overlapping notes every 0.5 s, held 0.75 s, velocities 70 to 110, a pitch-bend sweep
# of 4 s period and a mod-wheel sweep of 6 s period. The gate checks that this copy, played from a
# MIDI file, sounds as the renderer's own phrase does.
BUILT_IN_SECONDS = 1.5
BUILT_IN_RIFF = [36, 43, 38, 45, 41, 48, 40, 47, 33, 40, 35, 42]
BUILT_IN_FULL_SECONDS = 30.0


def built_in_phrase(seconds=BUILT_IN_SECONDS):
    """The built-in phrase's events that start before `seconds`, as the renderer makes them."""
    notes, messages = [], []
    t, step = 0.05, 0
    while t + 0.75 < BUILT_IN_FULL_SECONDS - 1.0 and t < seconds:
        notes.append((t, BUILT_IN_RIFF[step % len(BUILT_IN_RIFF)], 70 + 10 * (step % 5), 0.75))
        t += 0.5
        step += 1
    t = 0.0
    while t < BUILT_IN_FULL_SECONDS and t < seconds:
        bend = min(max(int(8192.0 + 4000.0 * math.sin(2.0 * math.pi * t / 4.0)), 0), 16383)
        messages.append((t, (0xE0, bend & 0x7F, bend >> 7)))
        t += 0.01
    t = 0.0
    while t < BUILT_IN_FULL_SECONDS and t < seconds:
        phase = math.fmod(t, 6.0) / 6.0
        messages.append((t + 0.001, (0xB0, 1, int(127.0 * (2.0 * phase if phase < 0.5 else 2.0 - 2.0 * phase)))))
        t += 0.02
    return notes, messages


def low_line():
    """The low line's section (after the phrases, so that they sound as they did without it; the
    built-in phrase's notes die away in its pause, which brings the bend and the wheel back to
    rest). Not a phrase of the loudness rules: the legato phrase plays its notes already."""
    notes = [(at + LOW_LINE_STEP * k, n, v, LOW_LINE_NOTE) for k in range(2) for at, n, v in LINE]
    at, n, v, _ = notes[-1]
    # The ringing E1 is still held when the leap comes, by as much as the legato line's notes overlap.
    notes[-1] = (at, n, v, LOW_LINE_RING + LEGATO_LENGTH - (LEAP[0] - LINE[-1][0]))
    notes.append((at + LOW_LINE_RING,) + HIGH_LEAP)
    return Section("low line", notes, [(-LOW_LINE_PAUSE / 2, (0xE0, 0, 64)), (-LOW_LINE_PAUSE / 2, (0xB0, 1, 0))],
                   phrase=False, pause=LOW_LINE_PAUSE)


def low_line_leap():
    """Where in the low line's section its leap comes: the end of the line."""
    return section("low line").notes[-1][0]


def make_sections():
    notes, messages = built_in_phrase()
    sections = [
        # First: nothing sounds before the repeated notes.
        Section("staccato", [(STACCATO_STEP * i, n, 127, 0.1) for i, n in enumerate(STACCATO)], pause=LEAD_IN),
        # A longer pause, so that little of the staccato's releases and echoes lies under the soft note.
        Section("touch", [(TOUCH_STEP * i, 40, v, TOUCH_LENGTH) for i, v in enumerate(TOUCH_VELOCITIES)],
                phrase=False, pause=GAP + TOUCH_PAUSE),
        Section("chords", [HELD, (1.3, 36, 100, 0.35), (1.3, 43, 100, 0.35), (1.7, 33, 100, 0.35),
                           (1.7, 45, 100, 0.35)]),
        Section("legato", [(at, n, v, LEGATO_LENGTH) for at, n, v in LINE] + [LEAP[:3] + (0.3,)]),
        # Last of the phrases: no later phrase waits for its release, so its window ends with its notes.
        # The line's window already holds the line's release and the riff's first note comes 50 ms in:
        # no pause.
        Section("built-in", notes, messages, release_velocity=64, pause=0.0, release=0.0),
        low_line(),
    ]
    at = 0.0
    for section in sections:
        section.start = at + section.pause
        at = section.start + section.end()
    return sections


SECTIONS = make_sections()
PHRASES = [s.name for s in SECTIONS if s.phrase]
SECONDS = SECTIONS[-1].start + SECTIONS[-1].end()


def section(name):
    return next(s for s in SECTIONS if s.name == name)


def repeated_notes():
    """(start in the section, length) of the repeated E2 of the staccato phrase."""
    return [(at, STACCATO_STEP - 0.01) for at, _, _, _ in section("staccato").notes[:REPEATS]]


def render_midi(path):
    write_midi(path, [event for s in SECTIONS for event in s.events()])


# The same sound at any host buffer: a take of its own, the legato line and, 2.6 s after the line
# begins, a high note at full velocity, rendered at host buffers of 32 and 64 frames (the engine
# then renders in control blocks of 128 and 256 frames) and at 512 (its largest blocks). The line
# leaves the oscillators' phases, their drift and the modulators where it leaves them: a state that
# moves per block rather than per frame shows as the high note's level or tone, as two layers on one
# pitch sum by their phases. The note may start up to a block later at the smaller buffers (events
# start on block boundaries); its level and bands must not move: by at most 0.5 dB, and 1.5 dB in
# each third-octave band within 20 dB of the loudest. The note is measured while it is held.
BUFFER_SIZES = (32, 64)
BUFFER_REFERENCE = 512
BUFFER_GAP = 2.6
BUFFER_NOTE = (84, 127, 0.4)
BUFFER_LEVEL_DB = 0.5
BUFFER_BAND_DB = 1.5
BUFFER_BANDS_WITHIN_DB = 20.0


def make_buffer_probe():
    at = LINE[0][0] + BUFFER_GAP
    probe = Section("buffers", [(t, n, v, LEGATO_LENGTH) for t, n, v in LINE] + [(at,) + BUFFER_NOTE],
                    phrase=False, pause=LEAD_IN, release=0.0)
    probe.start = probe.pause
    return probe, at


BUFFER_PROBE, BUFFER_NOTE_AT = make_buffer_probe()
BUFFER_SECONDS = BUFFER_PROBE.start + BUFFER_PROBE.end()


def render_buffer_midi(path):
    write_midi(path, BUFFER_PROBE.events())


def buffer_note(x, rate):
    """The probe's high note in a take: its K-weighted level (dB) and third-octave band levels."""
    begin = BUFFER_PROBE.start + BUFFER_NOTE_AT
    w = window(x, rate, begin, begin + BUFFER_NOTE[2])
    return k_level_db(w, rate), band_levels(mono_sum(w), rate)


def buffer_differences(reference, other):
    """How far a take's high note is from the reference's: (level dB, band dB, band Hz), each
    difference the largest in size, over the bands within BUFFER_BANDS_WITHIN_DB of the loudest."""
    (level, bands), (reference_level, reference_bands) = other, reference
    heard = reference_bands >= reference_bands.max() - BUFFER_BANDS_WITHIN_DB
    difference = np.where(heard, bands - reference_bands, 0.0)
    k = int(np.argmax(np.abs(difference)))
    return float(level - reference_level), float(difference[k]), float(THIRD_OCTAVES[k])


# Events anywhere in a host block: phrases of their own, each played alone, whose notes,
# controllers, bends and pedal fall on frames that no buffer size lines up with, rendered at host
# buffers from a single frame to 1000 and of random sizes, each measured over its whole phrase
# against the same phrase at 512, within the limits of the high note above. Written with a tick a
# frame at 48 kHz, so that the events fall where the phrase puts them.
ONSET_BUFFERS = (1, 7, 32, 100, 129, 1000, "random")
ONSET_TICKS_PER_SECOND = 48000
ONSET_RELEASE = 0.3


def acid_line():
    """Sixteenths at 136 per minute: accents at full velocity, slides where a note overlaps the next."""
    step = 60.0 / 136.0 / 4.0
    line = [36, 36, 48, 36, 39, 36, 43, 41, 36, 48, 36, 46, 36, 39, 43, 48]
    accents = {2, 6, 9, 13}
    slides = {2, 5, 10, 14}
    notes = [(step * i, n, 127 if i in accents else 84, step + 0.03 if i in slides else 0.55 * step)
             for i, n in enumerate(line)]
    return Section("acid line", notes, phrase=False, pause=0.0, release=ONSET_RELEASE)


def fast_repeats():
    """One key struck 20 times 57 ms apart, then a fifth above it 11 times 41 ms apart."""
    notes = [(0.0573 * i, 40, 100 if i % 2 else 120, 0.031) for i in range(20)]
    notes += [(1.2 + 0.0411 * i, 47, 110, 0.022) for i in range(11)]
    return Section("fast repeats", notes, phrase=False, pause=0.0, release=ONSET_RELEASE)


def spread_chords():
    """Chords whose notes come a few milliseconds apart, as a hand plays them."""
    notes = []
    for at, chord in ((0.0, (36, 43, 48)), (0.55, (38, 45)), (1.02, (33, 40, 45)), (1.5, (31, 43))):
        notes += [(at + 0.0031 * k, n, 96 + 9 * k, 0.42) for k, n in enumerate(chord)]
    return Section("chords", notes, phrase=False, pause=0.0, release=ONSET_RELEASE)


def pedal_and_bend():
    """Notes held by the pedal under a bend that sweeps and returns, a mod wheel moving beside it."""
    notes = [(0.017, 31, 100, 0.13), (0.263, 38, 90, 0.11), (0.511, 43, 115, 0.12), (1.031, 36, 127, 0.47)]
    messages = [(0.003, (0xB0, 64, 127)), (0.907, (0xB0, 64, 0)), (1.6, (0xB0, 64, 0))]
    t = 0.3
    while t < 1.45:
        bend = int(8192 + 6000 * math.sin(2.0 * math.pi * (t - 0.3) / 1.15))
        messages.append((t, (0xE0, bend & 0x7F, bend >> 7)))
        messages.append((t + 0.0023, (0xB0, 1, int(60 + 50 * math.sin(2.0 * math.pi * t)))))
        t += 0.0137
    messages += [(1.46, (0xE0, 0, 64)), (1.46, (0xB0, 1, 0))]
    return Section("pedal and bend", notes, messages, phrase=False, pause=0.0, release=ONSET_RELEASE)


# Fast legato: runs of notes a few frames to a few milliseconds apart, where a host's buffer can
# cut between any two notes or none: each legato note-on falls on the frame of the note-off before
# it (the note-off first, or in one run the note-on first), and one run is detached. Frames at
# 48 kHz; each run starts off any block's edge.
FAST_LEGATO_LINE = [36, 43, 48, 40, 31, 38, 45, 33]
FAST_LEGATO_RUNS = ((16, 32, "legato"), (48, 32, "note-on first"), (96, 32, "detached"), (240, 16, "legato"))
FAST_LEGATO_GAP = 0.05


def fast_legato():
    """Runs of 16 to 32 notes 16, 48, 96 and 240 frames apart (a third of a millisecond to five)."""
    notes, messages, at = [], [], 0.0
    for spacing, count, kind in FAST_LEGATO_RUNS:
        step = spacing / ONSET_TICKS_PER_SECOND
        line = [FAST_LEGATO_LINE[i % len(FAST_LEGATO_LINE)] for i in range(count)]
        for i, n in enumerate(line):
            t = at + i * step
            velocity = 96 + 8 * (i % 4)
            if kind == "note-on first":
                # Written as messages, whose order at one frame is kept: the note-on, then the
                # note-off of the note before.
                messages.append((t, (0x90, n, velocity)))
                if i > 0:
                    messages.append((t, (0x80, line[i - 1], 0)))
            else:
                notes.append((t, n, velocity, step / 2 if kind == "detached" else step))
        if kind == "note-on first":
            messages.append((at + count * step, (0x80, line[-1], 0)))
        at += count * step + FAST_LEGATO_GAP + 0.0013
    return Section("fast legato", notes, messages, phrase=False, pause=0.0, release=ONSET_RELEASE)


def make_onset_phrases():
    phrases = [acid_line(), fast_repeats(), spread_chords(), pedal_and_bend(), fast_legato()]
    for phrase in phrases:
        # Starts off any block's edge, after the instance has settled into the preset.
        phrase.start = LEAD_IN + 0.0127
    return phrases


ONSET_PHRASES = make_onset_phrases()


def onset_seconds(phrase):
    return phrase.start + phrase.end()


def render_onset_midi(folder):
    """One MIDI file per phrase, named by its index."""
    for k, phrase in enumerate(ONSET_PHRASES):
        write_midi(folder / ("onsets%d.mid" % k), phrase.events(), ONSET_TICKS_PER_SECOND)


def onset_pairs(preset_index, full):
    """The (phrase index, buffer) pairs a preset is rendered at: with full every one; otherwise
    one, in turn, so that consecutive presets cover every pair."""
    pairs = [(k, b) for k in range(len(ONSET_PHRASES)) for b in ONSET_BUFFERS]
    if full:
        return pairs
    turn = preset_index % len(pairs)
    return [(turn // len(ONSET_BUFFERS) % len(ONSET_PHRASES), ONSET_BUFFERS[turn % len(ONSET_BUFFERS)])]


def onset_measure(x, rate, phrase):
    """A phrase's K-weighted level (dB) and third-octave band levels over its whole window."""
    w = window(x, rate, phrase.start, onset_seconds(phrase))
    return k_level_db(w, rate), band_levels(mono_sum(w), rate)


# ---------------------------------------------------------------- the library's rules
# Integrated loudness of each phrase: a family agrees within +-2 dB (of its median), the whole
# library within a 10 dB span.
FAMILY_TOLERANCE_DB = 2.0
LIBRARY_SPAN_DB = 10.0
# True peak of either channel on every phrase and probe.
TRUE_PEAK_LIMIT_DB = -1.0
# A bass keeps a real share of its energy between 20 and 150 Hz on every phrase: the
# fundamentals and second harmonics of its notes lie there; a tenth of the energy (-10 dB) is the
# least that still carries the notes as a bass. What lies below 20 Hz is not heard and does not
# count. Leads and effects named and tagged as such are free of it.
LOW_HZ = (20.0, 150.0)
LOW_SHARE_MIN = 0.10
# Energy below 20 Hz is not heard but spends headroom and moves speaker cones: on the line
# (MIDI 28 to 55), up to the leap in the legato phrase and in the low line, at most a quarter of
# the energy may lie there.
INAUDIBLE_HZ = 20.0
INAUDIBLE_SHARE_MAX = 0.25
# Single notes pressed alike sound alike: successive notes may differ from the mean of their
# neighbours by at most 3 dB (a swap between the layers moved them by 6 to 18 dB), unless the
# preset's notes say that alternation is its point (a gate locked to the host's tempo).
ALTERNATION_MAX_DB = 3.0
ALTERNATION_WORD = "alternat"
# Touch: a preset answers velocity when E2 at 127 is 2 dB louder or 15 % brighter (spectral
# centroid) than at 30; at least half the library does (pads and organs may stay flat).
TOUCH_LOUDER_DB = 2.0
TOUCH_BRIGHTER = 1.15
TOUCH_SHARE_MIN = 0.5
# The ladder filter oscillates by itself from a resonance of about 0.745; stored resonance plus
# the routings that raise it stays below.
SELF_OSCILLATION = 0.745
# Left and right fully independent lose 3 dB in the mono sum; a preset may lose at most half of that.
MONO_LOSS_MAX_DB = 1.5
# A preset named or tagged wide is wide where width is heard: the correlation of left and right
# above 150 Hz stays at or below 0.9 (about 0.04 from mono is the least a listener notices; this is
# a clear multiple of it), on every phrase.
WIDE_HZ = 150.0
WIDE_CORRELATION_MAX = 0.9
WIDE_WORDS = ("Wide", "Stereo")
# Twins: two presets are apart when at least three meaningful settings differ and one measured
# aspect differs audibly: spectral shape (1/3-octave levels, rms over the bands), envelope of the
# phrases, or movement (how the held note's band levels change in time). About 1 dB is the just
# noticeable change of a broad band's level; the shapes must differ by a clear multiple of it.
MIN_SETTINGS_APART = 3
SPECTRUM_APART_DB = 2.0
ENVELOPE_APART_DB = 3.0
MOVEMENT_APART_DB = 1.5
EXEMPT_TAGS = {"lead", "effects"}
EXEMPT_WORDS = ("Lead", "Solo", "FX")
# The gate's copy of the built-in phrase must sound as the renderer's own: loudness within 0.1 dB
# and brightness within 0.1 % (its MIDI file times the bends to half a millisecond, which moves the
# brightness by about 0.03 %).
BUILT_IN_MATCH = 0.1


# ---------------------------------------------------------------- measures

def _biquad(b, a):
    return np.array(b, dtype=float), np.array(a, dtype=float)


def k_weighting(rate):
    """The two BS.1770 pre-filters (high shelf, then RLB high pass), designed for this rate from
    the analogue parameters the 48 kHz coefficients of the recommendation come from."""
    f0, gain_db, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = np.tan(np.pi * f0 / rate)
    vh = 10 ** (gain_db / 20)
    vb = vh ** 0.4996667741545416
    a0 = 1 + k / q + k * k
    shelf = _biquad([(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0],
                    [1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    f0, q = 38.13547087602444, 0.5003270373238773
    k = np.tan(np.pi * f0 / rate)
    a0 = 1 + k / q + k * k
    high_pass = _biquad([1.0, -2.0, 1.0], [1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    return shelf, high_pass


def channel_rows(x, dtype=float):
    """A (frames, channels) signal, or a mono (frames,) one, as (channels, frames) in contiguous
    rows: filters, transforms and sums then run along each channel's own memory."""
    x = np.asarray(x, dtype=dtype)
    return np.ascontiguousarray(x.reshape(len(x), -1).T)


_K_SECTIONS = {}


def k_weighted_channels(x, rate):
    """The K-weighted signal of a (frames, channels) signal, as (channels, frames)."""
    if rate not in _K_SECTIONS:
        # The two filters as second-order sections, run in one pass.
        _K_SECTIONS[rate] = np.vstack([np.concatenate(f) for f in k_weighting(rate)])
    return signal.sosfilt(_K_SECTIONS[rate], channel_rows(x), axis=-1)


def k_weighted(x, rate):
    """The K-weighted signal of a (frames, channels) signal, as (frames, channels)."""
    return k_weighted_channels(x, rate).T


def integrated_loudness(x, rate):
    """ITU-R BS.1770-4 integrated loudness (LUFS) of a (frames, channels) signal: K-weighted mean
    squares of 400 ms blocks overlapping by 75 %, summed over the channels, the blocks below -70
    LUFS and then those 10 LU below the ungated mean left out."""
    y = k_weighted_channels(x, rate)
    block, step = int(0.4 * rate), int(0.1 * rate)
    if y.shape[1] < block:
        return -70.0
    starts = np.arange(0, y.shape[1] - block + 1, step)
    # Running sums along each channel's own contiguous row (a sum down the columns of a
    # (frames, channels) array strides through memory for the same additions).
    power = np.zeros((y.shape[0], y.shape[1] + 1))
    np.cumsum(y * y, axis=1, out=power[:, 1:])
    z = ((power[:, starts + block] - power[:, starts]) / block).T       # per block and channel
    loudness = -0.691 + 10 * np.log10(z.sum(axis=1) + 1e-30)
    gated = z[loudness > -70.0]
    if len(gated) == 0:
        return -70.0
    relative = -0.691 + 10 * np.log10(gated.sum(axis=1).mean()) - 10.0
    loudness = -0.691 + 10 * np.log10(gated.sum(axis=1) + 1e-30)
    gated = gated[loudness > relative]
    return float(-0.691 + 10 * np.log10(gated.sum(axis=1).mean()))


def k_level_db(x, rate):
    """K-weighted level of a short stretch (dB, channels summed as BS.1770 sums them), for notes
    too short for the gated integration."""
    y = k_weighted(x, rate)
    return float(-0.691 + 10 * np.log10(np.mean(y * y, axis=0).sum() + 1e-30))


# Four-times oversampling for the true peak: a 48-tap windowed sinc, 12 taps per phase, as the
# recommendation's own interpolator has; each row holds one phase's taps, reversed, so that a
# sliding window of 12 samples times a row is that phase's output.
_OVERSAMPLING_PHASES = (signal.firwin(48, 0.25, window=("kaiser", 6.0)) * 4.0).reshape(12, 4).T[:, ::-1]
_OVERSAMPLING_PHASES_32 = np.ascontiguousarray(_OVERSAMPLING_PHASES, dtype=np.float32)


def true_peak_db(x):
    """The 4x oversampled peak of any channel (dBTP)."""
    channels = channel_rows(x, np.float32)
    peak = float(np.max(np.abs(channels))) if channels.size else 0.0
    taps = _OVERSAMPLING_PHASES_32.shape[1]
    n = channels.shape[1] - taps + 1
    for phase in _OVERSAMPLING_PHASES_32 if n > 0 else ():
        # The phase's output over every channel at once, tap by tap along whole rows: several
        # times faster than a correlation per channel and phase with taps this few.
        out = channels[:, 0:n] * phase[0]
        for k in range(1, taps):
            out += channels[:, k:k + n] * phase[k]
        peak = max(peak, float(np.max(np.abs(out))))
    return float(20 * np.log10(peak + 1e-30))


# Every take is laid out alike, so its windows come in a few lengths: their Hann windows and
# frequency axes are made once per length.
@functools.lru_cache(maxsize=None)
def hann(length):
    window = np.hanning(length)
    window.flags.writeable = False
    return window


@functools.lru_cache(maxsize=None)
def frequencies(size, rate):
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    freqs.flags.writeable = False
    return freqs


def mono_sum(x):
    """The mean of the channels of a (frames, channels) signal (a plain sum of two columns is
    the same arithmetic as their mean, without striding across the rows)."""
    x = np.asarray(x, dtype=float)
    if np.ndim(x) == 1:
        return x
    return (x[:, 0] + x[:, 1]) * 0.5 if x.shape[1] == 2 else x.mean(axis=1)


def power_spectrum(x, rate):
    """Power of a (frames, channels) signal per frequency, summed over the channels (a plain
    window: every moment of a phrase counts alike), and the frequencies. The transform is padded
    with silence to a length it computes quickly, in single precision (ample for shares of energy)."""
    size = scipy.fft.next_fast_len(len(x), real=True)
    power = (np.abs(scipy.fft.rfft(channel_rows(x, np.float32), size, axis=1)) ** 2).sum(axis=0, dtype=np.float64)
    return power, frequencies(size, rate)


def band_share(power, freqs, low, high):
    """The share of the energy between low (included) and high (excluded), in Hz."""
    return float(power[(freqs >= low) & (freqs < high)].sum() / (power.sum() + 1e-30))


def spectral_centroid(x, rate):
    """Magnitude-weighted mean frequency of the mono sum, Hann windowed (Hz)."""
    mono = mono_sum(x)
    size = scipy.fft.next_fast_len(len(mono), real=True)
    magnitude = np.abs(scipy.fft.rfft(mono * hann(len(mono)), size))
    freqs = frequencies(size, rate)
    return float((magnitude * freqs).sum() / (magnitude.sum() + 1e-30))


def mono_loss_db(x):
    """Level of the mono sum against the mean level of the two channels (dB, 0 for mono)."""
    mono = mono_sum(x)
    return float(10 * np.log10((np.mean(mono ** 2) + 1e-30) / (np.mean(x ** 2) + 1e-30)))


_WIDE_HIGH_PASS = {}


def correlation_above(x, rate, hz=WIDE_HZ):
    """Correlation of left and right above `hz` (4th-order Butterworth high pass): 1 for mono,
    about 0 for independent channels, -1 for opposite ones; 1 when nothing sounds there."""
    if (rate, hz) not in _WIDE_HIGH_PASS:
        _WIDE_HIGH_PASS[(rate, hz)] = signal.butter(4, hz, "highpass", fs=rate, output="sos")
    left, right = signal.sosfilt(_WIDE_HIGH_PASS[(rate, hz)], channel_rows(x), axis=-1)[:2]
    energy = math.sqrt(float(np.dot(left, left)) * float(np.dot(right, right)))
    return float(np.dot(left, right) / energy) if energy > 1e-12 else 1.0


def alternation_db(levels):
    """How far single notes swing between neighbours: the mean distance of each inner note's level
    from the mean of its two neighbours (dB). A layer swap on every note gives the full swing; a
    steady level, or one that rises or falls evenly, gives 0."""
    levels = np.asarray(levels, dtype=float)
    if len(levels) < 3:
        return 0.0
    return float(np.mean(np.abs(levels[1:-1] - (levels[:-2] + levels[2:]) / 2)))


THIRD_OCTAVES = 1000.0 * 2.0 ** (np.arange(-14, 11) / 3.0)   # 40 Hz .. 10 kHz


def band_levels(mono, rate):
    """Levels (dB) of the 1/3-octave bands of a frame, Hann windowed."""
    power = np.abs(np.fft.rfft(mono * hann(len(mono)))) ** 2
    freqs = frequencies(len(mono), rate)
    edges = np.searchsorted(freqs, np.concatenate([THIRD_OCTAVES * 2 ** (-1 / 6), THIRD_OCTAVES[-1:] * 2 ** (1 / 6)]))
    cums = np.concatenate([[0.0], np.cumsum(power)])
    bands = cums[edges[1:]] - cums[edges[:-1]]
    return 10 * np.log10(bands + 1e-20)


def relative(levels, floor_db):
    """Levels relative to their loudest, nothing counted below floor_db (inaudible next to it)."""
    return np.maximum(levels - levels.max(), floor_db)


def window(x, rate, begin, end):
    return x[int(round(begin * rate)):int(round(end * rate))]


def measure_phrase(x, rate):
    """What a phrase is measured by: x is the phrase's (frames, 2) window."""
    power, freqs = power_spectrum(x, rate)
    return {
        "loudness": integrated_loudness(x, rate),
        "true_peak": true_peak_db(x),
        "low_share": band_share(power, freqs, *LOW_HZ),
        "centroid": spectral_centroid(x, rate),
        "mono_loss": mono_loss_db(x),
        "correlation": correlation_above(x, rate),
    }


def note_measures(x, rate, s, notes):
    """Level (K-weighted, dB) and centroid of notes of a section, given as (start, length)."""
    out = []
    for at, length in notes:
        w = window(x, rate, s.start + at, s.start + at + length)
        out.append((k_level_db(w, rate), spectral_centroid(w, rate)))
    return out


def measure(x, rate):
    """Every measure of one take: x is (frames, 2)."""
    m = {"finite": bool(np.all(np.isfinite(x))), "phrases": {}, "buffers": {}}
    if not m["finite"]:
        x = np.where(np.isfinite(x), x, 0.0)
    for s in SECTIONS:
        w = window(x, rate, s.start, s.start + s.end())
        if s.phrase:
            m["phrases"][s.name] = measure_phrase(w, rate)
        else:
            m["phrases"][s.name] = {"true_peak": true_peak_db(w)}
    # The energy nobody hears: each line up to its leap.
    legato, low = section("legato"), section("low line")
    m["inaudible_shares"] = {}
    for name, begin, end in (("legato line", legato.start, legato.start + LEAP[0]),
                             ("low line", low.start, low.start + low_line_leap())):
        power, freqs = power_spectrum(window(x, rate, begin, end), rate)
        m["inaudible_shares"][name] = band_share(power, freqs, 0.0, INAUDIBLE_HZ)
    m["inaudible_share"] = max(m["inaudible_shares"].values())
    levels = [level for level, _ in note_measures(x, rate, section("staccato"), repeated_notes())]
    m["repeat_levels"] = levels
    m["alternation"] = alternation_db(levels)
    touch = section("touch")
    (soft, soft_centroid), (hard, hard_centroid) = note_measures(
        x, rate, touch, [(at, NOTE_WINDOW) for at, _, _, _ in touch.notes])
    m["touch_db"] = hard - soft
    m["touch_brightness"] = hard_centroid / max(soft_centroid, 1e-9)
    # The held C2: the bass share and spectrum of a single note and how it moves.
    chords = section("chords")
    held = window(x, rate, chords.start + HELD_WINDOW[0], chords.start + HELD_WINDOW[1])
    mono = mono_sum(held)
    power, freqs = power_spectrum(held, rate)
    m["held_low_share"] = band_share(power, freqs, *LOW_HZ)
    m["centroid"] = spectral_centroid(held, rate)
    m["spectrum"] = relative(band_levels(mono, rate), -50.0)
    frame = int(0.1 * rate)
    frames = [mono[i:i + frame] for i in range(0, len(mono) - frame + 1, frame)]
    m["movement"] = np.array([relative(band_levels(f, rate), -50.0) for f in frames]).std(axis=0)
    # The envelope of the staccato and legato phrases, in 50 ms frames.
    envelope = []
    env_frame = int(0.05 * rate)
    for name in ("staccato", "legato"):
        s = section(name)
        w = window(x, rate, s.start, s.start + s.end())
        envelope += [np.mean(w[i:i + env_frame] ** 2) for i in range(0, len(w) - env_frame + 1, env_frame)]
    envelope_db = 10 * np.log10(np.array(envelope) + 1e-20)
    m["envelope"] = np.maximum(envelope_db - envelope_db.max(), -50.0)
    return m


# ---------------------------------------------------------------- the library and its settings

class Preset:
    def __init__(self, label, path, options):
        self.label, self.path, self.options = label, path, options
        root = ElementTree.parse(path).getroot()
        self.name = root.get("name", "")
        self.notes = root.get("notes", "")
        self.tags = [t for t in root.get("tags", "").split(";") if t]
        self.duophonic = root.get("duophonicEnabled", "0") == "1"
        self.values = {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}
        self.mods = slots(root.get("activeMods", ""))
        self.family = None

    def exempt_from_bass(self):
        return bool(EXEMPT_TAGS & {t.lower() for t in self.tags}) and any(w in self.name.split() for w in EXEMPT_WORDS)

    def alternates_by_design(self):
        return ALTERNATION_WORD in self.notes.lower()

    def is_wide(self):
        return any(w in self.name.split() or w in self.tags for w in WIDE_WORDS)


def slots(text):
    """The routings of an "activeMods" text: (source, destination) -> amount."""
    out = {}
    for i in range(0, len(text) - 31, 32):
        fields = np.frombuffer(bytes.fromhex(text[i:i + 32]), dtype="<i2")
        out[(int(fields[0]), int(fields[1]))] = fields[2] / 10000.0
    return out


def library(root=None):
    """Every factory program and pack preset of the source tree at root (this one unless given)."""
    root = ROOT if root is None else pathlib.Path(root)
    out = []
    for path in sorted((root / "resources" / "factory").glob("program_*.velmoraPreset")):
        number = int(path.stem.split("_")[1])
        preset = Preset("", path, ["--program", str(number)])
        preset.label = "%3d %s" % (number, preset.name)
        out.append(preset)
    for folder in sorted((root / "resources" / "packs" / "sources").glob("pack_*")):
        for path in sorted(folder.glob("*.velmoraPreset")):
            preset = Preset("", path, None)
            preset.label = "%s: %s" % (folder.name, preset.name)
            preset.options = ["--preset", preset.name]
            out.append(preset)
    import recipes
    families = recipes.families()
    for preset in out:
        # Init is the plain starting point (every value at its default), outside the loudness rules.
        preset.family = "Init" if preset.options == ["--program", "102"] else families.get(preset.name, "Other")
    return out


def parameter_ranges():
    import design_sounds
    return {p.id: (p.lo, p.hi, p.kind in ("Stepped", "choice", "Toggle", "toggle")) for p in design_sounds.read_parameters()}


# What a setting needs to be heard: a setting whose part of the sound is silent in both presets is
# not a difference.
def _audible(values, pid, mods):
    def v(name):
        return values.get(name, 0.0)
    layer = pid[:6]
    if pid in ("synthVolumeParam", "keyboardCorrection", "syn_hold_t") or "Phase" in pid or "KeyReset" in pid:
        return False
    if layer in ("synth1", "synth2"):
        if v(layer + "MixerMute") >= 0.5 or v(layer + "MixerLevel") <= 0.0:
            return False
        if "Osc2" in pid and pid != layer + "Osc2Level":
            return v(layer + "Osc2Level") > 0.0
        if "Sub" in pid and pid != layer + "SubLevel":
            return v(layer + "SubLevel") > 0.0
        if "Noise" in pid and pid != layer + "NoiseLevel":
            return v(layer + "NoiseLevel") > 0.0
        if "Delay" in pid and pid != layer + "DelayMix":
            return v(layer + "DelayMix") > 0.0
        if "Chorus" in pid and pid != layer + "ChorusMix":
            return v(layer + "ChorusMix") > 0.0
        if "SatDrive" in pid:
            return v(layer + "SatType") > 0.0
        for source in ("Lfo1", "Lfo2", "Lfo3", "Random1", "Random2", "Mod"):
            if pid.startswith(layer + source) and not pid.startswith(layer + "Mixer"):
                return source in mods
    if pid.startswith("comp") and pid != "compEnabled":
        return v("compEnabled") >= 0.5
    return True


def source_lister():
    import design_sounds
    sources, _ = design_sounds.read_endpoints()
    by_index = {index: name for name, index in sources.items()}
    cache = {}

    def used(preset):
        if preset.label not in cache:
            names = set()
            for source, _ in preset.mods:
                text = by_index.get(source, "")
                parts = text.split()
                # "Cntrl 1 LFO 1" -> "Lfo1", "Cntrl 1 Random 2" -> "Random2", "Cntrl 1 Mod Env" -> "Mod"
                if len(parts) >= 4 and parts[0] == "Cntrl":
                    names.add({"LFO": "Lfo", "Random": "Random"}.get(parts[2], parts[2]) + parts[3]
                              if parts[2] in ("LFO", "Random") else "Mod")
            cache[preset.label] = names
        return cache[preset.label]
    return used


def sound_distances(m):
    """Pairwise measured distances (dB): spectral shape and envelope over the bands and frames that
    are within 40 dB of the loudest in either sound (what is heard), movement over every band."""
    def rms_distance(key, active_db=None):
        v = np.array([x[key] for x in m])
        d = v[:, None, :] - v[None, :, :]
        if active_db is None:
            return np.sqrt(np.mean(d * d, axis=2))
        active = (v[:, None, :] > active_db) | (v[None, :, :] > active_db)
        return np.sqrt((d * d * active).sum(axis=2) / np.maximum(active.sum(axis=2), 1))
    return rms_distance("spectrum", -40.0), rms_distance("envelope", -40.0), rms_distance("movement")


# ---------------------------------------------------------------- rendering

def take_arguments(options, midi, wav, seconds, block=None, seed=1):
    """velmora-render's options for one take to wav; options choose the sound (the host buffer is
    the renderer's own unless given)."""
    return (["--rate", str(RATE), "--float", "--seconds", "%.2f" % seconds, "--seed", str(seed), "--out", str(wav)]
            + (["--block", str(block)] if block is not None else [])
            + (["--midi", str(midi)] if midi is not None else []) + options)


def read_take(wav):
    """A rendered take as (frames, 2) with its rate; the file is removed."""
    rate, data = wavfile.read(wav)
    wav.unlink()
    return np.asarray(data, dtype=float).reshape(len(data), -1), rate


def render_take(render, options, midi, wav, seconds, environment):
    """Renders one take to wav and returns it as (frames, 2) with its rate; options choose the sound."""
    done = subprocess.run([render] + take_arguments(options, midi, wav, seconds), capture_output=True, text=True,
                          env=environment)
    if done.returncode != 0:
        raise SystemExit("%s: velmora-render failed: %s" % (" ".join(options), done.stderr.strip()))
    return read_take(wav)


def batch_word(text):
    """A word of a --batch line, quoted so that it may hold spaces."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def render_batch(render, takes, batch, environment):
    """Renders takes [(label, arguments)] in one velmora-render run, a --batch line each: the
    tool starts once for them all, and each take is the bytes a run of its own writes."""
    batch.write_text("".join(" ".join(batch_word(a) for a in arguments) + "\n" for _, arguments in takes))
    done = subprocess.run([render, "--batch", str(batch)], capture_output=True, text=True, env=environment)
    batch.unlink()
    if done.returncode != 0:
        lines = re.findall(r", line (\d+)", done.stderr)
        label = takes[int(lines[-1]) - 1][0] if lines and 0 < int(lines[-1]) <= len(takes) else "a batch"
        raise SystemExit("%s: velmora-render failed: %s" % (label, done.stderr.strip()))


def render_share(render, share, folder, environment, native_seconds, full=False):
    """Renders a share of the presets [(index, label, options)] in one velmora-render run and
    measures each take, in the worker process that rendered it; returns the measures in order."""
    midi = folder / "take.mid"
    probe = folder / "buffers.mid"
    takes = []

    def onset_wav(index, k, block):
        return folder / ("o%d_%d_%s.wav" % (index, k, block))

    for index, label, options in share:
        pairs = onset_pairs(index, full)
        for k, block in sorted(set(pairs) | {(k, BUFFER_REFERENCE) for k, _ in pairs}, key=str):
            phrase = ONSET_PHRASES[k]
            takes.append((label, take_arguments(options, folder / ("onsets%d.mid" % k), onset_wav(index, k, block),
                                                onset_seconds(phrase), block)))
        takes.append((label, take_arguments(options, midi, folder / ("%d.wav" % index), SECONDS)))
        if native_seconds > 0:
            takes.append((label, take_arguments(options, None, folder / ("n%d.wav" % index), native_seconds)))
        for block in (BUFFER_REFERENCE,) + BUFFER_SIZES:
            takes.append((label, take_arguments(options, probe, folder / ("b%d_%d.wav" % (index, block)),
                                                BUFFER_SECONDS, block)))
    render_batch(render, takes, folder / ("batch%d.txt" % share[0][0]), environment)
    measures = []
    for index, _, _ in share:
        x, rate = read_take(folder / ("%d.wav" % index))
        m = measure(x, rate)
        if native_seconds > 0:
            x, rate = read_take(folder / ("n%d.wav" % index))
            m["finite"] = m["finite"] and bool(np.all(np.isfinite(x)))
            m["phrases"]["native"] = measure_phrase(np.where(np.isfinite(x), x, 0.0), rate)
        notes = {}
        for block in (BUFFER_REFERENCE,) + BUFFER_SIZES:
            x, rate = read_take(folder / ("b%d_%d.wav" % (index, block)))
            m["finite"] = m["finite"] and bool(np.all(np.isfinite(x)))
            notes[block] = buffer_note(np.where(np.isfinite(x), x, 0.0), rate)
        m["buffers"] = {block: buffer_differences(notes[BUFFER_REFERENCE], notes[block]) for block in BUFFER_SIZES}
        m["onsets"] = {}
        pairs = onset_pairs(index, full)
        for k in sorted({k for k, _ in pairs}):
            phrase = ONSET_PHRASES[k]
            heard = {}
            for block in [BUFFER_REFERENCE] + [b for j, b in pairs if j == k]:
                x, rate = read_take(onset_wav(index, k, block))
                m["finite"] = m["finite"] and bool(np.all(np.isfinite(x)))
                heard[block] = onset_measure(np.where(np.isfinite(x), x, 0.0), rate, phrase)
            for j, block in pairs:
                if j == k:
                    m["onsets"][(phrase.name, block)] = buffer_differences(heard[BUFFER_REFERENCE], heard[block])
        measures.append(m)
    return measures


def shares_of(count, jobs):
    """Consecutive shares of count presets, large first and smaller towards the end, so that the
    workers finish together: each takes a fixed part of what is left (a renderer's start costs
    about as much as a third of a take, so a share is never tiny)."""
    shares, at = [], 0
    while at < count:
        size = max(4, math.ceil((count - at) / (2 * max(jobs, 1))))
        shares.append(range(at, min(at + size, count)))
        at += size
    return shares


def workers(jobs):
    """The pool the takes are rendered and measured in. Worker processes, not threads: each renders a
    share and measures its takes itself, beside the other workers' renders, instead of queueing for
    one interpreter. Forked, they start with the modules and settings this process has."""
    return concurrent.futures.ProcessPoolExecutor(max(jobs, 1), mp_context=multiprocessing.get_context("fork"))


def render_all(presets, render, pool, jobs, native_seconds=0.0, full=False):
    """Every preset's measures, rendered in pool by shares for its jobs workers; with native_seconds,
    also those of a second take of velmora-render's own phrase, as the phrase "native"."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        # A settings folder of its own: no user preset of the same name stands in for a factory one.
        environment = dict(os.environ, XDG_CONFIG_HOME=str(folder / "config"))
        render_midi(folder / "take.mid")
        render_buffer_midi(folder / "buffers.mid")
        render_onset_midi(folder)
        futures = [pool.submit(render_share, render, [(i, presets[i].label, presets[i].options) for i in share],
                               folder, environment, native_seconds, full) for share in shares_of(len(presets), jobs)]
        return [m for future in futures for m in future.result()]


def built_in_copy_check(render, presets):
    """The program the copy of the built-in phrase is compared on (one whose filter the phrase's mod
    wheel opens), and how far the copy sounds from the phrase on it; (None, 0) without programs."""
    import design_sounds
    sources, destinations = design_sounds.read_endpoints()
    wheel = (sources["Global Modwheel"], destinations["Synth 1 LPF Cutoff"])
    programs = [p for p in presets if p.options[0] == "--program" and p.family != "Init"]
    chosen = next((p for p in programs if wheel in p.mods), programs[0] if programs else None)
    return (chosen, built_in_copy_difference(render, chosen.options[1])) if chosen is not None else (None, 0.0)


def built_in_copy_difference(render, program):
    """How far velmora-render's own phrase and the gate's copy, played from a MIDI file, sound apart
    over the copy's length for one factory program: the larger of their loudness difference (dB) and
    of their brightness difference (spectral centroid, %)."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        environment = dict(os.environ, XDG_CONFIG_HOME=str(folder / "config"))
        notes, messages = built_in_phrase()
        copy = Section("built-in", notes, messages, release_velocity=64)
        midi = folder / "built_in.mid"
        write_midi(midi, copy.events())
        own, rate = render_take(render, ["--program", str(program)], None, folder / "own.wav", BUILT_IN_SECONDS,
                                environment)
        played, _ = render_take(render, ["--program", str(program)], midi, folder / "copy.wav", BUILT_IN_SECONDS,
                                environment)
        loudness = abs(integrated_loudness(own, rate) - integrated_loudness(played, rate))
        brightness = abs(spectral_centroid(own, rate) / max(spectral_centroid(played, rate), 1e-9) - 1.0) * 100.0
        return max(loudness, brightness)


# ---------------------------------------------------------------- rules

def resonance_problems(preset):
    out = []
    import design_sounds
    _, destinations = design_sounds.read_endpoints()
    for layer in ("synth1", "synth2"):
        if preset.values.get(layer + "MixerMute", 0.0) >= 0.5:
            continue
        res = preset.values.get(layer + "LowPassRes", 0.0)
        # Routings to the resonance add to it at their full amount.
        destination = destinations.get("Synth %s LPF Res" % layer[-1])
        res += sum(max(amount, 0.0) for (_, d), amount in preset.mods.items() if d == destination)
        if res >= SELF_OSCILLATION:
            out.append("%s resonance reaches %.2f, the self-oscillation onset is %.3f" % (layer, res, SELF_OSCILLATION))
    return out


def family_medians(presets, m):
    """Per phrase, each family's median loudness (Init aside)."""
    medians = {}
    for phrase in PHRASES:
        by_family = {}
        for p, x in zip(presets, m):
            if p.family != "Init":
                by_family.setdefault(p.family, []).append(x["phrases"][phrase]["loudness"])
        medians[phrase] = {f: float(np.median(v)) for f, v in by_family.items()}
    return medians


def responds_to_touch(x):
    return x["touch_db"] >= TOUCH_LOUDER_DB or x["touch_brightness"] >= TOUCH_BRIGHTER


def margins(presets, m):
    """For every rule, each preset's distance from the limit (in the rule's own unit, negative when
    broken) with what was measured: {rule: [(margin, label, text)]}."""
    medians = family_medians(presets, m)
    out = {}

    def add(rule, margin, preset, text):
        out.setdefault(rule, []).append((float(margin), preset.label, text))

    for p, x in zip(presets, m):
        for phrase in PHRASES:
            y = x["phrases"][phrase]
            if p.family != "Init":
                deviation = y["loudness"] - medians[phrase][p.family]
                add("family loudness", FAMILY_TOLERANCE_DB - abs(deviation), p,
                    "%s: %.1f LUFS, %+.1f dB from its family's %.1f" % (phrase, y["loudness"], deviation,
                                                                         medians[phrase][p.family]))
            if not p.exempt_from_bass():
                add("bass share", 100 * (y["low_share"] - LOW_SHARE_MIN), p,
                    "%s: %.1f %% of the energy between %.0f and %.0f Hz (at least %.0f %%)"
                    % (phrase, 100 * y["low_share"], LOW_HZ[0], LOW_HZ[1], 100 * LOW_SHARE_MIN))
            add("mono sum", MONO_LOSS_MAX_DB + y["mono_loss"], p,
                "%s: the mono sum loses %.1f dB (at most %.1f)" % (phrase, -y["mono_loss"], MONO_LOSS_MAX_DB))
            if p.is_wide():
                add("width", WIDE_CORRELATION_MAX - y["correlation"], p,
                    "%s: left and right correlate %.3f above %.0f Hz (a wide preset at most %.2f)"
                    % (phrase, y["correlation"], WIDE_HZ, WIDE_CORRELATION_MAX))
        for name, y in x["phrases"].items():
            add("true peak", TRUE_PEAK_LIMIT_DB - y["true_peak"], p,
                "%s: true peak %.2f dBTP (at most %.1f)" % (name, y["true_peak"], TRUE_PEAK_LIMIT_DB))
        for line, share in x["inaudible_shares"].items():
            add("energy below 20 Hz", 100 * (INAUDIBLE_SHARE_MAX - share), p,
                "%.1f %% of the %s's energy lies below %.0f Hz (at most %.0f %%)"
                % (100 * share, line, INAUDIBLE_HZ, 100 * INAUDIBLE_SHARE_MAX))
        for block, (level, band, hz) in x["buffers"].items():
            add("host buffer", min(BUFFER_LEVEL_DB - abs(level), BUFFER_BAND_DB - abs(band)), p,
                "the high note after the line at a buffer of %d against %d: %+.2f dB, the %.0f Hz band %+.2f dB "
                "(at most %.1f and %.1f)" % (block, BUFFER_REFERENCE, level, hz, band, BUFFER_LEVEL_DB, BUFFER_BAND_DB))
        for (name, block), (level, band, hz) in x.get("onsets", {}).items():
            add("host buffer", min(BUFFER_LEVEL_DB - abs(level), BUFFER_BAND_DB - abs(band)), p,
                "the %s at a buffer of %s against %d: %+.2f dB, the %.0f Hz band %+.2f dB (at most %.1f and %.1f)"
                % (name, block, BUFFER_REFERENCE, level, hz, band, BUFFER_LEVEL_DB, BUFFER_BAND_DB))
        if not p.alternates_by_design():
            add("single notes", ALTERNATION_MAX_DB - x["alternation"], p,
                "repeated E2 swings %.1f dB between neighbours (%s dB; at most %.1f)"
                % (x["alternation"], " ".join("%.1f" % v for v in x["repeat_levels"]), ALTERNATION_MAX_DB))
        add("touch", max(x["touch_db"] - TOUCH_LOUDER_DB, 100 * (x["touch_brightness"] - TOUCH_BRIGHTER)), p,
            "E2 at 127 against 30: %+.1f dB, centroid x%.2f (answers at %+.0f dB or x%.2f)"
            % (x["touch_db"], x["touch_brightness"], TOUCH_LOUDER_DB, TOUCH_BRIGHTER))
    return out


def check(presets, m, closest):
    problems = []
    for rule, rows in margins(presets, m).items():
        if rule == "touch":
            continue  # a rule of the library, below
        problems += ["%s: %s" % (label, text) for margin, label, text in rows if margin < 0]
    for p, x in zip(presets, m):
        if not x["finite"]:
            problems.append("%s: renders a value that is not finite" % p.label)
        problems += ["%s: %s" % (p.label, w) for w in resonance_problems(p)]
    for phrase in PHRASES:
        loudness = [x["phrases"][phrase]["loudness"] for p, x in zip(presets, m) if p.family != "Init"]
        if loudness and max(loudness) - min(loudness) > LIBRARY_SPAN_DB:
            problems.append("library: %s loudness spans %.1f dB (%.1f .. %.1f LUFS), at most %.0f" % (
                phrase, max(loudness) - min(loudness), min(loudness), max(loudness), LIBRARY_SPAN_DB))
    answering = sum(responds_to_touch(x) for x in m)
    if m and answering < TOUCH_SHARE_MIN * len(m):
        problems.append("library: %d of %d presets answer touch (at least %.0f %%)"
                        % (answering, len(m), 100 * TOUCH_SHARE_MIN))
    for a, b, settings, spectrum, envelope, movement in closest:
        if settings < MIN_SETTINGS_APART:
            problems.append("%s and %s differ in only %d meaningful settings" % (a.label, b.label, settings))
        if spectrum < SPECTRUM_APART_DB and envelope < ENVELOPE_APART_DB and movement < MOVEMENT_APART_DB:
            problems.append("%s and %s sound alike (spectrum %.1f dB, envelope %.1f dB, movement %.1f dB apart)"
                            % (a.label, b.label, spectrum, envelope, movement))
    return problems


def twins(presets, m):
    """Every pair, closest first, by settings apart and by measured distance relative to its limits."""
    spectrum, envelope, movement = sound_distances(m)
    score = np.maximum.reduce([spectrum / SPECTRUM_APART_DB, envelope / ENVELOPE_APART_DB,
                               movement / MOVEMENT_APART_DB])
    ranges = parameter_ranges()
    used = source_lister()
    pairs = []
    n = len(presets)
    for i in range(n):
        for j in range(i + 1, n):
            pairs.append((score[i, j], i, j))
    pairs.sort()
    out = []
    # Settings apart, for every pair at once: a knob by at least 4 % of its travel, a switch or choice
    # at all, a routing's amount by 0.05 or more; only settings that are heard in one of the two count.
    ids = list(ranges)
    span = np.array([ranges[k][1] - ranges[k][0] for k in ids])
    stepped = np.array([ranges[k][2] for k in ids])
    values = np.array([[p.values.get(k, ranges[k][0]) for k in ids] for p in presets])
    audible = np.array([[_audible(p.values, k, used(p)) for k in ids] for p in presets])
    keys = sorted({key for p in presets for key in p.mods})
    mods = np.array([[p.mods.get(key, 0.0) for key in keys] for p in presets]) if keys else np.zeros((n, 0))
    duo = np.array([p.duophonic for p in presets])
    settings = np.zeros((n, n), dtype=int)
    for i in range(n):
        differ = np.where(stepped, values != values[i], np.abs(values - values[i]) >= 0.04 * np.maximum(span, 1e-9))
        differ &= audible | audible[i]
        settings[i] = differ.sum(axis=1) + (np.abs(mods - mods[i]) >= 0.05).sum(axis=1) + (duo != duo[i])
    for s, i, j in pairs:
        out.append((presets[i], presets[j], int(settings[i, j]), spectrum[i, j], envelope[i, j], movement[i, j], s))
    by_settings = sorted(((int(settings[i, j]), i, j) for i in range(n) for j in range(i + 1, n)))
    return out, [(presets[i], presets[j], k, spectrum[i, j], envelope[i, j], movement[i, j], score[i, j])
                 for k, i, j in by_settings]


def picture(presets, m, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    families = sorted({p.family for p in presets})
    colours = plt.get_cmap("tab20")
    columns = 2
    rows = (len(PHRASES) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(15, 5.2 * rows), dpi=100, squeeze=False)
    for index, phrase in enumerate(PHRASES):
        ax = axes[index // columns][index % columns]
        for k, family in enumerate(families):
            ys = [x["phrases"][phrase] for p, x in zip(presets, m) if p.family == family]
            ax.scatter([y["centroid"] for y in ys], [y["loudness"] for y in ys], s=16, color=colours(k % 20),
                       label="%s (%d)" % (family, len(ys)), edgecolors="none")
        ax.set_xscale("log")
        ax.set_xlabel("brightness: spectral centroid (Hz)")
        ax.set_ylabel("integrated loudness (LUFS)")
        ax.set_title("%s phrase" % phrase)
        ax.grid(True, which="both", alpha=0.3)
        if index == 0:
            ax.legend(fontsize=6, ncol=2, loc="lower right")
    for index in range(len(PHRASES), rows * columns):
        axes[index // columns][index % columns].axis("off")
    fig.suptitle("Velmora's sound library: %d presets, loudness against brightness per phrase" % len(presets))
    # Fixed margins: fitting the layout to every tick label costs a third of the drawing.
    fig.subplots_adjust(left=0.05, right=0.985, bottom=0.06, top=0.93, wspace=0.12, hspace=0.22)
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path)
    plt.close(fig)


def print_table(presets, m):
    print("%-34s %-15s %-9s %6s %6s %6s %6s %6s" % ("preset", "family", "phrase", "LUFS", "dBTP", "low %",
                                                  "Hz", "corr"))
    for p, x in zip(presets, m):
        for phrase in PHRASES:
            y = x["phrases"][phrase]
            print("%-34s %-15s %-9s %6.1f %6.2f %6.1f %6.0f %6.3f" % (
                p.label[:34], p.family[:15], phrase, y["loudness"], y["true_peak"], 100 * y["low_share"],
                y["centroid"], y["correlation"]))
        print("%-34s %-15s below 20 Hz %.1f %% (the larger line), repeats swing %.1f dB, touch %+.1f dB x%.2f" % (
            "", "", 100 * x["inaudible_share"], x["alternation"], x["touch_db"], x["touch_brightness"]))


def main():
    global RATE
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", default=str(ROOT / "build" / "velmora-render"))
    parser.add_argument("--rate", type=int, default=RATE, help="the sample rate to render at (Hz)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", default="", help="presets whose label contains this text")
    parser.add_argument("--family", default="", help="presets of these families (names, comma separated)")
    parser.add_argument("--picture", default=str(ROOT / "build" / "sound_library.png"),
                        help="where to draw loudness against brightness ('' for none)")
    parser.add_argument("--pairs", type=int, default=12, help="how many closest pairs to list")
    parser.add_argument("--nearest", type=int, default=10, help="how many presets nearest each rule's limit to list")
    parser.add_argument("--native-seconds", type=float, default=0.0,
                        help="also render velmora-render's own phrase for this long, one more phrase for every rule")
    parser.add_argument("--check", action="store_true", help="hold the library's rules; exit 1 on a breach")
    parser.add_argument("--quiet", action="store_true", help="print only the summary and the breaches")
    parser.add_argument("--levels-out", help="write the measured levels (JSON) for the designer's gain staging")
    parser.add_argument("--full", action="store_true",
                        help="render every phrase of events anywhere in a block at every host buffer for every "
                             "preset (by default each preset plays one pair, in turn)")
    args = parser.parse_args()
    RATE = args.rate
    with workers(args.jobs) as pool:
        return report(args, pool)


def report(args, pool):
    families = {f.strip().lower() for f in args.family.split(",") if f.strip()}
    presets = [p for p in library() if args.only.lower() in p.label.lower()
               and (not families or p.family.lower() in families)]
    if args.native_seconds > 0:
        PHRASES.append("native")
    # The check of the built-in phrase's copy renders beside the library, not after it.
    copy_check = pool.submit(built_in_copy_check, args.render, presets) if args.check else None
    m = render_all(presets, args.render, pool, args.jobs, args.native_seconds, args.full)
    # The picture is drawn while the pairs are compared.
    drawing = pool.submit(picture, presets, m, pathlib.Path(args.picture)) if args.picture and m else None

    if not args.quiet:
        print_table(presets, m)
    by_sound, by_settings = twins(presets, m) if len(presets) > 1 else ([], [])
    print("\nclosest pairs by sound (distance / its limit; spectrum, envelope, movement in dB; settings apart):")
    for a, b, settings, spectrum, envelope, movement, score in by_sound[:args.pairs]:
        print("  %.2f  %-34s %-34s %5.1f %5.1f %5.1f  %2d" % (score, a.label[:34], b.label[:34], spectrum, envelope,
                                                              movement, settings))
    print("closest pairs by settings:")
    for a, b, settings, spectrum, envelope, movement, score in by_settings[:args.pairs]:
        print("  %2d  %-34s %-34s %5.1f %5.1f %5.1f" % (settings, a.label[:34], b.label[:34], spectrum, envelope,
                                                        movement))
    if m:
        print("\nnearest the limit, per rule (margin in the rule's unit):")
        for rule, rows in sorted(margins(presets, m).items()):
            # A preset once per rule: its phrase nearest the limit.
            nearest = {}
            for margin, label, text in sorted(rows):
                nearest.setdefault(label, (margin, text))
            print("  %s:" % rule)
            for label, (margin, text) in sorted(nearest.items(), key=lambda item: item[1][0])[:args.nearest]:
                print("    %7.2f  %-34s %s" % (margin, label[:34], text))
        print("\nlibrary (%d presets):" % len(m))
        for phrase in PHRASES:
            print("  %s phrase:" % phrase)
            for what, key, scale in (("loudness LUFS", "loudness", 1), ("true peak dBTP", "true_peak", 1),
                                     ("low share %", "low_share", 100), ("centroid Hz", "centroid", 1),
                                     ("mono loss dB", "mono_loss", 1)):
                v = np.array([x["phrases"][phrase][key] for x in m]) * scale
                print("    %-15s min %8.1f  median %8.1f  max %8.1f" % (what, v.min(), np.median(v), v.max()))
        peaks = np.array([max(y["true_peak"] for y in x["phrases"].values()) for x in m])
        inaudible = np.array([x["inaudible_share"] for x in m])
        alternation = np.array([x["alternation"] for p, x in zip(presets, m) if not p.alternates_by_design()]
                               or [0.0])
        print("  true peak over every phrase: max %.2f dBTP, %d presets above -2, %d above %.0f"
              % (peaks.max(), (peaks > -2.0).sum(), (peaks > TRUE_PEAK_LIMIT_DB).sum(), TRUE_PEAK_LIMIT_DB))
        print("  energy below 20 Hz, the larger of the lines: median %.1f %%, max %.1f %%, %d presets above %.0f %%"
              % (100 * np.median(inaudible), 100 * inaudible.max(), (inaudible > INAUDIBLE_SHARE_MAX).sum(),
                 100 * INAUDIBLE_SHARE_MAX))
        print("  repeated single notes (those that must sound alike): median swing %.1f dB, max %.1f dB"
              % (np.median(alternation), alternation.max()))
        for block in BUFFER_SIZES:
            rows = [(x["buffers"][block], p.label) for p, x in zip(presets, m) if block in x["buffers"]]
            if not rows:
                continue
            (level, _, _), loudest = max(rows, key=lambda row: abs(row[0][0]))
            (_, band, hz), widest = max(rows, key=lambda row: abs(row[0][1]))
            print("  host buffer %d against %d, the high note after the line: level %+.2f dB at most (%s), "
                  "a band %+.2f dB at most (%.0f Hz, %s)" % (block, BUFFER_REFERENCE, level, loudest, band, hz, widest))
        print("  host buffers against %d, phrases with events anywhere in a block (level, band; largest):"
              % BUFFER_REFERENCE)
        for block in ONSET_BUFFERS:
            rows = [(d, name, p.label) for p, x in zip(presets, m) for (name, b), d in x["onsets"].items()
                    if b == block]
            if not rows:
                continue
            (level, _, _), level_phrase, loudest = max(rows, key=lambda row: abs(row[0][0]))
            (_, band, hz), band_phrase, widest = max(rows, key=lambda row: abs(row[0][1]))
            print("    %-7s %4d takes  level %+.2f dB (%s, %s)  band %+.2f dB (%.0f Hz, %s, %s)"
                  % (block, len(rows), level, loudest, level_phrase, band, hz, widest, band_phrase))
        by_design = [p.label for p in presets if p.alternates_by_design()]
        if by_design:
            print("  repeated notes alternate by design (their notes say so): %s" % ", ".join(by_design))
        answering = [responds_to_touch(x) for x in m]
        print("  answer touch: %d of %d (%d louder by %.0f dB or more, %d brighter by %.0f %% or more)"
              % (sum(answering), len(m), sum(x["touch_db"] >= TOUCH_LOUDER_DB for x in m), TOUCH_LOUDER_DB,
                 sum(x["touch_brightness"] >= TOUCH_BRIGHTER for x in m), 100 * (TOUCH_BRIGHTER - 1)))
        flat = {}
        for p, yes in zip(presets, answering):
            if not yes:
                flat[p.family] = flat.get(p.family, 0) + 1
        if flat:
            print("  flat to touch, by family: %s" % ", ".join("%s %d" % kv for kv in sorted(flat.items())))
        families = sorted({p.family for p in presets})
        print("  family loudness per phrase (median LUFS; spread min .. max):")
        for f in families:
            cells = []
            for phrase in PHRASES:
                v = [x["phrases"][phrase]["loudness"] for p, x in zip(presets, m) if p.family == f]
                cells.append("%6.1f (%5.1f .. %5.1f)" % (np.median(v), min(v), max(v)))
            print("    %-16s %s" % (f[:16], "  ".join(cells)))
        print("    %-16s %s" % ("", "  ".join("%-22s" % phrase for phrase in PHRASES)))
    if drawing is not None:
        drawing.result()
        print("picture: %s" % args.picture)
    if args.levels_out:
        # The presets not rendered this time keep what an earlier run measured.
        path = pathlib.Path(args.levels_out)
        levels = json.loads(path.read_text()) if path.exists() else {}
        levels.update({p.name: {"loudness": {phrase: round(x["phrases"][phrase]["loudness"], 2)
                                             for phrase in PHRASES if phrase != "native"},
                           "true_peak": round(max(y["true_peak"] for y in x["phrases"].values()), 2),
                           "volume": p.values.get("synthVolumeParam", 0.75)} for p, x in zip(presets, m)})
        path.write_text(json.dumps(levels, indent=1, sort_keys=True) + "\n")
    if args.check:
        problems = check(presets, m, [t[:6] for t in by_sound if t[6] < 1.0]
                         + [t[:6] for t in by_settings if t[2] < MIN_SETTINGS_APART])
        chosen, difference = copy_check.result()
        if chosen is not None and difference > BUILT_IN_MATCH:
            problems.append("the gate's copy of velmora-render's built-in phrase sounds apart from the phrase "
                            "itself on %s (%.2f): tools/render_common.h changed, copy it again"
                            % (chosen.label, difference))
        problems = list(dict.fromkeys(problems))
        for problem in problems:
            print("FAIL " + problem)
        print("\n%d presets checked: %s" % (len(presets), "%d breaches" % len(problems) if problems else "all rules hold"))
        return 1 if problems else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
