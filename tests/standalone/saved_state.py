#!/usr/bin/env python3
"""Prints the instrument state the standalone app saved in its settings file as XML text.

   saved_state.py SETTINGS_FILE

The settings hold it as "filterState": JUCE's MemoryBlock base64 text ("SIZE.CHARS", six bits per
character, least significant bits first), holding an 8-byte header and the XML document."""
import sys
import xml.etree.ElementTree as ET

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def decode(text):
    size_text, chars = text.split(".", 1)
    size = int(size_text)
    out = bytearray(size)
    bit = 0
    for ch in chars:
        value = ALPHABET.index(ch)
        for b in range(6):
            if (value >> b) & 1 and (bit + b) // 8 < size:
                out[(bit + b) // 8] |= 1 << ((bit + b) % 8)
        bit += 6
    return bytes(out)


def main():
    root = ET.parse(sys.argv[1]).getroot()
    for value in root.iter("VALUE"):
        if value.get("name") == "filterState":
            blob = decode(value.get("val"))
            print(blob[8:].rstrip(b"\0").decode("utf-8"))
            return 0
    print("no filterState in " + sys.argv[1], file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
