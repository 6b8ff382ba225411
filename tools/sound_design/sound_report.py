#!/usr/bin/python3
"""Listens to the sound library by measuring it: renders every factory program and pack preset
with velmora-render and prints, per preset and for the library, the integrated loudness of the
phrase, the true peak, the share of the held C2's energy below 150 Hz, the spectral centroid and
the presets that sound closest to each other; draws the library as one picture (loudness against
brightness, a dot per preset coloured by family) and, with --check, holds the library's rules
(exit status 1 naming every preset that breaks one).

What is rendered, in one take per preset (RENDER_EVENTS): note 36 (C2) held 1.4 s, then a short bass
phrase with staccato, legato and accented notes and two notes held together (which a duophonic
preset plays on its two layers), both channels kept. The phrase is measured as ITU-R BS.1770
integrated loudness (K-weighted, gated); the true peak is the 4x oversampled peak of either
channel over the whole take.

Usage: tools/sound_design/sound_report.py [--render build/velmora-render] [--jobs 4] [--only TEXT]
                                          [--picture build/sound_library.png] [--check]
                                          [--levels-out tools/sound_design/levels.json]
Needs Debian's python3-numpy, python3-scipy and python3-matplotlib (scripts/setup.sh).
"""
import argparse
import concurrent.futures
import json
import math
import os
import pathlib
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

RATE = 44100
LOW_HZ = 150.0

# (start s, note, velocity, length s). The held C2 first, then the phrase.
HELD = (0.0, 36, 100, 1.4)
HELD_WINDOW = (0.25, 1.4)   # the steady part measured for the bass share, centroid and spectrum
PHRASE_START = 2.2
PHRASE = [
    (0.00, 36, 100, 0.20), (0.25, 36, 64, 0.08), (0.375, 48, 110, 0.10), (0.50, 43, 90, 0.40),
    (0.875, 41, 100, 0.20),            # legato: overlaps the note before (glide, legato modes)
    (1.125, 39, 127, 0.10), (1.25, 36, 80, 0.10), (1.50, 36, 100, 0.70), (1.70, 43, 100, 0.50),  # two held together
    (2.25, 34, 110, 0.25), (2.50, 36, 100, 0.60),
]
PHRASE_END = PHRASE_START + 3.1
SECONDS = PHRASE_END + 0.6

# ---------------------------------------------------------------- the library's rules
# Integrated loudness of the phrase: a family agrees within +-2 dB (of its median), the whole
# library within a 10 dB span.
FAMILY_TOLERANCE_DB = 2.0
LIBRARY_SPAN_DB = 10.0
# True peak of either channel over the held note and the phrase.
TRUE_PEAK_LIMIT_DB = -1.0
# A bass keeps a real share of its held C2's energy below 150 Hz: the fundamental and second
# harmonic of C2 lie there; a tenth of the energy (-10 dB) is the least that still carries the note
# as a bass. Leads and effects named and tagged as such are free of it.
LOW_SHARE_MIN = 0.10
# The ladder filter oscillates by itself from a resonance of about 0.745; stored resonance plus
# the routings that raise it stays below.
SELF_OSCILLATION = 0.745
# Left and right fully independent lose 3 dB in the mono sum; a preset may lose at most half of that.
MONO_LOSS_MAX_DB = 1.5
# Twins: two presets are apart when at least three meaningful settings differ and one measured
# aspect differs audibly: spectral shape (1/3-octave levels, rms over the bands), envelope of the
# phrase, or movement (how the held note's band levels change in time). About 1 dB is the just
# noticeable change of a broad band's level; the shapes must differ by a clear multiple of it.
MIN_SETTINGS_APART = 3
SPECTRUM_APART_DB = 2.0
ENVELOPE_APART_DB = 3.0
MOVEMENT_APART_DB = 1.5
EXEMPT_TAGS = {"lead", "effects"}
EXEMPT_WORDS = ("Lead", "Solo", "FX")


def render_midi(path):
    events = []
    start, number, velocity, length = HELD
    events += [(start, [0x90, number, velocity]), (start + length, [0x80, number, 0])]
    for at, number, velocity, length in PHRASE:
        events += [(PHRASE_START + at, [0x90, number, velocity]), (PHRASE_START + at + length, [0x80, number, 0])]
    write_midi(path, events)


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


