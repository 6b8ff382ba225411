#!/usr/bin/env python3
"""Velmora's sound designer: writes the factory programs and the expansion packs from recipes.

The recipes live in recipes.py, one per sound: parameters by id with values in the units the
user sees where that is practical ("180 Hz", "35 ms", "1.2 s", "+7 st", "Saw", "Legato",
"25 %"), plain numbers as the stored knob values, and modulation routings by the names the
modulation matrix shows ("Cntrl 1 LFO 1" -> "Synth 1 LPF Cutoff"). Everything a recipe does
not name keeps the descriptor default of a plain, clean layer (see BASE below).

Outputs (committed, compiled into the plug-in):
  resources/factory/program_NNN.velmoraPreset   the 201 factory programs, in program order
  resources/packs/sources/pack_N/               each pack's 35 preset files, picture and catalogue
  resources/packs/pack_N.xml                    the pack documents, written by the program's own
                                                pack writer (velmora-packs) when --packer is given

Usage: tools/sound_design/design_sounds.py [--packer build/velmora-packs]
"""
import argparse
import datetime
import math
import os
import pathlib
import re
import statistics
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))

import recipes  # noqa: E402  (the sounds)

FACTORY_OUT = ROOT / "resources" / "factory"
PACKS_OUT = ROOT / "resources" / "packs"
FONT = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf"
NUMBER = r"(-?[0-9.]+)f"

NUM_PROGRAMS = 201
INIT_PROGRAM = 102
STARTUP_PROGRAM = 174


# ---------------------------------------------------------------- the instrument's tables

class Param:
    def __init__(self, pid, kind, lo, hi, default, fmt):
        self.id, self.kind, self.lo, self.hi, self.default, self.format = pid, kind, lo, hi, default, fmt


def read_parameters():
    """Host parameters in layout order: the graph descriptors, then the processor's own."""
    params = []
    tables = (ROOT / "instrument" / "velmora_tables.h").read_text()
    row = re.compile(r'\{ ParamDescriptorKind::(\w+), "(\w+)", "[^"]*", %s, %s, %s, \d+, Curve::\w+, TextFormat::(\w+)'
                     % (NUMBER, NUMBER, NUMBER))
    for kind, pid, lo, hi, default, fmt in row.findall(tables):
        params.append(Param(pid, kind, float(lo), float(hi), float(default), fmt))
    layout = (ROOT / "processor" / "parameter_layout.h").read_text()
    row = re.compile(r'\{ "(\w+)", "[^"]*", ProcessorParamKind::(\w+), %s, ChoiceTexts::(\w+)' % NUMBER)
    for pid, kind, default, texts in row.findall(layout):
        lo, hi = (0.0, 2.0) if kind == "choice" else (0.0, 1.0)
        params.append(Param(pid, kind, lo, hi, float(default), texts))
    assert len(params) == 173, len(params)
    return params


def read_endpoints():
    """Modulation source and destination names -> table index, as the matrix lists them."""
    tables = (ROOT / "instrument" / "velmora_tables.h").read_text()

    def rows(array):
        body = tables.split("%s[" % array, 1)[1].split("};", 1)[0]
        return re.findall(r'\{ "([^"]*)", "([^"]*)", (-?\d+),', body)

    sources = {}
    for index, (group, name, _) in enumerate(rows("kModSourceRows")):
        if name:
            sources["%s %s" % (group, name)] = index
    destinations = {}
    for index, (_, name, _) in enumerate(rows("kModDestinationRows")):
        if name:
            destinations[name] = index
    return sources, destinations


# ---------------------------------------------------------------- user units -> stored values

SEMITONE_LOG = math.log(2.0) / 12.0
NOTE_ZERO_HZ = 8.175799
CUTOFF_RANGE = (17.623684, 141.07623, -6.0, 0.008100278)
SUB_CUTOFF_RANGE = (11.623683, 119.21309, 0.0, 0.009294596)
EFFECT_HPF_RANGE = (27.48682, 95.2131, 0.0, 0.0147653185)
ATTACK_TABLE = (0.0, 0.1, 0.25, 0.5, 5.0, 10.0)
DECAY_TABLE = (0.01, 0.1, 0.5, 5.0, 15.0, 30.0)

