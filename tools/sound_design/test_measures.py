#!/usr/bin/python3
"""Checks the sound report's measures against signals whose values physics and ITU-R BS.1770 fix:
the calibration tone, an inter-sample peak, gating of silence, where a tone's energy lies (bass
share, energy below 20 Hz), the correlation of the channels above 150 Hz, how far repeated notes
swing, how a note answers touch and how far a note moves between the takes at two host buffers."""
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import numpy as np  # noqa: E402

import sound_report as report  # noqa: E402

RATE = 48000


def tone(hz, seconds, amplitude=1.0, phase=0.0, rate=RATE):
    t = np.arange(int(seconds * rate)) / rate
    return amplitude * np.sin(2 * np.pi * hz * t + phase)


def stereo(left, right=None):
    return np.stack([left, left if right is None else right], axis=1)


def noise(seconds, seed, amplitude=0.1):
    return np.random.default_rng(seed).standard_normal(int(seconds * RATE)) * amplitude


class Loudness(unittest.TestCase):
    def test_the_calibration_tone_reads_as_the_recommendation_says(self):
        # A 997 Hz sine at full scale in one channel reads -3.01 LUFS; in both, 3 dB more.
        one = stereo(tone(997, 5), np.zeros(5 * RATE))
        self.assertAlmostEqual(report.integrated_loudness(one, RATE), -3.01, delta=0.05)
        self.assertAlmostEqual(report.integrated_loudness(stereo(tone(997, 5)), RATE), 0.0, delta=0.05)
        # The short-stretch level of a note reads the same for a steady tone.
        self.assertAlmostEqual(report.k_level_db(stereo(tone(997, 0.28)), RATE), 0.0, delta=0.1)

    def test_level_changes_move_loudness_by_as_many_decibels(self):
        for rate in (44100, 48000):
            a = report.integrated_loudness(stereo(tone(997, 4, 0.5, rate=rate)), rate)
            b = report.integrated_loudness(stereo(tone(997, 4, 0.05, rate=rate)), rate)
            self.assertAlmostEqual(a - b, 20.0, delta=0.05)

    def test_silence_between_notes_is_gated_out(self):
        # A tone that sounds half the time reads within half a dB of the tone alone (only the blocks
        # that straddle an edge count part silence), where an ungated mean would read 3 dB less.
        burst = np.concatenate([tone(997, 2, 0.3), np.zeros(2 * RATE), tone(997, 2, 0.3)])
        alone = report.integrated_loudness(stereo(tone(997, 4, 0.3)), RATE)
        self.assertAlmostEqual(report.integrated_loudness(stereo(burst), RATE), alone, delta=0.5)

    def test_the_weighting_leaves_out_the_deepest_lows(self):
        # The high pass of the K-weighting: 20 Hz reads far quieter than 1 kHz at the same level.
        low = report.integrated_loudness(stereo(tone(20, 4, 0.5)), RATE)
        mid = report.integrated_loudness(stereo(tone(997, 4, 0.5)), RATE)
        self.assertLess(low, mid - 10.0)


class TruePeak(unittest.TestCase):
    def test_a_peak_between_samples_is_found(self):
        # A quarter-rate sine sampled 45 degrees off its crest: every sample at 0.707, the wave at 1.
        x = stereo(tone(RATE / 4, 0.1, 1.0, np.pi / 4))
        self.assertAlmostEqual(20 * np.log10(np.max(np.abs(x))), -3.01, delta=0.05)
        self.assertGreater(report.true_peak_db(x), -0.6)

    def test_either_channel_counts(self):
        x = stereo(tone(100, 0.5, 0.1), tone(100, 0.5, 0.5))
        self.assertAlmostEqual(report.true_peak_db(x), 20 * np.log10(0.5), delta=0.05)

    def test_a_single_sample_click_reads_no_lower_than_itself(self):
        x = np.zeros((4800, 2))
        x[2400, 1] = -0.8
        self.assertGreaterEqual(report.true_peak_db(x), 20 * np.log10(0.8) - 1e-6)