def integrated_loudness(x, rate):
    """ITU-R BS.1770-4 integrated loudness (LUFS) of a (frames, channels) signal: K-weighted mean
    squares of 400 ms blocks overlapping by 75 %, summed over the channels, the blocks below -70
    LUFS and then those 10 LU below the ungated mean left out."""
    y = k_weighted(x, rate)
    block, step = int(0.4 * rate), int(0.1 * rate)
    if len(y) < block:
        return -70.0
    starts = np.arange(0, len(y) - block + 1, step)
    power = np.cumsum(np.vstack([np.zeros((1, y.shape[1])), y * y]), axis=0)
    z = (power[starts + block] - power[starts]) / block       # per block and channel
    loudness = -0.691 + 10 * np.log10(z.sum(axis=1) + 1e-30)
    gated = z[loudness > -70.0]
    if len(gated) == 0:
        return -70.0
    relative = -0.691 + 10 * np.log10(gated.sum(axis=1).mean()) - 10.0
    loudness = -0.691 + 10 * np.log10(gated.sum(axis=1) + 1e-30)
    gated = gated[loudness > relative]
    return float(-0.691 + 10 * np.log10(gated.sum(axis=1).mean()))


def k_weighted(x, rate):
    shelf, high_pass = k_weighting(rate)
    return signal.lfilter(*high_pass, signal.lfilter(*shelf, x, axis=0), axis=0)


def k_level_db(x, rate):
    """K-weighted level of a short stretch (dB, channels summed as BS.1770 sums them), for notes
    too short for the gated integration."""
    y = k_weighted(x, rate)
    return float(-0.691 + 10 * np.log10(np.mean(y * y, axis=0).sum() + 1e-30))


# Four-times oversampling for the true peak: a 48-tap windowed sinc, 12 taps per phase, as the
# recommendation's own interpolator has; each row holds one phase's taps, reversed, so that a
# sliding window of 12 samples times a row is that phase's output.
_OVERSAMPLING_PHASES = (signal.firwin(48, 0.25, window=("kaiser", 6.0)) * 4.0).reshape(12, 4).T[:, ::-1]


def true_peak_db(x):
    """The 4x oversampled peak of any channel (dBTP)."""
    x = np.asarray(x, dtype=np.float32)
    x = x.reshape(len(x), -1)
    peak = float(np.max(np.abs(x))) if x.size else 0.0
    taps = _OVERSAMPLING_PHASES.shape[1]
    if len(x) >= taps:
        phases = np.ascontiguousarray(_OVERSAMPLING_PHASES.T, dtype=np.float32)
        for channel in x.T:
            windows = np.lib.stride_tricks.sliding_window_view(np.ascontiguousarray(channel), taps)
            peak = max(peak, float(np.max(np.abs(windows @ phases))))
    return float(20 * np.log10(peak + 1e-30))


def power_spectrum(x, rate):
    """Power of a (frames, channels) signal per frequency, summed over the channels (a plain
    window: every moment of a phrase counts alike), and the frequencies. The transform is padded
    with silence to a length it computes quickly."""
    size = scipy.fft.next_fast_len(len(x), real=True)
    power = (np.abs(scipy.fft.rfft(x, size, axis=0)) ** 2).sum(axis=1)
    return power, np.fft.rfftfreq(size, 1.0 / rate)


def band_share(power, freqs, low, high):
    """The share of the energy between low (included) and high (excluded), in Hz."""
    return float(power[(freqs >= low) & (freqs < high)].sum() / (power.sum() + 1e-30))


def spectral_centroid(x, rate):
    """Magnitude-weighted mean frequency of the mono sum, Hann windowed (Hz)."""
    mono = np.asarray(x, dtype=float).mean(axis=1) if np.ndim(x) == 2 else np.asarray(x, dtype=float)
    size = scipy.fft.next_fast_len(len(mono), real=True)
    magnitude = np.abs(scipy.fft.rfft(mono * np.hanning(len(mono)), size))
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    return float((magnitude * freqs).sum() / (magnitude.sum() + 1e-30))


def mono_loss_db(x):
    """Level of the mono sum against the mean level of the two channels (dB, 0 for mono)."""
    mono = x.mean(axis=1)
    return float(10 * np.log10((np.mean(mono ** 2) + 1e-30) / (np.mean(x ** 2) + 1e-30)))


