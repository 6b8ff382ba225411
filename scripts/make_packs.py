#!/usr/bin/env python3
"""Writes the three built-in expansion-pack documents, resources/packs/pack_N.xml.

Each pack holds 35 preset files (the program's preset file form: root "Tyrn", the instrument
attributes, the preset metadata, one PARAM child per host parameter in layout order) in a zip
archive stored without compression, carried as JUCE's base-64 text inside a "StoreItem"
element, with a JPEG picture drawn by ImageMagick. Parameter ids, ranges and defaults are read
from the instrument's and the processor's tables; each preset varies a pack-specific set of
them with a seeded generator, so the output is the same on every run.

Run by hand when the packs should change; the output is committed.
"""
import datetime
import io
import pathlib
import random
import re
import struct
import subprocess
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "resources" / "packs"
FONT = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf"

NUMBER = r"(-?[0-9.]+)f"


def read_parameters():
    """(id, kind, minimum, maximum, default) in host layout order."""
    params = []
    tables = (ROOT / "instrument" / "velmora_tables.h").read_text()
    row = re.compile(r'\{ ParamDescriptorKind::(\w+), "(\w+)", "[^"]*", %s, %s, %s,' % (NUMBER, NUMBER, NUMBER))
    for kind, pid, lo, hi, default in row.findall(tables):
        params.append((pid, kind, float(lo), float(hi), float(default)))
    layout = (ROOT / "processor" / "parameter_layout.h").read_text()
    row = re.compile(r'\{ "(\w+)", "[^"]*", ProcessorParamKind::(\w+), %s,' % NUMBER)
    for pid, kind, default in row.findall(layout):
        lo, hi = (0.0, 2.0) if kind == "choice" else (0.0, 1.0)
        params.append((pid, kind, lo, hi, float(default)))
    assert len(params) == 173, len(params)
    return params


# ---------------------------------------------------------------- text forms

def float_text(value):
    """A parameter value as the value tree writes a float widened to double."""
    value = struct.unpack("f", struct.pack("f", value))[0]
    if value == int(value) and abs(value) < 1e6:
        return "%d.0" % int(value)
    return repr(value)


LEGAL = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
            " .,;:-()_+=?!$#@[]/|*%~{}'\\")


def escape(text):
    out = []
    for c in text:
        if c in LEGAL:
            out.append(c)
        elif c == "&":
            out.append("&amp;")
        elif c == '"':
            out.append("&quot;")
        elif c == ">":
            out.append("&gt;")
        elif c == "<":
            out.append("&lt;")
        else:
            out.append("&#%d;" % ord(c))
    return "".join(out)


def element_text(tag, attributes, children, indent=0, wrap=60):
    """JUCE's default XML layout for one element and its childless children."""
    out = [" " * indent, "<", tag]
    line = 0
    for name, value in attributes:
        if line > wrap:
            out.append("\r\n" + " " * (indent + len(tag) + 1))
            line = 0
        piece = ' %s="%s"' % (name, escape(value))
        out.append(piece)
        line += len(piece)
    if not children:
        out.append("/>")
        return "".join(out)
    out.append(">")
    for child_tag, child_attributes in children:
        out.append("\r\n")
        out.append(element_text(child_tag, child_attributes, [], indent + 2, wrap))
    out.append("\r\n" + " " * indent + "</%s>" % tag)
    return "".join(out)


def preset_file_text(attributes, values):
    children = [("PARAM", [("id", pid), ("value", text)]) for pid, text in values]
    return ('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n'
            + element_text("Tyrn", attributes, children) + "\r\n")


BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    """JUCE's MemoryBlock::toBase64Encoding: byte count, ".", six bits per character taken
    from the least significant end of the little-endian bit stream."""
    chars = []
    num_chars = (len(data) * 8 + 5) // 6
    padded = data + b"\0\0\0"
    for i in range(0, len(data), 3):
        group = padded[i] | padded[i + 1] << 8 | padded[i + 2] << 16
        for k in range(4):
            chars.append(BASE64[(group >> (6 * k)) & 63])
    return "%d.%s" % (len(data), "".join(chars[:num_chars]))


