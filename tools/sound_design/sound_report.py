#!/usr/bin/env python3
"""Listens to the sound library by measuring it: renders every factory program and pack preset
with velmora-render (note 36 held 2 s, then note 48 held 2 s) and prints, per preset, the RMS
and peak level while the notes are held and the spectral centroid, then the spread of each.

Usage: tools/sound_design/sound_report.py [--render build/velmora-render] [--jobs 4] [--only TEXT]
"""
import argparse
import array
import cmath
import concurrent.futures
import math
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from midi_file import write_midi  # noqa: E402

RATE = 44100
NOTES = ((36, 0.0), (48, 2.5))  # note, start second; each held 2 s
HELD = 2.0


def midi_file(path):
    """A standard MIDI file, one track: the notes of NOTES."""
    events = []
    for number, start in NOTES:
        events.append((start, [0x90, number, 100]))
        events.append((start + HELD, [0x80, number, 0]))
    write_midi(path, events)


def fft(x):
    n = len(x)
    if n == 1:
        return x
    even, odd = fft(x[0::2]), fft(x[1::2])
    out = [0j] * n
    for k in range(n // 2):
        t = cmath.exp(-2j * math.pi * k / n) * odd[k]
        out[k], out[k + n // 2] = even[k] + t, even[k] - t
    return out


def measure(samples):
    """RMS and peak (dBFS) over the held notes, spectral centroid (Hz) of four held frames."""
    held = []
    for _, start in NOTES:
        a = int(start * RATE)
        held.extend(samples[2 * a:2 * int((start + HELD) * RATE)])
    squares = sum(s * s for s in held) / max(len(held), 1)
    rms = 10 * math.log10(squares + 1e-30)
    peak = 20 * math.log10(max((abs(s) for s in samples), default=0.0) + 1e-30)
    size, weighted, total = 4096, 0.0, 0.0
    for _, start in NOTES:
        for offset in (0.1, 1.0):
            a = int((start + offset) * RATE)
            mono = [(samples[2 * i] + samples[2 * i + 1]) * 0.5 * (0.5 - 0.5 * math.cos(2 * math.pi * (i - a) / size))
                    for i in range(a, a + size)]
            spectrum = fft([complex(v) for v in mono])
            for k in range(1, size // 2):
                m = abs(spectrum[k])
                weighted += m * k * RATE / size
                total += m
    centroid = weighted / total if total > 0 else 0.0
    return rms, peak, centroid


def read_float_wav(path):
    data = path.read_bytes()
    at = data.index(b"data") + 8
    samples = array.array("f")
    samples.frombytes(data[at:at + (len(data) - at) // 4 * 4])
    return samples


def document_facts(path):
    text = path.read_text()
    name = re.search(r' name="([^"]*)"', text).group(1)
    volume = re.search(r'<PARAM id="synthVolumeParam" value="([^"]*)"', text)
    return name, float(volume.group(1)) if volume else 0.75


def library():
    """(label, name, master volume, velmora-render options) for every factory program and pack preset."""
    out = []
    for path in sorted((ROOT / "resources" / "factory").glob("program_*.velmoraPreset")):
        number = int(path.stem.split("_")[1])
        name, volume = document_facts(path)
        out.append(("%3d %s" % (number, name), name, volume, ["--program", str(number)]))
    for folder in sorted((ROOT / "resources" / "packs" / "sources").glob("pack_*")):
        for path in sorted(folder.glob("*.velmoraPreset")):
            name, volume = document_facts(path)
            out.append(("%s: %s" % (folder.name, name), name, volume, ["--preset", name]))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", default=str(ROOT / "build" / "velmora-render"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", default="", help="presets whose label contains this text")
    parser.add_argument("--levels-out", help="write the measured levels (JSON) for the designer's gain staging")
    args = parser.parse_args()
    presets = [p for p in library() if args.only.lower() in p[0].lower()]
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        midi = folder / "notes.mid"
        midi_file(midi)

        def run(index_preset):
            index, (label, _, _, options) = index_preset
            wav = folder / ("%d.wav" % index)
            subprocess.run([args.render, "--midi", str(midi), "--rate", str(RATE), "--float", "--seconds", "5",
                            "--out", str(wav)] + options, check=True, capture_output=True)
            return label, measure(read_float_wav(wav))

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(run, enumerate(presets)))
    print("%-40s %9s %9s %11s" % ("preset", "RMS dBFS", "peak dBFS", "centroid Hz"))
    for label, (rms, peak, centroid) in results:
        flag = "  <- quiet" if rms < -40 else ("  <- clips" if peak > 0 else "")
        print("%-40s %9.1f %9.1f %11.0f%s" % (label[:40], rms, peak, centroid, flag))
    if args.levels_out:
        import json
        levels = {name: {"rms": round(m[0], 2), "peak": round(m[1], 2), "volume": volume}
                  for (_, name, volume, _), (_, m) in zip(presets, results)}
        pathlib.Path(args.levels_out).write_text(json.dumps(levels, indent=1, sort_keys=True) + "\n")
    if results:
        for what, column in (("RMS dBFS", 0), ("peak dBFS", 1), ("centroid Hz", 2)):
            values = sorted(r[1][column] for r in results)
            print("%-12s min %8.1f  median %8.1f  max %8.1f" % (what, values[0], values[len(values) // 2], values[-1]))


if __name__ == "__main__":
    main()