_WIDE_HIGH_PASS = {}


def correlation_above(x, rate, hz=150.0):
    """Correlation of left and right above `hz` (4th-order Butterworth high pass): 1 for mono,
    about 0 for independent channels, -1 for opposite ones; 1 when nothing sounds there."""
    if (rate, hz) not in _WIDE_HIGH_PASS:
        _WIDE_HIGH_PASS[(rate, hz)] = signal.butter(4, hz, "highpass", fs=rate, output="sos")
    y = signal.sosfilt(_WIDE_HIGH_PASS[(rate, hz)], x, axis=0)
    left, right = y[:, 0], y[:, 1]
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
    window = np.hanning(len(mono))
    power = np.abs(np.fft.rfft(mono * window)) ** 2
    freqs = np.fft.rfftfreq(len(mono), 1.0 / rate)
    edges = np.searchsorted(freqs, np.concatenate([THIRD_OCTAVES * 2 ** (-1 / 6), THIRD_OCTAVES[-1:] * 2 ** (1 / 6)]))
    cums = np.concatenate([[0.0], np.cumsum(power)])
    bands = cums[edges[1:]] - cums[edges[:-1]]
    return 10 * np.log10(bands + 1e-20)


def relative(levels, floor_db):
    """Levels relative to their loudest, nothing counted below floor_db (inaudible next to it)."""
    return np.maximum(levels - levels.max(), floor_db)


def measure(x, rate):
    """Every measure of one take: x is (frames, 2)."""
    held = x[int(HELD_WINDOW[0] * rate):int(HELD_WINDOW[1] * rate)]
    phrase = x[int(PHRASE_START * rate):int(PHRASE_END * rate)]
    mono = held.mean(axis=1)
    window = np.hanning(len(mono))
    power = np.abs(np.fft.rfft(mono * window)) ** 2
    freqs = np.fft.rfftfreq(len(mono), 1.0 / rate)
    total = power.sum() + 1e-30
    magnitude = np.sqrt(power)
    stereo_power = np.mean(held ** 2)
    frame = int(0.1 * rate)
    frames = [held[i:i + frame].mean(axis=1) for i in range(0, len(held) - frame + 1, frame)]
    movement_bands = np.array([relative(band_levels(f, rate), -50.0) for f in frames])
    env_frame = int(0.05 * rate)
    envelope = np.array([np.mean(phrase[i:i + env_frame] ** 2) for i in range(0, len(phrase) - env_frame + 1, env_frame)])
    envelope_db = 10 * np.log10(envelope + 1e-20)
    return {
        "loudness": integrated_loudness(phrase, rate),
        "true_peak": true_peak_db(x),
        "low_share": float(power[freqs < LOW_HZ].sum() / total),
        "centroid": float((magnitude * freqs).sum() / (magnitude.sum() + 1e-30)),
        "mono_loss": float(10 * np.log10((np.mean(mono ** 2) + 1e-30) / (stereo_power + 1e-30))),
        "held_db": float(10 * np.log10(stereo_power + 1e-30)),
        "finite": bool(np.all(np.isfinite(x))),
        "spectrum": relative(band_levels(mono, rate), -50.0),
        "envelope": np.maximum(envelope_db - envelope_db.max(), -50.0),
        "movement": movement_bands.std(axis=0),
    }


# ---------------------------------------------------------------- the library and its settings

def family_of_names():
    """Preset name -> family, from the recipes (a pack is one family)."""
    import recipes
    families = {}
    for function in (recipes.subs, recipes.reeses, recipes.plucks, recipes.acids, recipes.growls, recipes.syncs,
                     recipes.duos, recipes.arps, recipes.pads, recipes.leads, recipes.effects):
        for sound in function():
            families[sound.name] = function.__name__.capitalize()
    families[recipes.startup_sound().name] = "Start-up"
    for pack in recipes.PACKS:
        for sound in pack["sounds"]():
            families[sound.name] = pack["name"]
    return families


class Preset:
    def __init__(self, label, path, options):
        self.label, self.path, self.options = label, path, options
        root = ElementTree.parse(path).getroot()
        self.name = root.get("name", "")
        self.tags = [t for t in root.get("tags", "").split(";") if t]
        self.duophonic = root.get("duophonicEnabled", "0") == "1"
        self.values = {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}
        self.mods = slots(root.get("activeMods", ""))
        self.family = None

    def exempt_from_bass(self):
        return bool(EXEMPT_TAGS & {t.lower() for t in self.tags}) and any(w in self.name.split() for w in EXEMPT_WORDS)