def mod_slot(source, destination, amount, bipolar):
    fields = (source, destination, amount, 0, 0, -1, -1, bipolar)
    return struct.pack("<8h", *fields).hex()


# ---------------------------------------------------------------- sound design

PACKS = [
    {
        "name": "Sub Foundations", "sku": "velmora.pack.sub-foundations",
        "description": "Thirty-five deep, round basses that hold up the low end",
        "date": "2023-11-21", "author": "Zarn", "price": "9.99", "colours": ("#16324f", "#05080f"),
        "tags": ["Sub", "Deep", "Round", "Warm", "Clean"],
        "names": ["Bedrock", "Deep Round", "Floor Shaker", "Subterranean", "Warm Sine Sub", "Low Pillar",
                  "Basement Pulse", "Heavy Cushion", "Ground Wire", "Felt Hammer", "Soft Thump",
                  "Dark Matter Sub", "Mud Flats", "Pressure Drop", "Quiet Giant", "Rumble Strip", "Slow Tide",
                  "Stone Floor", "Tectonic", "Under Current", "Velvet Low", "Weighted Blanket", "Bass Anchor",
                  "Core Sample", "Deep Well", "Foundation", "Granite", "Iron Keel", "Low Orbit", "Night Floor",
                  "Sub Station", "Trench", "Wide Sub", "Zero Point", "Round Stone"],
    },
    {
        "name": "Acid Circuits", "sku": "velmora.pack.acid-circuits",
        "description": "Squelching resonant lines with glide, accent and drive",
        "date": "2024-02-14", "author": "Zarn", "price": "9.99", "colours": ("#7a8c00", "#101500"),
        "tags": ["Acid", "Resonant", "Glide", "Driven", "Squelch"],
        "names": ["Acid Rain", "Squelch Box", "Resonant Worm", "Glide Path", "Chrome Bite", "Drive Shaft",
                  "Fizz Line", "Acid Drip", "Bleep Bass", "Circuit Bender", "Copper Tongue", "Electric Eel",
                  "Filter Snake", "Hot Wire", "Loop Machine", "Neon Sting", "Oscillation", "Pulse Jumper",
                  "Quartz Chirp", "Razor Sweep", "Rubber Acid", "Sawtooth Rider", "Short Circuit",
                  "Silicon Slide", "Snap Back", "Solder Joint", "Spark Gap", "Static Crawl", "Synapse",
                  "Tin Whistle", "Voltage Spike", "Wah Wire", "Zap Line", "Yellow Box", "Liquid Metal"],
    },
    {
        "name": "Wide Motion", "sku": "velmora.pack.wide-motion",
        "description": "Moving stereo basses with chorus, delay and slow modulation",
        "date": "2024-06-03", "author": "Zarn", "price": "12.99", "colours": ("#4a1f6b", "#0c0614"),
        "tags": ["Wide", "Chorus", "Delay", "Moving", "Stereo"],
        "names": ["Aurora", "Breathing Room", "Cloud Bank", "Drift Wood", "Echo Chamber", "Flutter",
                  "Gentle Swell", "Half Light", "Horizon Line", "Lazy River", "Long Shadow", "Moving Floor",
                  "Night Drive", "Ocean Floor", "Orbit Wide", "Parallax", "Phase Shift", "Pendulum", "Ripple",
                  "Rolling Hills", "Slow Motion", "Space Between", "Spiral Stair", "Stereo Field", "Swirl",
                  "Tidal", "Twin Engines", "Undertow", "Wave Form", "Wide Open", "Wind Tunnel", "Wobble Room",
                  "Zephyr", "Cascade", "Mirage"],
    },
]

# Source and destination indices of the modulation tables: layer LFO 1 to layer low-pass cutoff.
LFO1 = {1: 7, 2: 15}
LPF_CUTOFF = {1: 8, 2: 52}