class WhereTheEnergyLies(unittest.TestCase):
    def share(self, x, low, high):
        power, freqs = report.power_spectrum(stereo(x), RATE)
        return report.band_share(power, freqs, low, high)

    def test_shares_of_two_tones_follow_their_powers(self):
        # 10 Hz at amplitude 0.6 under 80 Hz at 0.3: four fifths of the power lies below 20 Hz.
        x = tone(10, 2.0, 0.6) + tone(80, 2.0, 0.3)
        self.assertAlmostEqual(self.share(x, 0.0, report.INAUDIBLE_HZ), 0.8, delta=0.01)
        self.assertAlmostEqual(self.share(x, *report.LOW_HZ), 0.2, delta=0.01)

    def test_a_tone_below_20_hz_is_no_bass(self):
        # The sub of E1 two octaves below its sounding pitch: 10.3 Hz, all of it below the band.
        self.assertLess(self.share(tone(10.3, 2.0, 0.5), *report.LOW_HZ), 0.01)
        self.assertGreater(self.share(tone(10.3, 2.0, 0.5), 0.0, report.INAUDIBLE_HZ), 0.99)

    def test_a_low_c_keeps_its_energy_below_150_hz_and_a_high_tone_none(self):
        self.assertGreater(self.share(tone(65.41, 1.0, 0.5), *report.LOW_HZ), 0.99)
        self.assertLess(self.share(tone(1000.0, 1.0, 0.5), *report.LOW_HZ), 0.01)
        self.assertAlmostEqual(report.spectral_centroid(stereo(tone(1000.0, 1.0, 0.5)), RATE), 1000.0, delta=30.0)

    def test_a_silent_stretch_does_not_count_against_its_notes(self):
        # Energy, not time: a tone that sounds for a quarter of the window keeps its share.
        x = np.concatenate([tone(10, 0.5, 0.6) + tone(80, 0.5, 0.3), np.zeros(int(1.5 * RATE))])
        self.assertAlmostEqual(self.share(x, 0.0, report.INAUDIBLE_HZ), 0.8, delta=0.02)


class Stereo(unittest.TestCase):
    def test_left_and_right_apart_lose_three_decibels_in_the_mono_sum(self):
        x = stereo(noise(2.0, 1), noise(2.0, 2))
        self.assertAlmostEqual(report.mono_loss_db(x), -3.01, delta=0.2)
        self.assertAlmostEqual(report.mono_loss_db(stereo(tone(65.41, 1.4, 0.5))), 0.0, delta=0.01)

    def test_correlation_above_150_hz(self):
        cases = [
            ("the same in both", stereo(noise(2.0, 1)), 1.0, 0.001),
            ("independent", stereo(noise(2.0, 1), noise(2.0, 2)), 0.0, 0.05),
            ("opposite", stereo(noise(2.0, 1), -noise(2.0, 1)), -1.0, 0.001),
            # Half of each side shared: correlation 0.5.
            ("half shared", stereo(noise(2.0, 1) + noise(2.0, 2), noise(2.0, 1) + noise(2.0, 3)), 0.5, 0.05),
            ("a mono bass alone", stereo(tone(50, 2.0, 0.8)), 1.0, 0.001),
            ("silent", np.zeros((RATE, 2)), 1.0, 0.0),
        ]
        # A loud mono bass under quiet independent highs: only what lies above 150 Hz counts.
        wide_top = stereo(tone(50, 2.0, 0.8) + report_highs(2), tone(50, 2.0, 0.8) + report_highs(3))
        cases.append(("a mono bass under independent highs", wide_top, 0.0, 0.06))
        for what, x, expected, delta in cases:
            with self.subTest(what):
                self.assertAlmostEqual(report.correlation_above(x, RATE), expected, delta=delta)


def report_highs(seed):
    """Noise above 1 kHz (well inside the band the width is measured in)."""
    from scipy import signal
    sos = signal.butter(8, 1000.0, "highpass", fs=RATE, output="sos")
    return signal.sosfilt(sos, noise(2.0, seed))


