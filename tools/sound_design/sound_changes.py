#!/usr/bin/python3
"""What changed for a song between two builds: renders every factory program and pack preset with
the render tools of a reference commit and of this tree (or of a second commit), on the same MIDI
and seed, and lists the presets that sound audibly different, loudest change first, as a Markdown
table for the release notes (preset, program, what changed).

The take, one per preset, plays three phrases one after the other:
  bass line   the sound report's legato line, MIDI 28 to 55 at velocities 30 to 127, overlapping
  high note   MIDI 72 at velocity 127, held half a second
  held note   C2 (MIDI 36) held two seconds, bent a whole bend up and back while it sounds
Each phrase is measured, with the sound report's own measures, by its K-weighted level and by the
levels of its third-octave bands (40 Hz to 10 kHz) over the mono sum, from its first note to
0.3 s after its last. A preset changed audibly when, on any phrase, its level moved by 0.5 dB or
more, or a band within 20 dB of the loudest (in either build) moved by 1.5 dB or more: about the
least change of a broad sound's level, and of one band of its spectrum, that a listener notices
side by side, and the limits the sound gate holds a preset to at any host buffer.

Both builds render with seed 1, so that a change is the build's. Yet two plays of one song with
one build differ too: a host seeds each instance anew (noise, random steps), and the song starts
at another moment of the free-running modulators and the drift. So the reference plays the take
once more, with seed 2 and two bars later (4 s at the renderer's 120 per minute: modulators
locked to the tempo stand where they stood), and each change is printed beside that variation
between plays. A change no larger than it is marked "(as between plays)": a listener would not
tell the two builds apart from two plays of one.

The list holds the changes larger than between plays first, then the others, each part largest
first by the change's size against its limit (the larger of level/0.5 dB and band/1.5 dB).
Presets are matched by program number (factory) or by pack and name; one found in only one build
is listed as new or gone.

Usage: tools/sound_design/sound_changes.py REFERENCE [--to COMMIT] [--jobs 4] [--only TEXT]
                                           [--markdown FILE] [--announced NAMES]
REFERENCE (and --to) are commits; their render tools are built in build-reference/<commit>
(scripts/reference_build.sh, VELMORA_JOBS compile jobs, default 4), this tree's in build/.
Needs Debian's python3-numpy and python3-scipy (scripts/setup.sh).
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
import numpy as np  # noqa: E402

import sound_report as report  # noqa: E402

SEED = 1
SEED_BETWEEN_PLAYS = 2
LATER_PLAY_SECONDS = 4.0

# Audible: the sound gate's limits for the same sound at another host buffer.
LEVEL_DB = report.BUFFER_LEVEL_DB
BAND_DB = report.BUFFER_BAND_DB
BANDS_WITHIN_DB = report.BUFFER_BANDS_WITHIN_DB

PHRASE_PAUSE = 0.5        # lets most releases of the phrase before die away
HIGH_NOTE = (0.0, 72, 127, 0.5)
HELD_NOTE = (0.0, 36, 100, 2.0)
BEND_UP = (0.7, 1.0)      # the bend rises to its top over these seconds of the held note ...
BEND_DOWN = (1.5, 1.7)    # ... and falls back to rest over these
BEND_STEP = 0.01


def bend_messages():
    """The held note's bend: a ramp to the top of the wheel, a stay, a ramp back to rest."""
    def value(t):
        if t <= BEND_UP[0] or t >= BEND_DOWN[1]:
            return 0.0
        if t < BEND_UP[1]:
            return (t - BEND_UP[0]) / (BEND_UP[1] - BEND_UP[0])
        if t <= BEND_DOWN[0]:
            return 1.0
        return (BEND_DOWN[1] - t) / (BEND_DOWN[1] - BEND_DOWN[0])
    out = []
    for k in range(int(round((BEND_DOWN[1] + BEND_STEP) / BEND_STEP)) + 1):
        t = k * BEND_STEP
        bend = min(8192 + int(round(8191 * value(t))), 16383)
        out.append((t, (0xE0, bend & 0x7F, bend >> 7)))
    return out