def design(pack_index, rng, v):
    """Sets the pack's character on the value map v (id -> float); returns "activeMods"."""
    def u(lo, hi):
        return round(rng.uniform(lo, hi), 4)

    if pack_index == 0:
        for s in (1, 2):
            v[f"synth{s}LowPassCutoff"] = u(0.16, 0.38)
            v[f"synth{s}LowPassRes"] = u(0.05, 0.3)
            v[f"synth{s}LowPassEGAmt"] = u(0.05, 0.35)
            v[f"synth{s}FilterDecay"] = u(0.15, 0.4)
            v[f"synth{s}FilterSustain"] = u(0.1, 0.4)
            v[f"synth{s}AmpAttack"] = u(0.0, 0.03)
            v[f"synth{s}AmpDecay"] = u(0.3, 0.6)
            v[f"synth{s}AmpSustain"] = u(0.6, 0.9)
            v[f"synth{s}AmpRelease"] = u(0.1, 0.3)
            v[f"synth{s}SubLevel"] = u(0.75, 0.95)
            v[f"synth{s}Osc1Level"] = u(0.45, 0.75)
            v[f"synth{s}Osc2Level"] = u(0.25, 0.6)
            v[f"synth{s}NoiseLevel"] = u(0.0, 0.08)
            v[f"synth{s}OscWave"] = float(rng.choice([1, 2, 3]))
            v[f"synth{s}SubWave"] = float(rng.randint(0, 2))
            v[f"synth{s}SatDrive"] = u(0.0, 0.2)
        v["synth1Glide"] = u(0.0, 0.15)
        v["synth2MixerLevel"] = u(0.3, 0.55)
        return ""

    if pack_index == 1:
        v["synth1LowPassCutoff"] = u(0.2, 0.45)
        v["synth1LowPassRes"] = u(0.55, 0.85)
        v["synth1LowPassEGAmt"] = u(0.4, 0.9)
        v["synth1FilterDecay"] = u(0.1, 0.35)
        v["synth1FilterSustain"] = u(0.0, 0.2)
        v["synth1AmpDecay"] = u(0.2, 0.45)
        v["synth1AmpSustain"] = u(0.4, 0.8)
        v["synth1AmpRelease"] = u(0.05, 0.2)
        v["synth1Glide"] = u(0.15, 0.45)
        v["synth1SatDrive"] = u(0.2, 0.6)
        v["synth1SatType"] = float(rng.randint(0, 3))
        v["synth1OscWave"] = float(rng.choice([1, 2, 4]))
        v["synth1SubLevel"] = u(0.3, 0.6)
        v["synth1NoiseLevel"] = 0.0
        v["synth1DelayMix"] = u(0.0, 0.2)
        v["synth1Accent"] = 1.0
        v["synth1LegatoMode"] = 1.0
        v["synth2MixerMute"] = float(rng.random() < 0.6)
        v["synth2MixerLevel"] = u(0.2, 0.45)
        v["synth2LowPassCutoff"] = u(0.15, 0.3)
        return ""

    slots = ""
    for s in (1, 2):
        v[f"synth{s}LowPassCutoff"] = u(0.3, 0.6)
        v[f"synth{s}LowPassRes"] = u(0.2, 0.5)
        v[f"synth{s}LowPassEGAmt"] = u(0.1, 0.4)
        v[f"synth{s}AmpSustain"] = u(0.6, 0.9)
        v[f"synth{s}AmpRelease"] = u(0.2, 0.45)
        v[f"synth{s}OscSpread"] = u(0.2, 0.6)
        v[f"synth{s}Osc2Detune"] = u(-0.02, 0.02)
        v[f"synth{s}Lfo1Rate"] = u(0.3, 0.6)
        v[f"synth{s}Lfo1Wave"] = float(rng.randint(0, 4))
        v[f"synth{s}NoiseLevel"] = u(0.0, 0.1)
        slots += mod_slot(LFO1[s], LPF_CUTOFF[s], rng.randint(15, 40) * 100, 1)
    v["synth1DelayMix"] = u(0.15, 0.35)
    v["synth1DelayFeedback"] = u(0.3, 0.55)
    v["synth1DelayTime"] = u(0.2, 0.5)
    v["synth1DelayStereo"] = 1.0
    v["synth2ChorusMix"] = u(0.3, 0.7)
    v["synth2ChorusDepth"] = u(0.4, 0.8)
    v["synth2ChorusExpand"] = 1.0
    v["synth1MixerPan"] = u(0.25, 0.4)
    v["synth2MixerPan"] = u(0.6, 0.75)
    return slots