def slots(text):
    """The routings of an "activeMods" text: (source, destination) -> amount."""
    out = {}
    for i in range(0, len(text) - 31, 32):
        fields = np.frombuffer(bytes.fromhex(text[i:i + 32]), dtype="<i2")
        out[(int(fields[0]), int(fields[1]))] = fields[2] / 10000.0
    return out


def library():
    out = []
    for path in sorted((ROOT / "resources" / "factory").glob("program_*.velmoraPreset")):
        number = int(path.stem.split("_")[1])
        preset = Preset("", path, ["--program", str(number)])
        preset.label = "%3d %s" % (number, preset.name)
        out.append(preset)
    for folder in sorted((ROOT / "resources" / "packs" / "sources").glob("pack_*")):
        for path in sorted(folder.glob("*.velmoraPreset")):
            preset = Preset("", path, None)
            preset.label = "%s: %s" % (folder.name, preset.name)
            preset.options = ["--preset", preset.name]
            out.append(preset)
    families = family_of_names()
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

def render_all(presets, render, jobs):
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        # A settings folder of its own: no user preset of the same name stands in for a factory one.
        environment = dict(os.environ, XDG_CONFIG_HOME=str(folder / "config"))
        midi = folder / "take.mid"
        render_midi(midi)

        def run(index):
            preset = presets[index]
            wav = folder / ("%d.wav" % index)
            done = subprocess.run([render, "--midi", str(midi), "--rate", str(RATE), "--float", "--seconds",
                                   "%.2f" % SECONDS, "--seed", "1", "--out", str(wav)] + preset.options,
                                  capture_output=True, text=True, env=environment)
            if done.returncode != 0:
                raise SystemExit("%s: velmora-render failed: %s" % (preset.label, done.stderr.strip()))
            rate, data = wavfile.read(wav)
            wav.unlink()
            return measure(np.asarray(data, dtype=float).reshape(len(data), -1), rate)

        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            return list(pool.map(run, range(len(presets))))


# ---------------------------------------------------------------- rules

def resonance_problems(preset):
    out = []
    for layer in ("synth1", "synth2"):
        if preset.values.get(layer + "MixerMute", 0.0) >= 0.5:
            continue
        res = preset.values.get(layer + "LowPassRes", 0.0)
        # Routings to the resonance add to it at their full amount.
        import design_sounds
        _, destinations = design_sounds.read_endpoints()
        destination = destinations.get("Synth %s LPF Res" % layer[-1])
        res += sum(max(amount, 0.0) for (_, d), amount in preset.mods.items() if d == destination)
        if res >= SELF_OSCILLATION:
            out.append("%s resonance reaches %.2f, the self-oscillation onset is %.3f" % (layer, res, SELF_OSCILLATION))
    return out