class RepeatedNotes(unittest.TestCase):
    def test_alternation_reads_the_swing_between_neighbours(self):
        cases = [
            ("a layer swap on every note", [-15.0, -32.0, -15.0, -32.0], 17.0),
            ("all alike", [-18.0, -18.0, -18.0, -18.0], 0.0),
            ("an even rise, as an echo builds up", [-20.0, -19.0, -18.0, -17.0], 0.0),
            ("one accent", [-18.0, -18.0, -12.0, -18.0], 4.5),
        ]
        for what, levels, expected in cases:
            with self.subTest(what):
                self.assertAlmostEqual(report.alternation_db(levels), expected, delta=1e-9)

    def test_notes_of_a_rendered_take_are_found_where_they_were_played(self):
        # A take in which the repeated notes alternate between full and half amplitude: 6 dB.
        staccato = report.section("staccato")
        x = np.zeros((int(report.SECONDS * RATE) + RATE, 2))
        for i, (at, _, _, length) in enumerate(staccato.notes):
            begin = int((staccato.start + at) * RATE)
            x[begin:begin + int(length * RATE)] = stereo(tone(997, length, 0.5 if i % 2 else 0.25))
        m = report.measure(x, RATE)
        self.assertAlmostEqual(m["alternation"], 20 * np.log10(2.0), delta=0.2)


class Touch(unittest.TestCase):
    def take(self, soft, hard):
        touch = report.section("touch")
        x = np.zeros((int(report.SECONDS * RATE) + RATE, 2))
        for (at, _, _, length), note in zip(touch.notes, (soft, hard)):
            begin = int((touch.start + at) * RATE)
            x[begin:begin + len(note)] = stereo(note)
        return report.measure(x, RATE)

    def test_a_harder_note_twice_as_loud_reads_six_decibels_louder(self):
        m = self.take(tone(110, 0.25, 0.2), tone(110, 0.25, 0.4))
        self.assertAlmostEqual(m["touch_db"], 6.02, delta=0.1)
        self.assertAlmostEqual(m["touch_brightness"], 1.0, delta=0.02)
        self.assertTrue(report.responds_to_touch(m))

    def test_an_opening_filter_reads_brighter(self):
        # The hard note adds its third and fifth harmonics: brighter, barely louder in the lows.
        soft = tone(110, 0.25, 0.4)
        hard = soft + tone(330, 0.25, 0.15) + tone(550, 0.25, 0.1)
        m = self.take(soft, hard)
        self.assertGreater(m["touch_brightness"], 1.5)
        self.assertTrue(report.responds_to_touch(m))

    def test_a_flat_response_and_an_inverted_one_do_not_answer(self):
        for what, soft, hard in (("flat", 0.3, 0.3), ("inverted", 0.4, 0.2)):
            with self.subTest(what):
                m = self.take(tone(110, 0.25, soft), tone(110, 0.25, hard))
                self.assertFalse(report.responds_to_touch(m))


def played_take(level=0.1, swing_db=0.0, sub=0.0, under="legato", high=0.0):
    """A take in which every note of every section sounds as a tone at its pitch (an octave below
    its MIDI number) with its second harmonic, louder with velocity; every other repeated E2 is
    swing_db quieter, sub adds a 10 Hz tone of that amplitude under the line of the section
    `under` (its notes up to the legato phrase's leap), and high, when given, is the amplitude of
    the high note the low line leaps to."""
    x = np.zeros((int(report.SECONDS * RATE) + RATE, 2))
    for s in report.SECTIONS:
        for i, (at, number, velocity, length) in enumerate(s.notes):
            hz = 440.0 * 2.0 ** ((number - 69) / 12.0) / 2.0
            amplitude = level * velocity / 127.0
            if s.name == "staccato" and i < report.REPEATS and i % 2:
                amplitude *= 10.0 ** (-swing_db / 20.0)
            if high and s.name == "low line" and at >= report.low_line_leap():
                amplitude = high
            begin = int((s.start + at) * RATE)
            x[begin:begin + int(length * RATE)] += stereo(tone(hz, length, amplitude)
                                                          + tone(2 * hz, length, amplitude / 2))
    if sub:
        begin = int(report.section(under).start * RATE)
        x[begin:begin + int(report.LEAP[0] * RATE)] += stereo(tone(10.0, report.LEAP[0], sub))
    return x


def tester(label, notes=""):
    preset = report.Preset.__new__(report.Preset)
    preset.label = preset.name = label
    preset.path, preset.options, preset.notes = None, ["--preset", label], notes
    preset.tags, preset.duophonic, preset.values, preset.mods = [], False, {}, {}
    preset.family = "Testers"
    return preset