STEPPED_NAMES = {
    "oscWaveText": {"sine": 1, "triangle": 2, "sharktooth": 3, "saw": 4, "sawtooth": 4, "square": 5},
    "subWaveText": {"sine": 0, "saw": 1, "sawtooth": 1, "square": 2},
    "lfoWaveText": {"sine": 0, "triangle": 1, "rev saw": 2, "saw": 3, "square": 4},
    "saturationTypeText": {"off": 0, "tube": 1, "tape": 2, "drive": 3},
    "randomModeText": {"s+h": 0, "noise": 1, "perlin": 2},
    "legatoMode": {"retrig": 0, "legato": 1, "add": 2},
    "filterOrder": {"serial": 0, "parallel": 1, "hpf noise": 2},
    "subFilterMode": {"hipass": 0, "bandpass": 1, "lowpass": 2},
    "osc2Octave": {"+2": 0, "+1": 1, "0": 2},
    "subOctave": {"-1": 0, "-1 linked": 1, "-2": 2},
}


def hertz_to_note_range(hz, note_range):
    lo, _, offset, k = note_range
    note = math.log(hz / NOTE_ZERO_HZ) / SEMITONE_LOG
    return (note - offset - lo) * k


def time_inverse(seconds, table, scale):
    if seconds <= table[0]:
        return 0.0
    if seconds >= table[5]:
        return scale
    for i in range(1, 6):
        if table[i - 1] < seconds <= table[i]:
            return (i - 1 + (seconds - table[i - 1]) / (table[i] - table[i - 1])) * 0.2 * scale
    return scale


def hertz_to_rate(hz):
    return min(max((hz - 0.05) ** 0.15960765 * 0.5357669, 0.0), 1.0)


def stored_value(param, value):
    """A recipe value (number, or text with a unit or a name) as the stored knob value."""
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    if isinstance(value, (int, float)):
        return float(value)
    text = value.strip()
    lower = text.lower()
    names = STEPPED_NAMES.get(param.format)
    if names is not None and lower in names:
        return float(names[lower])
    if lower in ("on", "off") and (param.kind in ("Toggle", "toggle")):
        return 1.0 if lower == "on" else 0.0
    match = re.fullmatch(r"([-+]?[0-9.]+)\s*(hz|ms|s|st|%|db)", lower)
    if match is None:
        raise ValueError("%s: cannot read %r" % (param.id, value))
    number, unit = float(match.group(1)), match.group(2)
    if unit == "hz":
        if param.format == "cutoffHertzText":
            return hertz_to_note_range(number, CUTOFF_RANGE)
        if param.format == "subCutoffHertzText":
            return hertz_to_note_range(number, SUB_CUTOFF_RANGE)
        if param.format == "effectHpfHertzText":
            return hertz_to_note_range(number, EFFECT_HPF_RANGE) ** 2
        if param.format in ("lfoRateText", "randomRateText", "chorusRateText"):
            return hertz_to_rate(number)
    if unit in ("ms", "s"):
        seconds = number / 1000.0 if unit == "ms" else number
        if param.format == "attackTimeText":
            return time_inverse(seconds, ATTACK_TABLE, 1.0)
        if param.format == "decayTimeText":
            return time_inverse(seconds, DECAY_TABLE, 0.77)
        if param.format == "delayTimeText":
            return seconds * 0.71428573
    if unit == "st" and param.format == "semitoneText":
        return number / 12.0
    if unit == "%":
        return number / 100.0
    if unit == "db" and param.format == "decibelText":
        return 10.0 ** (number / 20.0)
    raise ValueError("%s: the unit of %r does not fit this parameter" % (param.id, value))


def float_text(value):
    """The shortest decimal text that reads back as the same single-precision value."""
    packed = struct.pack("f", value)
    for digits in range(1, 10):
        text = "%.*g" % (digits, struct.unpack("f", packed)[0])
        if struct.pack("f", float(text)) == packed:
            return text
    return repr(struct.unpack("f", packed)[0])


# ---------------------------------------------------------------- gain staging