def check(presets, m, closest):
    problems = []
    by_family = {}
    for p, x in zip(presets, m):
        if p.family != "Init":
            by_family.setdefault(p.family, []).append(x["loudness"])
    medians = {f: float(np.median(v)) for f, v in by_family.items()}
    for p, x in zip(presets, m):
        what = []
        if not x["finite"]:
            what.append("renders a value that is not finite")
        if x["true_peak"] > TRUE_PEAK_LIMIT_DB:
            what.append("true peak %.2f dBTP above %.1f" % (x["true_peak"], TRUE_PEAK_LIMIT_DB))
        if p.family != "Init" and abs(x["loudness"] - medians[p.family]) > FAMILY_TOLERANCE_DB:
            what.append("loudness %.1f LUFS is %.1f dB from its family's %.1f" % (
                x["loudness"], x["loudness"] - medians[p.family], medians[p.family]))
        if x["low_share"] < LOW_SHARE_MIN and not p.exempt_from_bass():
            what.append("held C2 keeps %.1f %% of its energy below %.0f Hz (at least %.0f %%)" % (
                100 * x["low_share"], LOW_HZ, 100 * LOW_SHARE_MIN))
        if x["mono_loss"] < -MONO_LOSS_MAX_DB:
            what.append("the mono sum loses %.1f dB (left and right drift apart)" % -x["mono_loss"])
        what += resonance_problems(p)
        problems += ["%s: %s" % (p.label, w) for w in what]
    loudness = [x["loudness"] for p, x in zip(presets, m) if p.family != "Init"]
    if loudness and max(loudness) - min(loudness) > LIBRARY_SPAN_DB:
        problems.append("library: loudness spans %.1f dB (%.1f .. %.1f LUFS), at most %.0f" % (
            max(loudness) - min(loudness), min(loudness), max(loudness), LIBRARY_SPAN_DB))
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
    fig, ax = plt.subplots(figsize=(11, 7), dpi=110)
    for k, family in enumerate(families):
        xs = [x["centroid"] for p, x in zip(presets, m) if p.family == family]
        ys = [x["loudness"] for p, x in zip(presets, m) if p.family == family]
        ax.scatter(xs, ys, s=22, color=colours(k % 20), label="%s (%d)" % (family, len(xs)), edgecolors="none")
    ax.set_xscale("log")
    ax.set_xlabel("brightness: spectral centroid of the held C2 (Hz)")
    ax.set_ylabel("integrated loudness of the phrase (LUFS)")
    ax.set_title("Velmora's sound library: %d presets" % len(presets))
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7, ncol=2, loc="lower right")
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", default=str(ROOT / "build" / "velmora-render"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", default="", help="presets whose label contains this text")
    parser.add_argument("--picture", default=str(ROOT / "build" / "sound_library.png"),
                        help="where to draw loudness against brightness ('' for none)")
    parser.add_argument("--pairs", type=int, default=12, help="how many closest pairs to list")
    parser.add_argument("--check", action="store_true", help="hold the library's rules; exit 1 on a breach")
    parser.add_argument("--quiet", action="store_true", help="print only the summary and the breaches")
    parser.add_argument("--levels-out", help="write the measured levels (JSON) for the designer's gain staging")
    args = parser.parse_args()
    presets = [p for p in library() if args.only.lower() in p.label.lower()]
    m = render_all(presets, args.render, args.jobs)

    if not args.quiet:
        print("%-42s %-16s %8s %8s %7s %9s %6s" % ("preset", "family", "LUFS", "dBTP", "low %", "centroid", "mono"))
        for p, x in zip(presets, m):
            print("%-42s %-16s %8.1f %8.2f %7.1f %9.0f %6.1f" % (p.label[:42], p.family[:16], x["loudness"],
                                                                 x["true_peak"], 100 * x["low_share"], x["centroid"],
                                                                 x["mono_loss"]))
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
        print("\nlibrary (%d presets):" % len(m))
        for what, key, scale in (("loudness LUFS", "loudness", 1), ("true peak dBTP", "true_peak", 1),
                                 ("low share %", "low_share", 100), ("centroid Hz", "centroid", 1),
                                 ("mono loss dB", "mono_loss", 1)):
            v = np.array([x[key] for x in m]) * scale
            print("  %-15s min %8.1f  median %8.1f  max %8.1f" % (what, v.min(), np.median(v), v.max()))
        families = sorted({p.family for p in presets})
        print("  family loudness (median, min .. max LUFS):")
        for f in families:
            v = [x["loudness"] for p, x in zip(presets, m) if p.family == f]
            print("    %-18s %6.1f  %6.1f .. %6.1f  (%d)" % (f, np.median(v), min(v), max(v), len(v)))
    if args.picture and m:
        picture(presets, m, pathlib.Path(args.picture))
        print("picture: %s" % args.picture)
    if args.levels_out:
        levels = {p.name: {"loudness": round(x["loudness"], 2), "true_peak": round(x["true_peak"], 2),
                           "volume": p.values.get("synthVolumeParam", 0.75)} for p, x in zip(presets, m)}
        pathlib.Path(args.levels_out).write_text(json.dumps(levels, indent=1, sort_keys=True) + "\n")
    if args.check:
        problems = check(presets, m, [t[:6] for t in by_sound if t[6] < 1.0]
                         + [t[:6] for t in by_settings if t[2] < MIN_SETTINGS_APART])
        problems = list(dict.fromkeys(problems))
        for problem in problems:
            print("FAIL " + problem)
        print("\n%d presets checked: %s" % (len(presets), "%d breaches" % len(problems) if problems else "all rules hold"))
        return 1 if problems else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