def make_phrases():
    phrases = [
        report.Section("bass line", [(at, n, v, report.LEGATO_LENGTH) for at, n, v in report.LINE],
                       pause=report.LEAD_IN),
        report.Section("high note", [HIGH_NOTE], pause=PHRASE_PAUSE),
        report.Section("held note", [HELD_NOTE], bend_messages(), pause=PHRASE_PAUSE),
    ]
    at = 0.0
    for phrase in phrases:
        phrase.start = at + phrase.pause
        at = phrase.start + phrase.end()
    return phrases, at


PHRASES, SECONDS = make_phrases()


# ---------------------------------------------------------------- measures and their comparison

def measure(x, rate, later=0.0):
    """Per phrase, its K-weighted level (dB) and third-octave band levels (dB) of a (frames, 2)
    take whose phrases begin `later` seconds late; whether every sample was finite."""
    finite = bool(np.all(np.isfinite(x)))
    x = np.where(np.isfinite(x), x, 0.0)
    out = {}
    for phrase in PHRASES:
        w = report.window(x, rate, later + phrase.start, later + phrase.start + phrase.end())
        out[phrase.name] = (report.k_level_db(w, rate), report.band_levels(report.mono_sum(w), rate))
    return out, finite


def change(reference, other):
    """How far one phrase's measures moved from the reference's: (level dB, band dB, band Hz), the
    band the one that moved most among those within BANDS_WITHIN_DB of the loudest in either take
    (a band that rises out of the background counts as much as one that sinks into it)."""
    (level, bands), (reference_level, reference_bands) = other, reference
    bands, reference_bands = np.asarray(bands, dtype=float), np.asarray(reference_bands, dtype=float)
    heard = ((reference_bands >= reference_bands.max() - BANDS_WITHIN_DB)
             | (bands >= bands.max() - BANDS_WITHIN_DB))
    difference = np.where(heard, bands - reference_bands, 0.0)
    k = int(np.argmax(np.abs(difference)))
    return float(level - reference_level), float(difference[k]), float(report.THIRD_OCTAVES[k])


def size(moved):
    """A change's size against the limits of audibility: 1 at a limit, below 1 inaudible."""
    level, band, _ = moved
    return max(abs(level) / LEVEL_DB, abs(band) / BAND_DB)


def compare(reference, other, between_plays=None):
    """A preset's changes over every phrase: the phrase whose level moved most and the phrase and
    band that moved most, the largest size, whether it is audible and whether it stands out of the
    preset's own variation between plays (the reference against itself at another seed)."""
    changes = {name: change(reference[name], other[name]) for name in reference}
    level_phrase = max(changes, key=lambda name: abs(changes[name][0]))
    band_phrase = max(changes, key=lambda name: abs(changes[name][1]))
    worst = max(size(moved) for moved in changes.values())
    variation = 0.0
    if between_plays is not None:
        variation = max(size(change(reference[name], between_plays[name])) for name in reference)
    return {
        "level": (changes[level_phrase][0], level_phrase),
        "band": (changes[band_phrase][1], changes[band_phrase][2], band_phrase),
        "size": worst,
        "audible": worst >= 1.0,
        "variation": variation,
        "beyond_plays": worst > variation,
    }


def decibels(db):
    """A change in dB to a tenth, never "-0.0"."""
    return "%+.1f dB" % (round(db, 1) or 0.0)


def hertz(hz):
    return "%.3g kHz" % (hz / 1000.0) if hz >= 1000.0 else "%.0f Hz" % hz


def describe(result):
    """What changed, in words: the band and the level, each with its phrase, the audible first."""
    level, level_phrase = result["level"]
    band, hz, band_phrase = result["band"]
    band_text = "%s at %s (%s)" % (decibels(band), hertz(hz), band_phrase)
    level_text = "level %s (%s)" % (decibels(level), level_phrase)
    if abs(band) / BAND_DB >= abs(level) / LEVEL_DB:
        parts = [band_text, level_text]
    else:
        parts = [level_text, band_text]
    text = "; ".join(parts)
    if not result["beyond_plays"]:
        text += " (as between plays)"
    return text


