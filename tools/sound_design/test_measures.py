#!/usr/bin/python3
"""Checks the sound report's measures against signals whose values physics and ITU-R BS.1770 fix:
the calibration tone, an inter-sample peak, gating of silence, and where a pure tone's energy lies."""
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


class Loudness(unittest.TestCase):
    def test_the_calibration_tone_reads_as_the_recommendation_says(self):
        # A 997 Hz sine at full scale in one channel reads -3.01 LUFS; in both, 3 dB more.
        one = stereo(tone(997, 5), np.zeros(5 * RATE))
        self.assertAlmostEqual(report.integrated_loudness(one, RATE), -3.01, delta=0.05)
        self.assertAlmostEqual(report.integrated_loudness(stereo(tone(997, 5)), RATE), 0.0, delta=0.05)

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


class Spectrum(unittest.TestCase):
    def take(self, held):
        """A take as the report renders it: the held part, then silence where the phrase goes."""
        x = np.zeros(int(report.SECONDS * RATE))
        x[:len(held)] = held
        return report.measure(stereo(x), RATE)

    def test_a_low_c_keeps_its_energy_below_150_hz_and_a_high_tone_none(self):
        low = self.take(tone(65.41, report.HELD_WINDOW[1], 0.5))
        high = self.take(tone(1000.0, report.HELD_WINDOW[1], 0.5))
        self.assertGreater(low["low_share"], 0.99)
        self.assertLess(high["low_share"], 0.01)
        self.assertAlmostEqual(high["centroid"], 1000.0, delta=30.0)

    def test_left_and_right_apart_lose_three_decibels_in_the_mono_sum(self):
        n = int(report.SECONDS * RATE)
        rng = np.random.default_rng(1)
        x = np.stack([rng.standard_normal(n) * 0.1, rng.standard_normal(n) * 0.1], axis=1)
        self.assertAlmostEqual(report.measure(x, RATE)["mono_loss"], -3.01, delta=0.2)
        self.assertAlmostEqual(self.take(tone(65.41, 1.4, 0.5))["mono_loss"], 0.0, delta=0.01)


if __name__ == "__main__":
    unittest.main()