class TheGate(unittest.TestCase):
    def test_a_preset_too_loud_alternating_or_sub_heavy_fails_and_a_sound_one_does_not(self):
        # Three sound presets set the family's level; each faulty one breaks the rule named.
        cases = [
            ("sound 1", played_take(), None),
            ("sound 2", played_take(), None),
            ("sound 3", played_take(), None),
            ("too loud", played_take(level=0.7), "true peak"),
            ("alternating", played_take(swing_db=6.0), "repeated E2 swings"),
            ("sub-heavy", played_take(sub=0.2), "legato line's energy lies below 20 Hz"),
            # The low line, up to its leap.
            ("sub-heavy low", played_take(sub=0.2, under="low line"), "low line's energy lies below 20 Hz"),
            # Sound everywhere but on the high note the low line ends with.
            ("hot high note", played_take(high=0.7), "low line: true peak"),
        ]
        presets = [tester(label) for label, _, _ in cases]
        # Alternation the notes declare as the point is no breach.
        presets.append(tester("gated", notes="Alternates between its layers on purpose."))
        takes = [x for _, x, _ in cases] + [played_take(swing_db=6.0)]
        problems = report.check(presets, [report.measure(x, RATE) for x in takes], [])
        for label, _, rule in cases + [("gated", None, None)]:
            mine = [p for p in problems if p.startswith(label + ":")]
            with self.subTest(label):
                if rule is None:
                    self.assertEqual(mine, [])
                else:
                    self.assertTrue(any(rule in p for p in mine), problems)


class HostBuffers(unittest.TestCase):
    def test_the_high_note_may_not_move_in_level_or_in_a_band_that_is_heard(self):
        # A note of C5 and its harmonics, as the take at the largest buffer holds it at the probe's
        # place, and takes that move it: by 0.3 dB (within the rule), by 0.7 dB, in its second
        # harmonic alone by 2 dB, and in a partial 30 dB down (not heard next to the fundamental) by 6.
        def note(level=1.0, second=0.5, quiet=0.03):
            x = np.zeros((int(report.BUFFER_SECONDS * RATE) + RATE, 2))
            begin = int((report.BUFFER_PROBE.start + report.BUFFER_NOTE_AT) * RATE)
            length = report.BUFFER_NOTE[2]
            x[begin:begin + int(length * RATE)] = level * stereo(
                tone(523.25, length, 0.3) + tone(1046.5, length, 0.3 * second) + tone(4186.0, length, 0.3 * quiet))
            return report.buffer_note(x, RATE)
        reference = note()
        cases = [
            ("0.3 dB", note(level=10 ** (0.3 / 20)), 0.3, True),
            ("0.7 dB", note(level=10 ** (0.7 / 20)), 0.7, False),
            ("a band by 2 dB", note(second=0.5 * 10 ** (2 / 20)), None, False),
            ("a band 30 dB down by 6 dB", note(quiet=0.03 * 2), None, True),
        ]
        for label, taken, level, holds in cases:
            with self.subTest(label):
                moved, band, _ = report.buffer_differences(reference, taken)
                if level is not None:
                    self.assertAlmostEqual(moved, level, delta=0.05)
                self.assertEqual(abs(moved) <= report.BUFFER_LEVEL_DB and abs(band) <= report.BUFFER_BAND_DB, holds)


class BuiltInPhrase(unittest.TestCase):
    def test_the_copy_plays_the_riff_with_its_velocities_and_sweeps(self):
        notes, messages = report.built_in_phrase(2.6)
        self.assertEqual([n for _, n, _, _ in notes], [36, 43, 38, 45, 41, 48])
        self.assertEqual([v for _, _, v, _ in notes], [70, 80, 90, 100, 110, 70])
        bends = [(t, m[1] | (m[2] << 7)) for t, m in messages if m[0] == 0xE0]
        # The bend sweep tops out a quarter period (1 s) in, 4000 above the centre.
        self.assertEqual(max(bends, key=lambda b: b[1])[1], 12192)
        self.assertAlmostEqual(max(bends, key=lambda b: b[1])[0], 1.0, delta=0.011)
        wheel = [m[2] for _, m in messages if m[0] == 0xB0]
        self.assertEqual(wheel[0], 0)
        self.assertGreater(max(wheel), 100)


if __name__ == "__main__":
    unittest.main()