# Every sound is trimmed with the master volume so that its phrases sit near one integrated loudness
# (ITU-R BS.1770, which fits plucks and held sounds alike), phrase by phrase as close to its family
# as one volume can put it, with its true peak on every phrase below the limit, from the levels
# sound_report.py measured (levels.json; absent at first: run the report with --levels-out, design
# again, and measure once more; a sound that clipped needs one more round). The limit keeps a
# decibel from the gate's -1 dBTP for phrases the gate does not play.
LEVELS = HERE / "levels.json"
TARGET_LOUDNESS = -20.5
PEAK_LIMIT_DB = -2.0
MIN_VOLUME = 0.3


def master_gain(x):
    """The master volume's curve, knob -> gain (as the instrument maps it)."""
    if x < 0.00001:
        return 0.0
    if x >= 0.75:
        return (16.0 - x * 44.0 + x * 32.0 * x) * 0.5
    u = x * 1.3333334
    return (u * 0.2081076 + 0.00004437318 - u * 0.03936634 * u - u * 0.1932265 * u * u
            + u * 1.0242894 * u * u * u) * 0.5


def master_knob(gain):
    lo, hi = 0.0, 1.0
    for _ in range(60):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if master_gain(mid) < gain else (lo, mid)
    return (lo + hi) / 2


def read_levels():
    if not LEVELS.exists():
        return {}
    import json
    return json.loads(LEVELS.read_text())


def phrase_loudness(measured):
    """A measured sound's loudness per phrase (one figure, "all", in older files)."""
    loudness = measured["loudness"]
    return dict(loudness) if isinstance(loudness, dict) else {"all": loudness}


def mean_loudness(measured):
    loudness = phrase_loudness(measured)
    return sum(loudness.values()) / len(loudness)


def loudness_offsets(levels, families):
    """Sound name -> the change of level (dB) that brings it to the target: its mean over the phrases
    to the target, shifted so that its loudness relative to that mean lies, phrase by phrase, as
    evenly as it can around its family's typical shape (the median over the family of each sound's
    loudness on the phrase relative to its own mean)."""
    relative = {}
    for name, measured in levels.items():
        loudness = phrase_loudness(measured)
        mean = sum(loudness.values()) / len(loudness)
        relative[name] = {phrase: value - mean for phrase, value in loudness.items()}
    members = {}
    for name in levels:
        members.setdefault(families.get(name, name), []).append(name)
    offsets = {}
    for family, names in members.items():
        phrases = set.intersection(*(set(relative[n]) for n in names))
        shape = {phrase: statistics.median(relative[n][phrase] for n in names) for phrase in phrases}
        for name in names:
            apart = [relative[name][phrase] - shape[phrase] for phrase in phrases] or [0.0]
            offsets[name] = TARGET_LOUDNESS - mean_loudness(levels[name]) - (max(apart) + min(apart)) / 2
    return offsets


def trimmed_volume(measured, loudness_offset=None):
    """The master volume that moves a measured sound's loudness by the offset (by default to the
    target), true peak below the limit."""
    if loudness_offset is None:
        loudness_offset = TARGET_LOUDNESS - mean_loudness(measured)
    offset = min(loudness_offset, PEAK_LIMIT_DB - measured["true_peak"])
    gain = master_gain(measured["volume"]) * 10.0 ** (offset / 20.0)
    return round(min(max(master_knob(gain), MIN_VOLUME), 1.0), 4)


# ---------------------------------------------------------------- documents

LEGAL = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-()_+=?!$#@[]/|*%~{}'\\")


def escape(text):
    out = []
    for c in text:
        if c in LEGAL:
            out.append(c)
        else:
            out.append({"&": "&amp;", '"': "&quot;", ">": "&gt;", "<": "&lt;"}.get(c, "&#%d;" % ord(c)))
    return "".join(out)