def make_preset(pack_index, pack, number, name, params):
    rng = random.Random(1000 * (pack_index + 1) + number)
    values = {pid: default for pid, _, _, _, default in params}
    active_mods = design(pack_index, rng, values)
    for pid, kind, lo, hi, _ in params:
        values[pid] = min(max(values[pid], lo), hi)

    tags = [pack["tags"][0], rng.choice(pack["tags"][1:])]
    tags.sort(key=str.lower)
    day = datetime.datetime.strptime(pack["date"], "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    date = int(day.timestamp() * 1000) + 12 * 3600 * 1000 + number * 60 * 1000

    attributes = [
        ("activeMods", active_mods), ("storedMods", ""), ("duophonicEnabled", "0"),
        ("accentDefaultEnabled", "1"), ("glideOnLegatoEnabled", "1" if pack_index == 1 else "0"),
        ("voiceAllocationMode", "1"), ("scale", "4095"), ("keyboardScrollerPos", "0.2099999934434891"),
        ("keyboardScrollerWidth", "300.0"), ("baseFreq", "440.0"), ("pitchBendRange", "2"), ("tempo", "120.0"),
        ("version", "6"), ("name", name), ("date", str(date)), ("notes", ""), ("author", pack["author"]),
        ("tags", ";".join(tags)),
    ]
    return preset_file_text(attributes, [(pid, float_text(values[pid])) for pid, *_ in params])


def thumbnail(pack):
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "thumb.jpg"
        top, bottom = pack["colours"]
        subprocess.run(["convert", "-size", "256x256", f"gradient:{top}-{bottom}", "-font", FONT,
                        "-pointsize", "30", "-fill", "white", "-gravity", "center",
                        "-annotate", "+0+0", pack["name"].replace(" ", "\n"),
                        "-strip", "-quality", "85", str(path)], check=True)
        return path.read_bytes()


def main():
    params = read_parameters()
    OUT.mkdir(parents=True, exist_ok=True)
    for index, pack in enumerate(PACKS):
        assert len(pack["names"]) == 35 and len(set(pack["names"])) == 35, pack["name"]
        archive = io.BytesIO()
        day = datetime.datetime.strptime(pack["date"], "%Y-%m-%d")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for number, name in enumerate(pack["names"]):
                info = zipfile.ZipInfo(name + ".velmoraPreset", date_time=(day.year, day.month, day.day, 12, 0, 0))
                info.compress_type = zipfile.ZIP_STORED
                info.external_attr = 0o644 << 16
                z.writestr(info, make_preset(index, pack, number, name, params).encode("ascii"))

        attributes = [("name", pack["name"]), ("sku", pack["sku"]), ("description", pack["description"]),
                      ("date", pack["date"]), ("author", pack["author"]), ("version", "1"),
                      ("price", pack["price"]), ("flag", "0"), ("thumbnail", juce_base64(thumbnail(pack)))]
        head = "<StoreItem" + "".join(' %s="%s"' % (n, escape(v)) for n, v in attributes) + ">"
        text = head + "\r\n  <data>" + juce_base64(archive.getvalue()) + "</data>\r\n</StoreItem>"
        (OUT / f"pack_{index + 1}.xml").write_bytes(text.encode("ascii"))
        print(f"pack_{index + 1}.xml: {len(text)} bytes")


if __name__ == "__main__":
    main()