# ---------------------------------------------------------------- builds and renders

def build(commit):
    """The render tool and the source tree of a commit, built with scripts/reference_build.sh (which
    also brings this tree's build up to date): (renderer, source root)."""
    script = ('set -euo pipefail; . scripts/reference_build.sh; reference_build "$1"; '
              'printf "%s\\n%s\\n" "$refdir" "$build"')
    done = subprocess.run(["bash", "-c", script, "reference_build", commit], cwd=ROOT, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("cannot build the render tools of %s: %s" % (commit, (done.stderr or done.stdout).strip()
                                                              or "see build-reference/<commit>/build.log"))
    refdir, tree_build = done.stdout.split("\n")[:2]
    if not (pathlib.Path(refdir) / "build" / "velmora-render").is_file():
        sys.exit("cannot build the render tools of %s: see %s/build.log" % (commit, refdir))
    return pathlib.Path(refdir) / "build" / "velmora-render", pathlib.Path(refdir) / "src", pathlib.Path(tree_build)


def key(preset):
    """What identifies a preset across builds: its program number, or its pack and name."""
    if preset.options[0] == "--program":
        return ("program", int(preset.options[1]))
    return ("pack", preset.label)


def program_text(preset):
    """Where the librarian lists a preset: its program number, or its pack by the pack's name."""
    if preset.options[0] == "--program":
        return "P%d" % int(preset.options[1])
    folder = preset.label.split(":")[0]
    try:
        # The pack's document lies beside its sources' folder: resources/packs/pack_N.xml.
        document = pathlib.Path(preset.path).parent.parent.parent / (folder + ".xml")
        name = ElementTree.parse(document).getroot().get("name", "")
    except (OSError, ElementTree.ParseError):
        name = ""
    return "%s (%s)" % (name, folder.replace("_", " ")) if name else folder.replace("_", " ")


def render_share(share, renders, folder, environment):
    """Renders a share of the presets [(index, options in the reference, options in the other)] with
    both builds, the reference also as another play, and measures each take in this worker."""
    midi = folder / "take.mid"
    reference_takes, other_takes = [], []
    for index, reference_options, other_options in share:
        reference_takes.append((str(index), report.take_arguments(
            reference_options, midi, folder / ("r%d_%d.wav" % (index, SEED)), SECONDS, seed=SEED)))
        reference_takes.append((str(index), report.take_arguments(
            reference_options, folder / "later.mid", folder / ("r%d_%d.wav" % (index, SEED_BETWEEN_PLAYS)),
            LATER_PLAY_SECONDS + SECONDS, seed=SEED_BETWEEN_PLAYS)))
        other_takes.append((str(index), report.take_arguments(
            other_options, midi, folder / ("o%d.wav" % index), SECONDS, seed=SEED)))
    first = share[0][0]
    report.render_batch(str(renders[0]), reference_takes, folder / ("r%d.txt" % first), environment)
    report.render_batch(str(renders[1]), other_takes, folder / ("o%d.txt" % first), environment)
    out = []
    for index, _, _ in share:
        takes = [report.read_take(folder / name) for name in ("r%d_%d.wav" % (index, SEED),
                                                             "r%d_%d.wav" % (index, SEED_BETWEEN_PLAYS),
                                                             "o%d.wav" % index)]
        measured = [measure(x, rate, later) for (x, rate), later in zip(takes, (0.0, LATER_PLAY_SECONDS, 0.0))]
        result = compare(measured[0][0], measured[2][0], measured[1][0])
        result["finite"] = all(finite for _, finite in measured)
        out.append(result)
    return out


def render_all(pairs, renders, jobs):
    with tempfile.TemporaryDirectory() as folder, report.workers(jobs) as pool:
        folder = pathlib.Path(folder)
        # A settings folder of its own: no user preset of the same name stands in for a library one.
        environment = dict(os.environ, XDG_CONFIG_HOME=str(folder / "config"))
        events = [e for phrase in PHRASES for e in phrase.events()]
        report.write_midi(folder / "take.mid", events)
        report.write_midi(folder / "later.mid", [(at + LATER_PLAY_SECONDS, message) for at, message in events])
        shares = report.shares_of(len(pairs), jobs)
        futures = [pool.submit(render_share, [(i, pairs[i][0].options, pairs[i][1].options) for i in share],
                               renders, folder, environment) for share in shares]
        return [result for future in futures for result in future.result()]


# ---------------------------------------------------------------- the list

def table(rows, announced):
    """The Markdown table of the changed presets: rows [(preset, result or a text)]."""
    if not rows:
        return "No preset sounds audibly different.\n"
    names = {name.strip().lower() for name in announced}
    head = ["preset", "program", "what changed"] + (["in the note"] if names else [])
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for preset, result in rows:
        cells = [preset.name.replace("|", "\\|"), program_text(preset),
                 result if isinstance(result, str) else describe(result)]
        if names:
            cells.append("yes" if preset.name.lower() in names else "")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("reference", help="the commit of the previous release")
    parser.add_argument("--to", help="the commit to compare with it (default: this tree)")
    parser.add_argument("--jobs", type=int, default=4, help="renders at once")
    parser.add_argument("--rate", type=int, default=report.RATE, help="the sample rate to render at (Hz)")
    parser.add_argument("--only", default="", help="presets whose label contains this text")
    parser.add_argument("--markdown", help="also write the table to this file")
    parser.add_argument("--announced", default="",
                        help="names a release note gave already (comma separated): a column says which")
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error("--jobs takes a number of 1 or more")
    report.RATE = args.rate

    reference_render, reference_root, tree_build = build(args.reference)
    if args.to:
        other_render, other_root, _ = build(args.to)
    else:
        other_render, other_root = tree_build / "velmora-render", ROOT
    reference = {key(p): p for p in report.library(reference_root) if args.only.lower() in p.label.lower()}
    other = {key(p): p for p in report.library(other_root) if args.only.lower() in p.label.lower()}
    both = [k for k in other if k in reference]
    pairs = [(reference[k], other[k]) for k in both]
    print("rendering %d presets with %s and %s ..." % (len(pairs), reference_render, other_render), flush=True)
    results = render_all(pairs, (reference_render, other_render), args.jobs)

    # The changes beyond what two plays differ by first, each part largest first.
    changed = sorted(((r["size"], p, r) for (_, p), r in zip(pairs, results) if r["audible"] or not r["finite"]),
                     key=lambda row: (not row[2]["beyond_plays"], -row[0]))
    rows = [(p, r) for _, p, r in changed]
    rows += [(p, "new in this build") for k, p in other.items() if k not in reference]
    rows += [(p, "gone from this build") for k, p in reference.items() if k not in other]
    for (_, p), r in zip(pairs, results):
        if not r["finite"]:
            print("%s: a take holds a value that is not finite" % p.label)
    renamed = [(reference[k], other[k]) for k in both if reference[k].name != other[k].name]
    for old, new in renamed:
        print("%s was %s" % (new.label, old.name))

    beyond = sum(r["beyond_plays"] for _, _, r in changed)
    print("\n%d of %d presets sound audibly different (level %.1f dB or a band %.1f dB); %d of them more than "
          "between two plays" % (len(changed), len(pairs), LEVEL_DB, BAND_DB, beyond))
    print("%-34s %6s %-58s %s" % ("preset", "size", "what changed", "between plays"))
    for size_, p, r in changed:
        print("%-34s %6.2f %-58s %.2f" % (p.label[:34], size_, describe(r), r["variation"]))
    markdown = table(rows, [n for n in args.announced.split(",") if n.strip()])
    print("\n" + markdown, end="")
    if args.markdown:
        pathlib.Path(args.markdown).write_text(markdown)
    return 0


if __name__ == "__main__":
    sys.exit(main())