def document_text(attributes, values):
    """The preset file form the program's own writer produces (JUCE's XML layout)."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<Tyrn']
    line = 0
    for name, value in attributes:
        if line > 60:
            out.append("\r\n     ")
            line = 0
        piece = ' %s="%s"' % (name, escape(value))
        out.append(piece)
        line += len(piece)
    out.append(">")
    for pid, text in values:
        out.append('\r\n  <PARAM id="%s" value="%s"/>' % (pid, text))
    out.append("\r\n</Tyrn>\r\n")
    return "".join(out)


def mod_slot_text(source, destination, amount, offset):
    fields = (source, destination, int(round(amount * 10000)), 0, 0, -1, -1, 1 if offset else 0)
    return struct.pack("<8h", *fields).hex()


class Designer:
    def __init__(self):
        self.params = read_parameters()
        self.by_id = {p.id: p for p in self.params}
        self.sources, self.destinations = read_endpoints()
        self.levels = read_levels()
        self.offsets = loudness_offsets(self.levels, recipes.families())

    def values(self, settings, base):
        values = {p.id: p.default for p in self.params}
        for layer in (base, settings):
            for pid, value in layer.items():
                param = self.by_id.get(pid)
                if param is None:
                    raise KeyError("unknown parameter id %s" % pid)
                v = stored_value(param, value)
                v = struct.unpack("f", struct.pack("f", v))[0]
                if param.kind in ("Stepped", "choice"):
                    v = float(round(v))
                if not (param.lo - 1e-6 <= v <= param.hi + 1e-6):
                    raise ValueError("%s = %r (%g) lies outside %g..%g" % (pid, value, v, param.lo, param.hi))
                values[pid] = min(max(v, param.lo), param.hi)
        return values

    def mods_text(self, mods):
        """The routings as the instrument writes them back (by source, then destination), so that a
        saved state reads the same as the document it was loaded from."""
        slots = []
        for route in mods:
            source, destination, amount = route[:3]
            offset = len(route) > 3 and route[3] == "offset"
            if source not in self.sources:
                raise KeyError("unknown modulation source %r" % source)
            if destination not in self.destinations:
                raise KeyError("unknown modulation destination %r" % destination)
            if not -3.2 <= amount <= 3.2:
                raise ValueError("modulation amount %g out of range" % amount)
            slots.append((self.sources[source], self.destinations[destination], amount, offset))
        return "".join(mod_slot_text(*slot) for slot in sorted(slots, key=lambda slot: slot[:2]))

    def preset(self, sound, author, date_ms, base):
        values = self.values(sound.params, base)
        measured = self.levels.get(sound.name)
        if measured is not None and "synthVolumeParam" not in sound.params:
            volume = trimmed_volume(measured, self.offsets.get(sound.name))
            values["synthVolumeParam"] = struct.unpack("f", struct.pack("f", volume))[0]
        attributes = [
            ("activeMods", self.mods_text(sound.mods)), ("storedMods", ""),
            ("duophonicEnabled", "1" if sound.duophonic else "0"), ("accentDefaultEnabled", "1"),
            ("glideOnLegatoEnabled", "1" if sound.glide_on_legato else "0"),
            ("voiceAllocationMode", str(sound.voice_mode)), ("scale", "4095"),
            ("keyboardScrollerPos", "0.2099999934434891"), ("keyboardScrollerWidth", "300.0"),
            ("baseFreq", "440.0"), ("pitchBendRange", "2"), ("tempo", "120.0"), ("version", "6"),
            ("name", sound.name), ("date", str(date_ms)), ("notes", sound.notes), ("author", author),
            ("tags", ";".join(sorted(sound.tags, key=str.lower))),
        ]
        return document_text(attributes, [(p.id, float_text(values[p.id])) for p in self.params]), values

    def init_document(self):
        """Program 102: the descriptor defaults with one clean, unfiltered oscillator on layer 1 only, in the
        built-in Init document's form (version 4, no keyboard-correction child)."""
        values = self.values(dict(recipes.INIT_CHANGES, **recipes.INIT_OPEN), {})
        children = [(p.id, float_text(values[p.id])) for p in self.params if p.id != "keyboardCorrection"]
        return document_text([("version", "4"), ("name", "Init"), ("author", "Zarn"), ("notes", ""), ("tags", "")],
                             children)


