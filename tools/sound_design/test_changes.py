#!/usr/bin/python3
"""Checks how the list of changed sounds tells an audible change from an inaudible one: a table of
measures (a level and third-octave bands per phrase) against the limits of audibility, a change
within a preset's own variation between plays, and a take whose held note grew louder in one band,
found in its phrase and band."""
import pathlib
import sys
import types
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import numpy as np  # noqa: E402

import sound_changes as changes  # noqa: E402
import sound_report as report  # noqa: E402

RATE = 48000
BANDS = len(report.THIRD_OCTAVES)
K1 = int(np.argmin(np.abs(report.THIRD_OCTAVES - 1000.0)))     # the 1 kHz band
K80 = int(np.argmin(np.abs(report.THIRD_OCTAVES - 80.0)))


def spectrum(**moved):
    """A bass's band levels: loudest at 80 Hz, 1.5 dB less a band away from it, so that 1 kHz lies
    16.5 dB below and the top bands more than 20 dB below; moved: {band index: dB} added."""
    levels = -10.0 - 1.5 * np.abs(np.arange(BANDS) - K80)
    for k, db in moved.items():
        levels[int(k)] += db
    return levels


def phrases(level=0.0, **moved):
    """Measures of a take: every phrase alike, the level and bands moved as given."""
    return {p.name: (-20.0 + level, spectrum(**moved) + level) for p in changes.PHRASES}


class Audibility(unittest.TestCase):
    def test_a_table_of_changes_against_the_limits(self):
        top = BANDS - 1      # 10 kHz, 31.5 dB below the loudest band
        cases = [
            # what changed, the other take, audible
            ("nothing", phrases(), False),
            ("every band 0.4 dB louder", phrases(0.4), False),
            ("every band 0.6 dB louder", phrases(0.6), True),
            ("every band 0.6 dB softer", phrases(-0.6), True),
            ("one heard band 1.4 dB up", phrases(**{str(K1): 1.4}), False),
            ("one heard band 1.6 dB up", phrases(**{str(K1): 1.6}), True),
            ("one heard band 1.6 dB down", phrases(**{str(K1): -1.6}), True),
            ("a band 40 dB down moves 10 dB, still unheard", phrases(**{str(top): 10.0}), False),
            ("a band rises out of the background", phrases(**{str(top): 30.0}), True),
        ]
        for what, other, expected in cases:
            with self.subTest(what):
                result = changes.compare(phrases(), other)
                self.assertEqual(result["audible"], expected, changes.describe(result))

    def test_the_largest_change_of_any_phrase_names_its_phrase_and_band(self):
        other = phrases()
        level, bands = other["held note"]
        other["held note"] = (level + 0.2, bands + np.where(np.arange(BANDS) == K1, 3.0, 0.0))
        result = changes.compare(phrases(), other)
        self.assertTrue(result["audible"])
        self.assertEqual(result["band"][2], "held note")
        self.assertAlmostEqual(result["band"][0], 3.0)
        self.assertAlmostEqual(result["band"][1], 1000.0, delta=1.0)
        self.assertIn("+3.0 dB at 1 kHz (held note)", changes.describe(result))

    def test_a_change_within_the_variation_between_plays_is_marked(self):
        # Two plays of the reference differ by 2 dB in a band: a change of 1.8 dB is as between plays,
        # one of 2.5 dB is more.
        plays = phrases(**{str(K1): 2.0})
        within = changes.compare(phrases(), phrases(**{str(K1): 1.8}), plays)
        beyond = changes.compare(phrases(), phrases(**{str(K1): 2.5}), plays)
        self.assertTrue(within["audible"] and beyond["audible"])
        self.assertFalse(within["beyond_plays"])
        self.assertIn("as between plays", changes.describe(within))
        self.assertTrue(beyond["beyond_plays"])


class ThroughATake(unittest.TestCase):
    def test_a_held_note_louder_at_1_khz_is_found_in_its_phrase_and_band(self):
        # A 100 Hz tone through the whole take, and a 1 kHz tone 6 dB below it while the note is
        # held; in the other take the 1 kHz tone is 2 dB louder.
        t = np.arange(int(changes.SECONDS * RATE)) / RATE
        held = next(p for p in changes.PHRASES if p.name == "held note")
        during = (t >= held.start) & (t < held.start + held.end())

        def take(db):
            x = 0.2 * np.sin(2 * np.pi * 100 * t) + during * 0.1 * 10 ** (db / 20) * np.sin(2 * np.pi * 1000 * t)
            return np.stack([x, x], axis=1)

        reference, finite = changes.measure(take(0.0), RATE)
        other, _ = changes.measure(take(2.0), RATE)
        self.assertTrue(finite)
        result = changes.compare(reference, other)
        self.assertTrue(result["audible"])
        self.assertEqual(result["band"][2], "held note")
        self.assertAlmostEqual(result["band"][1], 1000.0, delta=1.0)
        self.assertAlmostEqual(result["band"][0], 2.0, delta=0.1)
        # The other phrases did not move.
        for name in ("bass line", "high note"):
            level, band, _ = changes.change(reference[name], other[name])
            self.assertLess(max(abs(level), abs(band)), 0.01, name)

    def test_the_table_names_the_program_and_what_the_old_note_named(self):
        preset = types.SimpleNamespace(name="Under Current", options=["--program", "37"], label=" 37 Under Current")
        pack = types.SimpleNamespace(name="Felt Hammer", options=["--preset", "Felt Hammer"],
                                     label="pack_1: Felt Hammer",
                                     path=report.ROOT / "resources/packs/sources/pack_1/Felt Hammer.velmoraPreset")
        result = changes.compare(phrases(), phrases(**{str(K1): 5.5}))
        text = changes.table([(preset, result), (pack, "new in this build")], ["felt hammer"])
        lines = text.splitlines()
        self.assertEqual(lines[0], "| preset | program | what changed | in the note |")
        self.assertTrue(lines[2].startswith("| Under Current | P37 | +5.5 dB at 1 kHz"), lines[2])
        self.assertEqual(lines[3], "| Felt Hammer | Sub Foundations (pack 1) | new in this build | yes |")
        self.assertEqual(changes.table([], []), "No preset sounds audibly different.\n")


if __name__ == "__main__":
    unittest.main()
