"""Writes a one-track standard MIDI file for the render tools: 480 ticks a quarter at the default
120 per minute, so 960 ticks a second, unless more ticks are asked for."""
import struct

TICKS_PER_SECOND = 960


def _vlq(n):
    out = [n & 0x7F]
    while n > 0x7F:
        n >>= 7
        out.insert(0, (n & 0x7F) | 0x80)
    return bytes(out)


def write_midi(path, events, ticks_per_second=TICKS_PER_SECOND):
    """events: (seconds, message bytes) pairs, in any order; equal times keep their order.
    ticks_per_second is a multiple of 2 (the quarter note lasts half a second)."""
    track, last = b"", 0
    for tick, message in sorted(((round(s * ticks_per_second), bytes(m)) for s, m in events), key=lambda e: e[0]):
        track += _vlq(tick - last) + message
        last = tick
    track += _vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_second // 2) + b"MTrk" + struct.pack(">I", len(track)) + track)