def day_ms(day, minutes):
    d = datetime.datetime.strptime(day, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    return int(d.timestamp() * 1000) + 12 * 3600 * 1000 + minutes * 60 * 1000


def check_unique(sounds, what):
    names = [s.name for s in sounds]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise SystemExit("%s: duplicate names %s" % (what, ", ".join(duplicates)))


def write_factory(designer):
    sounds = recipes.factory_sounds()
    if len(sounds) != NUM_PROGRAMS - 2:
        raise SystemExit("factory: %d recipes, %d wanted besides Init and the start-up sound"
                         % (len(sounds), NUM_PROGRAMS - 2))
    startup = recipes.startup_sound()
    check_unique(sounds + [startup], "factory")
    FACTORY_OUT.mkdir(parents=True, exist_ok=True)
    for old in FACTORY_OUT.glob("program_*.velmoraPreset"):
        old.unlink()
    queue = iter(sounds)
    seen = {}
    for program in range(NUM_PROGRAMS):
        if program == INIT_PROGRAM:
            text = designer.init_document()
        else:
            sound = startup if program == STARTUP_PROGRAM else next(queue)
            text, values = designer.preset(sound, "Zarn", day_ms("2023-10-02", program), recipes.BASE)
            key = tuple(sorted(values.items())), designer.mods_text(sound.mods), sound.duophonic
            if key in seen:
                raise SystemExit("factory: %s and %s are the same sound" % (seen[key], sound.name))
            seen[key] = sound.name
        (FACTORY_OUT / ("program_%03d.velmoraPreset" % program)).write_bytes(text.encode("ascii"))
    print("factory: %d programs in %s" % (NUM_PROGRAMS, FACTORY_OUT.relative_to(ROOT)))


def thumbnail(pack, path):
    top, bottom = pack["colours"]
    subprocess.run(["convert", "-size", "256x256", "gradient:%s-%s" % (top, bottom), "-font", FONT,
                    "-pointsize", "30", "-fill", "white", "-gravity", "center", "-annotate", "+0+0",
                    pack["name"].replace(" ", "\n"), "-strip", "-quality", "85", str(path)], check=True)


def check_names_across_library():
    """--preset finds a sound by name: names are unique across the factory and the packs."""
    sounds = recipes.factory_sounds() + [recipes.startup_sound()]
    for pack in recipes.PACKS:
        sounds += pack["sounds"]()
    check_unique(sounds, "library")


def write_packs(designer, packer):
    # Fixed file times, so that the archive the pack writer builds is the same on every run.
    for index, pack in enumerate(recipes.PACKS, start=1):
        sounds = pack["sounds"]()
        if len(sounds) != 35:
            raise SystemExit("%s: %d recipes, 35 wanted" % (pack["name"], len(sounds)))
        check_unique(sounds, pack["name"])
        folder = PACKS_OUT / "sources" / ("pack_%d" % index)
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.glob("*.velmoraPreset"):
            old.unlink()
        stamp = day_ms(pack["date"], 0) / 1000.0
        files = []
        for number, sound in enumerate(sounds):
            # The catalogue gives every pack preset its pack's name as author when it merges them.
            text, _ = designer.preset(sound, pack["name"], day_ms(pack["date"], number), recipes.BASE)
            path = folder / ("%s.velmoraPreset" % sound.name)
            path.write_bytes(text.encode("ascii"))
            os.utime(path, (stamp, stamp))
            files.append(path.name)
        picture = folder / "thumbnail.jpg"
        if not picture.exists():
            thumbnail(pack, picture)
        catalogue = ('<?xml version="1.0" encoding="UTF-8"?>\n<StoreItem name="%s" sku="%s" description="%s" '
                     'price="%s" date="%s" author="%s" version="%s" flag="%s" thumbnail="thumbnail.jpg">\n'
                     % tuple(escape(str(pack[k])) for k in
                             ("name", "sku", "description", "price", "date", "author", "version", "flag")))
        catalogue += "".join('  <preset file="%s"/>\n' % escape(f) for f in files) + "</StoreItem>\n"
        (folder / "catalogue.xml").write_text(catalogue)
        if packer:
            subprocess.run([packer, str(folder / "catalogue.xml"), str(PACKS_OUT / ("pack_%d.xml" % index))],
                           check=True)
        print("%s: 35 presets in %s" % (pack["name"], folder.relative_to(ROOT)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--packer", help="the built velmora-packs tool; without it the pack documents are not rewritten")
    args = parser.parse_args()
    designer = Designer()
    check_names_across_library()
    write_factory(designer)
    write_packs(designer, args.packer)


if __name__ == "__main__":
    main()
