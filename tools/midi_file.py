"""Writes a one-track standard MIDI file for the render tools: 480 ticks a quarter at the default
120 per minute, so 960 ticks a second."""
import struct

TICKS_PER_SECOND = 960


def _vlq(n):
    out = [n & 0x7F]
    while n > 0x7F:
        n >>= 7
        out.insert(0, (n & 0x7F) | 0x80)
    return bytes(out)


def write_midi(path, events):
    """events: (seconds, message bytes) pairs, in any order; equal times keep their order."""
    track, last = b"", 0
    for tick, message in sorted(((round(s * TICKS_PER_SECOND), bytes(m)) for s, m in events), key=lambda e: e[0]):
        track += _vlq(tick - last) + message
        last = tick
    track += _vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)
